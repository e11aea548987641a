/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Internal state of the corvant module, shared by its core (state, event queue, request log), the
 * chip node and the control node. All of it lives in one instance guarded by corvant.lock; every
 * entry point runs in the context of the process that called it. The lock is held only around
 * copies between kernel buffers, never across a copy to or from user space: a caller whose buffer
 * faults slowly then delays no one else.
 */
#ifndef CORVANT_H
#define CORVANT_H

#include <linux/atomic.h>
#include <linux/mutex.h>
#include <linux/types.h>
#include <linux/wait.h>

#include "corvant_ctl.h"

enum corvant_dir { CORVANT_DIR_GET, CORVANT_DIR_SET };

/* What the driver table says about one request number. */
struct corvant_request_info {
	u32 size;
	enum corvant_dir dir;
};

struct corvant_fail_rule {
	s32 error;
	u32 remaining;		/* 0: inactive; CORVANT_FAIL_ALWAYS: never runs out */
};

struct corvant_state {
	struct mutex lock;		/* guards every field below that is not atomic */
	wait_queue_head_t event_wq;	/* chip pollers: an event became pending */
	wait_queue_head_t ctl_wq;	/* control waiters: an event was taken or a request logged */

	/* Event queue: ready masks in arrival order. */
	u32 event_masks[CORVANT_EVENT_QUEUE_MAX];
	u32 event_head;
	u32 event_count;		/* also read without the lock by poll */
	u64 event_gen;			/* changes whenever the queue's head changes (take, reset) */

	/* Statistics blocks served by the four read requests, in the order long Glace,
	 * long histogram, short Glace, short histogram. */
	u8 glace[2][CORVANT_GLACE_SIZE];
	u8 hist[2][CORVANT_HIST_SIZE];

	/* Failures on demand, per request number; [0] applies to every code. */
	struct corvant_fail_rule fail[CORVANT_CHIP_NR_MAX + 1];

	/* Request log: a ring of CORVANT_LOG_MAX entries; entry seq sits at seq % CORVANT_LOG_MAX. */
	struct corvant_log_entry *log;
	atomic64_t log_next;

	/* Counters; the atomic ones are read by control waiters without the lock. */
	atomic64_t events_taken;
	atomic64_t requests[CORVANT_CHIP_NR_MAX + 1];
	atomic64_t polls;
	u64 polls_at_take;
	u64 events_injected;
	atomic64_t opens_total;
	atomic_t opens;			/* release cannot wait for the lock, so both are atomic */
};

extern struct corvant_state corvant;

/* Table entry for a chip request code, or NULL for any code not among the fifteen. */
const struct corvant_request_info *corvant_request_lookup(unsigned int code);

/* Appends one request to the log and counts it; lock held. bytes may be NULL (size 0 copied).
 * The issuing thread is recorded as its own PID namespace sees it. */
void corvant_log_locked(unsigned int code, u32 size, s32 result, const void *bytes, u32 len);

/* The injected failure for this request number, consumed by one call; 0 if none. Lock held. */
s32 corvant_take_failure_locked(u32 nr);

/* Returns the module to its load state; lock held. */
void corvant_reset_locked(void);

int corvant_chip_register(void);
void corvant_chip_unregister(void);
int corvant_ctl_register(void);
void corvant_ctl_unregister(void);

#endif /* CORVANT_H */
