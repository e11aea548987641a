// SPDX-License-Identifier: GPL-2.0
/*
 * Core of the corvant module: the one chip state, the driver table of the fifteen requests, the
 * request log ring, failures on demand, and module load and unload. Runs in the context of the
 * process that issues a request or a control call, and of insmod/rmmod.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "corvant.h"

struct corvant_state corvant;

/* Record size and direction per request number (index 1 to CORVANT_REQUEST_COUNT). */
#define CORVANT_TABLE_ENTRY_(nr, name, code, size, dir) [nr] = { size, CORVANT_DIR_##dir },
static const struct corvant_request_info corvant_table[CORVANT_REQUEST_COUNT + 1] = {
	CORVANT_REQUEST_TABLE(CORVANT_TABLE_ENTRY_)
};
#undef CORVANT_TABLE_ENTRY_

static_assert(CORVANT_REQUEST_TABLE_WELL_FORMED, "request numbers 1, 2, ... in their codes");
#define CORVANT_CODE_MATCHES_(nr, name, code, size, dir) \
	static_assert((code) == CORVANT_##name && (code) == CORVANT_CHIP_REQ(nr), #name);
CORVANT_REQUEST_TABLE(CORVANT_CODE_MATCHES_)
#undef CORVANT_CODE_MATCHES_
static_assert(CORVANT_SIZE_GET_SHORT_GLACE_STATS == CORVANT_GLACE_SIZE &&
	      CORVANT_SIZE_GET_SHORT_HIST_STATS == CORVANT_HIST_SIZE, "both pipes' blocks");
#define CORVANT_SET_FITS_(nr, name, code, size, dir) \
	static_assert(CORVANT_DIR_##dir == CORVANT_DIR_GET || (size) <= CORVANT_SET_RECORD_MAX, #name);
CORVANT_REQUEST_TABLE(CORVANT_SET_FITS_)
#undef CORVANT_SET_FITS_

const struct corvant_request_info *corvant_request_lookup(unsigned int code)
{
	unsigned int nr = _IOC_NR(code);

	/* Only the exact codes: a code with another type, direction or size is not ours. */
	if (nr < 1 || nr > CORVANT_CHIP_NR_MAX || code != CORVANT_CHIP_REQ(nr))
		return NULL;
	return &corvant_table[nr];
}

void corvant_log_locked(unsigned int code, u32 size, s32 result, const void *bytes, u32 len)
{
	u64 seq = atomic64_read(&corvant.log_next);
	struct corvant_log_entry *e = &corvant.log[seq % CORVANT_LOG_MAX];
	const struct corvant_request_info *info = corvant_request_lookup(code);

	memset(e, 0, sizeof(*e));
	e->seq = seq;
	e->code = code;
	e->size = size;
	e->result = result;
	e->tid = task_pid_vnr(current);
	if (bytes)
		memcpy(e->bytes, bytes, min_t(u32, len, sizeof(e->bytes)));
	atomic64_inc(&corvant.requests[info ? _IOC_NR(code) : 0]);
	/* Published last: a waiter that sees the new count also finds the entry. */
	atomic64_set_release(&corvant.log_next, seq + 1);
	wake_up_interruptible(&corvant.ctl_wq);
}

static s32 take_rule(struct corvant_fail_rule *rule)
{
	if (rule->remaining == 0)
		return 0;
	if (rule->remaining != CORVANT_FAIL_ALWAYS)
		rule->remaining--;
	return rule->error;
}

s32 corvant_take_failure_locked(u32 nr)
{
	s32 err = take_rule(&corvant.fail[nr]);

	return err ? err : take_rule(&corvant.fail[0]);
}

void corvant_reset_locked(void)
{
	int i;

	corvant.event_head = 0;
	WRITE_ONCE(corvant.event_count, 0);
	corvant.event_gen++;
	memset(corvant.glace, 0, sizeof(corvant.glace));
	memset(corvant.hist, 0, sizeof(corvant.hist));
	memset(corvant.fail, 0, sizeof(corvant.fail));
	memset(corvant.log, 0, sizeof(*corvant.log) * CORVANT_LOG_MAX);
	atomic64_set(&corvant.log_next, 0);
	atomic64_set(&corvant.events_taken, 0);
	for (i = 0; i <= CORVANT_CHIP_NR_MAX; i++)
		atomic64_set(&corvant.requests[i], 0);
	corvant.events_injected = 0;
	atomic64_set(&corvant.polls, 0);
	corvant.polls_at_take = 0;
	atomic64_set(&corvant.opens_total, 0);
	/* corvant.opens counts descriptors that are still open; it survives a reset. */
}

static int __init corvant_init(void)
{
	int ret;

	mutex_init(&corvant.lock);
	init_waitqueue_head(&corvant.event_wq);
	init_waitqueue_head(&corvant.ctl_wq);
	corvant.log = kvcalloc(CORVANT_LOG_MAX, sizeof(*corvant.log), GFP_KERNEL);
	if (!corvant.log)
		return -ENOMEM;

	ret = corvant_chip_register();
	if (ret)
		goto err_log;
	ret = corvant_ctl_register();
	if (ret)
		goto err_chip;
	pr_info("virtual chip on %s, control on %s\n", CORVANT_CHIP_NODE, CORVANT_CTL_NODE);
	return 0;

err_chip:
	corvant_chip_unregister();
err_log:
	kvfree(corvant.log);
	return ret;
}

static void __exit corvant_exit(void)
{
	corvant_ctl_unregister();
	corvant_chip_unregister();
	kvfree(corvant.log);
}

module_init(corvant_init);
module_exit(corvant_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Virtual Pelkor II companion chip: statistics events, blocks and settings");
