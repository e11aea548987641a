/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * User-visible interface of the corvant module, the virtual Pelkor II chip driver: the fifteen
 * requests of /dev/corvant0 with their record sizes, and the control node /dev/corvant0-ctl through
 * which tests and the simulator inject events and statistics and read back the request log.
 * Included by the module and by user space (C99 and C++).
 */
#ifndef CORVANT_CTL_H
#define CORVANT_CTL_H

#include <linux/ioctl.h>
#include <linux/types.h>

#include "corvant_requests.h"

#define CORVANT_CHIP_NODE "/dev/corvant0"
#define CORVANT_CTL_NODE "/dev/corvant0-ctl"

/*
 * Chip requests (the table in corvant_requests.h). Every code says "read, 4 bytes": the argument is
 * a pointer, and the driver copies the size of the record that belongs to the request, not the size
 * in the code.
 */
#define CORVANT_CHIP_TYPE 0x79
#define CORVANT_CHIP_REQ(nr) _IOR(CORVANT_CHIP_TYPE, (nr), __u32)
#define CORVANT_CHIP_NR_MAX CORVANT_REQUEST_COUNT

#define CORVANT_GET_EVENT CORVANT_CHIP_REQ(0x01)		/* 16-byte event */
#define CORVANT_GET_LONG_GLACE_STATS CORVANT_CHIP_REQ(0x02)	/* 336 bytes */
#define CORVANT_GET_LONG_HIST_STATS CORVANT_CHIP_REQ(0x03)	/* 840 bytes */
#define CORVANT_GET_SHORT_GLACE_STATS CORVANT_CHIP_REQ(0x04)	/* 336 bytes */
#define CORVANT_GET_SHORT_HIST_STATS CORVANT_CHIP_REQ(0x05)	/* 840 bytes */
#define CORVANT_SET_CHANNEL_OFFSET CORVANT_CHIP_REQ(0x06)	/* u32 */
#define CORVANT_SET_TONEMAPPING CORVANT_CHIP_REQ(0x07)		/* u32 */
#define CORVANT_SET_DISABLE_DEFCOR CORVANT_CHIP_REQ(0x08)	/* u32 */
#define CORVANT_SET_CLS CORVANT_CHIP_REQ(0x09)			/* 8 bytes */
#define CORVANT_SET_EXPOSURE CORVANT_CHIP_REQ(0x0a)		/* 22 bytes */
#define CORVANT_SET_HDR_METHOD CORVANT_CHIP_REQ(0x0b)		/* 8 bytes */
#define CORVANT_SET_GLACE_CONFIG CORVANT_CHIP_REQ(0x0c)	/* 32 bytes */
#define CORVANT_SET_HDR_MODE CORVANT_CHIP_REQ(0x0d)		/* u32 */
#define CORVANT_SET_HDR_MERGE_MODE CORVANT_CHIP_REQ(0x0e)	/* u32 */
#define CORVANT_SET_DEFCOR_LEVEL CORVANT_CHIP_REQ(0x0f)	/* u32 */

#define CORVANT_EVENT_SIZE CORVANT_SIZE_GET_EVENT
#define CORVANT_GLACE_SIZE CORVANT_SIZE_GET_LONG_GLACE_STATS
#define CORVANT_HIST_SIZE CORVANT_SIZE_GET_LONG_HIST_STATS
#define CORVANT_SET_RECORD_MAX 32	/* the largest set record, and the bytes a log entry keeps */

/* Ready-mask bits an event may carry; other bits are passed through unchanged. */
#define CORVANT_READY_LONG_GLACE 0x100u
#define CORVANT_READY_LONG_HIST 0x200u
#define CORVANT_READY_SHORT_GLACE 0x10000u
#define CORVANT_READY_SHORT_HIST 0x20000u

/*
 * The event record GET_EVENT returns: word 0 the ready mask, word 1 the event's sequence number
 * (1 for the first event after a reset, low 32 bits), word 2 the number of events still queued
 * behind it, word 3 zero. With no event queued the record is all zero and the request succeeds.
 */
#define CORVANT_EVENT_QUEUE_MAX 1024

/* One chip request as the driver saw it. */
struct corvant_log_entry {
	__u64 seq;	/* 0, 1, 2, ... since the last reset */
	__u32 code;	/* the request code as issued */
	__u32 size;	/* record size of the request; 0 for a code the driver does not know */
	__s32 result;	/* what the request returned (0 or a negative errno) */
	__u32 tid;	/* thread that issued it */
	__u8 bytes[CORVANT_SET_RECORD_MAX]; /* set: the record; get: the first bytes returned */
};

#define CORVANT_LOG_MAX 4096	/* entries kept; older ones are overwritten */

/*
 * Control requests, on /dev/corvant0-ctl only. Their type is one the kernel's ioctl registry
 * (Documentation/userspace-api/ioctl/ioctl-number.rst) assigns to no driver.
 */
#define CORVANT_CTL_TYPE 0xc6

/*
 * Injection may succeed in part: with less room in the queue than count, it queues what fits and
 * succeeds with queued < count; it fails with -ENOSPC, leaving the record unchanged, only when not
 * one event fitted.
 */
struct corvant_ctl_inject {
	__u32 ready_mask;	/* in: mask of every event queued */
	__u32 count;		/* in: number of events to queue */
	__u32 queued;		/* out: number queued (fewer when the queue filled up) */
	__u32 pending;		/* out: events in the queue afterwards */
};

struct corvant_ctl_stats {
	__u32 request;		/* the GET_*_STATS code that serves the block */
	__u32 size;		/* 336 for a Glace block, 840 for a histogram block */
	__u64 data;		/* user address of the block */
};

struct corvant_ctl_status {
	__u64 events_injected;
	__u64 events_taken;	/* GET_EVENT requests that took a queued event */
	__u64 log_next;		/* sequence number of the next request */
	__u64 log_first;	/* oldest sequence number still in the log */
	__u64 polls;		/* poll calls on the chip node */
	__u64 polls_at_take;	/* polls when GET_EVENT last took an event */
	__u64 opens_total;
	__u64 requests[CORVANT_CHIP_NR_MAX + 1]; /* per request number; [0] unknown codes */
	__u32 events_pending;
	__u32 opens;		/* chip descriptors open now */
};

struct corvant_ctl_log_read {
	__u64 from_seq;		/* in: first sequence number wanted; out: first one returned */
	__u64 entries;		/* in: user address of max entries */
	__u32 max;		/* in */
	__u32 count;		/* out: entries written */
};

enum corvant_wait_what {
	CORVANT_WAIT_EVENTS_TAKEN = 1,	/* events_taken >= target */
	CORVANT_WAIT_REQUESTS = 2,	/* log_next >= target */
	CORVANT_WAIT_REQUESTS_OF = 3,	/* requests[nr] >= target */
	CORVANT_WAIT_POLLS = 4,		/* polls >= target: a poller has (re)entered poll */
};

struct corvant_ctl_wait {
	__u32 what;		/* enum corvant_wait_what */
	__u32 nr;		/* request number for CORVANT_WAIT_REQUESTS_OF */
	__u64 target;
	__u32 timeout_ms;
	__u32 reserved;		/* must be 0 */
};

#define CORVANT_FAIL_ALWAYS 0xffffffffu

struct corvant_ctl_fail {
	__u32 code;		/* chip request code; 0 for every code */
	__s32 error;		/* errno the request returns, -1 to -511 (-EINVAL otherwise) */
	__u32 count;		/* next calls to fail; 0 clears, CORVANT_FAIL_ALWAYS until cleared */
	__u32 reserved;		/* must be 0 */
};

/* Back to load state: no events, zero blocks, empty log, no failures, counters at 0. */
#define CORVANT_CTL_RESET _IO(CORVANT_CTL_TYPE, 1)
#define CORVANT_CTL_INJECT _IOWR(CORVANT_CTL_TYPE, 2, struct corvant_ctl_inject)
#define CORVANT_CTL_SET_STATS _IOW(CORVANT_CTL_TYPE, 3, struct corvant_ctl_stats)
#define CORVANT_CTL_STATUS _IOR(CORVANT_CTL_TYPE, 4, struct corvant_ctl_status)
#define CORVANT_CTL_READ_LOG _IOWR(CORVANT_CTL_TYPE, 5, struct corvant_ctl_log_read)
/* Sleeps until the condition holds (0) or the time passes (-ETIMEDOUT). */
#define CORVANT_CTL_WAIT _IOW(CORVANT_CTL_TYPE, 6, struct corvant_ctl_wait)
#define CORVANT_CTL_FAIL _IOW(CORVANT_CTL_TYPE, 7, struct corvant_ctl_fail)

#endif /* CORVANT_CTL_H */
