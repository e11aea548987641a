// Allocation faults: a whole session runs with its n-th library allocation failed, for n = 1, 2, ...
// until it completes. Each allocation site reports its own text and result, nothing the library
// allocated outlives destroy, and a clean session works right afterwards.
#include <gtest/gtest.h>

#include <string>

#include "aec/hdr_state_machine.h"
#include "faults/fault_interposers.h"
#include "faults/session_run.h"
#include "pelkorii_proc.h"
#include "support/aec_frames.h"
#include "vchip.h"

namespace {

void expect_clean_session_works() {
    const session_outcome again = run_session(8);
    EXPECT_NE(again.handle, 0u);
    EXPECT_EQ(again.init, 0);
    EXPECT_EQ(again.launch, 0);
    EXPECT_TRUE(again.aec_last == AEC_RESULT_NEW_EXPOSURE || again.aec_last == AEC_RESULT_HELD) << again.aec_last;
    EXPECT_EQ(again.stats, 0);
    EXPECT_EQ(again.release, 0);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
    EXPECT_EQ(vchip_is_open(), 0);
}

} // namespace

TEST(AllocationFaults, EverySiteReportsItsFailureAndNothingLeaks) {
    struct site {
        const char *name;
        bool gets_handle;
        const char *stderr_text;
        int opens; // opens of the device before the failure
    };
    // The library's allocations of a session, in the order it makes them.
    const site sites[] = {
        {"session slot", false, "malloc pelkorii_procCtrl failed\n", 0},
        {"device context", true, "pelkorii_init: out of memory\n", 0},
        {"statistics buffer", true, "pelkorii_init: out of memory\n", 1},
    };
    const uint32_t site_count = sizeof(sites) / sizeof(sites[0]);

    uint32_t n = 1;
    for (;; ++n) {
        ASSERT_LE(n, site_count + 1) << "the session kept allocating";
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        vchip_reset();
        testing::internal::CaptureStderr();
        fault_arm(FAULT_ALLOC, n);
        const session_outcome out = run_session(8);
        fault_disarm(FAULT_ALLOC);
        const std::string err = testing::internal::GetCapturedStderr();

        if (!fault_fired(FAULT_ALLOC)) {
            // The session made fewer than n allocations: it ran to its end untouched.
            EXPECT_EQ(out.init, 0);
            EXPECT_EQ(out.release, 0);
            EXPECT_EQ(err, "");
            break;
        }
        ASSERT_LE(n, site_count) << "allocation " << n << " is none of the session's allocation sites";
        const site &s = sites[n - 1];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(err, s.stderr_text);
        EXPECT_EQ(out.handle != 0, s.gets_handle);
        if (s.gets_handle) {
            EXPECT_EQ(out.init, -1);
        }
        EXPECT_EQ(out.launch, 1) << "nothing runs after a failed allocation";
        EXPECT_EQ(vchip_open_count(), s.opens);

        // Destroy has released everything the library held, including after a half-done init.
        EXPECT_EQ(fault_live_library_blocks(), 0u);
        EXPECT_EQ(vchip_is_open(), 0);
        EXPECT_EQ(pelkoriiCtrl, nullptr);
        EXPECT_EQ(pelkorStats, nullptr);

        expect_clean_session_works();
    }
    EXPECT_EQ(n, site_count + 1) << "every allocation site was reached";
}

TEST(AllocationFaults, InitFailureAfterTheContextLeavesNothingForDestroyToMiss) {
    // The buffer allocation fails with the device already open: destroy must close it and free the
    // context, and a second init of the same session then succeeds.
    vchip_reset();
    const uint32_t handle = pelkorii_proc_interface_create();
    ASSERT_NE(handle, 0u);
    pelkorii_proc_params_t params{};
    testing::internal::CaptureStderr();
    fault_arm(FAULT_ALLOC, 2);
    EXPECT_EQ(pelkorii_proc_init(handle, &params), -1);
    fault_disarm(FAULT_ALLOC);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelkorii_init: out of memory\n");
    EXPECT_EQ(vchip_is_open(), 1);
    EXPECT_EQ(pelkorStats, nullptr);

    EXPECT_EQ(pelkorii_proc_init(handle, &params), 0);
    EXPECT_NE(pelkorStats, nullptr);
    EXPECT_EQ(vchip_is_open(), 1);
    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(vchip_is_open(), 0);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}

TEST(AllocationFaults, FramesAllocateNothing) {
    vchip_reset();
    const uint32_t handle = pelkorii_proc_interface_create();
    ASSERT_NE(handle, 0u);
    pelkorii_proc_process_t cmd{};
    cmd.params = settled_outdoor_frame();
    ASSERT_EQ(pelkorii_proc_init(handle, &cmd.params), 0);
    cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
    ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0);

    static uint32_t hist[256];
    for (uint32_t i = 0; i < 256; ++i) hist[i] = i;
    static pelkorii_stats_t copy;
    fault_arm(FAULT_ALLOC, 0);
    for (int frame = 0; frame < 200; ++frame) {
        // Indoor and outdoor, settled and not: the frames walk through the states of the cycle.
        cmd.params.aec_input.AEC_stable = (frame % 50) < 45;
        cmd.params.aec_input.exp_index = frame < 100 ? 80 : 200;
        cmd.cmd = PELKORII_PROC_CMD_AEC;
        pelkorii_proc_process(handle, &cmd);
        const pelkorii_proc_set_t exposure = hdr_exposure_set(cmd.result.long_line, cmd.result.short_line, 0.0f);
        pelkorii_proc_set_params(handle, &exposure);
        pelkorii_proc_set_t histogram{};
        histogram.type = PELKORII_PROC_SET_HIST_DATA;
        histogram.words[0] = uint32_t(uintptr_t(hist));
        histogram.words[1] = uint32_t(uint64_t(uintptr_t(hist)) >> 32);
        pelkorii_proc_set_params(handle, &histogram);
        pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &copy);
        vchip_raise_event(PELKORII_READY_LONG_GLACE | PELKORII_READY_SHORT_HIST);
    }
    vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, 1, 2000);
    fault_disarm(FAULT_ALLOC);
    EXPECT_EQ(fault_calls(FAULT_ALLOC), 0u) << "allocations on the per-frame path and in the worker";

    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}
