// Device context lifecycle: init, destroy and release with their log lines and failure texts, the
// behaviour without a context, a second init, and failures of the worker's stop.
#include <errno.h>
#include <fcntl.h>

#include "device_fixture.h"

// Leaves the context closed, unlike a fixture that calls init_device in SetUp, because the tests
// here check pelkorii_init itself or the state before it. A context still open at the end is
// destroyed by the inherited TearDown.
struct DeviceContext : DeviceTest {};

namespace {

// Compares raw bytes, so padding has to be zero as well and a float of -0.0 would not pass. An
// empty range counts as zero.
bool all_zero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Makes sure descriptor 0 is open, so that a stray close(0) would show.
void keep_descriptor_zero_open() {
    // F_GETFD fails on a closed descriptor. open returns the lowest free number, so with 0 closed
    // it must give 0; the descriptor is then left open on purpose.
    if (fcntl(0, F_GETFD) == -1) {
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    }
}

} // namespace

TEST_F(DeviceContext, InitOpensTheDeviceAndSetsTheStartingFields) {
    ASSERT_EQ(pelkorii_init(), 0);
    ASSERT_NE(pelkoriiCtrl, nullptr);
    ASSERT_NE(pelkorStats, nullptr);
    const pelkorii_ctrl_t &c = *pelkoriiCtrl;
    EXPECT_EQ(vchip_is_open(), 1);
    EXPECT_EQ(c.fd, vchip_device_fd());
    EXPECT_GE(c.fd, 0);
    EXPECT_FALSE(has_pthread(c.thread));
    // -1 marks an end that is not open. 0 would not do, since it is a valid descriptor that a
    // later close could hit.
    EXPECT_EQ(c.pelkorii_proc_terminate_fd[0], -1);
    EXPECT_EQ(c.pelkorii_proc_terminate_fd[1], -1);
    EXPECT_EQ(c.exp_gain, 1.0f);
    EXPECT_EQ(c.exp_lines_0, 402u);
    EXPECT_EQ(c.exp_lines_1, 402u);
    // -1 equals none of the levels 0, 1 and 2, so the first level worked out after an init differs
    // from it and is sent, even when it is 0.
    EXPECT_EQ(c.pre_defcor_level, -1);
    EXPECT_EQ(c.exp_gain_mul, 0.0f);
    EXPECT_EQ(c.exp_gain_div, 0.0f);
    EXPECT_EQ(c.exp_gain_base, 0.0f);
    EXPECT_EQ(c.exp_flag, 0);
    EXPECT_EQ(c.thread_ready, 0);
    EXPECT_EQ(c.start_byte, 0);
    EXPECT_EQ(c.hdr_merge_state, 0);
    EXPECT_TRUE(all_zero(&c.start_values, sizeof(c.start_values)));
    EXPECT_TRUE(all_zero(&c.stats, sizeof(c.stats)));
    EXPECT_TRUE(all_zero(pelkorStats, sizeof(*pelkorStats)));

    // The debug line comes first, then the info line, then the descriptor.
    const std::vector<std::pair<int, std::string>> expected = {
        {LOG_PRIO_DEBUG, "pelkorii_init"},
        {LOG_PRIO_INFO, "pelkorii_init\n"},
        {LOG_PRIO_DEBUG, "pelkorii_init,fd=" + std::to_string(c.fd)},
    };
    std::vector<std::pair<int, std::string>> seen;
    // Collects every captured line, so an additional one fails the comparison as well. The
    // priority is kept next to the text because the first two lines differ only in it and in the
    // trailing newline.
    for (const auto &l : log_capture_lines()) {
        EXPECT_EQ(l.tag, "PelkorII_proc");
        seen.emplace_back(l.priority, l.text);
    }
    EXPECT_EQ(seen, expected);
    // Opening the device sends no request; the chip is first programmed by later calls.
    EXPECT_EQ(vchip_request_count(), 0u);
}

TEST_F(DeviceContext, OpenFailureReportsTheSystemTextAndLeavesNothingToStop) {
    keep_descriptor_zero_open();
    vchip_set_absent(ENOENT);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_init(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelkorii_init: open pelkorii0 failed: No such file or directory!\n");
    EXPECT_TRUE(log_capture_has(LOG_PRIO_DEBUG, "PelkorII_proc", "pelkorii_init,fd<0"));

    // The context stays published with the negative descriptor and no worker or pipe.
    ASSERT_NE(pelkoriiCtrl, nullptr);
    // Compared with a successful init, the exposure fields are still zero here: gain 0 instead of
    // 1, line count 0 instead of 402, defcor level 0 instead of -1. The thread and pipe fields do
    // hold their "none" values, which destroy relies on.
    EXPECT_LT(pelkoriiCtrl->fd, 0);
    EXPECT_FALSE(has_pthread(pelkoriiCtrl->thread));
    EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[0], -1);
    EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[1], -1);
    EXPECT_EQ(pelkoriiCtrl->exp_gain, 0.0f);
    EXPECT_EQ(pelkoriiCtrl->exp_lines_0, 0u);
    EXPECT_EQ(pelkoriiCtrl->pre_defcor_level, 0);
    EXPECT_EQ(pelkorStats, nullptr);

    // Destroy has no worker to join and no descriptor to close: descriptor 0 stays open.
    log_capture_clear();
    // A new capture is needed because reading the first one ended it. Destroy accepts the
    // half-built context and returns 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_destroy(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log_capture_count("Didn't launch pelkorii thread\n"), 1u);
    EXPECT_NE(fcntl(0, F_GETFD), -1);
    EXPECT_EQ(pelkoriiCtrl, nullptr);
    EXPECT_EQ(pelkorStats, nullptr);
}

TEST_F(DeviceContext, DestroyWithoutWorkerClosesTheDeviceAndClearsThePointers) {
    ASSERT_EQ(pelkorii_init(), 0);
    // Drops the lines written by init, so that the list compared below begins with destroy.
    log_capture_clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_destroy(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vchip_is_open(), 0);
    EXPECT_EQ(pelkoriiCtrl, nullptr);
    EXPECT_EQ(pelkorStats, nullptr);
    // Destroy goes through the thread release even when no worker was launched, and the release
    // then just says so.
    const std::vector<std::string> expected = {"pelkorii_destroy\n", "pelkorii_thread_release\n",
                                               "Didn't launch pelkorii thread\n"};
    std::vector<std::string> seen;
    for (const auto &l : log_capture_lines()) seen.push_back(l.text);
    EXPECT_EQ(seen, expected);
}

TEST_F(DeviceContext, ReleaseWithoutWorkerSaysSoBeforeLaunchAndAfterACompletedRelease) {
    init_device();
    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_EQ(log_capture_count("Didn't launch pelkorii thread\n"), 1u);

    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
    // Still 1: the release before it found a worker and joined it. The next release finds none
    // again, which shows that the thread handle is reset after the join and the same thread is not
    // joined twice.
    EXPECT_EQ(log_capture_count("Didn't launch pelkorii thread\n"), 1u);

    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_EQ(log_capture_count("Didn't launch pelkorii thread\n"), 2u);
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
}

namespace {

// Every entry point that needs the device context, called while there is none: each fails with -1
// (or does nothing), writes nothing and reaches no driver.
void expect_refused_without_context() {
    ASSERT_EQ(pelkoriiCtrl, nullptr);
    vchip_clear_log();
    pelkorii_stats_t stats;
    // A pattern other than zero, so that a refused call which merely cleared the record would be
    // noticed too.
    std::memset(&stats, 0xAB, sizeof(stats));
    const pelkorii_stats_t before = stats;
    const uint32_t w = 0;

    EXPECT_EQ(pelkorii_destroy(), -1);
    EXPECT_EQ(pelkorii_thread_release(), -1);
    EXPECT_EQ(pelkorii_thread_launch(nullptr), -1);
    // Runs the worker's function on the calling thread. Without a context it has to return at
    // once, or the test would hang here.
    EXPECT_EQ(pelkorii_thread(nullptr), nullptr);
    EXPECT_EQ(pelkorii_thread_ready_signal(), -1);
    EXPECT_EQ(PelkorII_get_stats(0x30300, 0, 0, 0), -1);
    EXPECT_EQ(pelkorii_proc_get_stats(&stats), -1);
    EXPECT_EQ(std::memcmp(&stats, &before, sizeof(stats)), 0);
    EXPECT_EQ(PelkorII_set_IQ(), -1);
    PelkorII_set_glace_config();
    PelkorII_set_HDR_mode_config(0);
    PelkorII_set_HDR_mode_config(1);
    pelkorII_set_tonemapping(77);
    EXPECT_EQ(pelkorii_set_aec_exp_info(1, 2, 1.0f, 1.0f, 1.0f, 1.0f), -1);
    EXPECT_EQ(pelkorii_set_hdr_aec_exp(w, w, w, w, w, 500, 600, float_word(2.0f), w, w, w, 1, w, w), -1);
    // Metric 15 lies between the thresholds 10 and 20, so with a context this call would send a
    // defcor level. The tonemapping strength 77 and the line counts above likewise differ from the
    // starting values.
    EXPECT_EQ(pelkorii_set_aec_exp(15, w, w, w, w, w, w, w, w, w, w, w, 10, 20), -1);
    EXPECT_EQ(pelkorii_float_to_mantissa_gain(1.0f), 256); // needs no context
    EXPECT_EQ(vchip_request_count(), 0u);
    EXPECT_EQ(pelkorStats, nullptr);
}

} // namespace

TEST_F(DeviceContext, EntryPointsWithoutContextFailCleanlyBeforeInitAndAfterDestroy) {
    // With the switch on, the -1 from PelkorII_set_IQ comes from the absent context; with it off
    // the function would have nothing to send anyway.
    platform_property_set("persist.pelkorii.enable_debug", "1");
    testing::internal::CaptureStderr();
    expect_refused_without_context();
    ASSERT_EQ(pelkorii_init(), 0);
    EXPECT_EQ(pelkorii_destroy(), 0);
    expect_refused_without_context();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DeviceContext, StatisticsCopyRefusesANullRecord) {
    init_device();
    // A context exists here, so the refusal is due to the null pointer alone.
    EXPECT_EQ(pelkorii_proc_get_stats(nullptr), -1);
}

TEST_F(DeviceContext, SecondInitReleasesTheEarlierContextAndItsWorker) {
    ASSERT_EQ(pelkorii_init(), 0);
    // Both baselines are taken before the launch, which adds a thread and the two ends of the
    // termination pipe.
    const size_t descriptors_with_one_context = open_descriptors();
    const size_t threads_without_worker = live_threads();
    // Metric 15 with thresholds 10 and 20 gives level 1. That moves pre_defcor_level away from its
    // starting -1, so finding -1 after the second init proves a fresh context.
    EXPECT_EQ(pelkorii_set_aec_exp(15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20), 0);
    ASSERT_EQ(pelkoriiCtrl->pre_defcor_level, 1);
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    log_capture_clear();

    ASSERT_EQ(pelkorii_init(), 0);
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
    EXPECT_EQ(vchip_open_count(), 2);
    EXPECT_EQ(vchip_is_open(), 1);
    EXPECT_EQ(pelkoriiCtrl->fd, vchip_device_fd());
    EXPECT_FALSE(has_pthread(pelkoriiCtrl->thread));
    EXPECT_EQ(pelkoriiCtrl->pre_defcor_level, -1);
    // Equal counts mean that the old device descriptor and both pipe ends were closed, and not
    // merely dropped with the old context.
    EXPECT_EQ(open_descriptors(), descriptors_with_one_context);
    EXPECT_EQ(live_threads_settled(threads_without_worker), threads_without_worker);

    EXPECT_EQ(pelkorii_destroy(), 0);
    EXPECT_EQ(vchip_is_open(), 0);
}

TEST_F(DeviceContext, FailedJoinIsReportedAndDestroyStillTearsDown) {
    init_device();
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    // Makes the join report ESRCH; TearDown sets this back to 0 for the next test. The code comes
    // back unchanged as destroy's result, yet the device is closed and both pointers are cleared.
    join_reported_error = ESRCH;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_destroy(), ESRCH);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelkorii_thread_release Failed\n");
    EXPECT_TRUE(log_capture_has(LOG_PRIO_ERROR, "PelkorII_proc", "pelkorii_thread exit failure!\n"));
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 0u);
    EXPECT_EQ(vchip_is_open(), 0);
    EXPECT_EQ(pelkoriiCtrl, nullptr);
    EXPECT_EQ(pelkorStats, nullptr);
}

TEST_F(DeviceContext, FailedTerminationWriteIsReportedAndReleaseStillJoins) {
    init_device();
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    // The worker is already running, so one is taken off to get the count expected once it has
    // been joined.
    const size_t threads_without_worker = live_threads() - 1;
    // Picks out the write end of the termination pipe, so writes to other descriptors are not
    // affected. The failure shows on stderr but does not change the release's result of 0.
    write_reported_failure_fd = pelkoriiCtrl->pelkorii_proc_terminate_fd[1];
    testing::internal::CaptureStderr();
    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelkoriiproc termination  : Failed\n");
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
    EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[0], -1);
    EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[1], -1);
    EXPECT_EQ(live_threads_settled(threads_without_worker), threads_without_worker);
}

// Stopping a running worker closes the pipe's read end, then its write end; destroy closes the device
// only after that, once the worker has been joined.
TEST_F(DeviceContext, DestroyClosesThePipeReadEndWriteEndThenTheDevice) {
    init_device();
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    // The numbers are copied first because destroy clears pelkoriiCtrl, and they could not be read
    // from it afterwards.
    const int read_end = pelkoriiCtrl->pelkorii_proc_terminate_fd[0];
    const int write_end = pelkoriiCtrl->pelkorii_proc_terminate_fd[1];
    const int device = pelkoriiCtrl->fd;
    log_capture_clear();

    close_trace_start();
    EXPECT_EQ(pelkorii_destroy(), 0);
    // Compares the full list, so a descriptor closed twice, or another one closed in between,
    // fails as well as a wrong order.
    EXPECT_EQ(close_trace_stop(), (std::vector<int>{read_end, write_end, device}));
    const std::vector<std::string> expected = {"pelkorii_destroy\n", "pelkorii_thread_release\n",
                                               "pthread_join succeeded on release_pelkorii_thread\n"};
    std::vector<std::string> seen;
    for (const auto &l : log_capture_lines()) seen.push_back(l.text);
    EXPECT_EQ(seen, expected);
}
