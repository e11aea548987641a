// The statistics worker: pelkorii_thread_launch starts it with a handshake (caller's thread), the
// worker waits on the device and its termination pipe, reads the statistics blocks the driver reports
// ready and applies the IQ overrides on every pass (worker thread), until pelkorii_thread_release
// (device_context.cpp) writes the termination word.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "common/log_group.h"
#include "device/chip_config.h"
#include "device/device_context.h"
#include "device/driver_requests.h"
#include "pelkorii_proc.h"

namespace {

// Error number of a worker that could not start (its pipe failed), 0 otherwise. Like thread_ready,
// guarded by the context's thread_lock while a worker exists: it is the second way a start handshake
// can end, so that the launcher does not wait for a ready signal that never comes.
int worker_start_error = 0;

enum { POLL_LIMIT_MS = 500, PASS_PAUSE_US = 1000 };
constexpr short STATS_READY_EVENTS = POLLIN | POLLRDNORM;

// Worker side of a failed start: wakes the launcher with the error instead of the ready signal.
void report_start_failure(pelkorii_ctrl_t *ctrl, int error) {
    pthread_mutex_lock(&ctrl->thread_lock);
    worker_start_error = error;
    pthread_cond_signal(&ctrl->thread_cond);
    pthread_mutex_unlock(&ctrl->thread_lock);
}

// One statistics event: ask which blocks are ready and read them. A failed event request leaves the
// zeroed record, which reads as nothing ready.
void read_ready_statistics() {
    pelkorii_event_t event{};
    driver_request(PELKORII_GET_EVENT, &event);
    if (PelkorII_get_stats(event.ready_mask, event.unused[0], event.unused[1], event.unused[2]) < 0)
        device_log(LOG_PRIO_ERROR, "get stats error");
}

} // namespace

// Process command 0: releases a running worker, resets the merge mode, the start values and the AEC state,
// starts pelkorii_thread with arg and waits for its ready signal. Returns 0; -1 without a context; else the
// error of the failed release, of pthread_create, of the worker's start (the pipe's errno, EMFILE when that
// was 0) or of the wait. Camera stack's thread.
extern "C" int pelkorii_thread_launch(void *arg) {
    device_log(LOG_PRIO_INFO, "%s\n", "pelkorii_thread_launch");
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;

    // The context holds one thread and one pipe: a worker still running is stopped and joined first,
    // so a new launch never loses track of it. If it cannot be joined, nothing new is started.
    if (!pthread_equal(ctrl->thread, no_worker_thread())) {
        const int released = pelkorii_thread_release();
        if (released != 0) return released;
    }

    chip_config_reset_merge_mode();
    ctrl->start_values.v28 = 0;
    ctrl->start_values.v32 = 32;
    ctrl->start_values.v36 = 32;
    ctrl->start_values.v38 = 64;
    ctrl->start_values.v39 = 64;
    ctrl->start_byte = 28;
    // No worker exists here (a running one was joined above), so these need no lock; creating the
    // thread publishes them to it. thread_lock is held for the handshake below only.
    ctrl->thread_ready = 0;
    worker_start_error = 0;

    pelkorii_proc_reset_aec_state();

    pthread_t worker;
    const int created = pthread_create(&worker, nullptr, pelkorii_thread, arg);
    if (created != 0) return created;
    ctrl->thread = worker;

    int waited = 0;
    pthread_mutex_lock(&ctrl->thread_lock);
    while (ctrl->thread_ready == 0 && worker_start_error == 0)
        waited = pthread_cond_wait(&ctrl->thread_cond, &ctrl->thread_lock);
    const int start_error = worker_start_error;
    pthread_mutex_unlock(&ctrl->thread_lock);

    if (start_error != 0) {
        // The worker has ended on its own; join it so that no thread is left behind.
        pthread_join(worker, nullptr);
        ctrl->thread = no_worker_thread();
        return start_error;
    }
    return waited;
}

// The worker's body (arg unused): makes the termination pipe (on failure wakes the launcher with the error),
// signals ready, sends the Glace configuration, then on every pass polls device and pipe for up to 500 ms,
// reads the blocks an event names, applies the IQ overrides and sleeps 1 ms, until the termination word
// arrives. Returns null. The worker thread that pelkorii_thread_launch created.
extern "C" void *pelkorii_thread(void *) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return nullptr;

    int32_t termination_word = 0;
    int ends[2];
    if (pipe(ends) != 0) {
        // Never 0, so the launcher can tell it from "no error".
        const int error = errno != 0 ? errno : EMFILE;
        std::fprintf(stderr, "%s: thread termination pipe creation for pelkorii_proc_terminate_fd failed\n",
                     "pelkorii_thread");
        report_start_failure(ctrl, error);
        return nullptr;
    }
    // The read end does not block, so that the worker can look at it on its own after a failed wait.
    const bool read_end_nonblocking = fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) == 0;
    terminate_fd_store(ctrl, PIPE_READ_END, ends[0]);
    terminate_fd_store(ctrl, PIPE_WRITE_END, ends[1]);

    pelkorii_thread_ready_signal();
    PelkorII_set_glace_config();

    do {
        // Built afresh on every pass from the context.
        pollfd fds[2] = {{device_fd(ctrl), STATS_READY_EVENTS, 0}, {terminate_fd(ctrl, PIPE_READ_END), POLLIN, 0}};
        const int ready = poll(fds, 2, POLL_LIMIT_MS);
        // A failed wait (EINTR, ENOMEM) says nothing about the pipe, so the pipe is read on its own as
        // well: a release is seen within a pass even while every poll fails. With no word there the
        // read fails at once and the word stays 0.
        const bool look = ready > 0 ? (fds[1].revents & POLLIN) != 0 : ready < 0 && read_end_nonblocking;
        if (look) {
            // A failed read leaves the word at 0; the word is still in the pipe for the next pass.
            const ssize_t got = read(fds[1].fd, &termination_word, sizeof(termination_word));
            (void)got;
        }
        // Both bits must be reported; one of them alone does not mean statistics are waiting.
        if ((fds[0].revents & STATS_READY_EVENTS) == STATS_READY_EVENTS) read_ready_statistics();
        PelkorII_set_IQ();
        usleep(PASS_PAUSE_US);
    } while (termination_word == 0);
    return nullptr;
}

// Sets thread_ready under thread_lock and wakes the launcher waiting in pelkorii_thread_launch. Returns
// pthread_mutex_unlock's result (0), -1 without a context. Worker thread, once at its start.
extern "C" int pelkorii_thread_ready_signal(void) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;
    pthread_mutex_lock(&ctrl->thread_lock);
    ctrl->thread_ready = 1;
    pthread_cond_signal(&ctrl->thread_cond);
    return pthread_mutex_unlock(&ctrl->thread_lock);
}
