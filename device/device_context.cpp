// The device context and its lifecycle: pelkorii_init opens /dev/corvant0 and creates the context and
// the pelkorStats buffer, pelkorii_destroy tears both down, pelkorii_thread_release stops the worker.
// Runs on the camera stack's threads; the caller keeps other commands away while init and destroy run.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log_group.h"
#include "device/device_context.h"
#include "device/driver_requests.h"
#include "pelkorii_proc.h"

extern "C" {
// Written by pelkorii_init and pelkorii_destroy only, never while a worker runs; null when there is no
// context or buffer.
pelkorii_ctrl_t *pelkoriiCtrl = nullptr;
pelkorii_stats_t *pelkorStats = nullptr;
}

namespace {

// Allocates a zero-filled block and publishes its address at once, also when the allocation failed,
// so the exported pointer always tells what init holds. A failure is reported on the standard error
// stream and gives null.
template <typename T> T *allocate_published(T *&published) {
    T *block = static_cast<T *>(std::malloc(sizeof(T)));
    published = block;
    if (block == nullptr) {
        std::fprintf(stderr, "%s: out of memory\n", "pelkorii_init");
        return nullptr;
    }
    std::memset(block, 0, sizeof(T));
    return block;
}

} // namespace

// Destroys an existing device context, then creates a new one and the pelkorStats buffer (zero-filled,
// published at once) and opens /dev/corvant0. Returns 0, or -1 when an allocation or the open fails (with a
// message on the standard error stream; a failed open leaves the context with fd -1 and no pelkorStats).
// Camera stack's thread, with no other command running.
extern "C" int pelkorii_init(void) {
    device_log(LOG_PRIO_DEBUG, "pelkorii_init");
    device_log(LOG_PRIO_INFO, "%s\n", "pelkorii_init");

    // A second init replaces the context: the earlier one is released first (worker stopped and
    // joined, device closed, both blocks freed) so that nothing of it leaks or keeps running.
    if (pelkoriiCtrl != nullptr) pelkorii_destroy();

    pelkorii_ctrl_t *ctrl = allocate_published(pelkoriiCtrl);
    if (ctrl == nullptr) return -1;
    // "No worker, no pipe" holds from here on, also when the open below fails, so that a later release
    // or destroy never writes to, closes or joins descriptor 0 or thread 0, which the library does not
    // hold.
    ctrl->thread = no_worker_thread();
    terminate_fd_store(ctrl, PIPE_READ_END, -1);
    terminate_fd_store(ctrl, PIPE_WRITE_END, -1);

    const int fd = open(PELKORII_DEVICE_PATH, O_RDWR);
    const int open_errno = errno;
    device_fd_store(ctrl, fd);
    device_log(LOG_PRIO_DEBUG, "pelkorii_init,fd=%d", fd);
    if (fd < 0) {
        device_log(LOG_PRIO_DEBUG, "pelkorii_init,fd<0");
        std::fprintf(stderr, "%s: open pelkorii0 failed: %s!\n", "pelkorii_init", std::strerror(open_errno));
        return -1;
    }

    ctrl->exp_gain = 1.0f;
    ctrl->pre_defcor_level = -1;
    ctrl->exp_lines_0 = 402;
    ctrl->exp_lines_1 = 402;

    // The device stays open when this fails: the context is complete and destroy closes it.
    return allocate_published(pelkorStats) != nullptr ? 0 : -1;
}

// Stops the worker (pelkorii_thread_release), closes the device, frees the context and pelkorStats and
// clears both exported pointers. Returns the release's result (0 or the join's error number, reported on
// the standard error stream), -1 when there is no context. Camera stack's thread, no other command running.
extern "C" int pelkorii_destroy(void) {
    device_log(LOG_PRIO_INFO, "%s\n", "pelkorii_destroy");
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;

    const int released = pelkorii_thread_release();
    if (released != 0) std::fprintf(stderr, "pelkorii_thread_release Failed\n");

    const int fd = device_fd(ctrl);
    if (fd >= 0) {
        close(fd);
        device_fd_store(ctrl, -1);
    }
    // Cleared before the blocks are freed, so no exported pointer ever leads to freed memory.
    pelkoriiCtrl = nullptr;
    std::free(ctrl);
    if (pelkorStats != nullptr) {
        std::free(pelkorStats);
        pelkorStats = nullptr;
    }
    return released;
}

// Process command 1: writes the termination word into the worker's pipe, joins the worker, closes both pipe
// ends and marks the context as holding no worker. Returns 0 (also when no worker runs) or the join's error
// number; -1 without a context. A camera-stack thread, never the worker itself.
extern "C" int pelkorii_thread_release(void) {
    device_log(LOG_PRIO_INFO, "%s\n", "pelkorii_thread_release");
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;
    if (pthread_equal(ctrl->thread, no_worker_thread())) {
        device_log(LOG_PRIO_INFO, "Didn't launch pelkorii thread\n");
        return 0;
    }

    // The word makes the pipe readable and ends the worker's poll at once.
    const int32_t word = 1;
    if (write(terminate_fd(ctrl, PIPE_WRITE_END), &word, sizeof(word)) < 0)
        std::fprintf(stderr, "pelkoriiproc termination  : Failed\n");

    const int joined = pthread_join(ctrl->thread, nullptr);
    if (joined != 0)
        device_log(LOG_PRIO_ERROR, "pelkorii_thread exit failure!\n");
    else
        device_log(LOG_PRIO_INFO, "pthread_join succeeded on release_pelkorii_thread\n");

    for (int end = PIPE_READ_END; end <= PIPE_WRITE_END; ++end) {
        const int32_t pipe_fd = terminate_fd(ctrl, end);
        if (pipe_fd >= 0) close(pipe_fd);
        terminate_fd_store(ctrl, end, -1);
    }
    ctrl->thread = no_worker_thread();
    return joined;
}
