// Worker start faults: the termination pipe and the thread creation fail. The launch reports the
// error number, no descriptor or thread is left behind, and the next launch starts a working worker.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "faults/fault_interposers.h"
#include "faults/fault_support.h"
#include <android/log.h>

#include "pelkorii_proc.h"
#include "support/log_capture.h"
#include "vchip.h"

namespace {

// Makes the first pipe or thread creation of a launch fail and checks that nothing of the attempt
// remains. Each test opens a session with init_session, sends commands through its one record and
// compares descriptor counts taken around the fault. Two tests then launch again on the same
// handle to prove recovery; the third destroys the session straight after the failure.
struct started_session {
    uint32_t handle = 0;
    pelkorii_proc_process_t cmd{};
};

started_session init_session() {
    started_session s;
    s.handle = pelkorii_proc_interface_create();
    EXPECT_NE(s.handle, 0u);
    EXPECT_EQ(pelkorii_proc_init(s.handle, &s.cmd.params), 0);
    return s;
}

int32_t command(started_session &s, uint32_t code) {
    s.cmd.cmd = code;
    return pelkorii_proc_process(s.handle, &s.cmd);
}

bool no_worker_recorded() {
    // The value -1 marks an empty slot for the thread and for both pipe ends, so this holds after
    // a failed launch and again after a normal release.
    return pthread_equal(pelkoriiCtrl->thread, static_cast<pthread_t>(-1)) &&
           pelkoriiCtrl->pelkorii_proc_terminate_fd[0] == -1 && pelkoriiCtrl->pelkorii_proc_terminate_fd[1] == -1;
}

// A worker started after the fault runs: it sends the Glace configuration and reads statistics.
void expect_worker_works(started_session &s) {
    // A failure here leaves only this helper, sparing the two five-second waits below; the calling
    // test continues.
    ASSERT_EQ(command(s, PELKORII_PROC_CMD_THREAD_LAUNCH), 0);
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, 1, 5000), 1);
    vchip_raise_event(PELKORII_READY_LONG_GLACE);
    EXPECT_EQ(vchip_wait_for(PELKORII_GET_LONG_GLACE_STATS, 1, 5000), 1);
    EXPECT_EQ(command(s, PELKORII_PROC_CMD_THREAD_RELEASE), 0);
}

} // namespace

TEST(WorkerStartFaults, FailedPipeEndsTheLaunchWithItsErrorNumber) {
    vchip_reset();
    log_open_all_groups();
    started_session s = init_session();
    // Taken after init, so the device descriptor is already in the baseline and only what the
    // launch leaves open can change it.
    const size_t descriptors = open_descriptor_count();

    testing::internal::CaptureStderr();
    fault_arm(FAULT_PIPE, 1);
    EXPECT_EQ(command(s, PELKORII_PROC_CMD_THREAD_LAUNCH), EMFILE);
    fault_disarm(FAULT_PIPE);
    // Ends the capture before descriptors are counted again, since a running capture holds
    // descriptors of its own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelkorii_thread: thread termination pipe creation for pelkorii_proc_terminate_fd failed\n");
    EXPECT_TRUE(fault_fired(FAULT_PIPE));
    EXPECT_EQ(pelkoriiCtrl->thread_ready, 0) << "no ready signal without a pipe";
    EXPECT_TRUE(no_worker_recorded());
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_GLACE_CONFIG), 0u) << "the worker ended before its first request";

    expect_worker_works(s);
    EXPECT_TRUE(no_worker_recorded());
    EXPECT_EQ(open_descriptor_count(), descriptors);
    pelkorii_proc_interface_destroy(s.handle);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}

TEST(WorkerStartFaults, FailedThreadCreationReturnsItsErrorNumberSilently) {
    vchip_reset();
    log_open_all_groups();
    log_capture_start();
    const size_t before_init = open_descriptor_count();
    started_session s = init_session();
    const size_t descriptors = open_descriptor_count();

    testing::internal::CaptureStderr();
    fault_arm(FAULT_THREAD, 1);
    // pthread_create returns its error number directly, and with no thread started there is no
    // worker to print the pipe message.
    EXPECT_EQ(command(s, PELKORII_PROC_CMD_THREAD_LAUNCH), EAGAIN);
    fault_disarm(FAULT_THREAD);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pelkoriiCtrl->thread_ready, 0);
    EXPECT_TRUE(no_worker_recorded());
    EXPECT_EQ(open_descriptor_count(), descriptors);

    // With no worker, release has nothing to stop.
    log_capture_clear();
    EXPECT_EQ(command(s, PELKORII_PROC_CMD_THREAD_RELEASE), 0);
    // Release returns 0 with or without a worker, so this line, logged since the clear, tells the
    // two cases apart.
    EXPECT_TRUE(log_capture_has(ANDROID_LOG_INFO, "PelkorII_proc", "Didn't launch pelkorii thread\n"));

    expect_worker_works(s);
    pelkorii_proc_interface_destroy(s.handle);
    EXPECT_EQ(open_descriptor_count(), before_init) << "destroy closed the device";
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}

TEST(WorkerStartFaults, DestroyAfterAFailedLaunchReleasesEverything) {
    vchip_reset();
    // Taken before init, so equality at the end also requires the device to be closed.
    const size_t before = open_descriptor_count();
    started_session s = init_session();
    fault_arm(FAULT_PIPE, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(command(s, PELKORII_PROC_CMD_THREAD_LAUNCH), EMFILE);
    // Drops the launch message and ends the capture, as gtest allows one stderr capture at a time;
    // the next sees destroy alone.
    testing::internal::GetCapturedStderr();
    fault_disarm(FAULT_PIPE);

    testing::internal::CaptureStderr();
    pelkorii_proc_interface_destroy(s.handle);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vchip_is_open(), 0);
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_EQ(fault_live_library_blocks(), 0u);
}
