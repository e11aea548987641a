/*
 * The virtual Pelkor II chip: plays the kernel driver behind /dev/corvant0 on a host by interposing
 * open, close, ioctl and poll (and their fortified and 64-bit variants) for that one path. Every other
 * path and descriptor goes to libc unchanged. Link libpelkorii_vchip.so ahead of libc (tests, tools)
 * or preload it. The device descriptor is the read end of a real pipe, readable while an event is
 * pending, so the library's poll sees real readiness. All functions are thread-safe.
 */
#ifndef PELKORII_VCHIP_H
#define PELKORII_VCHIP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { VCHIP_RECORD_MAX = 32 };

/* The request log holds the last VCHIP_LOG_CAPACITY requests (about 3.5 MiB, allocated once): a
 * long run (fuzzing, a simulator run with the worker) keeps logging in bounded memory, overwriting the
 * oldest entries. Sequence numbers and counts keep running across the overwrite. */
enum { VCHIP_LOG_CAPACITY = 65536 };

/* One driver request as the library issued it. */
typedef struct vchip_request_t {
    uint64_t seq;                    /* 0, 1, 2, ... in issue order since the last reset */
    uint32_t code;                   /* the ioctl request code */
    uint32_t size;                   /* record size the driver table gives for the code (0: unknown code) */
    uint8_t bytes[VCHIP_RECORD_MAX]; /* set requests: the record as passed in; get requests: as returned */
    int32_t result;                  /* what the ioctl returned */
    int32_t device_fd;               /* the descriptor it was issued on */
} vchip_request_t;

/* Back to load state: present, closed, no events, no failures, empty log, zero statistics blocks. */
void vchip_reset(void);

/* 1: calls on the device path go straight to libc (a real driver, e.g. the kernel module, answers);
 * 0 (the default): the virtual chip answers. */
void vchip_set_passthrough(int on);

/* 0: the device node exists. Otherwise open of the device fails with this errno (e.g. ENOENT). */
void vchip_set_absent(int err);

int vchip_is_open(void);       /* 1 while the library holds the device open */
int vchip_open_count(void);    /* number of successful opens since the reset */
int vchip_device_fd(void);     /* the descriptor handed out, -1 when closed */

/* Statistics blocks served by the four GET_*_STATS requests (336 or 840 bytes per block). */
void vchip_set_stats_block(uint32_t get_request, const void *block, size_t size);

/* Queues an event with this ready mask; the device reads ready for poll until GET_EVENT takes it. */
void vchip_raise_event(uint32_t ready_mask);
size_t vchip_pending_events(void);

/* Rewrites the revents poll reports for the device entry while non-negative (e.g. only POLLIN);
 * -1 (the default) reports what the pipe reports. */
void vchip_set_device_revents(int revents);

/* While err is non-zero, every poll whose set holds the device fails at once with -1 and this errno
 * (e.g. ENOMEM, EINTR), touching no entry; 0 (the default) lets poll run. vchip_failed_polls counts
 * the polls failed so since the reset. */
void vchip_fail_poll(int err);
size_t vchip_failed_polls(void);

/* Fails a request code with a negative result: nth = 0 fails every call, n >= 1 fails only the nth
 * call of that code since this was set. result must be negative (typically -1, errno set to EIO).
 * code 0 applies to every code. vchip_clear_failures drops all of them. */
void vchip_fail_request(uint32_t code, int32_t result, uint32_t nth);
void vchip_clear_failures(void);

/* The request log, indexed by sequence number. vchip_request_count is the number of requests logged
 * since the last reset or clear (the next entry's seq), including any no longer held;
 * vchip_first_held is the seq of the oldest entry still held (count - VCHIP_LOG_CAPACITY once the
 * ring has wrapped, else 0). vchip_request_at gives the entry with seq index: -1 past the end or
 * for an entry already overwritten. vchip_count_of counts the driver's fifteen codes (and code 0,
 * every request) since the reset; any other code only among the held entries. vchip_last_of looks
 * among the held entries. vchip_clear_log empties the log and restarts the sequence at 0. */
size_t vchip_request_count(void);
size_t vchip_first_held(void);
int vchip_request_at(size_t index, vchip_request_t *out); /* 0, or -1 past the end or overwritten */
size_t vchip_count_of(uint32_t code);
int vchip_last_of(uint32_t code, vchip_request_t *out); /* 0, or -1 when none is held */
void vchip_clear_log(void);

/* Waits until at least count requests of code (0: any code) are in the log or timeout_ms passes.
 * Returns 1 when reached. For tests that wait on the worker thread; never used as a timing check. */
int vchip_wait_for(uint32_t code, size_t count, int timeout_ms);

/* Called after every request is answered and logged (outside the vchip lock), e.g. by the simulator
 * to render statistics for a programmed exposure. NULL removes it. */
typedef void (*vchip_request_hook_t)(const vchip_request_t *request, void *user);
void vchip_set_request_hook(vchip_request_hook_t hook, void *user);

#ifdef __cplusplus
}
#endif
#endif /* PELKORII_VCHIP_H */
