// Driver request faults: the requests a session issues on the caller's thread fail one at a time, for
// n = 1, 2, ... until none is left. Each failed request gives its own report (standard error stream or
// Android log) and result, nothing else is reported, and a fresh session afterwards works. The worker
// carries on past failed event and statistics requests.
#include <gtest/gtest.h>

#include <android/log.h>
#include <errno.h>

#include <cstring>
#include <string>
#include <vector>

#include "faults/fault_interposers.h"
#include "faults/fault_support.h"
#include "faults/session_run.h"
#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/aec_frames.h"
#include "support/log_capture.h"
#include "vchip.h"

namespace {

struct step_results {
    int32_t exposure = 0;  // second set type 12: the call that sends
    int32_t defcor = 0;    // set type 1
    int32_t get_stats = 0; // PelkorII_get_stats with all four bits
    int32_t iq = 0;        // PelkorII_set_IQ with every override changed
};

// Turns the IQ overrides on with values new in this round (each differs from the round before), so
// that PelkorII_set_IQ sends all six of its requests; or turns them off again.
void set_overrides(bool on, uint32_t round) {
    const std::string v = std::to_string(round);
    platform_property_set("persist.pelkorii.enable_debug", on ? "1" : "0");
    for (const char *key :
         {"persist.pelkorii.channeloffset", "persist.pelkorii.disable_defcor", "persist.pelkorii.tonemap",
          "persist.pelkorii.cls_enable", "persist.pelkorii.hdr_method", "persist.pelkorii.hdr_mode"})
        platform_property_set(key, v.c_str());
}

// Statistics blocks with a recognisable content, one pattern byte per block.
void serve_patterned_blocks() {
    glace_stats_t glace;
    hist_stats_t hist;
    std::memset(&glace, 0x11, sizeof(glace));
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &glace, sizeof(glace));
    std::memset(&glace, 0x22, sizeof(glace));
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &glace, sizeof(glace));
    std::memset(&hist, 0x33, sizeof(hist));
    vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &hist, sizeof(hist));
    std::memset(&hist, 0x44, sizeof(hist));
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &hist, sizeof(hist));
}

// Every request a session issues on the caller's thread: the Glace configuration, the merge-mode
// step of the AEC cycle, a tonemapping strength, an exposure (sent by the second call), a defcor
// level, the four statistics reads and the six IQ overrides. The strength must differ from the one
// sent before; the overrides are on only for their own call (they would own the strength).
step_results issue_every_request(uint32_t handle, uint32_t strength) {
    step_results r;
    PelkorII_set_glace_config();
    pelkorii_proc_process_t cmd{};
    cmd.params = settled_outdoor_frame();
    cmd.cmd = PELKORII_PROC_CMD_AEC;
    pelkorii_proc_process(handle, &cmd);
    pelkorII_set_tonemapping(strength);
    pelkorii_proc_set_t set = hdr_exposure_set(500, 50, 1.5f);
    pelkorii_proc_set_params(handle, &set);
    r.exposure = pelkorii_proc_set_params(handle, &set);
    pelkorii_proc_set_t defcor{};
    defcor.type = PELKORII_PROC_SET_AEC_EXP;
    defcor.words[0] = 15; // between the thresholds: level 1
    defcor.words[12] = 10;
    defcor.words[13] = 20;
    r.defcor = pelkorii_proc_set_params(handle, &defcor);
    r.get_stats = PelkorII_get_stats(PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST | PELKORII_READY_SHORT_GLACE |
                                         PELKORII_READY_SHORT_HIST,
                                     0, 0, 0);
    set_overrides(true, strength + 1000); // a tonemapping strength other than the one just sent
    r.iq = PelkorII_set_IQ();
    set_overrides(false, strength);
    return r;
}

bool has_error_line(const std::string &text) { return log_capture_has(ANDROID_LOG_ERROR, "PelkorII_proc", text); }

size_t error_line_count() {
    size_t n = 0;
    for (const captured_line &l : log_capture_lines())
        if (l.priority == ANDROID_LOG_ERROR) ++n;
    return n;
}

// Where each statistics block lands in the live record and its pattern byte.
struct block_place {
    uint32_t code;
    size_t offset;
    size_t size;
    uint8_t pattern;
};
const block_place blocks[] = {
    {PELKORII_GET_LONG_GLACE_STATS, offsetof(pelkorii_stats_t, long_glace), sizeof(glace_stats_t), 0x11},
    {PELKORII_GET_LONG_HIST_STATS, offsetof(pelkorii_stats_t, long_hist), sizeof(hist_stats_t), 0x33},
    {PELKORII_GET_SHORT_GLACE_STATS, offsetof(pelkorii_stats_t, short_glace), sizeof(glace_stats_t), 0x22},
    {PELKORII_GET_SHORT_HIST_STATS, offsetof(pelkorii_stats_t, short_hist), sizeof(hist_stats_t), 0x44},
};

bool block_holds(const pelkorii_stats_t &s, const block_place &b, uint8_t byte) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&s) + b.offset;
    for (size_t i = 0; i < b.size; ++i)
        if (p[i] != byte) return false;
    return true;
}

} // namespace

TEST(RequestFaults, EachRequestFailsInTurnWithItsOwnReport) {
    log_open_all_groups();
    log_capture_start();
    size_t requests_of_a_clean_run = 0;
    uint32_t n = 1;
    for (;; ++n) {
        ASSERT_LE(n, 64u) << "the session kept issuing requests";
        SCOPED_TRACE("request " + std::to_string(n) + " failed");
        vchip_reset();
        serve_patterned_blocks();
        const uint32_t handle = pelkorii_proc_interface_create();
        pelkorii_proc_params_t params = settled_outdoor_frame();
        ASSERT_EQ(pelkorii_proc_init(handle, &params), 0);
        // Settings are sent on change and the values last sent outlive a session. A worker start
        // and stop puts the merge mode back to "nothing sent" (its start-up requests come before
        // the log is cleared, and the stop joins it), and every round picks a new strength.
        pelkorii_proc_process_t cmd{};
        cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
        ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0);
        cmd.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
        ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0);

        vchip_clear_log();
        log_capture_clear();
        vchip_fail_request(0, -1, n);
        testing::internal::CaptureStderr();
        const step_results r = issue_every_request(handle, 30 + n);
        const std::string err = testing::internal::GetCapturedStderr();
        vchip_clear_failures();
        pelkorii_stats_t live;
        ASSERT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &live), 0);

        vchip_request_t failed{};
        bool any_failed = false;
        for (size_t i = 0; i < vchip_request_count(); ++i) {
            vchip_request_t q;
            vchip_request_at(i, &q);
            if (q.result < 0) {
                EXPECT_FALSE(any_failed) << "only the n-th request fails";
                failed = q;
                any_failed = true;
            }
        }
        if (!any_failed) {
            // n is past the last request: the run is the clean run.
            requests_of_a_clean_run = vchip_request_count();
            EXPECT_EQ(err, "");
            EXPECT_EQ(error_line_count(), 0u);
            EXPECT_EQ(r.exposure, 0);
            EXPECT_EQ(r.get_stats, 0);
            EXPECT_EQ(r.iq, 0);
            for (const block_place &b : blocks) EXPECT_TRUE(block_holds(live, b, b.pattern));
            pelkorii_proc_interface_destroy(handle);
            break;
        }

        std::string expected_err;
        std::vector<std::string> expected_errors; // error lines of the Android log
        int32_t expected_exposure = 0;
        int32_t expected_iq = 0; // the result of the last override request, that of the hdr mode
        switch (failed.code) {
        case PELKORII_SET_GLACE_CONFIG:
            expected_err = "PelkorII_set_glace_config: PELKORII_SET_GLACE_CONFIG fail\n";
            break;
        case PELKORII_SET_HDR_MERGE_MODE:
            expected_err = "PelkorII_set_HDR_mode_config: PELKORII_SET_HDR_MERGE_MODE fail\n";
            break;
        case PELKORII_SET_TONEMAPPING:
        case PELKORII_SET_CHANNEL_OFFSET:
        case PELKORII_SET_DISABLE_DEFCOR:
        case PELKORII_SET_CLS:
        case PELKORII_SET_HDR_METHOD:
            break; // not reported
        case PELKORII_SET_HDR_MODE:
            expected_iq = -1;
            break;
        case PELKORII_SET_EXPOSURE:
            expected_exposure = -1;
            expected_errors = {"set exposure error", "pelkorii_set_hdr_aec_exp : set exposure error"};
            break;
        case PELKORII_SET_DEFCOR_LEVEL:
            expected_errors = {"pelkorii_set_aec_exp: PELKORII_SET_DEFCOR_LEVEL fail\n"};
            break;
        case PELKORII_GET_LONG_GLACE_STATS:
        case PELKORII_GET_LONG_HIST_STATS:
        case PELKORII_GET_SHORT_GLACE_STATS:
        case PELKORII_GET_SHORT_HIST_STATS:
            break; // the worker reports a negative result; a direct call only returns it
        default:
            ADD_FAILURE() << "request 0x" << std::hex << failed.code << " is not one this session issues";
        }
        SCOPED_TRACE("code 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%x", failed.code);
            return std::string(hex);
        }());
        EXPECT_EQ(err, expected_err);
        EXPECT_EQ(r.exposure, expected_exposure);
        EXPECT_EQ(r.iq, expected_iq);
        EXPECT_EQ(r.defcor, 0) << "a failed defcor request still returns 0";
        EXPECT_EQ(error_line_count(), expected_errors.size());
        for (const std::string &line : expected_errors) EXPECT_TRUE(has_error_line(line)) << line;

        // The statistics read goes on past a failed block; only the last read decides the result, and
        // the failed block keeps what it held (zeros, in a fresh context).
        for (const block_place &b : blocks) {
            const bool was_failed = b.code == failed.code;
            EXPECT_TRUE(block_holds(live, b, was_failed ? 0 : b.pattern)) << std::hex << b.code;
        }
        EXPECT_EQ(r.get_stats, failed.code == PELKORII_GET_SHORT_HIST_STATS ? -1 : 0);

        pelkorii_proc_interface_destroy(handle);
        EXPECT_EQ(fault_live_library_blocks(), 0u);
        EXPECT_EQ(vchip_is_open(), 0);
    }
    EXPECT_EQ(requests_of_a_clean_run, 15u)
        << "Glace, merge mode, tonemapping, exposure, defcor, four reads, six overrides";
    EXPECT_EQ(n, requests_of_a_clean_run + 1);
}

TEST(RequestFaults, FailedSettingsCountAsSentAndLaterChangesGoThrough) {
    log_open_all_groups();
    log_capture_start();
    vchip_reset();
    const uint32_t handle = pelkorii_proc_interface_create();
    pelkorii_proc_params_t params = settled_outdoor_frame();
    ASSERT_EQ(pelkorii_proc_init(handle, &params), 0);

    vchip_fail_request(PELKORII_SET_TONEMAPPING, -1, 0);
    vchip_fail_request(PELKORII_SET_EXPOSURE, -1, 0);
    pelkorII_set_tonemapping(20);
    pelkorII_set_tonemapping(20);
    pelkorii_proc_set_t set = hdr_exposure_set(500, 50, 1.5f);
    pelkorii_proc_set_params(handle, &set);
    EXPECT_EQ(pelkorii_proc_set_params(handle, &set), -1);
    EXPECT_EQ(pelkorii_proc_set_params(handle, &set), 0) << "an unchanged exposure is not resent";
    EXPECT_EQ(vchip_count_of(PELKORII_SET_TONEMAPPING), 1u);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_EXPOSURE), 1u);

    vchip_clear_failures();
    pelkorII_set_tonemapping(50);
    set = hdr_exposure_set(600, 60, 1.25f);
    pelkorii_proc_set_params(handle, &set);
    EXPECT_EQ(pelkorii_proc_set_params(handle, &set), 0);
    vchip_request_t q;
    ASSERT_EQ(vchip_last_of(PELKORII_SET_EXPOSURE, &q), 0);
    EXPECT_EQ(q.result, 0);
    aec_exp_info_t sent;
    std::memcpy(&sent, q.bytes, sizeof(sent));
    EXPECT_EQ(sent.lines_0, 600);
    EXPECT_EQ(sent.lines_1, 60);
    EXPECT_EQ(sent.gain0[0], 320); // 1.25 in 8.8 fixed point
    ASSERT_EQ(vchip_last_of(PELKORII_SET_TONEMAPPING, &q), 0);
    EXPECT_EQ(q.result, 0);
    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}

TEST(RequestFaults, WorkerCarriesOnPastFailedEventAndStatisticsRequests) {
    log_open_all_groups();
    log_capture_start();
    vchip_reset();
    serve_patterned_blocks();
    const uint32_t handle = pelkorii_proc_interface_create();
    pelkorii_proc_process_t cmd{};
    ASSERT_EQ(pelkorii_proc_init(handle, &cmd.params), 0);
    cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
    ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0);
    testing::internal::CaptureStderr();

    // A failed event request reads as nothing ready: no statistics read, nothing reported.
    vchip_fail_request(PELKORII_GET_EVENT, -1, 0);
    vchip_raise_event(PELKORII_READY_LONG_GLACE);
    ASSERT_EQ(vchip_wait_for(PELKORII_GET_EVENT, 1, 5000), 1);
    vchip_raise_event(PELKORII_READY_LONG_GLACE);
    ASSERT_EQ(vchip_wait_for(PELKORII_GET_EVENT, 2, 5000), 1);
    EXPECT_EQ(vchip_count_of(PELKORII_GET_LONG_GLACE_STATS), 0u);
    // The two events stayed queued while their event requests failed; they are read now.
    vchip_clear_failures();
    ASSERT_EQ(vchip_wait_for(PELKORII_GET_LONG_GLACE_STATS, 2, 5000), 1);

    // A failed block read is logged by the worker, which goes on with its next pass; the block keeps
    // what the last good read left (0x11), not what the chip offers now (0x55).
    glace_stats_t newer;
    std::memset(&newer, 0x55, sizeof(newer));
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &newer, sizeof(newer));
    vchip_fail_request(PELKORII_GET_LONG_GLACE_STATS, -1, 1);
    vchip_raise_event(PELKORII_READY_LONG_GLACE);
    EXPECT_TRUE(wait_for_log_line(ANDROID_LOG_ERROR, "get stats error", 5000));
    pelkorii_stats_t live;
    ASSERT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &live), 0);
    EXPECT_TRUE(block_holds(live, blocks[0], 0x11)) << "the failed block keeps what it held";

    vchip_raise_event(PELKORII_READY_LONG_GLACE);
    ASSERT_EQ(vchip_wait_for(PELKORII_GET_LONG_GLACE_STATS, 4, 5000), 1);
    cmd.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
    ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0); // joined: the read is complete
    ASSERT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &live), 0);
    EXPECT_TRUE(block_holds(live, blocks[0], 0x55)) << "the next read goes through";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}

TEST(RequestFaults, MissingDeviceNodeReportsTheSystemTextAndInitWorksOnceItIsBack) {
    vchip_reset();
    vchip_set_absent(ENOENT);
    const uint32_t handle = pelkorii_proc_interface_create();
    pelkorii_proc_params_t params{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_proc_init(handle, &params), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelkorii_init: open pelkorii0 failed: No such file or directory!\n");
    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(fault_live_library_blocks(), 0u);

    vchip_set_absent(0);
    const session_outcome out = run_session(4);
    EXPECT_EQ(out.init, 0);
    EXPECT_EQ(out.release, 0);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}
