// The statistics worker: start handshake and start values, statistics reads only on both poll bits,
// the termination word, failing drivers and failing polls, restarts, a failed pipe, and 1,000
// start/stop cycles that must leave no descriptor and no thread behind.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <future>

#include "device_fixture.h"

namespace {

struct Worker : DeviceTest {
    void SetUp() override {
        DeviceTest::SetUp();
        init_device();
    }
};

constexpr uint32_t ALL_BLOCKS = 0x100 | 0x200 | 0x10000 | 0x20000;

size_t statistics_reads() {
    return vchip_count_of(PELKORII_GET_LONG_GLACE_STATS) + vchip_count_of(PELKORII_GET_LONG_HIST_STATS) +
           vchip_count_of(PELKORII_GET_SHORT_GLACE_STATS) + vchip_count_of(PELKORII_GET_SHORT_HIST_STATS);
}

bool descriptor_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Waits until the worker has run at least `passes` more override passes: each pass sends the new
// channel offset the test has just set (a pass already under way may still send an older value first).
// Needs "persist.pelkorii.enable_debug" = 1.
void wait_for_override_passes(int passes) {
    static int offset = 1000;
    for (int i = 0; i < passes; ++i) {
        ++offset;
        platform_property_set("persist.pelkorii.channeloffset", std::to_string(offset).c_str());
        size_t seen = vchip_count_of(PELKORII_SET_CHANNEL_OFFSET);
        while (seen == 0 || last_word_of(PELKORII_SET_CHANNEL_OFFSET) != uint32_t(offset)) {
            ASSERT_EQ(vchip_wait_for(PELKORII_SET_CHANNEL_OFFSET, seen + 1, WORKER_WAIT_MS), 1);
            seen = vchip_count_of(PELKORII_SET_CHANNEL_OFFSET);
        }
    }
}

} // namespace

TEST_F(Worker, LaunchRunsAWorkerThatSignalsSendsTheGlaceConfigurationAndStopsOnRelease) {
    const int resets = aec_reset_calls;
    const size_t threads_before = live_threads();
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    const pelkorii_ctrl_t &c = *pelkoriiCtrl;
    EXPECT_TRUE(has_pthread(c.thread));
    EXPECT_EQ(c.thread_ready, 1);
    EXPECT_TRUE(descriptor_open(c.pelkorii_proc_terminate_fd[0]));
    EXPECT_TRUE(descriptor_open(c.pelkorii_proc_terminate_fd[1]));
    EXPECT_EQ(c.start_values.v28, 0u);
    EXPECT_EQ(c.start_values.v32, 32);
    EXPECT_EQ(c.start_values.v34, 0);
    EXPECT_EQ(c.start_values.v36, 32);
    EXPECT_EQ(c.start_values.v38, 64);
    EXPECT_EQ(c.start_values.v39, 64);
    EXPECT_EQ(c.start_byte, 28);
    EXPECT_EQ(aec_reset_calls, resets + 1);
    EXPECT_EQ(live_threads(), threads_before + 1);
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, 1, WORKER_WAIT_MS), 1);
    EXPECT_TRUE(log_capture_has(LOG_PRIO_INFO, "PelkorII_proc", "pelkorii_thread_launch\n"));

    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_FALSE(has_pthread(c.thread));
    EXPECT_EQ(c.pelkorii_proc_terminate_fd[0], -1);
    EXPECT_EQ(c.pelkorii_proc_terminate_fd[1], -1);
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_GLACE_CONFIG), 1u);
    EXPECT_EQ(live_threads_settled(threads_before), threads_before);
}

// Launch logs first, stops a running worker, sets the start values and thread_ready, resets the AEC
// state, and only then creates the worker, which sends the Glace configuration.
TEST_F(Worker, LaunchResetsTheAecStateAfterTheStartValuesAndBeforeTheWorkerExists) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "while a worker runs" : "without a worker");
        if (running) {
            ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
        }
        ASSERT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, running ? 1 : 0, WORKER_WAIT_MS), 1);
        const uint32_t glace_before = uint32_t(vchip_count_of(PELKORII_SET_GLACE_CONFIG));
        log_capture_clear();
        ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);

        EXPECT_TRUE(last_aec_reset.had_context);
        EXPECT_EQ(last_aec_reset.start_byte, 28);
        EXPECT_EQ(last_aec_reset.start_value_32, 32);
        EXPECT_EQ(last_aec_reset.thread_ready, 0);
        EXPECT_FALSE(last_aec_reset.worker_exists);
        EXPECT_EQ(last_aec_reset.glace_requests, glace_before);
        std::vector<std::string> texts;
        for (const auto &l : log_capture_lines()) texts.push_back(l.text);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0], "pelkorii_thread_launch\n");
        EXPECT_EQ(texts.size() > 1 && texts[1] == "pelkorii_thread_release\n", running);
        EXPECT_EQ(pelkorii_thread_release(), 0);
        vchip_clear_log();
    }
}

// thread_lock guards the start handshake only: one hold by the launcher around its wait, one by the
// worker's ready signal. Which comes first depends on the scheduler; nothing else takes the lock.
TEST_F(Worker, TheStartHandshakeIsTheOnlyHoldOfTheThreadLock) {
    for (int i = 0; i < 20; ++i) {
        lock_trace_start(&pelkoriiCtrl->thread_lock);
        ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
        ASSERT_EQ(pelkorii_thread_release(), 0);
        const std::string trace = lock_trace_stop();
        // Launcher first and waiting ("LLUU": the wait gives the lock up inside the condition
        // variable), or the worker's signal first ("LULU").
        EXPECT_TRUE(trace == "LLUU" || trace == "LULU") << "launch " << i << ": " << trace;
    }
}

TEST_F(Worker, ReadsRaisedStatisticsIntoTheLiveRecord) {
    pelkorii_stats_t served;
    for (size_t i = 0; i < sizeof(served); ++i) reinterpret_cast<uint8_t *>(&served)[i] = uint8_t(i * 13 + 5);
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &served.long_glace, sizeof(glace_stats_t));
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &served.short_glace, sizeof(glace_stats_t));
    vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &served.long_hist, sizeof(hist_stats_t));
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &served.short_hist, sizeof(hist_stats_t));
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    vchip_raise_event(ALL_BLOCKS);
    ASSERT_EQ(vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, 1, WORKER_WAIT_MS), 1);
    pelkorii_stats_t copy;
    ASSERT_EQ(pelkorii_proc_get_stats(&copy), 0);
    EXPECT_EQ(std::memcmp(&copy, &served, sizeof(copy)), 0);
    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_EQ(vchip_count_of(PELKORII_GET_EVENT), 1u);
    EXPECT_EQ(log_capture_count("get stats error"), 0u);
}

TEST_F(Worker, ReportsAStatisticsCallWhoseLastReadFailed) {
    struct Case {
        uint32_t failing;
        size_t errors;
    };
    // The last read decides: a failed long Glace read is hidden by the reads after it.
    const Case cases[] = {{PELKORII_GET_SHORT_HIST_STATS, 1}, {PELKORII_GET_LONG_GLACE_STATS, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.failing);
        vchip_clear_failures();
        vchip_clear_log();
        log_capture_clear();
        vchip_fail_request(c.failing, -1, 0);
        ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
        vchip_raise_event(ALL_BLOCKS);
        ASSERT_EQ(vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, 1, WORKER_WAIT_MS), 1);
        EXPECT_EQ(pelkorii_thread_release(), 0);
        EXPECT_EQ(log_capture_count("get stats error"), c.errors);
        if (c.errors != 0) {
            EXPECT_TRUE(log_capture_has(LOG_PRIO_ERROR, "PelkorII_proc", "get stats error"));
        }
    }
}

TEST_F(Worker, ReadsStatisticsOnlyWhenBothPollBitsAreReported) {
    platform_property_set("persist.pelkorii.enable_debug", "1");
    for (int single : {POLLIN, POLLRDNORM}) {
        SCOPED_TRACE(single);
        vchip_clear_log();
        vchip_set_device_revents(single);
        vchip_raise_event(ALL_BLOCKS);
        ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
        wait_for_override_passes(3);
        EXPECT_EQ(vchip_count_of(PELKORII_GET_EVENT), 0u);
        EXPECT_EQ(statistics_reads(), 0u);

        // Both bits: the waiting event is read at once.
        vchip_set_device_revents(-1);
        EXPECT_EQ(vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, 1, WORKER_WAIT_MS), 1);
        EXPECT_EQ(vchip_count_of(PELKORII_GET_EVENT), 1u);
        EXPECT_EQ(pelkorii_thread_release(), 0);
    }
}

namespace {

// Holds the worker inside its Glace configuration request, before its first poll, until the
// termination word is in the pipe: the first pass then finds the word and the event together.
void hold_until_terminated(const vchip_request_t *request, void *) {
    if (request->code != PELKORII_SET_GLACE_CONFIG) return;
    pollfd p{pelkoriiCtrl->pelkorii_proc_terminate_fd[0], POLLIN, 0};
    poll(&p, 1, WORKER_WAIT_MS);
}

} // namespace

TEST_F(Worker, TerminationWordInTheSamePassAsAnEventStillReadsAndAppliesTheOverrides) {
    platform_property_set("persist.pelkorii.enable_debug", "1");
    vchip_set_request_hook(hold_until_terminated, nullptr);
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    vchip_raise_event(ALL_BLOCKS);
    EXPECT_EQ(pelkorii_thread_release(), 0);

    // One pass only (the word ends the loop after it), and that pass read the event and ran the overrides.
    const std::vector<uint32_t> expected = {PELKORII_SET_GLACE_CONFIG,      PELKORII_GET_EVENT,
                                            PELKORII_GET_LONG_GLACE_STATS,  PELKORII_GET_LONG_HIST_STATS,
                                            PELKORII_GET_SHORT_GLACE_STATS, PELKORII_GET_SHORT_HIST_STATS,
                                            PELKORII_SET_CHANNEL_OFFSET,    PELKORII_SET_TONEMAPPING,
                                            PELKORII_SET_CLS};
    EXPECT_EQ(logged_codes(), expected);
}

TEST_F(Worker, AnEventRequestThatAlwaysFailsReadsNothingAndSaysNothing) {
    vchip_fail_request(PELKORII_GET_EVENT, -1, 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    vchip_raise_event(ALL_BLOCKS); // stays pending: the device keeps reporting it
    EXPECT_EQ(vchip_wait_for(PELKORII_GET_EVENT, 5, WORKER_WAIT_MS), 1);
    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(statistics_reads(), 0u);
    for (const auto &line : log_capture_lines()) EXPECT_NE(line.priority, LOG_PRIO_ERROR) << line.text;
}

namespace {

// Makes every further poll fail with err and waits (bounded) until the worker has met `more` such
// failures. An empty event first ends the poll the worker may be waiting in (it reads no block).
void fail_polls(int err, size_t more) {
    vchip_fail_poll(err);
    vchip_raise_event(0);
    const size_t target = vchip_failed_polls() + more;
    for (int i = 0; i < WORKER_WAIT_MS && vchip_failed_polls() < target; ++i) usleep(1000);
    ASSERT_GE(vchip_failed_polls(), target);
}

} // namespace

// While every poll fails, the worker still sees the termination word, so a release returns, with the
// join's 0 and the pipe closed. A transient failure changes nothing: once polls succeed again, a raised
// event is read as usual. The watchdog only ends a hung release (by letting poll work again) so that
// the failure is reported instead of the program hanging; it measures nothing.
TEST_F(Worker, ReleaseReturnsAndStatisticsFlowAgainAfterFailingPolls) {
    for (int err : {ENOMEM, EINTR, EAGAIN}) {
        SCOPED_TRACE(strerror(err));
        vchip_clear_log();
        log_capture_clear();
        ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);

        fail_polls(err, 3);
        vchip_fail_poll(0);
        vchip_raise_event(ALL_BLOCKS);
        EXPECT_EQ(vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, 1, WORKER_WAIT_MS), 1);

        fail_polls(err, 3);
        auto released = std::async(std::launch::async, [] { return pelkorii_thread_release(); });
        const bool returned = released.wait_for(std::chrono::milliseconds(WORKER_WAIT_MS)) == std::future_status::ready;
        vchip_fail_poll(0);
        EXPECT_TRUE(returned) << "release did not return while poll kept failing";
        EXPECT_EQ(released.get(), 0);
        EXPECT_FALSE(has_pthread(pelkoriiCtrl->thread));
        EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[0], -1);
        EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[1], -1);
        EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
    }
}

TEST_F(Worker, RestartGetsANewPipeMergeModeAndAecStateAndKeepsTheContextValues) {
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    for (int i = 0; i < 5; ++i) PelkorII_set_HDR_mode_config(0); // 75 50 25 1 0: state 1
    for (int i = 0; i < 3; ++i) PelkorII_set_HDR_mode_config(1); // 25 50 75: state stays 1
    ASSERT_EQ(last_word_of(PELKORII_SET_HDR_MERGE_MODE), 75u);
    ASSERT_EQ(pelkoriiCtrl->hdr_merge_state, 1);
    const uint32_t w = 0;
    pelkorii_set_hdr_aec_exp(w, w, w, w, w, 900, 800, float_word(2.0f), w, w, w, 0, w, w);
    ASSERT_EQ(pelkorii_thread_release(), 0);

    const int pipes = pipe_calls;
    const int resets = aec_reset_calls;
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    EXPECT_EQ(pipe_calls, pipes + 1);
    EXPECT_EQ(aec_reset_calls, resets + 1);
    EXPECT_TRUE(descriptor_open(pelkoriiCtrl->pelkorii_proc_terminate_fd[0]));
    EXPECT_TRUE(descriptor_open(pelkoriiCtrl->pelkorii_proc_terminate_fd[1]));
    EXPECT_EQ(pelkoriiCtrl->hdr_merge_state, 1);
    EXPECT_EQ(pelkoriiCtrl->exp_lines_0, 900u);
    EXPECT_EQ(pelkoriiCtrl->exp_gain, 2.0f);

    // Back at 100 with nothing sent: the first step sends 75 although 75 was sent before the restart.
    vchip_clear_log();
    PelkorII_set_HDR_mode_config(0);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_HDR_MERGE_MODE), 1u);
    EXPECT_EQ(last_word_of(PELKORII_SET_HDR_MERGE_MODE), 75u);
    EXPECT_EQ(pelkorii_thread_release(), 0);

    // And a first step up after a start sends 100; the next step up at 100 sends nothing.
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    vchip_clear_log();
    PelkorII_set_HDR_mode_config(1);
    PelkorII_set_HDR_mode_config(1);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_HDR_MERGE_MODE), 1u);
    EXPECT_EQ(last_word_of(PELKORII_SET_HDR_MERGE_MODE), 100u);
    EXPECT_EQ(pelkoriiCtrl->hdr_merge_state, 0);
}

TEST_F(Worker, LaunchWhileRunningStopsTheRunningWorkerFirst) {
    const size_t threads_before = live_threads();
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    const size_t descriptors_running = open_descriptors();
    log_capture_clear();

    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    EXPECT_EQ(log_capture_count("pthread_join succeeded on release_pelkorii_thread\n"), 1u);
    EXPECT_EQ(open_descriptors(), descriptors_running);
    EXPECT_EQ(live_threads_settled(threads_before + 1), threads_before + 1);
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, 2, WORKER_WAIT_MS), 1);

    EXPECT_EQ(pelkorii_thread_release(), 0);
    EXPECT_EQ(live_threads_settled(threads_before), threads_before);
}

// A launch over a worker that cannot be joined returns the join's error and starts no new worker;
// the old one is forgotten (its pipe closed), so the next launch starts afresh.
TEST_F(Worker, LaunchOverAWorkerWhoseJoinFailsReturnsTheErrorAndStartsNothing) {
    const size_t threads_before = live_threads();
    ASSERT_EQ(pelkorii_thread_launch(nullptr), 0);
    ASSERT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, 1, WORKER_WAIT_MS), 1);
    const int pipe_calls_before = pipe_calls.load();
    const int resets_before = aec_reset_calls.load();
    join_reported_error = ESRCH;

    EXPECT_EQ(pelkorii_thread_launch(nullptr), ESRCH);
    EXPECT_TRUE(log_capture_has(LOG_PRIO_ERROR, "PelkorII_proc", "pelkorii_thread exit failure!\n"));
    EXPECT_FALSE(has_pthread(pelkoriiCtrl->thread));
    EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[0], -1);
    EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[1], -1);
    EXPECT_EQ(pipe_calls.load(), pipe_calls_before) << "no new worker made a pipe";
    EXPECT_EQ(aec_reset_calls.load(), resets_before) << "nothing of the start ran";
    EXPECT_EQ(live_threads_settled(threads_before), threads_before);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_GLACE_CONFIG), 1u);

    join_reported_error = 0;
    EXPECT_EQ(pelkorii_thread_launch(nullptr), 0);
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, 2, WORKER_WAIT_MS), 1);
    EXPECT_EQ(pelkorii_thread_release(), 0);
}

// The worker's failed pipe ends the launch with the pipe's error number; a pipe that failed without
// one still gives a non-zero result, EMFILE, so that the launch never reads as a success.
TEST_F(Worker, APipeFailureEndsTheLaunchWithItsErrorAndLeavesNoThread) {
    struct PipeCase {
        int fail_with;
        int launch_result;
    };
    for (const PipeCase c : {PipeCase{EMFILE, EMFILE}, PipeCase{ENFILE, ENFILE},
                             PipeCase{PIPE_FAILS_WITHOUT_ERRNO, EMFILE}}) {
        SCOPED_TRACE(c.fail_with);
        vchip_clear_log();
        log_capture_clear();
        const size_t threads_before = live_threads();
        const size_t descriptors_before = open_descriptors();
        pipe_fail_errno = c.fail_with;
        testing::internal::CaptureStderr();
        EXPECT_EQ(pelkorii_thread_launch(nullptr), c.launch_result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "pelkorii_thread: thread termination pipe creation for pelkorii_proc_terminate_fd failed\n");
        EXPECT_FALSE(has_pthread(pelkoriiCtrl->thread));
        EXPECT_EQ(pelkoriiCtrl->thread_ready, 0);
        EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[0], -1);
        EXPECT_EQ(pelkoriiCtrl->pelkorii_proc_terminate_fd[1], -1);
        // No thread left behind. At most as many as before: the worker the previous case joined may
        // still have been listed in /proc when the count was taken (as it often is under qemu-arm).
        EXPECT_LE(live_threads_settled(threads_before), threads_before);
        EXPECT_EQ(open_descriptors(), descriptors_before);
        EXPECT_EQ(vchip_count_of(PELKORII_SET_GLACE_CONFIG), 0u);
        EXPECT_EQ(pelkorii_thread_release(), 0);
        EXPECT_EQ(log_capture_count("Didn't launch pelkorii thread\n"), 1u);

        // The next launch works.
        pipe_fail_errno = 0;
        EXPECT_EQ(pelkorii_thread_launch(nullptr), 0);
        EXPECT_EQ(pelkoriiCtrl->thread_ready, 1);
        EXPECT_EQ(pelkorii_thread_release(), 0);
    }
}

TEST_F(Worker, ThousandLaunchReleaseCyclesLeaveNoDescriptorOrThreadBehind) {
    const size_t descriptors_before = open_descriptors();
    const size_t threads_before = live_threads();
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        if (pelkorii_thread_launch(nullptr) != 0) ++failures;
        if (pelkorii_thread_release() != 0) ++failures;
    }
    EXPECT_EQ(failures, 0);
    // Every worker ran: each sent its Glace configuration before its first pass.
    EXPECT_EQ(vchip_count_of(PELKORII_SET_GLACE_CONFIG), 1000u);
    EXPECT_EQ(open_descriptors(), descriptors_before);
    EXPECT_EQ(live_threads_settled(threads_before), threads_before);
    EXPECT_FALSE(has_pthread(pelkoriiCtrl->thread));
}
