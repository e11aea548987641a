// SPDX-License-Identifier: GPL-2.0
/*
 * The chip node /dev/corvant0: the fifteen requests with their records, and poll readiness while an
 * event is queued. Any number of descriptors may be open; they share the one chip. Runs in the
 * context of the calling process (the library's worker and the camera stack's threads).
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "corvant.h"

/* Fills an event record from the head of the queue without taking the event; zeros when empty. */
static bool peek_event_locked(u32 *words)
{
	memset(words, 0, CORVANT_EVENT_SIZE);
	if (corvant.event_count == 0)
		return false;
	words[0] = corvant.event_masks[corvant.event_head];
	words[1] = (u32)(atomic64_read(&corvant.events_taken) + 1);
	words[2] = corvant.event_count - 1;
	return true;
}

/* Takes the event at the head of the queue (there is one). */
static void take_event_locked(void)
{
	corvant.event_head = (corvant.event_head + 1) % CORVANT_EVENT_QUEUE_MAX;
	WRITE_ONCE(corvant.event_count, corvant.event_count - 1);
	corvant.event_gen++;
	atomic64_inc(&corvant.events_taken);
	corvant.polls_at_take = atomic64_read(&corvant.polls);
}

static const u8 *stats_block_locked(u32 nr)
{
	switch (nr) {
	case 0x02:
		return corvant.glace[0];
	case 0x03:
		return corvant.hist[0];
	case 0x04:
		return corvant.glace[1];
	default:
		return corvant.hist[1];
	}
}

/*
 * GET_EVENT. The record is copied out before the event is taken, and outside the lock: the event
 * leaves the queue only once its record reached the caller, so a poller never finds the queue empty
 * while an event is on its way back, and a caller whose buffer faults slowly holds up no one. When
 * another caller took the head (or a reset emptied the queue) during the copy, the record is
 * refilled from the new head and copied again (injection only appends, so it changes no head).
 */
static long chip_get_event(unsigned int code, const struct corvant_request_info *info,
			   void __user *uarg)
{
	u32 event[CORVANT_EVENT_SIZE / 4];
	bool queued;
	s32 result;
	u64 gen;
	int ret;

	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret)
		return ret;
	result = corvant_take_failure_locked(_IOC_NR(code));
	if (result) {
		corvant_log_locked(code, info->size, result, NULL, 0);
		mutex_unlock(&corvant.lock);
		return result;
	}
	for (;;) {
		queued = peek_event_locked(event);
		gen = corvant.event_gen;
		mutex_unlock(&corvant.lock);
		if (copy_to_user(uarg, event, sizeof(event)))
			result = -EFAULT;
		/* Held only for memory copies by now, so this wait is short; the outcome must be logged. */
		mutex_lock(&corvant.lock);
		if (result || corvant.event_gen == gen)
			break;
	}
	/* An event injected during the copy of a zero record stays queued for the next call. */
	if (result == 0 && queued)
		take_event_locked();
	corvant_log_locked(code, info->size, result, event, sizeof(event));
	mutex_unlock(&corvant.lock);
	return result;
}

/* A statistics read: the block is copied under the lock into a buffer of the call's own. */
static long chip_get_stats(unsigned int code, const struct corvant_request_info *info,
			   void __user *uarg)
{
	u8 *block;
	s32 result;
	int ret;

	block = kmalloc(info->size, GFP_KERNEL);
	if (!block)
		return -ENOMEM;
	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret) {
		kfree(block);
		return ret;
	}
	result = corvant_take_failure_locked(_IOC_NR(code));
	if (result) {
		corvant_log_locked(code, info->size, result, NULL, 0);
		mutex_unlock(&corvant.lock);
		kfree(block);
		return result;
	}
	memcpy(block, stats_block_locked(_IOC_NR(code)), info->size);
	mutex_unlock(&corvant.lock);

	if (copy_to_user(uarg, block, info->size))
		result = -EFAULT;
	mutex_lock(&corvant.lock);
	corvant_log_locked(code, info->size, result, block, CORVANT_SET_RECORD_MAX);
	mutex_unlock(&corvant.lock);
	kfree(block);
	return result;
}

/* A set request: the record is consumed before the request returns. */
static long chip_set(unsigned int code, const struct corvant_request_info *info, void __user *uarg)
{
	u8 record[CORVANT_SET_RECORD_MAX];
	s32 result = 0;
	int ret;

	memset(record, 0, sizeof(record));
	if (copy_from_user(record, uarg, info->size))
		result = -EFAULT;

	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret)
		return ret;
	if (result == 0)
		result = corvant_take_failure_locked(_IOC_NR(code));
	corvant_log_locked(code, info->size, result, record, info->size);
	mutex_unlock(&corvant.lock);
	return result;
}

static long corvant_chip_ioctl(struct file *file, unsigned int code, unsigned long arg)
{
	const struct corvant_request_info *info = corvant_request_lookup(code);

	if (!info) {
		int ret = mutex_lock_interruptible(&corvant.lock);

		if (ret)
			return ret;
		corvant_log_locked(code, 0, -ENOTTY, NULL, 0);
		mutex_unlock(&corvant.lock);
		return -ENOTTY;
	}
	if (info->dir == CORVANT_DIR_SET)
		return chip_set(code, info, (void __user *)arg);
	if (code == CORVANT_GET_EVENT)
		return chip_get_event(code, info, (void __user *)arg);
	return chip_get_stats(code, info, (void __user *)arg);
}

static __poll_t corvant_chip_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &corvant.event_wq, wait);
	atomic64_inc(&corvant.polls);
	wake_up_interruptible(&corvant.ctl_wq);
	return READ_ONCE(corvant.event_count) ? EPOLLIN | EPOLLRDNORM : 0;
}

static int corvant_chip_open(struct inode *inode, struct file *file)
{
	atomic_inc(&corvant.opens);
	atomic64_inc(&corvant.opens_total);
	return nonseekable_open(inode, file);
}

static int corvant_chip_release(struct inode *inode, struct file *file)
{
	atomic_dec(&corvant.opens);
	return 0;
}

static const struct file_operations corvant_chip_fops = {
	.owner = THIS_MODULE,
	.open = corvant_chip_open,
	.release = corvant_chip_release,
	.poll = corvant_chip_poll,
	.unlocked_ioctl = corvant_chip_ioctl,
	/* The records have the same layout for 32-bit callers; only the pointer needs converting. */
	.compat_ioctl = compat_ptr_ioctl,
	/* No llseek: nonseekable_open makes lseek fail with -ESPIPE. */
};

static struct miscdevice corvant_chip_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "corvant0",
	.fops = &corvant_chip_fops,
	.mode = 0660,
};

int corvant_chip_register(void)
{
	return misc_register(&corvant_chip_dev);
}

void corvant_chip_unregister(void)
{
	misc_deregister(&corvant_chip_dev);
}
