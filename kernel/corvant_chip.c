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
#include <linux/string.h>
#include <linux/uaccess.h>

#include "corvant.h"

/* Fills an event record from the head of the queue and takes the event; zeros when empty. */
static void take_event_locked(u32 *words)
{
	u64 seq;

	memset(words, 0, CORVANT_EVENT_SIZE);
	if (corvant.event_count == 0)
		return;
	seq = atomic64_read(&corvant.events_taken) + 1;
	words[0] = corvant.event_masks[corvant.event_head];
	words[1] = (u32)seq;
	corvant.event_head = (corvant.event_head + 1) % CORVANT_EVENT_QUEUE_MAX;
	WRITE_ONCE(corvant.event_count, corvant.event_count - 1);
	words[2] = corvant.event_count;
	atomic64_set(&corvant.events_taken, seq);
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
 * A read request. The copy to user space happens under the lock, so that an event is taken only
 * when its record reached the caller: a bad address leaves the event queued.
 */
static long chip_get(unsigned int code, const struct corvant_request_info *info, void __user *uarg)
{
	u32 nr = _IOC_NR(code);
	u32 event[CORVANT_EVENT_SIZE / 4];
	s32 result;

	mutex_lock(&corvant.lock);
	result = corvant_take_failure_locked(nr);
	if (result == 0 && nr == 0x01) {
		u32 pending = corvant.event_count;

		take_event_locked(event);
		if (copy_to_user(uarg, event, sizeof(event))) {
			result = -EFAULT;
			if (pending) {
				/* Put the event back at the head, as if it had not been taken. */
				corvant.event_head = (corvant.event_head + CORVANT_EVENT_QUEUE_MAX - 1) %
						     CORVANT_EVENT_QUEUE_MAX;
				WRITE_ONCE(corvant.event_count, pending);
				atomic64_dec(&corvant.events_taken);
			}
		}
		corvant_log_locked(code, info->size, result, event, sizeof(event));
	} else if (result == 0) {
		const u8 *block = stats_block_locked(nr);

		if (copy_to_user(uarg, block, info->size))
			result = -EFAULT;
		corvant_log_locked(code, info->size, result, block, CORVANT_SET_RECORD_MAX);
	} else {
		corvant_log_locked(code, info->size, result, NULL, 0);
	}
	mutex_unlock(&corvant.lock);
	return result;
}

/* A set request: the record is consumed before the request returns. */
static long chip_set(unsigned int code, const struct corvant_request_info *info, void __user *uarg)
{
	u8 record[CORVANT_SET_RECORD_MAX];
	s32 result = 0;

	memset(record, 0, sizeof(record));
	if (copy_from_user(record, uarg, info->size))
		result = -EFAULT;

	mutex_lock(&corvant.lock);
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
		mutex_lock(&corvant.lock);
		corvant_log_locked(code, 0, -ENOTTY, NULL, 0);
		mutex_unlock(&corvant.lock);
		return -ENOTTY;
	}
	if (info->dir == CORVANT_DIR_GET)
		return chip_get(code, info, (void __user *)arg);
	return chip_set(code, info, (void __user *)arg);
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
	mutex_lock(&corvant.lock);
	corvant.opens++;
	corvant.opens_total++;
	mutex_unlock(&corvant.lock);
	return nonseekable_open(inode, file);
}

static int corvant_chip_release(struct inode *inode, struct file *file)
{
	mutex_lock(&corvant.lock);
	corvant.opens--;
	mutex_unlock(&corvant.lock);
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
	.llseek = no_llseek,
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
