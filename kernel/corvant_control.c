// SPDX-License-Identifier: GPL-2.0
/*
 * The control node /dev/corvant0-ctl: what a test or the simulator uses to play the chip's side:
 * queue events, load statistics blocks, fail requests on demand, read the request log and the
 * counters, and sleep until the library has caught up. Runs in the context of the controlling
 * process.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/sched/signal.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "corvant.h"

/*
 * Queues what fits of the events asked for: success with queued < count when the queue filled up,
 * -ENOSPC (and no record copied back) only when not one event fitted.
 */
static long ctl_inject(void __user *uarg)
{
	struct corvant_ctl_inject req;
	u32 room, n, i;

	int ret;

	if (copy_from_user(&req, uarg, sizeof(req)))
		return -EFAULT;

	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret)
		return ret;
	room = CORVANT_EVENT_QUEUE_MAX - corvant.event_count;
	n = min(req.count, room);
	for (i = 0; i < n; i++) {
		u32 tail = (corvant.event_head + corvant.event_count + i) % CORVANT_EVENT_QUEUE_MAX;

		corvant.event_masks[tail] = req.ready_mask;
	}
	WRITE_ONCE(corvant.event_count, corvant.event_count + n);
	corvant.events_injected += n;
	req.queued = n;
	req.pending = corvant.event_count;
	mutex_unlock(&corvant.lock);

	if (n)
		wake_up_interruptible_poll(&corvant.event_wq, EPOLLIN | EPOLLRDNORM);
	if (req.count && !n)
		return -ENOSPC;
	if (copy_to_user(uarg, &req, sizeof(req)))
		return -EFAULT;
	return 0;
}

static long ctl_set_stats(void __user *uarg)
{
	struct corvant_ctl_stats req;
	u8 *block;
	u8 *dst;
	u32 size;
	int ret;

	if (copy_from_user(&req, uarg, sizeof(req)))
		return -EFAULT;
	switch (req.request) {
	case CORVANT_GET_LONG_GLACE_STATS:
		dst = corvant.glace[0];
		size = CORVANT_GLACE_SIZE;
		break;
	case CORVANT_GET_LONG_HIST_STATS:
		dst = corvant.hist[0];
		size = CORVANT_HIST_SIZE;
		break;
	case CORVANT_GET_SHORT_GLACE_STATS:
		dst = corvant.glace[1];
		size = CORVANT_GLACE_SIZE;
		break;
	case CORVANT_GET_SHORT_HIST_STATS:
		dst = corvant.hist[1];
		size = CORVANT_HIST_SIZE;
		break;
	default:
		return -EINVAL;
	}
	if (req.size != size)
		return -EINVAL;
	/* Copied whole before the lock, so a reader never sees half of a new block. */
	block = memdup_user(u64_to_user_ptr(req.data), size);
	if (IS_ERR(block))
		return PTR_ERR(block);

	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret == 0) {
		memcpy(dst, block, size);
		mutex_unlock(&corvant.lock);
	}
	kfree(block);
	return ret;
}

static long ctl_status(void __user *uarg)
{
	struct corvant_ctl_status st;
	u64 next;
	int ret;
	int i;

	memset(&st, 0, sizeof(st));
	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret)
		return ret;
	next = atomic64_read(&corvant.log_next);
	st.events_injected = corvant.events_injected;
	st.events_taken = atomic64_read(&corvant.events_taken);
	st.log_next = next;
	st.log_first = next > CORVANT_LOG_MAX ? next - CORVANT_LOG_MAX : 0;
	st.polls = atomic64_read(&corvant.polls);
	st.polls_at_take = corvant.polls_at_take;
	st.opens_total = atomic64_read(&corvant.opens_total);
	for (i = 0; i <= CORVANT_CHIP_NR_MAX; i++)
		st.requests[i] = atomic64_read(&corvant.requests[i]);
	st.events_pending = corvant.event_count;
	st.opens = atomic_read(&corvant.opens);
	mutex_unlock(&corvant.lock);

	if (copy_to_user(uarg, &st, sizeof(st)))
		return -EFAULT;
	return 0;
}

/* The entries are copied under the lock into a buffer of the call's own, and out after it. */
static long ctl_read_log(void __user *uarg)
{
	struct corvant_ctl_log_read req;
	struct corvant_log_entry *entries = NULL;
	u64 next, first, seq;
	u32 max;
	long ret;

	if (copy_from_user(&req, uarg, sizeof(req)))
		return -EFAULT;
	max = min_t(u32, req.max, CORVANT_LOG_MAX);
	if (max) {
		entries = kvmalloc_array(max, sizeof(*entries), GFP_KERNEL);
		if (!entries)
			return -ENOMEM;
	}

	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret)
		goto out;
	next = atomic64_read(&corvant.log_next);
	first = next > CORVANT_LOG_MAX ? next - CORVANT_LOG_MAX : 0;
	if (req.from_seq > first)
		first = min(req.from_seq, next);
	req.from_seq = first;
	req.count = 0;
	for (seq = first; seq < next && req.count < max; seq++, req.count++)
		entries[req.count] = corvant.log[seq % CORVANT_LOG_MAX];
	mutex_unlock(&corvant.lock);

	if (req.count && copy_to_user(u64_to_user_ptr(req.entries), entries,
				      req.count * sizeof(*entries)))
		ret = -EFAULT;
	else if (copy_to_user(uarg, &req, sizeof(req)))
		ret = -EFAULT;
out:
	kvfree(entries);
	return ret;
}

/* The condition of a wait; lock-free, since it is evaluated while the task is about to sleep. */
static bool wait_reached(const struct corvant_ctl_wait *w)
{
	switch (w->what) {
	case CORVANT_WAIT_EVENTS_TAKEN:
		return (u64)atomic64_read(&corvant.events_taken) >= w->target;
	case CORVANT_WAIT_REQUESTS:
		return (u64)atomic64_read_acquire(&corvant.log_next) >= w->target;
	case CORVANT_WAIT_POLLS:
		return (u64)atomic64_read(&corvant.polls) >= w->target;
	default:
		return (u64)atomic64_read(&corvant.requests[w->nr]) >= w->target;
	}
}

static long ctl_wait(void __user *uarg)
{
	struct corvant_ctl_wait w;
	long left;

	if (copy_from_user(&w, uarg, sizeof(w)))
		return -EFAULT;
	if (w.reserved || w.what < CORVANT_WAIT_EVENTS_TAKEN || w.what > CORVANT_WAIT_POLLS)
		return -EINVAL;
	if (w.what == CORVANT_WAIT_REQUESTS_OF && w.nr > CORVANT_CHIP_NR_MAX)
		return -EINVAL;

	left = wait_event_interruptible_timeout(corvant.ctl_wq, wait_reached(&w),
						msecs_to_jiffies(w.timeout_ms));
	if (left > 0)
		return 0;
	if (left == 0)
		return wait_reached(&w) ? 0 : -ETIMEDOUT;
	/* Interrupted: no restart, which would start the full time again. */
	return -EINTR;
}

static long ctl_fail(void __user *uarg)
{
	struct corvant_ctl_fail req;
	u32 nr = 0;
	int ret;

	if (copy_from_user(&req, uarg, sizeof(req)))
		return -EFAULT;
	if (req.code) {
		if (!corvant_request_lookup(req.code))
			return -EINVAL;
		nr = _IOC_NR(req.code);
	}
	/* From ERESTARTSYS (512) on, error numbers are the kernel's own and never reach user space. */
	if (req.reserved || (req.count && (req.error >= 0 || req.error <= -ERESTARTSYS)))
		return -EINVAL;

	ret = mutex_lock_interruptible(&corvant.lock);
	if (ret)
		return ret;
	corvant.fail[nr].error = req.count ? req.error : 0;
	corvant.fail[nr].remaining = req.count;
	mutex_unlock(&corvant.lock);
	return 0;
}

static long corvant_ctl_ioctl(struct file *file, unsigned int code, unsigned long arg)
{
	void __user *uarg = (void __user *)arg;

	switch (code) {
	case CORVANT_CTL_RESET:
		if (mutex_lock_interruptible(&corvant.lock))
			return -ERESTARTSYS;
		corvant_reset_locked();
		mutex_unlock(&corvant.lock);
		wake_up_interruptible(&corvant.ctl_wq);
		return 0;
	case CORVANT_CTL_INJECT:
		return ctl_inject(uarg);
	case CORVANT_CTL_SET_STATS:
		return ctl_set_stats(uarg);
	case CORVANT_CTL_STATUS:
		return ctl_status(uarg);
	case CORVANT_CTL_READ_LOG:
		return ctl_read_log(uarg);
	case CORVANT_CTL_WAIT:
		return ctl_wait(uarg);
	case CORVANT_CTL_FAIL:
		return ctl_fail(uarg);
	default:
		return -ENOTTY;
	}
}

static const struct file_operations corvant_ctl_fops = {
	.owner = THIS_MODULE,
	.open = nonseekable_open,
	.unlocked_ioctl = corvant_ctl_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	/* No llseek: nonseekable_open makes lseek fail with -ESPIPE. */
};

static struct miscdevice corvant_ctl_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "corvant0-ctl",
	.fops = &corvant_ctl_fops,
	.mode = 0600,
};

int corvant_ctl_register(void)
{
	return misc_register(&corvant_ctl_dev);
}

void corvant_ctl_unregister(void)
{
	misc_deregister(&corvant_ctl_dev);
}
