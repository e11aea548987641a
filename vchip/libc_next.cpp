/*
 * Finds libc's own open/close/ioctl/poll with dlsym(RTLD_NEXT): all at once when the library is
 * loaded, or on first use by a call that comes earlier. Until a symbol is known (very early calls,
 * or a call made while dlsym itself runs), the call goes to the kernel directly, which is what
 * libc's wrapper would do. Runs on the loading thread, then on any thread.
 */
#include "libc_next.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vchip {
namespace {

// One slot per forwarded symbol. resolving is set while a thread is inside dlsym for it, so that a
// call that dlsym makes back into us takes the system-call path instead of recursing.
struct next_symbol {
    const char *name;
    std::atomic<void *> address;
    std::atomic<int> state; // 0: not looked up, 1: being looked up, 2: looked up (address may be null)
};

next_symbol sym_open{"open", {nullptr}, {0}};
next_symbol sym_open64{"open64", {nullptr}, {0}};
next_symbol sym_openat{"openat", {nullptr}, {0}};
next_symbol sym_openat64{"openat64", {nullptr}, {0}};
next_symbol sym_open_2{"__open_2", {nullptr}, {0}};
next_symbol sym_open64_2{"__open64_2", {nullptr}, {0}};
next_symbol sym_openat_2{"__openat_2", {nullptr}, {0}};
next_symbol sym_openat64_2{"__openat64_2", {nullptr}, {0}};
next_symbol sym_close{"close", {nullptr}, {0}};
next_symbol sym_ioctl{"ioctl", {nullptr}, {0}};
next_symbol sym_ioctl_time64{"__ioctl_time64", {nullptr}, {0}};
next_symbol sym_poll{"poll", {nullptr}, {0}};
next_symbol sym_poll_chk{"__poll_chk", {nullptr}, {0}};
next_symbol sym_ppoll{"ppoll", {nullptr}, {0}};
next_symbol sym_ppoll_chk{"__ppoll_chk", {nullptr}, {0}};

// The address of the next definition, or null while it is unknown (the caller then uses the kernel).
void *lookup(next_symbol &s) {
    if (s.state.load(std::memory_order_acquire) == 2) return s.address.load(std::memory_order_acquire);
    int expected = 0;
    if (!s.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return expected == 2 ? s.address.load(std::memory_order_acquire) : nullptr;
    int saved_errno = errno;
    void *address = dlsym(RTLD_NEXT, s.name);
    errno = saved_errno;
    s.address.store(address, std::memory_order_release);
    s.state.store(2, std::memory_order_release);
    return address;
}

template <typename F> F lookup_as(next_symbol &s) { return reinterpret_cast<F>(lookup(s)); }

int sys_openat(int dirfd, const char *path, int flags, mode_t mode) {
    return int(syscall(SYS_openat, dirfd, path, flags, mode));
}

// The kernel writes the time left back into its timespec; libc's ppoll does not, so copy it first.
int sys_ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *sigmask) {
    struct timespec left;
    if (timeout != nullptr) left = *timeout;
    return int(syscall(SYS_ppoll, fds, nfds, timeout != nullptr ? &left : nullptr, sigmask, size_t(8)));
}

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using openat2_fn = int (*)(int, const char *, int);

// Looks every symbol up while the library loads, so that no later call runs dlsym: a sanitizer's
// symbolizer opens files through the interposed open while it reports, and dlsym there would free
// libc's dlerror text inside the sanitizer's own allocator. Symbols this libc lacks (__ioctl_time64
// on 64-bit hosts) leave a dlerror text behind, which is taken and released here.
__attribute__((constructor)) void resolve_all_at_load() {
    next_symbol *all[] = {&sym_open,         &sym_open64,   &sym_openat,     &sym_openat64, &sym_open_2,
                          &sym_open64_2,     &sym_openat_2, &sym_openat64_2, &sym_close,    &sym_ioctl,
                          &sym_ioctl_time64, &sym_poll,     &sym_poll_chk,   &sym_ppoll,    &sym_ppoll_chk};
    int saved_errno = errno;
    for (next_symbol *s : all) lookup(*s);
    while (dlerror() != nullptr) {
    }
    errno = saved_errno;
}

} // namespace

int next_open(const char *path, int flags, mode_t mode) {
    if (auto f = lookup_as<open_fn>(sym_open)) return f(path, flags, mode);
    return sys_openat(AT_FDCWD, path, flags, mode);
}

int next_open64(const char *path, int flags, mode_t mode) {
    if (auto f = lookup_as<open_fn>(sym_open64)) return f(path, flags, mode);
    return next_open(path, flags | O_LARGEFILE, mode);
}

int next_openat(int dirfd, const char *path, int flags, mode_t mode) {
    if (auto f = lookup_as<openat_fn>(sym_openat)) return f(dirfd, path, flags, mode);
    return sys_openat(dirfd, path, flags, mode);
}

int next_openat64(int dirfd, const char *path, int flags, mode_t mode) {
    if (auto f = lookup_as<openat_fn>(sym_openat64)) return f(dirfd, path, flags, mode);
    return next_openat(dirfd, path, flags | O_LARGEFILE, mode);
}

// The fortified variants check their flags in libc (O_CREAT without a mode aborts there); a libc
// without them gets the plain call.
int next_open_2(const char *path, int flags) {
    if (auto f = lookup_as<open2_fn>(sym_open_2)) return f(path, flags);
    return next_open(path, flags, 0);
}

int next_open64_2(const char *path, int flags) {
    if (auto f = lookup_as<open2_fn>(sym_open64_2)) return f(path, flags);
    return next_open64(path, flags, 0);
}

int next_openat_2(int dirfd, const char *path, int flags) {
    if (auto f = lookup_as<openat2_fn>(sym_openat_2)) return f(dirfd, path, flags);
    return next_openat(dirfd, path, flags, 0);
}

int next_openat64_2(int dirfd, const char *path, int flags) {
    if (auto f = lookup_as<openat2_fn>(sym_openat64_2)) return f(dirfd, path, flags);
    return next_openat64(dirfd, path, flags, 0);
}

int next_close(int fd) {
    if (auto f = lookup_as<int (*)(int)>(sym_close)) return f(fd);
    return int(syscall(SYS_close, fd));
}

int next_ioctl(int fd, unsigned long request, void *arg) {
    if (auto f = lookup_as<int (*)(int, unsigned long, ...)>(sym_ioctl)) return f(fd, request, arg);
    return int(syscall(SYS_ioctl, fd, request, arg));
}

int next_ioctl_time64(int fd, unsigned long request, void *arg) {
    if (auto f = lookup_as<int (*)(int, unsigned long, ...)>(sym_ioctl_time64)) return f(fd, request, arg);
    return next_ioctl(fd, request, arg);
}

int next_poll(struct pollfd *fds, nfds_t nfds, int timeout) {
    if (auto f = lookup_as<int (*)(struct pollfd *, nfds_t, int)>(sym_poll)) return f(fds, nfds, timeout);
    struct timespec ts;
    ts.tv_sec = timeout / 1000;
    ts.tv_nsec = long(timeout % 1000) * 1000000L;
    return sys_ppoll(fds, nfds, timeout < 0 ? nullptr : &ts, nullptr);
}

int next_poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen) {
    if (auto f = lookup_as<int (*)(struct pollfd *, nfds_t, int, size_t)>(sym_poll_chk))
        return f(fds, nfds, timeout, fdslen);
    return next_poll(fds, nfds, timeout);
}

int next_ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *sigmask) {
    using fn = int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
    if (auto f = lookup_as<fn>(sym_ppoll)) return f(fds, nfds, timeout, sigmask);
    return sys_ppoll(fds, nfds, timeout, sigmask);
}

int next_ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *sigmask,
                   size_t fdslen) {
    using fn = int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *, size_t);
    if (auto f = lookup_as<fn>(sym_ppoll_chk)) return f(fds, nfds, timeout, sigmask, fdslen);
    return next_ppoll(fds, nfds, timeout, sigmask);
}

} // namespace vchip
