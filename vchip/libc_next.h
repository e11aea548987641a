/*
 * The libc definitions that the virtual chip's interposed calls forward to, found with
 * dlsym(RTLD_NEXT) on first use. Internal to vchip/; callable from any thread.
 */
#ifndef PELKORII_VCHIP_LIBC_NEXT_H
#define PELKORII_VCHIP_LIBC_NEXT_H

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

namespace vchip {

// Each call reaches the next definition after ours (libc). Inside vchip/ use these, never the plain
// names: the plain names may lead back through a sanitizer interceptor into our own definitions.
int next_open(const char *path, int flags, mode_t mode);
int next_open64(const char *path, int flags, mode_t mode);
int next_openat(int dirfd, const char *path, int flags, mode_t mode);
int next_openat64(int dirfd, const char *path, int flags, mode_t mode);
int next_open_2(const char *path, int flags);
int next_open64_2(const char *path, int flags);
int next_openat_2(int dirfd, const char *path, int flags);
int next_openat64_2(int dirfd, const char *path, int flags);
int next_close(int fd);
int next_ioctl(int fd, unsigned long request, void *arg);
int next_ioctl_time64(int fd, unsigned long request, void *arg); // 32-bit targets built with 64-bit time
int next_poll(struct pollfd *fds, nfds_t nfds, int timeout);
int next_poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen);
int next_ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *sigmask);
int next_ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *timeout, const sigset_t *sigmask,
                   size_t fdslen);

} // namespace vchip

#endif
