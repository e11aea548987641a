/*
 * The virtual chip's device node: open and close of /dev/corvant0, the pipe behind each handed-out
 * descriptor, the event queue that makes it readable, and the test controls for them. Runs on any
 * thread that opens, closes or polls, and on the test's thread for the controls.
 */
#include "libc_next.h"
#include "vchip_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vchip {

// Constant-initialised: every member has a constant initial value, so nothing runs at load.
chip_state chip;
// Counts the pipes now handed out. The close and poll paths test it for zero first, so a process
// without the device open never takes chip.lock there.
std::atomic<int> open_devices{0};
// -1 marks an empty slot. Zero initialisation would not do, because 0 is a valid descriptor and
// would match.
std::atomic<int> poll_device_fds[kMaxDevices] = {{-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}};
static_assert(kMaxDevices == 8, "one initial value per slot");
// -1 means no override; 0 is a real override that keeps the device silent.
std::atomic<int> poll_revents_override{-1};
std::atomic<int> poll_fail_errno{0};
std::atomic<size_t> poll_failures{0};

namespace {
// Set while this thread holds chip.lock. Initial-exec TLS: no allocation, no lazy TLS set-up.
__thread int thread_inside_chip __attribute__((tls_model("initial-exec"))) = 0;
} // namespace

// The thread flag lets libc calls made while the lock is held pass straight through, instead of
// trying to take the lock again.
void lock_chip() {
    pthread_mutex_lock(&chip.lock);
    thread_inside_chip = 1;
}

void unlock_chip() {
    thread_inside_chip = 0;
    pthread_mutex_unlock(&chip.lock);
}

bool inside_chip() { return thread_inside_chip != 0; }

// Rewrites every slot, so entries past device_count return to -1 after a close. The caller holds
// chip.lock; readers take no lock.
void publish_devices_locked() {
    for (size_t i = 0; i < kMaxDevices; ++i)
        poll_device_fds[i].store(i < chip.device_count ? chip.devices[i].read_fd : -1, std::memory_order_release);
}

bool is_device_fd_for_poll(int fd) {
    if (fd < 0) return false;
    for (const std::atomic<int> &slot : poll_device_fds) {
        if (slot.load(std::memory_order_acquire) == fd) return true;
    }
    return false;
}

int device_index_locked(int fd) {
    for (size_t i = 0; i < chip.device_count; ++i) {
        if (chip.devices[i].read_fd == fd) return int(i);
    }
    return -1;
}

// Relies on O_NONBLOCK: an empty pipe makes read return -1 and ends the loop, where a blocking
// pipe would hang with the lock held.
void drain_pipe(int read_fd) {
    uint8_t buf[256];
    while (read(read_fd, buf, sizeof buf) > 0) {
    }
}

// Writes one byte per queued event to the newest pipe, in chunks: 300 events would go as 256 and
// then 44.
void fill_current_locked() {
    if (chip.device_count == 0) return;
    int write_fd = chip.devices[chip.device_count - 1].write_fd;
    uint8_t ones[256];
    memset(ones, 1, sizeof ones);
    size_t left = chip.event_count;
    while (left > 0) {
        size_t n = left < sizeof ones ? left : sizeof ones;
        ssize_t w = write(write_fd, ones, n);
        // A full pipe ends the loop early, but the bytes already in it keep the descriptor
        // readable.
        if (w <= 0) break;
        left -= size_t(w);
    }
}

void drop_events_locked() {
    chip.event_head = 0;
    chip.event_count = 0;
    if (chip.device_count > 0) drain_pipe(chip.devices[chip.device_count - 1].read_fd);
}

// True means the call was answered here, not that it succeeded: a failed open also returns true,
// with *fd at -1 and errno set.
bool claim_open(const char *path, int *fd) {
    if (path == nullptr || strcmp(path, kDevicePath) != 0 || inside_chip()) return false;
    lock_chip();
    if (chip.passthrough) {
        unlock_chip();
        return false;
    }
    int err = chip.absent_errno;
    int ends[2] = {-1, -1};
    // An injected absent_errno takes precedence over a full table, and either one skips creating
    // the pipe.
    if (err == 0 && chip.device_count == kMaxDevices) err = EMFILE;
    if (err == 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) err = errno;
    if (err == 0) {
        // The new descriptor becomes current: the readiness bytes move over to its pipe.
        if (chip.device_count > 0) drain_pipe(chip.devices[chip.device_count - 1].read_fd);
        chip.devices[chip.device_count++] = device_pipe{ends[0], ends[1]};
        chip.open_count += 1;
        open_devices.fetch_add(1, std::memory_order_release);
        publish_devices_locked();
        fill_current_locked();
    }
    unlock_chip();
    *fd = err == 0 ? ends[0] : -1;
    // Set after unlocking, so that nothing done in between can overwrite it.
    if (err != 0) errno = err;
    return true;
}

bool claim_close(int fd, int *result) {
    if (open_devices.load(std::memory_order_acquire) == 0 || inside_chip()) return false;
    lock_chip();
    int index = device_index_locked(fd);
    if (index < 0) {
        unlock_chip();
        return false;
    }
    // Must be worked out before the count drops: index 1 of 2 devices is current, index 0 is not.
    bool was_current = size_t(index) + 1 == chip.device_count;
    next_close(chip.devices[index].read_fd);
    next_close(chip.devices[index].write_fd);
    // Shifting keeps opening order, so the last entry stays the current one. Closing index 0 of 3
    // moves 1 to 0 and 2 to 1.
    for (size_t i = size_t(index) + 1; i < chip.device_count; ++i) chip.devices[i - 1] = chip.devices[i];
    chip.device_count -= 1;
    publish_devices_locked();
    open_devices.fetch_sub(1, std::memory_order_release);
    if (was_current) fill_current_locked(); // pending events now make the previous descriptor readable
    unlock_chip();
    *result = 0;
    return true;
}

} // namespace vchip

using namespace vchip;

// Affects later opens only; claim_close still handles descriptors already handed out.
extern "C" void vchip_set_passthrough(int on) {
    lock_chip();
    chip.passthrough = on != 0;
    unlock_chip();
}

// A nonzero value fails later opens with that errno, and 0 lets them succeed again. Open
// descriptors stay usable.
extern "C" void vchip_set_absent(int err) {
    lock_chip();
    chip.absent_errno = err;
    unlock_chip();
}

extern "C" int vchip_is_open(void) {
    return read_locked([]() -> int { return chip.device_count > 0; });
}

// Counts successful opens; closing does not lower it.
extern "C" int vchip_open_count(void) {
    return read_locked([]() -> int { return chip.open_count; });
}

extern "C" int vchip_device_fd(void) {
    return read_locked(
        []() -> int { return chip.device_count > 0 ? chip.devices[chip.device_count - 1].read_fd : -1; });
}

extern "C" void vchip_raise_event(uint32_t ready_mask) {
    lock_chip();
    if (chip.event_count == kMaxEvents) {
        unlock_chip();
        fprintf(stderr, "vchip: event queue full (%zu events), event 0x%x dropped\n", kMaxEvents, unsigned(ready_mask));
        return;
    }
    // The queue is a ring: with the head in the last slot and one event pending, the new mask
    // wraps to slot 0.
    chip.events[(chip.event_head + chip.event_count) % kMaxEvents] = ready_mask;
    chip.event_count += 1;
    // Without an open device the event just stays queued, and the next open fills its pipe from
    // the count.
    if (chip.device_count > 0) {
        uint8_t one = 1;
        if (write(chip.devices[chip.device_count - 1].write_fd, &one, 1) != 1)
            fprintf(stderr, "vchip: could not mark the device readable: %s\n", strerror(errno));
    }
    unlock_chip();
}

extern "C" size_t vchip_pending_events(void) {
    return read_locked([]() -> size_t { return chip.event_count; });
}

extern "C" void vchip_set_device_revents(int revents) {
    poll_revents_override.store(revents < 0 ? -1 : revents, std::memory_order_release);
}

// Stays in force for every poll on the device until set back to 0.
extern "C" void vchip_fail_poll(int err) { poll_fail_errno.store(err, std::memory_order_release); }

extern "C" size_t vchip_failed_polls(void) { return poll_failures.load(std::memory_order_acquire); }
