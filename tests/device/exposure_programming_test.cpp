// Exposure programming: the 8.8 mantissa, the 22-byte exposure record, the one-call delay of the
// type-12 exposure, the defcor level with its thresholds, and the entry points that do nothing.
#include <cmath>
#include <limits>

#include "device_fixture.h"

namespace {

struct Exposure : DeviceTest {
    void SetUp() override {
        DeviceTest::SetUp();
        init_device();
    }
};

// The members follow the order of the type-12 arguments: gain, mul, div, base.
// pelkorii_set_aec_exp_info takes base before mul and div, so values cannot be carried over by
// position.
struct exposure {
    uint32_t lines_0, lines_1;
    float gain, mul, div, base;
    uint8_t flag;
};

// The fields a device context starts with.
constexpr exposure INITIAL{402, 402, 1.0f, 0.0f, 0.0f, 0.0f, 0};
// Chosen to give exact mantissas. For A the gain 2.0 gives 512, base / div = 0.5 gives 128 and
// base * mul = 3.0 gives 768; for B the same steps give 320, 384 and 1536.
constexpr exposure A{1000, 125, 2.0f, 1.5f, 4.0f, 2.0f, 0};
constexpr exposure B{2000, 250, 1.25f, 2.0f, 2.0f, 3.0f, 0};

// Set type 12 as the dispatcher passes it: the unused words carry junk, which must not matter.
int send_type_12(const exposure &e) {
    const uint32_t junk = 0xDEADBEEF;
    // The floats travel as their bit patterns in 32-bit words. The flag is the low byte of its
    // word; the upper 24 bits are set so that code reading the whole word would see a changed
    // flag.
    return pelkorii_set_hdr_aec_exp(junk, junk, junk, junk, junk, e.lines_0, e.lines_1, float_word(e.gain),
                                    float_word(e.mul), float_word(e.div), float_word(e.base),
                                    0xFFFFFF00u | e.flag, junk, junk);
}

// The record as eleven u16: lines 0, lines 1, then each gain group's mantissa three times.
std::vector<uint16_t> record_words(uint16_t l0, uint16_t l1, uint16_t g0, uint16_t g1, uint16_t g2) {
    return {l0, l1, g0, g0, g0, g1, g1, g1, g2, g2, g2};
}

// Returns a value, so it can use only the EXPECT checks, which do not stop the test. Without a
// matching request r stays zeroed, its size fails the check and the words come out as zeros.
std::vector<uint16_t> last_exposure_record() {
    vchip_request_t r{};
    EXPECT_EQ(vchip_last_of(PELKORII_SET_EXPOSURE, &r), 0);
    EXPECT_EQ(r.size, 22u);
    std::vector<uint16_t> words(11);
    std::memcpy(words.data(), r.bytes, 22);
    return words;
}

// The metric is the first argument and the two thresholds are the last. The numbers 1 to 11
// between them are fillers that must not affect the level.
int defcor(uint32_t metric, uint32_t lvl0, uint32_t lvl1) {
    return pelkorii_set_aec_exp(metric, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, lvl0, lvl1);
}

} // namespace

TEST(ExposureMantissa, MatchesTheWorkedValuesAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float gain;
        uint16_t mantissa;
    };
    // The gain is multiplied by 256, cut to an integer and reduced to its low 16 bits: 3.3 gives
    // 844.8 and so 844, while 300 gives 76800 and so 76800 - 65536 = 11264. Saturation to 65535
    // sets in only when the product reaches 2^31, so 256.0 wraps to 0. Negative values and NaN
    // give 0.
    const Case cases[] = {
        {1.0f, 256},         {1.5f, 384},       {0.999f, 255},       {3.3f, 844},      {1.0f / 256, 1},
        {0.003f, 0},         {255.99f, 65533},  {256.0f, 0},         {300.0f, 11264},  {-1.0f, 0},
        {-0.001f, 0},        {-1e30f, 0},       {-inf, 0},           {inf, 65535},     {1e10f, 65535},
        {8388608.0f, 65535}, // 2^31 exactly saturates
        {8388607.5f, 0xFF80}, // 2^31 - 128 is still in range
        {std::nanf(""), 0},  {-std::nanf(""), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(pelkorii_float_to_mantissa_gain(c.gain), c.mantissa) << c.gain;
}

TEST_F(Exposure, RecordPlacesTheLineCountsAndTheThreeGainGroups) {
    struct Case {
        // Named after the byte offset where each count lands: the first argument of the call goes
        // to offset 2 and the second to offset 0, so the record holds them swapped.
        uint32_t lines_at_2, lines_at_0;
        float gain, base, mul, div;
        std::vector<uint16_t> record;
    };
    const float nan = std::nanf("");
    // After the counts come the mantissas of gain, base / div and base * mul. The first row gives
    // 2 / 4 = 0.5, so 128, and 2 * 1.5 = 3, so 768. In the second, 70000 - 65536 leaves 4464.
    const Case cases[] = {
        {7, 9, 1.0f, 2.0f, 1.5f, 4.0f, record_words(9, 7, 256, 128, 768)},
        {70000, 65536, 1.0f, 1.0f, 1.0f, 1.0f, record_words(0, 4464, 256, 256, 256)}, // low 16 bits
        {1, 1, 1.0f, 2.0f, 0.0f, 0.0f, record_words(1, 1, 256, 65535, 0)},  // positive base / 0: infinity
        {1, 1, 1.0f, 0.0f, 0.0f, 0.0f, record_words(1, 1, 256, 0, 0)},      // 0 / 0: NaN
        {1, 1, -1.0f, -2.0f, 1.0f, 0.0f, record_words(1, 1, 0, 0, 0)},      // negative values
        {1, 1, nan, 4.0f, nan, 2.0f, record_words(1, 1, 0, 512, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines_at_2 << " " << c.lines_at_0 << " " << c.base << "/" << c.div);
        EXPECT_EQ(pelkorii_set_aec_exp_info(c.lines_at_2, c.lines_at_0, c.gain, c.base, c.mul, c.div), 0);
        EXPECT_EQ(last_exposure_record(), c.record);
    }
}

TEST_F(Exposure, Type12ReachesTheChipOneCallLater) {
    const std::vector<uint16_t> record_a = record_words(1000, 125, 512, 128, 768);
    const std::vector<uint16_t> record_b = record_words(2000, 250, 320, 384, 1536);
    // The record for the starting fields: gain 1.0 gives 256, 0 / 0 is NaN and gives 0, and 0 * 0
    // gives 0. The flag has no place in the record, though a change of it alone is enough to
    // trigger a send.
    const std::vector<uint16_t> record_initial_flag = record_words(402, 402, 256, 0, 0);
    exposure initial_with_flag = INITIAL;
    initial_with_flag.flag = 1;
    struct Call {
        exposure e;
        std::vector<uint16_t> sent; // empty: nothing sent
    };
    struct Case {
        const char *name;
        std::vector<Call> calls;
    };
    // A call with new values stores them and leaves a send pending; the next call carries it out
    // with whatever is stored by then. When B follows A, B's record goes out and A's is not sent.
    // The third call of the alternating case therefore starts a new wait.
    const Case cases[] = {
        {"new, then repeated", {{A, {}}, {A, record_a}, {A, {}}}},
        {"new, then another", {{A, {}}, {B, record_b}}},
        {"a change on every call", {{A, {}}, {B, record_b}, {A, {}}, {B, record_b}}},
        {"the initial values", {{INITIAL, {}}, {INITIAL, {}}}},
        {"the flag alone", {{initial_with_flag, {}}, {initial_with_flag, record_initial_flag}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has opened a context already, and each case needs the starting values with no send
        // pending, so the context is rebuilt.
        ASSERT_EQ(pelkorii_destroy(), 0);
        ASSERT_EQ(pelkorii_init(), 0);
        int n = 0;
        for (const Call &call : c.calls) {
            SCOPED_TRACE(testing::Message() << "call " << ++n);
            vchip_clear_log();
            EXPECT_EQ(send_type_12(call.e), 0);
            if (call.sent.empty()) {
                EXPECT_EQ(vchip_request_count(), 0u);
            } else {
                ASSERT_EQ(vchip_request_count(), 1u);
                EXPECT_EQ(last_exposure_record(), call.sent);
            }
        }
    }
}

TEST_F(Exposure, Type12StoresTheValuesUnderTheExposureFields) {
    EXPECT_EQ(send_type_12(B), 0);
    const pelkorii_ctrl_t &c = *pelkoriiCtrl;
    // The fields hold the new values after the first call, before any record has gone out.
    EXPECT_EQ(c.exp_lines_0, 2000u);
    EXPECT_EQ(c.exp_lines_1, 250u);
    EXPECT_EQ(c.exp_gain, 1.25f);
    EXPECT_EQ(c.exp_gain_mul, 2.0f);
    EXPECT_EQ(c.exp_gain_div, 2.0f);
    EXPECT_EQ(c.exp_gain_base, 3.0f);
    EXPECT_EQ(c.exp_flag, 0);
}

TEST_F(Exposure, AFailedExposureRequestIsLoggedTwiceReturnedAndNotRetried) {
    vchip_fail_request(PELKORII_SET_EXPOSURE, -1, 0);
    // Succeeds because a first call with new values only stores them; the prepared failure is met
    // by the send in the second call.
    EXPECT_EQ(send_type_12(A), 0);
    EXPECT_EQ(send_type_12(A), -1);
    std::vector<std::string> errors;
    for (const auto &l : log_capture_lines())
        if (l.priority == LOG_PRIO_ERROR && l.tag == "PelkorII_proc") errors.push_back(l.text);
    EXPECT_EQ(errors, (std::vector<std::string>{"set exposure error", "pelkorii_set_hdr_aec_exp : set exposure error"}));

    vchip_clear_log();
    // The failed send has used up the pending state and the stored values already equal A, so
    // there is neither a change nor anything left to send.
    EXPECT_EQ(send_type_12(A), 0);
    EXPECT_EQ(vchip_request_count(), 0u);
    EXPECT_EQ(pelkoriiCtrl->exp_lines_0, A.lines_0);
}

TEST_F(Exposure, DefcorLevelFollowsTheThresholdsAndIsSentOnChange) {
    struct Call {
        uint32_t metric, lvl0, lvl1;
        int sent; // level sent, -1 for none
        int32_t pre_after;
    };
    // A metric up to lvl0 gives level 0, one above it and up to lvl1 gives 1, and a higher one
    // gives 2. Read as signed, 0xFFFFFFFF would be -1 and give 0. The rows share one context, so
    // each depends on the level left by the row before it.
    const Call calls[] = {
        {10, 10, 20, 0, 0}, // the very first level is always sent
        {10, 10, 20, -1, 0},
        {11, 10, 20, 1, 1},
        {20, 10, 20, -1, 1},
        {21, 10, 20, 2, 2},
        {0xFFFFFFFFu, 10, 20, -1, 2}, // compared unsigned
        {0, 10, 20, 0, 0},
        {5, 0, 0, -1, 0},   // no thresholds: nothing, the level last sent stays
        {15, 20, 10, -1, 0}, // lvl1 below lvl0: at most lvl0 still gives 0
        {21, 20, 10, 2, 2},  // anything above lvl0 gives 2
        {100, 20, 10, -1, 2},
    };
    int n = 0;
    for (const Call &c : calls) {
        SCOPED_TRACE(testing::Message() << "call " << ++n << ": " << c.metric << " " << c.lvl0 << " " << c.lvl1);
        vchip_clear_log();
        EXPECT_EQ(defcor(c.metric, c.lvl0, c.lvl1), 0);
        expect_one_word_or_nothing(PELKORII_SET_DEFCOR_LEVEL, c.sent);
        EXPECT_EQ(pelkoriiCtrl->pre_defcor_level, c.pre_after);
    }
}

TEST_F(Exposure, DefcorLogLinesAndAFailedRequestThatCountsAsSent) {
    EXPECT_EQ(defcor(1, 0, 0), 0);
    EXPECT_TRUE(log_capture_has(LOG_PRIO_DEBUG, "PelkorII_proc",
                                "pelkorii_set_aec_exp: Defcor level not exit lvl0 0 lvl1 0"));
    EXPECT_EQ(pelkoriiCtrl->pre_defcor_level, -1);

    vchip_fail_request(PELKORII_SET_DEFCOR_LEVEL, -1, 0);
    // Returns 0 although the driver refused the request; the failure appears in the log alone,
    // unlike a failed exposure, whose result is returned.
    EXPECT_EQ(defcor(15, 10, 20), 0);
    EXPECT_TRUE(log_capture_has(LOG_PRIO_DEBUG, "PelkorII_proc",
                                "pelkorii_set_aec_exp: send PELKORII_SET_DEFCOR_LEVEL, cur_defcor_level 1 "
                                "pre_defcor_level -1"));
    EXPECT_TRUE(log_capture_has(LOG_PRIO_ERROR, "PelkorII_proc", "pelkorii_set_aec_exp: PELKORII_SET_DEFCOR_LEVEL fail\n"));
    EXPECT_EQ(pelkoriiCtrl->pre_defcor_level, 1);
    vchip_clear_log();
    // 16 falls in level 1 just as 15 did, and the failed level was recorded, so it is not sent
    // again.
    EXPECT_EQ(defcor(16, 10, 20), 0);
    EXPECT_EQ(vchip_request_count(), 0u);
}

namespace {

// Writes R into the same trace that receives L and U, which shows whether a request was answered
// while the lock was held.
void mark_request(const vchip_request_t *, void *) { lock_trace_mark('R'); }

} // namespace

// exp_lock is held while a type-12 exposure is stored, for the whole send of the record, and around the
// defcor decision and its request; a call with nothing to store or send, and a defcor call without
// thresholds, take no lock at all.
TEST_F(Exposure, ExposureLockSpansTheStoreTheSendAndTheDefcorDecision) {
    struct Call {
        const char *name;
        int (*run)();
        const char *trace; // L lock, R request answered, U unlock
    };
    // The order matters, since each call runs on the state left by the one before. In the last row
    // the store and the send take the lock separately: LU for storing A, then LRU for sending the
    // record left pending by B.
    const Call calls[] = {
        {"defcor without thresholds", [] { return defcor(5, 0, 0); }, ""},
        {"first defcor level", [] { return defcor(15, 10, 20); }, "LRU"},
        {"same defcor level", [] { return defcor(16, 10, 20); }, "LU"},
        {"new exposure", [] { return send_type_12(A); }, "LU"},
        {"the call after it", [] { return send_type_12(A); }, "LRU"},
        {"nothing new, nothing pending", [] { return send_type_12(A); }, ""},
        {"another exposure", [] { return send_type_12(B); }, "LU"},
        {"and another at once", [] { return send_type_12(A); }, "LULRU"},
    };
    vchip_set_request_hook(mark_request, nullptr);
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        // Follows exp_lock alone and starts afresh for each call; other locks do not show up in
        // the trace.
        lock_trace_start(&pelkoriiCtrl->exp_lock);
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(lock_trace_stop(), c.trace);
    }
}

// Uses no fixture, because the first round must run without a context. It therefore resets the
// chip itself, opens the context for the second round and destroys it at the end, so that none is
// left for the next test.
TEST(ExposureNoOps, AcceptAndIgnoreWithOrWithoutAContext) {
    vchip_reset();
    for (int with_context = 0; with_context < 2; ++with_context) {
        if (with_context) {
            ASSERT_EQ(pelkorii_init(), 0);
        }
        vchip_clear_log();
        pelkorii_proc_ctrl_t slot{};
        EXPECT_EQ(pelkorii_set_awb_gain_info(7), 0);
        EXPECT_EQ(pelkorii_update_aec_awb_params(), 0);
        EXPECT_EQ(pelkorii_set_sensor_info(7), 0);
        EXPECT_EQ(pelkorii_set_color_temp_info(7), 0);
        EXPECT_EQ(pelkorii_update_3A_params(&slot), 0);
        EXPECT_EQ(vchip_request_count(), 0u);
    }
    pelkorii_destroy();
}
