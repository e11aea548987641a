/*
 * The libc names the virtual chip takes over: open and its 64-bit, at and fortified variants, close,
 * ioctl, poll and ppoll. Calls about /dev/corvant0 or a descriptor handed out for it are answered
 * here; everything else goes to the next definition (libc). Runs on every thread of the process.
 */
// Our definitions must carry the plain names: no fortify wrappers, no 64-bit redirections.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "libc_next.h"
#include "vchip_state.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <poll.h>

namespace {

// open reads a mode argument only when the flags create a file.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The device path is answered here; any other path goes to next(), the libc variant of the call.
template <typename Next> int claimed_or(const char *path, Next next) {
    int fd;
    if (vchip::claim_open(path, &fd)) return fd;
    return next();
}

// The revents override for the device entries of a poll set: -1 when none applies (no device in the
// set, or no override). The device's pipe already reports real readiness by itself. The poll path
// reads only the atomics that open and close publish (see vchip_state.h) and takes no lock.
int device_override(const struct pollfd *fds, nfds_t nfds) {
    using namespace vchip;
    if (open_devices.load(std::memory_order_acquire) == 0 || fds == nullptr) return -1;
    int override_value = poll_revents_override.load(std::memory_order_acquire);
    if (override_value < 0) return -1;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (is_device_fd_for_poll(fds[i].fd)) return override_value;
    }
    return -1;
}

// An injected poll failure (vchip_fail_poll) for a set that holds the device: true with errno set,
// and the failure counted. Like the override, it reads atomics only.
bool poll_fails(const struct pollfd *fds, nfds_t nfds) {
    using namespace vchip;
    const int err = poll_fail_errno.load(std::memory_order_acquire);
    if (err == 0 || open_devices.load(std::memory_order_acquire) == 0 || fds == nullptr) return false;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (is_device_fd_for_poll(fds[i].fd)) {
            poll_failures.fetch_add(1, std::memory_order_acq_rel);
            errno = err;
            return true;
        }
    }
    return false;
}

// Device entries turned negative for the time of one poll, so that poll skips them (revents 0).
// The indices are kept to turn back exactly these entries, even if the device closes meanwhile.
constexpr nfds_t kMaxHidden = 64;

struct hidden_entries {
    nfds_t index[kMaxHidden];
    nfds_t count;
};

void hide_device_entries(struct pollfd *fds, nfds_t nfds, hidden_entries *hidden) {
    hidden->count = 0;
    for (nfds_t i = 0; i < nfds && hidden->count < kMaxHidden; ++i) {
        if (vchip::is_device_fd_for_poll(fds[i].fd)) {
            fds[i].fd = ~fds[i].fd;
            hidden->index[hidden->count++] = i;
        }
    }
}

void restore_device_entries(struct pollfd *fds, const hidden_entries &hidden) {
    for (nfds_t k = 0; k < hidden.count; ++k) fds[hidden.index[k]].fd = ~fds[hidden.index[k]].fd;
}

// Poll with the override applied. real(zero) polls with the caller's time limit, or with none when
// zero is true. A positive override makes the device entries ready with exactly that value at once;
// 0 keeps them silent while the other entries are waited on as usual.
template <typename Real> int poll_with_override(struct pollfd *fds, nfds_t nfds, int override_value, Real real) {
    if (override_value == 0) {
        hidden_entries hidden;
        hide_device_entries(fds, nfds, &hidden);
        int rc = real(false);
        int saved_errno = errno;
        restore_device_entries(fds, hidden);
        errno = saved_errno;
        return rc;
    }
    int rc = real(true);
    if (rc < 0) return rc;
    int ready = 0;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (vchip::is_device_fd_for_poll(fds[i].fd)) fds[i].revents = short(override_value);
        ready += fds[i].revents != 0;
    }
    return ready;
}

// The optional mode argument of the open-like calls below (a macro: va_start needs the caller's frame).
#define VCHIP_OPEN_MODE(flags, mode)                                                                                   \
    mode_t mode = 0;                                                                                                   \
    if (takes_mode(flags)) {                                                                                           \
        va_list ap;                                                                                                    \
        va_start(ap, flags);                                                                                           \
        mode = mode_t(va_arg(ap, unsigned int));                                                                       \
        va_end(ap);                                                                                                    \
    }

int do_ioctl(int fd, unsigned long request, void *arg, int (*next)(int, unsigned long, void *)) {
    int result;
    if (vchip::claim_ioctl(fd, request, arg, &result)) return result;
    return next(fd, request, arg);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    VCHIP_OPEN_MODE(flags, mode);
    return claimed_or(path, [&] { return vchip::next_open(path, flags, mode); });
}

int open64(const char *path, int flags, ...) {
    VCHIP_OPEN_MODE(flags, mode);
    return claimed_or(path, [&] { return vchip::next_open64(path, flags, mode); });
}

// An absolute path names the same file whatever the directory descriptor.
int openat(int dirfd, const char *path, int flags, ...) {
    VCHIP_OPEN_MODE(flags, mode);
    return claimed_or(path, [&] { return vchip::next_openat(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char *path, int flags, ...) {
    VCHIP_OPEN_MODE(flags, mode);
    return claimed_or(path, [&] { return vchip::next_openat64(dirfd, path, flags, mode); });
}

int __open_2(const char *path, int flags) {
    return claimed_or(path, [&] { return vchip::next_open_2(path, flags); });
}

int __open64_2(const char *path, int flags) {
    return claimed_or(path, [&] { return vchip::next_open64_2(path, flags); });
}

int __openat_2(int dirfd, const char *path, int flags) {
    return claimed_or(path, [&] { return vchip::next_openat_2(dirfd, path, flags); });
}

int __openat64_2(int dirfd, const char *path, int flags) {
    return claimed_or(path, [&] { return vchip::next_openat64_2(dirfd, path, flags); });
}

int close(int fd) {
    int result;
    if (vchip::claim_close(fd, &result)) return result;
    return vchip::next_close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return do_ioctl(fd, request, arg, vchip::next_ioctl);
}

int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return do_ioctl(fd, request, arg, vchip::next_ioctl_time64);
}

// libc declares poll's set write-only, so reading the caller's fds here looks uninitialised to the
// compiler; the caller has filled them, poll's contract.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

int poll(struct pollfd *fds, nfds_t nfds, int timeout) {
    if (poll_fails(fds, nfds)) return -1;
    int override_value = device_override(fds, nfds);
    if (override_value < 0) return vchip::next_poll(fds, nfds, timeout);
    return poll_with_override(fds, nfds, override_value,
                              [&](bool zero) { return vchip::next_poll(fds, nfds, zero ? 0 : timeout); });
}

int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen) {
    if (poll_fails(fds, nfds)) return -1;
    int override_value = device_override(fds, nfds);
    // A set larger than its buffer goes to libc's check, which ends the process.
    if (override_value < 0 || fdslen / sizeof(struct pollfd) < nfds)
        return vchip::next_poll_chk(fds, nfds, timeout, fdslen);
    return poll_with_override(fds, nfds, override_value,
                              [&](bool zero) { return vchip::next_poll(fds, nfds, zero ? 0 : timeout); });
}

int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *sigmask) {
    if (poll_fails(fds, nfds)) return -1;
    int override_value = device_override(fds, nfds);
    if (override_value < 0) return vchip::next_ppoll(fds, nfds, timeout, sigmask);
    const struct timespec none = {0, 0};
    return poll_with_override(fds, nfds, override_value,
                              [&](bool zero) { return vchip::next_ppoll(fds, nfds, zero ? &none : timeout, sigmask); });
}

int __ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *sigmask,
                size_t fdslen) {
    if (poll_fails(fds, nfds)) return -1;
    int override_value = device_override(fds, nfds);
    if (override_value < 0 || fdslen / sizeof(struct pollfd) < nfds)
        return vchip::next_ppoll_chk(fds, nfds, timeout, sigmask, fdslen);
    const struct timespec none = {0, 0};
    return poll_with_override(fds, nfds, override_value,
                              [&](bool zero) { return vchip::next_ppoll(fds, nfds, zero ? &none : timeout, sigmask); });
}

#pragma GCC diagnostic pop

} // extern "C"
