// Command dispatch: the process, get and set tables case by case, the session parameters replaced
// before the code is examined, the word order handed to the targets, the histogram address of set
// type 14, and the commands that need the device when there is none.
#include <errno.h>

#include <vector>

#include "interface_fixture.h"

namespace {

// Each test starts with a session that exists but has no device opened for it, because SetUp stops
// after creating the handle. Tests that need the device call init_device first, and the
// device-free tests rely on that step being left out.
struct DispatchTest : InterfaceTest {
    uint32_t handle = 0;
    void SetUp() override {
        // The base fixture resets the virtual chip and the spies, so it has to run before the
        // library is first called.
        InterfaceTest::SetUp();
        handle = pelkorii_proc_interface_create();
        ASSERT_NE(handle, 0u);
    }
    // GoogleTest runs this even after a fatal assertion in SetUp or in the test body, so a failing
    // test still gives its session back.
    void TearDown() override { pelkorii_proc_interface_destroy(handle); }
    // Clearing the spies at the end drops whatever the initialisation recorded, so the call counts
    // in a test start from zero. A failed ASSERT_EQ leaves only this helper; the calling test
    // carries on.
    void init_device() {
        const pelkorii_proc_params_t params = patterned_params(0);
        ASSERT_EQ(pelkorii_proc_init(handle, &params), 0);
        spy_clear();
    }
    // The session slot, as process command 2 hands it to its target.
    const pelkorii_proc_ctrl_t *slot_of_session() {
        // Reading the slot has side effects: this record overwrites the session parameters with
        // pattern 0, and the spies are cleared afterwards. Call it before setting up parameters or
        // calls that a test wants to check. It returns nullptr unless exactly one call was
        // recorded, so callers assert on the result before using it.
        pelkorii_proc_process_t cmd = process_record(PELKORII_PROC_CMD_UPDATE_3A, patterned_params(0));
        EXPECT_EQ(pelkorii_proc_process(handle, &cmd), 0);
        const auto calls = spy_calls();
        spy_clear();
        if (calls.size() != 1) return nullptr;
        return reinterpret_cast<const pelkorii_proc_ctrl_t *>(static_cast<uintptr_t>(calls[0].args[0]));
    }
};

// The spies record arguments as 64-bit words, so a pointer is widened the same way before it is
// compared.
uint64_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

std::vector<uint64_t> words_of(const pelkorii_proc_set_t &cmd, size_t n) {
    return std::vector<uint64_t>(cmd.words, cmd.words + n);
}

// The slot is compared after each refused code. The seed grows from 10 to 15, so every block
// differs from the one before it and parameters left over from an earlier code cannot pass for the
// new ones.
TEST_F(DispatchTest, RefusedProcessCodesHaveAlreadyReplacedTheParameters) {
    init_device();
    const pelkorii_proc_ctrl_t *slot = slot_of_session();
    ASSERT_NE(slot, nullptr);
    // The last two values would be negative if the code were read as a signed number.
    const uint32_t codes[] = {3, 5, 6, 255, 0x80000000u, 0xFFFFFFFFu};
    uint8_t seed = 10;
    for (uint32_t code : codes) {
        const pelkorii_proc_params_t params = patterned_params(seed++);
        pelkorii_proc_process_t cmd = process_record(code, params);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pelkorii_proc_process(handle, &cmd), -1) << code;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << code;
        EXPECT_EQ(std::memcmp(&slot->params, &params, sizeof(params)), 0) << code;
        EXPECT_TRUE(spy_calls().empty()) << code;
    }
}

TEST_F(DispatchTest, ProcessCodesReachTheirTargets) {
    init_device();
    const pelkorii_proc_ctrl_t *slot = slot_of_session();
    ASSERT_NE(slot, nullptr);
    struct Case {
        uint32_t code;
        const char *target;
        bool passes_result;
    };
    // Launch before release, so both really run; the AEC command gets the record's own result.
    const Case cases[] = {
        {PELKORII_PROC_CMD_THREAD_LAUNCH, "pelkorii_thread_launch", false},
        {PELKORII_PROC_CMD_AEC, "pelkorii_aec_algorithm", true},
        {PELKORII_PROC_CMD_THREAD_RELEASE, "pelkorii_thread_release", false},
        {PELKORII_PROC_CMD_UPDATE_3A, "pelkorii_update_3A_params", false},
    };
    for (const Case &c : cases) {
        spy_clear();
        // The block is zeroed apart from three exposure inputs, so the AEC case computes from
        // defined values and its result can be checked.
        pelkorii_proc_params_t params{};
        params.aec_input.cur_line_cnt = 400;
        params.aec_input.cur_real_gain = 1.0f;
        params.aec_input.exp_index = 80;
        pelkorii_proc_process_t cmd = process_record(c.code, params);
        const int32_t result = pelkorii_proc_process(handle, &cmd);
        const auto calls = spy_calls();
        // At least one call is required, not exactly one: only the first must be the target, and
        // later recorded calls are tolerated.
        ASSERT_GE(calls.size(), 1u) << c.target;
        EXPECT_EQ(calls[0].name, c.target);
        if (c.code == PELKORII_PROC_CMD_AEC) {
            // The second argument must be the address inside the caller's own record, so the
            // target writes its result there and not into a copy.
            EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{addr(slot), addr(&cmd.result)}));
            EXPECT_EQ(result, 3); // state 0 with the camera stack's AEC unsettled: a plain exposure
        } else {
            // The release case is checked by name and result only; its arguments are not compared.
            if (c.code != PELKORII_PROC_CMD_THREAD_RELEASE) {
                EXPECT_EQ(calls[0].args, std::vector<uint64_t>{addr(slot)});
            }
            EXPECT_EQ(result, 0) << c.target;
        }
    }
}

TEST_F(DispatchTest, SetTypesReachTheirTargetsWithTheirWords) {
    init_device();
    struct Case {
        uint32_t type;
        const char *target; // nullptr: no target
        size_t words;       // argument words handed on
        int32_t result;
    };
    // Three outcomes are covered: types with a target, types 6 and 13 that succeed without one,
    // and refused types that return -1. Type 14 has its own test, because the patterned words
    // below would be taken for a histogram address.
    const Case cases[] = {
        {PELKORII_PROC_SET_AEC_EXP, "pelkorii_set_aec_exp", 14, 0},
        {PELKORII_PROC_SET_AWB_GAIN_INFO, "pelkorii_set_awb_gain_info", 1, 0},
        {6, nullptr, 0, 0},
        {PELKORII_PROC_SET_SENSOR_INFO, "pelkorii_set_sensor_info", 1, 0},
        {PELKORII_PROC_SET_COLOR_TEMP_INFO, "pelkorii_set_color_temp_info", 1, 0},
        {PELKORII_PROC_SET_HDR_AEC_EXP, "pelkorii_set_hdr_aec_exp", 14, 0}, // stored, sent one call later
        {13, nullptr, 0, 0},
        {PELKORII_PROC_SET_FOCUS_VALUE, "pelkorii_set_focus_value", 1, 0},
        {0, nullptr, 0, -1},
        {3, nullptr, 0, -1},
        {4, nullptr, 0, -1},
        {5, nullptr, 0, -1},
        {7, nullptr, 0, -1},
        {8, nullptr, 0, -1},
        {9, nullptr, 0, -1},
        {16, nullptr, 0, -1},
        {0xFFFFFFFFu, nullptr, 0, -1},
    };
    for (const Case &c : cases) {
        spy_clear();
        vchip_clear_log();
        pelkorii_proc_set_t cmd = set_record(c.type);
        // Every word differs, so a shifted or swapped word shows up. Type 6 gets 0x7001 to 0x700E;
        // for 0xFFFFFFFF the sum wraps to 0 and the words are 1 to 14.
        for (uint32_t n = 0; n < 14; ++n) cmd.words[n] = 0x1000u * (c.type + 1) + n + 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pelkorii_proc_set_params(handle, &cmd), c.result) << c.type;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.type;
        const auto calls = spy_calls();
        // Without a target, neither a spied function nor the device may be reached, whether the
        // type was accepted or refused.
        if (c.target == nullptr) {
            EXPECT_TRUE(calls.empty()) << c.type;
            EXPECT_EQ(vchip_request_count(), 0u) << c.type;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.type;
        EXPECT_EQ(calls[0].name, c.target);
        EXPECT_EQ(calls[0].args, words_of(cmd, c.words)) << c.type;
    }
}

// No device is opened here, so the test also shows that this type works without one.
TEST_F(DispatchTest, SetType14HandsOnTheWholeHistogramAddress) {
    uint32_t histogram[256] = {};
    const uintptr_t address = reinterpret_cast<uintptr_t>(histogram);
    pelkorii_proc_set_t cmd = set_record(PELKORII_PROC_SET_HIST_DATA);
    cmd.words[0] = static_cast<uint32_t>(address);
    // The address travels as low word, then high word: 0x7F1234567000 becomes 0x34567000 and
    // 0x7F12. Outside a template both branches are still compiled, so the address is widened to 64
    // bits before the shift by 32, which would be invalid on a 32-bit type.
    if constexpr (sizeof(uintptr_t) > sizeof(uint32_t))
        cmd.words[1] = static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32);
    else
        cmd.words[1] = 0xDEADBEEFu; // word 2 carries nothing where addresses are 32 bits wide
    EXPECT_EQ(pelkorii_proc_set_params(handle, &cmd), 0);
    auto calls = spy_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "pelkorii_set_hist_data");
    EXPECT_EQ(calls[0].args, std::vector<uint64_t>{address});

    spy_clear();
    // An all-zero record carries a null address, which must be refused before the target is
    // called.
    pelkorii_proc_set_t null_cmd = set_record(PELKORII_PROC_SET_HIST_DATA);
    EXPECT_EQ(pelkorii_proc_set_params(handle, &null_cmd), -1);
    EXPECT_TRUE(spy_calls().empty());
}

TEST_F(DispatchTest, GetTypesWriteExactlyTheirOutput) {
    init_device();
    struct Case {
        uint32_t type;
        size_t written;
        int32_t result;
        const char *message;
    };
    const Case cases[] = {
        {PELKORII_PROC_GET_STATS, sizeof(pelkorii_stats_t), 0, ""},
        {PELKORII_PROC_GET_HDR_EV_RATIO, 4, 0, ""},
        {PELKORII_PROC_GET_HDR_MERGE_MODE, 1, 0, ""},
        {3, 0, -1, "Invalid PELKORII_PROC Get Param Type"},
        {4, 0, -1, "Invalid PELKORII_PROC Get Param Type"},
        {0xFFFFFFFFu, 0, -1, "Invalid PELKORII_PROC Get Param Type"},
    };
    // The buffer is 64 bytes longer than the largest output, so a write past the end of any output
    // lands in bytes that are checked.
    constexpr size_t BUFFER = sizeof(pelkorii_stats_t) + 64;
    for (const Case &c : cases) {
        std::vector<uint8_t> out(BUFFER, 0xA5);
        testing::internal::CaptureStderr();
        EXPECT_EQ(pelkorii_proc_get_params(handle, c.type, out.data()), c.result) << c.type;
        // An unknown get type prints this exact text, while refused process and set codes stay
        // silent.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.type;
        // The statistics, the ratio and the merge state are all zero in a fresh context.
        for (size_t i = 0; i < BUFFER; ++i) {
            // For the ratio, bytes 0 to 3 must be zero and everything from byte 4 on must still
            // hold the 0xA5 filler. A refused type must leave the whole buffer as it was.
            ASSERT_EQ(out[i], i < c.written ? 0x00 : 0xA5) << "type " << c.type << " byte " << i;
        }
    }
}

TEST_F(DispatchTest, GetReturnsTheLiveStatisticsAndTheSlotRatio) {
    init_device();
    // The values are written straight into the shared context after initialisation, so the get
    // call must copy its present contents.
    pelkoriiCtrl->stats.long_hist.HistStatsGreenBin[5] = 777;
    pelkoriiCtrl->stats.short_glace.GlaceStatsBlueMean[2][3] = 42;
    pelkorii_stats_t stats;
    ASSERT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &stats), 0);
    EXPECT_EQ(std::memcmp(&stats, &pelkoriiCtrl->stats, sizeof(stats)), 0);

    const pelkorii_proc_ctrl_t *slot = slot_of_session();
    ASSERT_NE(slot, nullptr);
    // The ratio is planted in the session slot, not in the shared context, which shows where the
    // get command reads it.
    const_cast<pelkorii_proc_ctrl_t *>(slot)->hdr_ev_ratio = 9;
    uint32_t ratio = 0;
    ASSERT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_EV_RATIO, &ratio), 0);
    EXPECT_EQ(ratio, 9u);
}

// Only the commands that leave the device alone work; the others return -1 and write nothing.
void expect_only_device_free_commands_work(uint32_t handle) {
    spy_clear();
    vchip_clear_log();
    const uint32_t process_codes[] = {PELKORII_PROC_CMD_THREAD_LAUNCH, PELKORII_PROC_CMD_THREAD_RELEASE,
                                      PELKORII_PROC_CMD_AEC};
    for (uint32_t code : process_codes) {
        pelkorii_proc_process_t cmd = process_record(code, patterned_params(3));
        // A refused AEC command must leave the result in the caller's record untouched.
        const aec_result_t before = cmd.result;
        EXPECT_EQ(pelkorii_proc_process(handle, &cmd), -1) << code;
        EXPECT_EQ(std::memcmp(&cmd.result, &before, sizeof(before)), 0) << code;
    }
    // This check has to come before the update below, which does reach its target and is recorded.
    EXPECT_TRUE(spy_calls().empty());
    pelkorii_proc_process_t update = process_record(PELKORII_PROC_CMD_UPDATE_3A, patterned_params(3));
    EXPECT_EQ(pelkorii_proc_process(handle, &update), 0);

    struct Case {
        uint32_t type;
        int32_t result;
    };
    // Only the two exposure types need the device and fail; the same types return 0 in the
    // dispatch table test, where it is open.
    const Case sets[] = {{PELKORII_PROC_SET_AEC_EXP, -1},      {PELKORII_PROC_SET_HDR_AEC_EXP, -1},
                         {PELKORII_PROC_SET_AWB_GAIN_INFO, 0}, {6, 0},
                         {PELKORII_PROC_SET_SENSOR_INFO, 0},   {PELKORII_PROC_SET_COLOR_TEMP_INFO, 0},
                         {13, 0},                              {PELKORII_PROC_SET_FOCUS_VALUE, 0}};
    for (const Case &c : sets) {
        pelkorii_proc_set_t cmd = set_record(c.type);
        cmd.words[12] = 10; // thresholds of set type 1, so that it would reach the device
        cmd.words[13] = 20;
        EXPECT_EQ(pelkorii_proc_set_params(handle, &cmd), c.result) << c.type;
    }
    uint32_t histogram[256] = {};
    pelkorii_proc_set_t hist = set_record(PELKORII_PROC_SET_HIST_DATA);
    const uint64_t address = reinterpret_cast<uintptr_t>(histogram);
    hist.words[0] = static_cast<uint32_t>(address);
    hist.words[1] = static_cast<uint32_t>(address >> 32);
    EXPECT_EQ(pelkorii_proc_set_params(handle, &hist), 0);

    for (uint32_t type : {0u, 1u, 2u}) {
        std::vector<uint8_t> out(sizeof(pelkorii_stats_t), 0xA5);
        EXPECT_EQ(pelkorii_proc_get_params(handle, type, out.data()), -1) << type;
        EXPECT_EQ(out, std::vector<uint8_t>(sizeof(pelkorii_stats_t), 0xA5)) << type;
    }
    // The log was cleared on entry, so this covers every command above: even the accepted ones
    // sent the device nothing.
    EXPECT_EQ(vchip_request_count(), 0u);
}

TEST_F(DispatchTest, BeforeInitOnlyDeviceFreeCommandsWork) { expect_only_device_free_commands_work(handle); }

TEST_F(DispatchTest, AfterAFailedOpenOnlyDeviceFreeCommandsWork) {
    // The chip must be made absent before the initialisation, which is where the open fails.
    vchip_set_absent(ENOENT);
    const pelkorii_proc_params_t params = patterned_params(0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(pelkorii_proc_init(handle, &params), -1);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(pelkoriiCtrl, nullptr); // the context stays, with no device behind it
    expect_only_device_free_commands_work(handle);
}

// The context is shared between sessions: destroying a second one, never initialised, removes it
// while the first handle is still in use and its threads have been launched. TearDown later
// destroys that first handle with no context left.
TEST_F(DispatchTest, AfterAnotherSessionsDestroyOnlyDeviceFreeCommandsWork) {
    init_device();
    pelkorii_proc_process_t launch = process_record(PELKORII_PROC_CMD_THREAD_LAUNCH, patterned_params(0));
    ASSERT_EQ(pelkorii_proc_process(handle, &launch), 0);
    const uint32_t other = pelkorii_proc_interface_create();
    pelkorii_proc_interface_destroy(other);
    ASSERT_EQ(pelkoriiCtrl, nullptr);
    expect_only_device_free_commands_work(handle);
}

TEST_F(DispatchTest, NullRecordsAreRefusedAndChangeNothing) {
    init_device();
    const pelkorii_proc_ctrl_t *slot = slot_of_session();
    ASSERT_NE(slot, nullptr);
    // This is a copy taken by value, since the slot itself may change. Parameters are replaced
    // before a code is examined, so a null record has to be caught earlier still.
    const pelkorii_proc_params_t before = slot->params;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_proc_process(handle, nullptr), -1);
    EXPECT_EQ(pelkorii_proc_set_params(handle, nullptr), -1);
    for (uint32_t type : {0u, 1u, 2u}) EXPECT_EQ(pelkorii_proc_get_params(handle, type, nullptr), -1) << type;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::memcmp(&slot->params, &before, sizeof(before)), 0);
    EXPECT_TRUE(spy_calls().empty());
}

} // namespace
