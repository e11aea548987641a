/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * User-space helpers for the corvant control node (/dev/corvant0-ctl), header only so that a test
 * or a tool just includes it: open the node, reset, queue events, load statistics blocks, fail
 * requests, read the request log and the counters, wait for the library to catch up. Every helper
 * returns 0 or a negative errno. Safe from any thread; the module serialises the calls.
 */
#ifndef CORVANT_CLIENT_H
#define CORVANT_CLIENT_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "corvant_ctl.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline int corvant_ioctl_(int fd, unsigned long code, void *arg)
{
	return ioctl(fd, code, arg) < 0 ? -errno : 0;
}

/* Descriptor of the control node, or a negative errno (-ENOENT: module not loaded). */
static inline int corvant_open_ctl(void)
{
	int fd = open(CORVANT_CTL_NODE, O_RDWR | O_CLOEXEC);

	return fd < 0 ? -errno : fd;
}

static inline int corvant_reset(int fd)
{
	return corvant_ioctl_(fd, CORVANT_CTL_RESET, NULL);
}

/* Queues count events with this ready mask; *queued (may be NULL) says how many fitted. */
static inline int corvant_inject_events(int fd, uint32_t ready_mask, uint32_t count,
					uint32_t *queued)
{
	struct corvant_ctl_inject req;
	int ret;

	memset(&req, 0, sizeof(req));
	req.ready_mask = ready_mask;
	req.count = count;
	ret = corvant_ioctl_(fd, CORVANT_CTL_INJECT, &req);
	if (queued)
		*queued = ret == 0 ? req.queued : 0;
	return ret;
}

/* Loads the block that the read request get_request (a GET_*_STATS code) serves from now on. */
static inline int corvant_load_stats(int fd, uint32_t get_request, const void *block, uint32_t size)
{
	struct corvant_ctl_stats req;

	memset(&req, 0, sizeof(req));
	req.request = get_request;
	req.size = size;
	req.data = (uint64_t)(uintptr_t)block;
	return corvant_ioctl_(fd, CORVANT_CTL_SET_STATS, &req);
}

static inline int corvant_get_status(int fd, struct corvant_ctl_status *out)
{
	return corvant_ioctl_(fd, CORVANT_CTL_STATUS, out);
}

/*
 * Copies up to max log entries starting at sequence number *from (or the oldest one kept, if that
 * is later); on return *from is the first sequence number copied and *count the number copied.
 */
static inline int corvant_read_log(int fd, uint64_t *from, struct corvant_log_entry *entries,
				       uint32_t max, uint32_t *count)
{
	struct corvant_ctl_log_read req;
	int ret;

	memset(&req, 0, sizeof(req));
	req.from_seq = *from;
	req.entries = (uint64_t)(uintptr_t)entries;
	req.max = max;
	ret = corvant_ioctl_(fd, CORVANT_CTL_READ_LOG, &req);
	*from = req.from_seq;
	*count = ret == 0 ? req.count : 0;
	return ret;
}

/* Sleeps until the counter named by what reaches target: 0, or -ETIMEDOUT after timeout_ms. */
static inline int corvant_wait_for(int fd, uint32_t what, uint32_t nr, uint64_t target,
				   uint32_t timeout_ms)
{
	struct corvant_ctl_wait req;

	memset(&req, 0, sizeof(req));
	req.what = what;
	req.nr = nr;
	req.target = target;
	req.timeout_ms = timeout_ms;
	return corvant_ioctl_(fd, CORVANT_CTL_WAIT, &req);
}

/* Makes the next count calls of code (0: any code) return error; count 0 clears. */
static inline int corvant_fail_requests(int fd, uint32_t code, int32_t error, uint32_t count)
{
	struct corvant_ctl_fail req;

	memset(&req, 0, sizeof(req));
	req.code = code;
	req.error = error;
	req.count = count;
	return corvant_ioctl_(fd, CORVANT_CTL_FAIL, &req);
}

#ifdef __cplusplus
}
#endif
#endif /* CORVANT_CLIENT_H */
