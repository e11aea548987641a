// Chip configuration: the Glace configuration pair, the IQ overrides from the debugging properties,
// the merge-mode step with its state byte, and the tonemapping strength, as the driver receives them.
#include "device_fixture.h"

namespace {

struct ChipConfig : DeviceTest {
    void SetUp() override {
        // The base SetUp resets the virtual chip and starts the log capture, so it has to run
        // before init_device opens the device. init_device then empties the request log, which
        // lets a test count its own requests from zero. A fatal failure in here keeps the test
        // body from running.
        DeviceTest::SetUp();
        init_device();
    }
};

// A logged request in a form that can be compared and written as a literal. The size in bytes is
// not kept, so two records that differ only in a tail shorter than four bytes compare equal.
struct sent {
    uint32_t code;
    std::vector<uint32_t> words;
    bool operator==(const sent &o) const { return code == o.code && words == o.words; }
};

// googletest prints a mismatch through this operator, and finds it because it sits in the same
// namespace as sent. The code is written in hex and the stream is set back to decimal for the
// words.
std::ostream &operator<<(std::ostream &os, const sent &s) {
    os << "{0x" << std::hex << s.code << std::dec << ":";
    for (uint32_t w : s.words) os << " " << w;
    return os << "}";
}

// The logged requests as codes with their records read as 32-bit words.
std::vector<sent> sent_requests() {
    std::vector<sent> out;
    for (const auto &r : logged_requests()) {
        sent s{r.code, {}};
        // Takes whole words only: a record of 8 bytes gives two, one of 22 bytes gives five and
        // loses its last two bytes, and an empty one gives none. memcpy spares the read any
        // alignment demand on r.bytes.
        for (uint32_t i = 0; i + 4 <= r.size; i += 4) {
            uint32_t w;
            std::memcpy(&w, r.bytes + i, 4);
            s.words.push_back(w);
        }
        out.push_back(s);
    }
    return out;
}

// Order and repeats are kept, so the result can be compared with an expected sequence of reads.
// rfind starting from position 0 can match at the beginning of the key and nowhere else, which
// makes it a prefix test.
std::vector<std::string> pelkorii_keys(const std::vector<std::string> &keys) {
    std::vector<std::string> out;
    for (const auto &k : keys)
        if (k.rfind("persist.pelkorii.", 0) == 0) out.push_back(k);
    return out;
}

// One IQ pass with the request log cleared first; returns PelkorII_set_IQ's result.
int iq_pass() {
    vchip_clear_log();
    return PelkorII_set_IQ();
}

} // namespace

TEST_F(ChipConfig, GlaceConfigurationSendsBothPipesLongFirstOnEveryCall) {
    // The two defaults differ in byte 13 alone, 0x3C here and 0x96 in the short one, so that byte
    // tells which half of a 32-byte record holds which configuration.
    const uint8_t long_default[16] = {0x01, 0, 0, 0, 0, 0, 0xF4, 0, 0xB4, 0, 0x08, 0x06, 0, 0x3C, 0, 0};
    const uint8_t short_default[16] = {0x01, 0, 0, 0, 0, 0, 0xF4, 0, 0xB4, 0, 0x08, 0x06, 0, 0x96, 0, 0};
    PelkorII_set_glace_config();
    ZylShortGlaceConfig.bytes[15] = 0x77; // the camera stack may change the defaults before a start
    PelkorII_set_glace_config();

    const auto requests = logged_requests();
    // Fatal on a mismatch, because both elements are indexed further down.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto &r : requests) {
        EXPECT_EQ(r.code, PELKORII_SET_GLACE_CONFIG);
        EXPECT_EQ(r.size, 32u);
        EXPECT_EQ(std::memcmp(r.bytes, long_default, 16), 0);
    }
    EXPECT_EQ(std::memcmp(requests[0].bytes + 16, short_default, 16), 0);
    // Byte 13 of the second half still has the short default's 0x96, while byte 15, the last of
    // the record, has the 0x77 written between the calls. The second request thus follows the
    // current content of ZylShortGlaceConfig, not the bytes sent before.
    EXPECT_EQ(requests[1].bytes[16 + 13], 0x96);
    EXPECT_EQ(requests[1].bytes[16 + 15], 0x77);
}

TEST_F(ChipConfig, AFailedGlaceConfigurationIsReported) {
    vchip_fail_request(PELKORII_SET_GLACE_CONFIG, -1, 0);
    testing::internal::CaptureStderr();
    PelkorII_set_glace_config();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PelkorII_set_glace_config: PELKORII_SET_GLACE_CONFIG fail\n");
}

TEST_F(ChipConfig, OverridesStayOffUnlessTheSwitchReadsOne) {
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // not compile. The null entry stands for an unset property.
    for (const char *value : {static_cast<const char *>(nullptr), "0", "2", "-1", "yes", ""}) {
        SCOPED_TRACE(value ? value : "(unset)");
        platform_property_set("persist.pelkorii.enable_debug", value);
        // 9 differs from the starting channel offset of 64, so a pass that went on past the switch
        // would have a request to send and the count below would not be 0.
        platform_property_set("persist.pelkorii.channeloffset", "9");
        property_keys_start();
        EXPECT_EQ(iq_pass(), 0);
        EXPECT_EQ(pelkorii_keys(property_keys_stop()), std::vector<std::string>{"persist.pelkorii.enable_debug"});
        EXPECT_EQ(vchip_request_count(), 0u);
    }
}

TEST_F(ChipConfig, FirstOverridePassSendsTheDefaultsThatDifferFromTheInitialValuesThenNothing) {
    platform_property_set("persist.pelkorii.enable_debug", "1");
    property_keys_start();
    EXPECT_EQ(iq_pass(), 0);
    const std::vector<std::string> read_order = {
        "persist.pelkorii.enable_debug", "persist.pelkorii.channeloffset", "persist.pelkorii.tonemap",
        "persist.pelkorii.disable_defcor", "persist.pelkorii.cls_enable", "persist.pelkorii.cls_colortemp",
        "persist.pelkorii.hdr_method", "persist.pelkorii.hdr_code", "persist.pelkorii.hdr_mode"};
    EXPECT_EQ(pelkorii_keys(property_keys_stop()), read_order);
    // Channel offset 0 (64 before), tonemapping 0 (50 before), cls {0, 5000} (switch 1 before).
    const std::vector<sent> expected = {
        {PELKORII_SET_CHANNEL_OFFSET, {0}}, {PELKORII_SET_TONEMAPPING, {0}}, {PELKORII_SET_CLS, {0, 5000}}};
    // Requests follow the order in which the keys were read. disable_defcor and the three hdr keys
    // are read too but cause no request, since unset they give the values already in force.
    EXPECT_EQ(sent_requests(), expected);

    EXPECT_EQ(iq_pass(), 0);
    EXPECT_EQ(vchip_request_count(), 0u);
}

TEST_F(ChipConfig, EachOverrideIsSentOnlyWhenItsOwnValueChanges) {
    platform_property_set("persist.pelkorii.enable_debug", "1");
    // Gets the differing defaults out of the way, so that the passes below send nothing but the
    // change under test.
    iq_pass();
    struct Case {
        const char *key;
        const char *value;
        std::vector<sent> expected;
    };
    // The rows build on one another and cannot be reordered: hdr_code 3 goes out as {0, 3}, and
    // the later hdr_method 2 as {2, 3}. Likewise the colour temperature 6500 stays unsent until
    // cls_enable changes and then travels with it.
    const Case cases[] = {
        {"persist.pelkorii.hdr_code", "3", {{PELKORII_SET_HDR_METHOD, {0, 3}}}},
        {"persist.pelkorii.hdr_method", "2", {{PELKORII_SET_HDR_METHOD, {2, 3}}}},
        {"persist.pelkorii.cls_colortemp", "6500", {}}, // only the switch is compared
        {"persist.pelkorii.cls_enable", "1", {{PELKORII_SET_CLS, {1, 6500}}}},
        {"persist.pelkorii.disable_defcor", "1", {{PELKORII_SET_DISABLE_DEFCOR, {1}}}},
        {"persist.pelkorii.hdr_mode", "4", {{PELKORII_SET_HDR_MODE, {4}}}},
        {"persist.pelkorii.tonemap", "33", {{PELKORII_SET_TONEMAPPING, {33}}}},
        {"persist.pelkorii.channeloffset", "64", {{PELKORII_SET_CHANNEL_OFFSET, {64}}}},
        {"persist.pelkorii.channeloffset", "64", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        platform_property_set(c.key, c.value);
        EXPECT_EQ(iq_pass(), 0);
        EXPECT_EQ(sent_requests(), c.expected);
    }
}

TEST_F(ChipConfig, PropertyTextsConvertToTheirLeadingNumber) {
    platform_property_set("persist.pelkorii.enable_debug", "1");
    iq_pass();
    // word is the 32-bit pattern of the signed number: -7 is expected as 0xFFFFFFF9, and numbers
    // beyond the signed range stop at its ends, 0x7FFFFFFF and 0x80000000.
    struct Case {
        const char *text;
        uint32_t word;
    };
    // Consecutive values differ, so every pass sends one channel offset.
    const Case offsets[] = {
        {"12abc", 12},         {"  -7", uint32_t(-7)},       {"99999999999", 0x7FFFFFFFu},
        {"-99999999999", 0x80000000u}, {"+5", 5}, {"abc", 0},
    };
    for (const Case &c : offsets) {
        SCOPED_TRACE(c.text);
        platform_property_set("persist.pelkorii.channeloffset", c.text);
        iq_pass();
        EXPECT_EQ(sent_requests(), (std::vector<sent>{{PELKORII_SET_CHANNEL_OFFSET, {c.word}}}));
    }
    // The colour temperature travels with every change of the cls switch.
    const Case colour_temperatures[] = {{"6500K", 6500}, {"warm", 0}, {" 3000", 3000}};
    // Starts at the switch value the first pass has sent. Flipping it in each round gives 1, 0, 1,
    // so a request goes out every time, with {1, 6500}, {0, 0} and {1, 3000}.
    uint32_t cls_enable = 0;
    for (const Case &c : colour_temperatures) {
        SCOPED_TRACE(c.text);
        cls_enable ^= 1;
        platform_property_set("persist.pelkorii.cls_enable", cls_enable ? "1" : "0");
        platform_property_set("persist.pelkorii.cls_colortemp", c.text);
        iq_pass();
        EXPECT_EQ(sent_requests(), (std::vector<sent>{{PELKORII_SET_CLS, {cls_enable, c.word}}}));
    }
}

TEST_F(ChipConfig, AFailedOverrideCountsAsSentAndItsResultIsReturned) {
    platform_property_set("persist.pelkorii.enable_debug", "1");
    iq_pass();
    vchip_fail_request(PELKORII_SET_CHANNEL_OFFSET, -1, 0);
    platform_property_set("persist.pelkorii.channeloffset", "5");
    EXPECT_EQ(iq_pass(), -1);
    EXPECT_EQ(vchip_request_count(), 1u);
    // The offset 5 counts as sent although its request failed, so an unchanged pass has nothing to
    // do and returns 0 rather than repeating the earlier -1.
    EXPECT_EQ(iq_pass(), 0);
    EXPECT_EQ(vchip_request_count(), 0u);

    // A later request that succeeds decides the result.
    platform_property_set("persist.pelkorii.channeloffset", "6");
    // Two overrides now change within one pass, so a single return value has to stand for two
    // requests.
    platform_property_set("persist.pelkorii.hdr_mode", "1");
    EXPECT_EQ(iq_pass(), 0);
    EXPECT_EQ(vchip_request_count(), 2u);
}

// A step is 25 wide. Going down, 25 leads to 1 and not to 0, and one more step reaches 0; going
// up, the sum is capped at 100, so 76 leads to 100. The state byte turns 1 on reaching 0 and
// returns to 0 on reaching 100, and keeps its value in between. A step at either end sends
// nothing.
TEST_F(ChipConfig, MergeModeStepsDownAndUpWithItsStateByte) {
    struct Step {
        bool up;
        int sent; // the mode sent, -1 for no request
        uint8_t state;
    };
    // From the load state: mode 100, nothing sent yet.
    const Step steps[] = {
        {false, 75, 0}, {false, 50, 0}, {false, 25, 0}, {false, 1, 0}, {false, 0, 1}, {false, -1, 1},
        {true, 25, 1},  {true, 50, 1},  {true, 75, 1},  {true, 100, 0}, {true, -1, 0},
        // Down to 1 and up again from there.
        {false, 75, 0}, {false, 50, 0}, {false, 25, 0}, {false, 1, 0}, {true, 26, 0}, {true, 51, 0},
        {true, 76, 0},  {true, 100, 0},
    };
    int i = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << i++ << (s.up ? " up" : " down"));
        vchip_clear_log();
        PelkorII_set_HDR_mode_config(s.up ? 1 : 0);
        expect_one_word_or_nothing(PELKORII_SET_HDR_MERGE_MODE, s.sent);
        EXPECT_EQ(pelkoriiCtrl->hdr_merge_state, s.state);
    }
}

TEST_F(ChipConfig, AFailedMergeModeIsReportedAndCountsAsSent) {
    for (int i = 0; i < 4; ++i) PelkorII_set_HDR_mode_config(0); // 75, 50, 25, 1
    vchip_fail_request(PELKORII_SET_HDR_MERGE_MODE, -1, 0);
    testing::internal::CaptureStderr();
    PelkorII_set_HDR_mode_config(0); // 0, fails
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PelkorII_set_HDR_mode_config: PELKORII_SET_HDR_MERGE_MODE fail\n");
    // The state byte moves to 1 with the step to 0 even though the driver refused the request.
    EXPECT_EQ(pelkoriiCtrl->hdr_merge_state, 1);
    vchip_clear_log();
    PelkorII_set_HDR_mode_config(0); // still 0: not retried
    EXPECT_EQ(vchip_request_count(), 0u);
}

TEST_F(ChipConfig, TonemappingSendsEachNewStrengthOnceAndYieldsToTheOverrides) {
    struct Case {
        uint32_t strength;
        bool sends;
    };
    // A strength is compared with the one last sent, which is 50 at the start. The first 50 is
    // therefore held back, while the last one goes out because 70 came before it.
    const Case cases[] = {{50, false}, {60, true}, {60, false}, {70, true}, {50, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strength);
        vchip_clear_log();
        pelkorII_set_tonemapping(c.strength);
        ASSERT_EQ(vchip_request_count(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(last_word_of(PELKORII_SET_TONEMAPPING), c.strength);
        }
    }

    // With the overrides on, they own the strength: nothing is sent whatever it is.
    platform_property_set("persist.pelkorii.enable_debug", "1");
    iq_pass(); // sends tonemapping 0, which both share as the value last sent
    // 0 equals the value last sent, 80 and 50 do not; having both kinds shows that the switch
    // holds them back and not the comparison.
    for (uint32_t strength : {0u, 80u, 50u}) {
        vchip_clear_log();
        pelkorII_set_tonemapping(strength);
        EXPECT_EQ(vchip_request_count(), 0u);
    }
    // Back without overrides, 0 counts as sent already.
    platform_property_set("persist.pelkorii.enable_debug", "0");
    vchip_clear_log();
    // Also shows that the strengths held back above were not recorded: had the final 50 been taken
    // as the last value, this 0 would differ from it and be sent.
    pelkorII_set_tonemapping(0);
    EXPECT_EQ(vchip_request_count(), 0u);
    pelkorII_set_tonemapping(90);
    EXPECT_EQ(last_word_of(PELKORII_SET_TONEMAPPING), 90u);
}
