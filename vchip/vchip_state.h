/*
 * The virtual chip's state, shared by the files of vchip/: the open devices and their pipes, the event
 * queue, the served statistics, the failure rules and the request log. Every field is guarded by
 * chip.lock; everything is plain data with static initial values, so no constructor or destructor
 * runs at load or exit (a worker thread may still issue requests while the process exits).
 */
#ifndef PELKORII_VCHIP_STATE_H
#define PELKORII_VCHIP_STATE_H

#include "corvant_requests.h"
#include "vchip.h"

#include <atomic>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

namespace vchip {

constexpr const char *kDevicePath = "/dev/corvant0";
constexpr size_t kMaxDevices = 8;   // descriptors handed out at once
constexpr size_t kMaxEvents = 4096; // queued events; one byte each in a pipe of 64 KiB
constexpr size_t kMaxFailures = 32; // failure rules at once
constexpr uint32_t kGlaceSize = 336;
constexpr uint32_t kHistSize = 840;

// One handed-out device: the caller holds read_fd, vchip writes readiness bytes into write_fd.
struct device_pipe {
    int read_fd;
    int write_fd;
};

// A failure set by vchip_fail_request. seen counts matching calls since the rule was set.
struct failure_rule {
    uint32_t code; // 0: every known code
    int32_t result;
    uint32_t nth; // 0: every call
    uint32_t seen;
};

struct chip_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t logged = PTHREAD_COND_INITIALIZER; // broadcast after each request is logged

    int passthrough = 0;  // 1: device-path opens go to libc
    int absent_errno = 0; // non-zero: opens of the device path fail with it

    // Open devices in opening order; the last one is current and carries the event readiness bytes.
    device_pipe devices[kMaxDevices] = {};
    size_t device_count = 0;
    int open_count = 0; // successful opens since the reset

    uint32_t events[kMaxEvents] = {}; // ring of ready masks, oldest at event_head
    size_t event_head = 0;
    size_t event_count = 0;

    failure_rule failures[kMaxFailures] = {};
    size_t failure_count = 0;

    // The request log: a ring of the last VCHIP_LOG_CAPACITY entries. Entry seq sits at
    // log[seq % VCHIP_LOG_CAPACITY]; log_count is the number logged since the reset (the next seq), so
    // entries below log_count - VCHIP_LOG_CAPACITY have been overwritten.
    vchip_request_t log[VCHIP_LOG_CAPACITY] = {};
    size_t log_count = 0;
    size_t code_count[CORVANT_REQUEST_COUNT + 1] = {}; // requests per request number of the driver's codes since the reset

    uint8_t long_glace[kGlaceSize] = {};
    uint8_t short_glace[kGlaceSize] = {};
    uint8_t long_hist[kHistSize] = {};
    uint8_t short_hist[kHistSize] = {};

    vchip_request_hook_t hook = nullptr;
    void *hook_user = nullptr;
};

extern chip_state chip;

// Takes and releases chip.lock, and marks the thread as inside it: a call that reaches the
// interposed names from there (a sanitizer reporting a fault in our code opens and closes files to
// symbolize it) goes straight to libc instead of waiting on the lock the thread already holds.
void lock_chip();
void unlock_chip();
bool inside_chip();

// Runs `read` under chip.lock and returns its value: the one body of the getters that read a field
// or a count of the chip's state.
template <typename Read> auto read_locked(Read read) {
    lock_chip();
    auto value = read();
    unlock_chip();
    return value;
}

// Number of open devices, readable without the lock: while it is 0, close, ioctl and poll forward
// at once, which keeps the lock out of every unrelated call of the process.
extern std::atomic<int> open_devices;

// What poll needs, published without the lock: ThreadSanitizer runs the body of a blocking call such
// as poll with lock tracking switched off, so poll must rely on atomics alone. poll_device_fds holds
// the read ends of the open devices (-1 in unused slots), written under chip.lock by open and close.
extern std::atomic<int> poll_device_fds[kMaxDevices];
extern std::atomic<int> poll_revents_override; // -1: what the pipe reports
extern std::atomic<int> poll_fail_errno;       // 0: poll runs; otherwise it fails with this errno
extern std::atomic<size_t> poll_failures;      // polls failed by poll_fail_errno since the reset
bool is_device_fd_for_poll(int fd);

// Device side (device.cpp). Callers hold chip.lock.
int device_index_locked(int fd); // index into chip.devices, or -1
void drain_pipe(int read_fd);
void fill_current_locked(); // writes one byte per pending event into the current device's pipe
void drop_events_locked();
void publish_devices_locked(); // copies the open read ends into poll_device_fds

// What the interposed calls use (device.cpp, requests.cpp). Each returns false when the call is not
// the virtual chip's and must go to libc.
bool claim_open(const char *path, int *fd);
bool claim_close(int fd, int *result);
bool claim_ioctl(int fd, unsigned long request, void *arg, int *result);

} // namespace vchip

#endif
