// The one place the library issues a request to the chip's driver: a named request on the device
// context's descriptor. Called from the worker thread and from the camera stack's threads.
#pragma once

#include <sys/ioctl.h>

#include "pelkorii_proc.h"

// The fifteen request codes, checked against the values the driver was built with.
static_assert(PELKORII_GET_EVENT == 0x80047901u);
static_assert(PELKORII_GET_LONG_GLACE_STATS == 0x80047902u);
static_assert(PELKORII_GET_LONG_HIST_STATS == 0x80047903u);
static_assert(PELKORII_GET_SHORT_GLACE_STATS == 0x80047904u);
static_assert(PELKORII_GET_SHORT_HIST_STATS == 0x80047905u);
static_assert(PELKORII_SET_CHANNEL_OFFSET == 0x80047906u);
static_assert(PELKORII_SET_TONEMAPPING == 0x80047907u);
static_assert(PELKORII_SET_DISABLE_DEFCOR == 0x80047908u);
static_assert(PELKORII_SET_CLS == 0x80047909u);
static_assert(PELKORII_SET_EXPOSURE == 0x8004790au);
static_assert(PELKORII_SET_HDR_METHOD == 0x8004790bu);
static_assert(PELKORII_SET_GLACE_CONFIG == 0x8004790cu);
static_assert(PELKORII_SET_HDR_MODE == 0x8004790du);
static_assert(PELKORII_SET_HDR_MERGE_MODE == 0x8004790eu);
static_assert(PELKORII_SET_DEFCOR_LEVEL == 0x8004790fu);

// The device descriptor of a context. init and destroy write it while the worker re-reads it on every
// pass, so it is read and written with relaxed atomics.
inline int32_t device_fd(const pelkorii_ctrl_t *ctrl) { return __atomic_load_n(&ctrl->fd, __ATOMIC_RELAXED); }
inline void device_fd_store(pelkorii_ctrl_t *ctrl, int32_t fd) { __atomic_store_n(&ctrl->fd, fd, __ATOMIC_RELAXED); }

// Issues one request with the address of its record on the context's descriptor and returns the
// driver's result: negative is a failure. Without a device context nothing is issued and the result
// is -1. Callers that must not act without a context test pelkoriiCtrl themselves first.
inline int driver_request(uint32_t code, void *record) {
    const pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;
    return ioctl(device_fd(ctrl), static_cast<unsigned long>(code), record);
}
