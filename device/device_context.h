// Internal helpers of the device context shared by the files of device/: the "no worker" thread value
// and relaxed-atomic access to the termination pipe ends, which the worker creates and re-reads on
// every pass while the caller's threads launch and release it.
#pragma once

#include <pthread.h>

#include "pelkorii_proc.h"

enum { PIPE_READ_END = 0, PIPE_WRITE_END = 1 };

// The thread value that means "there is no worker".
inline pthread_t no_worker_thread() { return static_cast<pthread_t>(-1); }

inline int32_t terminate_fd(const pelkorii_ctrl_t *ctrl, int end) {
    return __atomic_load_n(&ctrl->pelkorii_proc_terminate_fd[end], __ATOMIC_RELAXED);
}
inline void terminate_fd_store(pelkorii_ctrl_t *ctrl, int end, int32_t fd) {
    __atomic_store_n(&ctrl->pelkorii_proc_terminate_fd[end], fd, __ATOMIC_RELAXED);
}
