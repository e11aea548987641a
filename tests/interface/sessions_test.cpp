// Session handles: the numbering of handles, the seven-entry table, refusal of stale and malformed
// handles by every entry point, init and destroy against the virtual chip, and the two getters.
#include <errno.h>

#include <tuple>
#include <vector>

#include "interface/sessions.h"
#include "interface_fixture.h"

namespace {

using SessionHandles = InterfaceTest;

// Calls every entry point that looks a handle up and checks that each refuses it with its message.
void expect_refused_everywhere(uint32_t handle) {
    spy_clear();
    const int opens_before = vchip_open_count();
    const pelkorii_proc_params_t params = patterned_params(1);
    pelkorii_proc_process_t cmd = process_record(PELKORII_PROC_CMD_UPDATE_3A, params);
    pelkorii_proc_set_t set = set_record(6);
    uint32_t out = 0xA5A5A5A5u;

    struct Case {
        const char *entry_point;
        int32_t (*call)(uint32_t, const pelkorii_proc_params_t &, pelkorii_proc_process_t &, pelkorii_proc_set_t &,
                        uint32_t &);
    };
    const Case cases[] = {
        {"pelkorii_proc_init",
         [](uint32_t h, const pelkorii_proc_params_t &p, pelkorii_proc_process_t &, pelkorii_proc_set_t &,
            uint32_t &) { return pelkorii_proc_init(h, &p); }},
        {"pelkorii_proc_process",
         [](uint32_t h, const pelkorii_proc_params_t &, pelkorii_proc_process_t &c, pelkorii_proc_set_t &,
            uint32_t &) { return pelkorii_proc_process(h, &c); }},
        {"pelkorii_proc_get_params",
         [](uint32_t h, const pelkorii_proc_params_t &, pelkorii_proc_process_t &, pelkorii_proc_set_t &,
            uint32_t &o) { return pelkorii_proc_get_params(h, PELKORII_PROC_GET_HDR_EV_RATIO, &o); }},
        {"pelkorii_proc_set_params",
         [](uint32_t h, const pelkorii_proc_params_t &, pelkorii_proc_process_t &, pelkorii_proc_set_t &s,
            uint32_t &) { return pelkorii_proc_set_params(h, &s); }},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        const int32_t result = c.call(handle, params, cmd, set, out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), bad_handle_message(c.entry_point))
            << c.entry_point << " handle " << handle;
        EXPECT_EQ(result, -1) << c.entry_point << " handle " << handle;
    }
    EXPECT_EQ(out, 0xA5A5A5A5u) << "a refused get wrote its output";
    EXPECT_TRUE(spy_calls().empty()) << "a refused command reached a target";
    EXPECT_EQ(vchip_open_count(), opens_before) << "a refused init opened the device";
}

TEST_F(SessionHandles, FirstHandlesAre256Then513) {
    EXPECT_EQ(pelkorii_proc_interface_create(), 256u);
    EXPECT_EQ(pelkorii_proc_interface_create(), 513u);
    EXPECT_EQ(log_capture_count("pelkorii_proc_interface_create\n"), 2u);
    EXPECT_TRUE(log_capture_has(LOG_PRIO_INFO, "Pelkor_AEC", "pelkorii_proc_interface_create\n"));
}

TEST_F(SessionHandles, SevenAliveGiveZeroAndTheCounterStays) {
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < 7; ++i) handles.push_back(pelkorii_proc_interface_create());
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(handles[i], (i + 1) * 256 + i);

    EXPECT_EQ(pelkorii_proc_interface_create(), 0u);
    EXPECT_EQ(pelkorii_proc_interface_create(), 0u);

    // Entry 3 freed: the next session takes it with the counter where it stood (7 + 1).
    pelkorii_proc_interface_destroy(handles[3]);
    EXPECT_EQ(pelkorii_proc_interface_create(), 8u * 256 + 3);
    EXPECT_EQ(pelkorii_proc_interface_create(), 0u);
}

TEST_F(SessionHandles, ReusedSlotRefusesTheOldHandle) {
    const uint32_t old_handle = pelkorii_proc_interface_create();
    ASSERT_EQ(old_handle, 256u);
    pelkorii_proc_interface_destroy(old_handle);
    const uint32_t new_handle = pelkorii_proc_interface_create();
    ASSERT_EQ(new_handle, 512u); // slot 0 again, counter 2

    expect_refused_everywhere(old_handle);

    // Destroy with the old handle only logs its line and leaves the new session alone.
    log_capture_clear();
    testing::internal::CaptureStderr();
    pelkorii_proc_interface_destroy(old_handle);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log_capture_count("pelkorii_proc_interface_destroy\n"), 1u);
    EXPECT_EQ(log_capture_count("pelkorii_destroy\n"), 0u);
    const pelkorii_proc_set_t set = set_record(6);
    EXPECT_EQ(pelkorii_proc_set_params(new_handle, &set), 0);
}

TEST_F(SessionHandles, MalformedHandlesAreRefused) {
    // Sessions in entries 0 and 1, so that only the handle's form can be at fault.
    ASSERT_EQ(pelkorii_proc_interface_create(), 256u);
    ASSERT_EQ(pelkorii_proc_interface_create(), 513u);
    const uint32_t handles[] = {0u, 7u, 256u + 7, 513u + 6, 0xFFu, 0xFFFFFFFFu, 257u, 512u, 256u + 0x1000000u};
    for (uint32_t h : handles) expect_refused_everywhere(h);
}

TEST_F(SessionHandles, InitCopiesTheRecordAndOpensTheDevice) {
    // The interface's own log group: its debug line does not wait for the AEC debug level.
    platform_property_set("persist.pelkorii.aec.debug", "0");
    pelkorii_proc_reset_aec_state();
    const uint32_t handle = pelkorii_proc_interface_create();
    const pelkorii_proc_params_t params = patterned_params(7);
    log_capture_clear();
    EXPECT_EQ(pelkorii_proc_init(handle, &params), 0);
    EXPECT_TRUE(vchip_is_open());
    ASSERT_NE(pelkoriiCtrl, nullptr);
    using Line = std::tuple<int, std::string, std::string>; // priority, tag, text
    const std::vector<Line> expected = {
        {LOG_PRIO_DEBUG, "Pelkor_AEC", "sss,pelkorii_proc_init"},
        {LOG_PRIO_INFO, "Pelkor_AEC", "pelkorii_proc_init\n"},
        {LOG_PRIO_DEBUG, "PelkorII_proc", "pelkorii_init"},
        {LOG_PRIO_INFO, "PelkorII_proc", "pelkorii_init\n"},
        {LOG_PRIO_DEBUG, "PelkorII_proc", "pelkorii_init,fd=" + std::to_string(pelkoriiCtrl->fd)},
    };
    std::vector<Line> seen;
    for (const auto &l : log_capture_lines()) seen.push_back({l.priority, l.tag, l.text});
    EXPECT_EQ(seen, expected);

    // The slot as the targets see it: the handle, the copied block, a ratio of 0.
    pelkorii_proc_process_t cmd = process_record(PELKORII_PROC_CMD_UPDATE_3A, params);
    ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0);
    const auto calls = spy_calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto *slot = reinterpret_cast<const pelkorii_proc_ctrl_t *>(static_cast<uintptr_t>(calls[0].args[0]));
    EXPECT_EQ(slot->handle, handle);
    EXPECT_EQ(std::memcmp(&slot->params, &params, sizeof(params)), 0);
    EXPECT_EQ(slot->hdr_ev_ratio, 0u);
    pelkorii_proc_interface_destroy(handle);
}

TEST_F(SessionHandles, InitPassesTheDeviceFailureOn) {
    vchip_set_absent(ENOENT);
    const uint32_t handle = pelkorii_proc_interface_create();
    const pelkorii_proc_params_t params = patterned_params(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_proc_init(handle, &params), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelkorii_init: open pelkorii0 failed: No such file or directory!\n");
    // The session lives on and can be destroyed without a device.
    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(pelkoriiCtrl, nullptr);
}

TEST_F(SessionHandles, InitWithoutARecordIsRefusedAndOpensNothing) {
    const uint32_t handle = pelkorii_proc_interface_create();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_proc_init(handle, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vchip_open_count(), 0);
    EXPECT_EQ(pelkoriiCtrl, nullptr);
}

// Opens the device through this session and starts the worker.
void init_and_launch(uint32_t handle) {
    const pelkorii_proc_params_t params = patterned_params(0);
    ASSERT_EQ(pelkorii_proc_init(handle, &params), 0);
    pelkorii_proc_process_t cmd = process_record(PELKORII_PROC_CMD_THREAD_LAUNCH, params);
    ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0);
}

TEST_F(SessionHandles, DestroyTearsTheDeviceDownAndFreesTheEntry) {
    const uint32_t handle = pelkorii_proc_interface_create();
    ASSERT_NO_FATAL_FAILURE(init_and_launch(handle));

    pelkorii_proc_interface_destroy(handle);
    EXPECT_FALSE(vchip_is_open());
    EXPECT_EQ(pelkoriiCtrl, nullptr);
    EXPECT_EQ(pelkorStats, nullptr);
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
    expect_refused_everywhere(handle);
    EXPECT_EQ(pelkorii_proc_interface_create(), 512u);
}

// All sessions share the one device: destroying one session removes it from under the others, whose
// handles stay valid.
TEST_F(SessionHandles, DestroyOfOneSessionRemovesTheDeviceForAll) {
    const uint32_t first = pelkorii_proc_interface_create();
    const uint32_t second = pelkorii_proc_interface_create();
    ASSERT_NO_FATAL_FAILURE(init_and_launch(first));

    pelkorii_proc_interface_destroy(second);
    EXPECT_FALSE(vchip_is_open());
    EXPECT_EQ(pelkoriiCtrl, nullptr);

    // The first session's handle still names it (its device commands: see the dispatch tests).
    const pelkorii_proc_set_t nothing = set_record(6);
    EXPECT_EQ(pelkorii_proc_set_params(first, &nothing), 0);
    pelkorii_proc_interface_destroy(first);
    EXPECT_EQ(pelkorii_proc_interface_create(), 768u);
}

TEST_F(SessionHandles, GettersWithoutADeviceWriteNothing) {
    const uint32_t handle = pelkorii_proc_interface_create();
    pelkorii_proc_ctrl_t slot{};
    slot.hdr_ev_ratio = 4;
    uint32_t ratio = 0xA5A5A5A5u;
    uint8_t mode = 0xA5;
    EXPECT_EQ(pelkorii_proc_get_hdr_ev_ratio(&ratio, &slot), -1);
    EXPECT_EQ(pelkorii_proc_get_hdr_merge_mode(&mode), -1);
    EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_EV_RATIO, &ratio), -1);
    EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_MERGE_MODE, &mode), -1);
    EXPECT_EQ(ratio, 0xA5A5A5A5u);
    EXPECT_EQ(mode, 0xA5);
}

TEST_F(SessionHandles, GettersReadTheSlotAndTheMergeState) {
    const uint32_t handle = pelkorii_proc_interface_create();
    const pelkorii_proc_params_t params = patterned_params(0);
    ASSERT_EQ(pelkorii_proc_init(handle, &params), 0);
    pelkorii_proc_ctrl_t slot{};
    slot.hdr_ev_ratio = 11;
    uint32_t ratio = 0;
    EXPECT_EQ(pelkorii_proc_get_hdr_ev_ratio(&ratio, &slot), 0);
    EXPECT_EQ(ratio, 11u);

    pelkoriiCtrl->hdr_merge_state = 1;
    uint8_t mode = 0;
    EXPECT_EQ(pelkorii_proc_get_hdr_merge_mode(&mode), 0);
    EXPECT_EQ(mode, 1);

    EXPECT_EQ(pelkorii_proc_get_hdr_ev_ratio(nullptr, &slot), -1);
    EXPECT_EQ(pelkorii_proc_get_hdr_ev_ratio(&ratio, nullptr), -1);
    EXPECT_EQ(pelkorii_proc_get_hdr_merge_mode(nullptr), -1);
    pelkorii_proc_interface_destroy(handle);
}

} // namespace

// The numbering rule itself, at the edges of the counter that no test can reach by creating 2^24
// sessions: the upper 24 bits wrap, and the one handle that would read as "no session" is skipped.
namespace {

TEST(SessionNumbering, HandlesWrapAndNeverReadAsNoSession) {
    struct Case {
        uint32_t counter, index;
        uint32_t next_counter, handle;
    };
    const Case cases[] = {
        {0, 0, 1, 256},
        {1, 1, 2, 513},
        {0xFFFFFEu, 6, 0xFFFFFFu, 0xFFFFFF06u},
        {0xFFFFFFu, 3, 0x1000000u, 3},       // upper bits wrap to 0; the low byte keeps it non-zero
        {0xFFFFFFu, 0, 0x1000001u, 256},     // would be 0: the counter moves on once more
        {0xFFFFFFFFu, 0, 1, 256},            // the counter itself wraps
        {0x1FFFFFFu, 0, 0x2000001u, 256},
    };
    for (const Case &c : cases) {
        const session_number n = next_session_number(c.counter, c.index);
        EXPECT_EQ(n.counter, c.next_counter) << std::hex << c.counter << " " << c.index;
        EXPECT_EQ(n.handle, c.handle) << std::hex << c.counter << " " << c.index;
    }
}

} // namespace
