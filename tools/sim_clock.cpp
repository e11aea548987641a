// The virtual clock and the libc names it takes over in the simulator's programs: usleep, nanosleep,
// clock_nanosleep (relative), poll and __poll_chk. A thread other than the simulator's that calls
// one while the clock runs waits on the clock: a pause until simulated time reaches its end, a poll
// until a descriptor is ready (real readiness, seen at once) or simulated time reaches its limit.
// The simulator's thread moves the clock (sim_clock_advance_to); every other thread waits in here.
// Both sides first spin a bounded while on the other (atomics, no lock) and block only past it.
#include "sim_clock.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace {

// One thread waiting on the clock. Lives on that thread's stack while it waits. The two flags are
// written under lock and read by the waiting thread without it while it spins.
struct clock_waiter {
    int64_t deadline_ns;         // simulated time its wait ends, INT64_MAX for none
    std::atomic<bool> released;  // no longer counted as waiting: its wait has ended or a descriptor will end it
    std::atomic<bool> ended;     // the clock ended the wait (its deadline came, or the clock stopped)
    bool is_poll;                // a poll (ended by a descriptor or its limit), else a pause
    int wake_fd;                 // a blocked poller's eventfd, written when the clock ends it; -1 while it spins
    clock_waiter *next;
};

// Guarded by lock. now_ns moves only on the simulator's thread; waiters come and go on theirs. The
// counts are written under lock and read without it by the simulator's thread while it spins.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER; // a waiter came, went or was released
std::atomic<bool> running{false};                  // read without the lock on every interposed call
pthread_t driver;                                  // the simulator's thread, set by start
int64_t now_ns = 0;
clock_waiter *waiters = nullptr;
std::atomic<uint32_t> waiting{0}; // waiters not yet released
std::atomic<uint32_t> seen{0};    // threads that have waited on the clock since it started (by their first wait)
__thread bool counted = false;    // this thread is in `seen`

// Every hand-over between the simulator's thread and the worker goes through the clock: the worker
// waits for its pause to end and for its event, the simulator waits for the worker to be back. Each
// side spins on the other for at most this much real time before it blocks, so that in the usual
// frame (the other side back within a few hundred microseconds) neither pays the machine's thread
// wake-up latency (tens of microseconds at the median, above 100 us at the p99). The bound keeps a
// thread whose peer is stuck or slow from burning its core: past it, it blocks as before.
constexpr int64_t SPIN_LIMIT_NS = 1000000;
// SPIN_LIMIT_NS, or 0 when the run asked the clock not to spin (sim_clock_start); set by start.
std::atomic<int64_t> spin_limit_ns{SPIN_LIMIT_NS};
// The first part of a spin only pauses the core; past it the spinner also yields now and then, so
// that a peer that shares the core with it (a loaded machine) gets to run.
constexpr int64_t SPIN_PAUSE_ONLY_NS = 5000;
// A spinning poller looks at its descriptors (a system call) once in this many turns (some
// microseconds), and on every turn once the simulator has said that it is about to make one ready:
// the simulator's event is announced, so the system calls are kept off the rest of the spin.
constexpr uint32_t POLL_EVERY_TURNS = 256;

template <typename F> F next_of(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }
using usleep_fn = int (*)(useconds_t);
using nanosleep_fn = int (*)(const struct timespec *, struct timespec *);
using clock_nanosleep_fn = int (*)(clockid_t, int, const struct timespec *, struct timespec *);
using poll_fn = int (*)(struct pollfd *, nfds_t, int);
using poll_chk_fn = int (*)(struct pollfd *, nfds_t, int, size_t);

int64_t to_ns(double s) { return int64_t(std::llround(s * 1e9)); }

bool on_clock() { return running.load(std::memory_order_acquire) && !pthread_equal(pthread_self(), driver); }

int64_t real_now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until done() is true or spin_limit_ns of real time has passed; done() reads atomics only (or
// makes a non-blocking call). Returns done()'s last value: false means block now.
template <typename Done> bool spin_until(Done done) {
    const int64_t limit = spin_limit_ns.load(std::memory_order_relaxed);
    if (limit == 0) return done();
    const int64_t start = real_now_ns();
    for (uint32_t turn = 0;; ++turn) {
        if (done()) return true;
        cpu_relax();
        // The clock is read once in 16 turns: a turn is a few tens of nanoseconds.
        if ((turn & 15u) != 15u) continue;
        const int64_t spent = real_now_ns() - start;
        if (spent > limit) return done();
        if (spent > SPIN_PAUSE_ONLY_NS) sched_yield();
    }
}

// Under lock: adds the waiter, counts this thread once.
void enter(clock_waiter *w) {
    if (!counted) {
        counted = true;
        seen.fetch_add(1, std::memory_order_release);
    }
    w->next = waiters;
    waiters = w;
    waiting.fetch_add(1, std::memory_order_release);
    pthread_cond_broadcast(&changed);
}

// Under lock: removes the waiter; a waiter woken by a descriptor (not released) stops waiting here.
void leave(clock_waiter *w) {
    for (clock_waiter **p = &waiters; *p != nullptr; p = &(*p)->next)
        if (*p == w) {
            *p = w->next;
            break;
        }
    if (!w->released.load(std::memory_order_relaxed)) waiting.fetch_sub(1, std::memory_order_release);
    pthread_cond_broadcast(&changed);
}

// Under lock: the clock ends a waiter's wait (its deadline came, or the clock stops). A spinning
// waiter sees the flags; a blocked poller is woken through its eventfd, a blocked pause by the
// caller's broadcast.
void end_wait(clock_waiter *w) {
    w->released.store(true, std::memory_order_release);
    waiting.fetch_sub(1, std::memory_order_release);
    w->ended.store(true, std::memory_order_release);
    if (w->wake_fd >= 0) {
        const uint64_t one = 1;
        ssize_t wrote = write(w->wake_fd, &one, sizeof one);
        (void)wrote;
    }
}

// Under lock: releases every waiter whose deadline has come. Returns how many of them were polls.
uint32_t release_due() {
    uint32_t polls = 0;
    for (clock_waiter *w = waiters; w != nullptr; w = w->next) {
        if (w->released.load(std::memory_order_relaxed) || w->deadline_ns > now_ns) continue;
        end_wait(w);
        if (w->is_poll) ++polls;
    }
    pthread_cond_broadcast(&changed);
    return polls;
}

// Under lock: the earliest deadline still waited for, INT64_MAX for none.
int64_t earliest() {
    int64_t t = INT64_MAX;
    for (clock_waiter *w = waiters; w != nullptr; w = w->next)
        if (!w->released.load(std::memory_order_relaxed) && w->deadline_ns < t) t = w->deadline_ns;
    return t;
}

// Every thread seen is waiting again, and at least `threads` have been seen (or the clock stopped).
bool all_back(uint32_t threads) {
    if (!running.load(std::memory_order_acquire)) return true;
    const uint32_t s = seen.load(std::memory_order_acquire);
    return s >= threads && waiting.load(std::memory_order_acquire) >= s;
}

// Under lock: waits until every thread seen is waiting again (a released thread has left and come
// back), or ten seconds of real time. The lock is let go while it spins, so the threads can come back.
bool settle_locked(uint32_t threads) {
    if (all_back(threads)) return true;
    pthread_mutex_unlock(&lock);
    spin_until([threads] { return all_back(threads); });
    pthread_mutex_lock(&lock);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    while (!all_back(threads)) {
        if (pthread_cond_timedwait(&changed, &lock, &until) == ETIMEDOUT) return false;
    }
    return true;
}

// A pause of ns simulated nanoseconds on the clock.
void pause_on_clock(int64_t ns) {
    clock_waiter w{0, {false}, {false}, false, -1, nullptr};
    pthread_mutex_lock(&lock);
    w.deadline_ns = now_ns + (ns > 0 ? ns : 0);
    enter(&w);
    pthread_mutex_unlock(&lock);
    spin_until([&w] { return w.released.load(std::memory_order_acquire) || !running.load(std::memory_order_acquire); });
    pthread_mutex_lock(&lock);
    while (!w.released.load(std::memory_order_relaxed) && running.load(std::memory_order_relaxed))
        pthread_cond_wait(&changed, &lock);
    leave(&w);
    pthread_mutex_unlock(&lock);
}

// Copies the revents of the caller's entries back from the set the clock polled. Returns how many are ready.
int copy_revents(struct pollfd *fds, nfds_t nfds, const struct pollfd *set) {
    int ready = 0;
    for (nfds_t i = 0; i < nfds; ++i) {
        fds[i].revents = set[i].revents;
        ready += set[i].revents != 0 ? 1 : 0;
    }
    return ready;
}

// Poll on the clock: first a bounded spin that looks at the caller's descriptors without blocking,
// then the descriptors plus an eventfd of the waiter's, with no real time limit.
int poll_on_clock(struct pollfd *fds, nfds_t nfds, int timeout_ms, poll_fn real) {
    enum { MAX_FDS = 16 };
    if (nfds + 1 > MAX_FDS) return real(fds, nfds, timeout_ms);
    const int ready_now = real(fds, nfds, 0);
    if (ready_now != 0 || timeout_ms == 0) return ready_now;
    clock_waiter w{0, {false}, {false}, true, -1, nullptr};
    pthread_mutex_lock(&lock);
    w.deadline_ns = timeout_ms < 0 ? INT64_MAX : now_ns + int64_t(timeout_ms) * 1000000;
    if (!running.load(std::memory_order_relaxed)) {
        pthread_mutex_unlock(&lock);
        return real(fds, nfds, timeout_ms);
    }
    enter(&w);
    pthread_mutex_unlock(&lock);

    // The spin: ends when the clock ends the wait or a descriptor is ready. Released without being
    // ended means the simulator is about to make a descriptor ready, so it is looked at every turn.
    int rc = 0;
    uint32_t turn = 0;
    const bool spun = spin_until([&] {
        if (w.ended.load(std::memory_order_acquire)) return true;
        if (!w.released.load(std::memory_order_acquire) && ++turn % POLL_EVERY_TURNS != 0) return false;
        rc = real(fds, nfds, 0);
        return rc > 0 || (rc < 0 && errno != EINTR); // an interrupted look is looked again
    });
    int wake = -1;
    if (!spun) {
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pthread_mutex_lock(&lock);
        // The eventfd is handed over under the lock, so a clock that ends the wait from now on writes it.
        if (!w.ended.load(std::memory_order_relaxed)) w.wake_fd = wake;
        pthread_mutex_unlock(&lock);
        if (w.wake_fd >= 0) {
            struct pollfd set[MAX_FDS];
            for (nfds_t i = 0; i < nfds; ++i) set[i] = fds[i];
            set[nfds] = {wake, POLLIN, 0};
            do {
                rc = real(set, nfds + 1, -1);
            } while (rc < 0 && errno == EINTR);
            if (rc >= 0) rc = copy_revents(fds, nfds, set);
        } else if (wake < 0) {
            // No eventfd: the descriptors are looked at in real pauses of 1 ms until they or the clock end the wait.
            do {
                rc = real(fds, nfds, 1);
            } while ((rc == 0 || (rc < 0 && errno == EINTR)) && !w.ended.load(std::memory_order_acquire));
            if (rc < 0 && errno == EINTR) rc = 0;
        }
    }
    // Ended by the clock before it blocked: what is ready at the end, as the blocked poll reports it.
    if (w.ended.load(std::memory_order_acquire) && w.wake_fd < 0 && rc <= 0) rc = real(fds, nfds, 0);
    const int saved = errno;
    pthread_mutex_lock(&lock);
    leave(&w);
    pthread_mutex_unlock(&lock);
    if (wake >= 0) close(wake);
    errno = saved;
    return rc; // 0: the limit passed in simulated time (or the clock stopped)
}

// libc's definitions, looked up when the program loads so that no interposed call runs dlsym (a
// sanitizer's report may poll or sleep from places where dlsym must not run).
usleep_fn real_usleep = nullptr;
nanosleep_fn real_nanosleep = nullptr;
clock_nanosleep_fn real_clock_nanosleep = nullptr;
poll_fn real_poll = nullptr;
poll_chk_fn real_poll_chk = nullptr;

__attribute__((constructor)) void resolve_at_load() {
    real_usleep = next_of<usleep_fn>("usleep");
    real_nanosleep = next_of<nanosleep_fn>("nanosleep");
    real_clock_nanosleep = next_of<clock_nanosleep_fn>("clock_nanosleep");
    real_poll = next_of<poll_fn>("poll");
    real_poll_chk = next_of<poll_chk_fn>("__poll_chk");
}

int64_t timespec_ns(const struct timespec *t) { return int64_t(t->tv_sec) * 1000000000 + int64_t(t->tv_nsec); }

} // namespace

void sim_clock_start(double t_s, bool spin) {
    pthread_mutex_lock(&lock);
    driver = pthread_self();
    spin_limit_ns.store(spin ? SPIN_LIMIT_NS : 0, std::memory_order_relaxed);
    now_ns = to_ns(t_s);
    seen.store(0, std::memory_order_relaxed);
    running.store(true, std::memory_order_release);
    pthread_mutex_unlock(&lock);
}

void sim_clock_stop() {
    pthread_mutex_lock(&lock);
    running.store(false, std::memory_order_release);
    for (clock_waiter *w = waiters; w != nullptr; w = w->next)
        if (!w->released.load(std::memory_order_relaxed)) end_wait(w);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

void sim_clock_advance_to(double t_s) {
    const int64_t target = to_ns(t_s);
    pthread_mutex_lock(&lock);
    for (;;) {
        settle_locked(0); // threads released before run until they wait again
        const int64_t next = earliest();
        if (next > target) break;
        if (next > now_ns) now_ns = next;
        // A thread whose poll timed out goes on with its pass (it may send requests): it is waited
        // for here. One whose pause ended only goes back to its poll, which the simulator's frame
        // does not see, so it is left to run beside the frame's rendering and waited for by the next
        // call on the clock (settle, expect_wake, advance) before anything reaches the device.
        if (release_due() > 0) settle_locked(0);
    }
    if (target > now_ns) now_ns = target;
    pthread_mutex_unlock(&lock);
}

void sim_clock_expect_wake() {
    pthread_mutex_lock(&lock);
    settle_locked(0); // a thread still on its way back to its poll gets there first
    for (clock_waiter *w = waiters; w != nullptr; w = w->next) {
        if (w->released.load(std::memory_order_relaxed) || !w->is_poll) continue;
        // Its descriptor, not the clock, ends its poll; a spinning poller looks at it every turn from now on.
        w->released.store(true, std::memory_order_release);
        waiting.fetch_sub(1, std::memory_order_release);
    }
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

bool sim_clock_settle(uint32_t threads) {
    pthread_mutex_lock(&lock);
    const bool ok = settle_locked(threads);
    pthread_mutex_unlock(&lock);
    return ok;
}

double sim_clock_now() {
    pthread_mutex_lock(&lock);
    const double t = double(now_ns) * 1e-9;
    pthread_mutex_unlock(&lock);
    return t;
}

int sim_clock_running() { return running.load(std::memory_order_acquire) ? 1 : 0; }

extern "C" {

int usleep(useconds_t us) {
    if (!on_clock()) return real_usleep(us);
    pause_on_clock(int64_t(us) * 1000);
    return 0;
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
    if (!on_clock() || req == nullptr) return real_nanosleep(req, rem);
    pause_on_clock(timespec_ns(req));
    if (rem != nullptr) *rem = {0, 0};
    return 0;
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec *req, struct timespec *rem) {
    // Absolute deadlines name real clock readings and stay real.
    if (!on_clock() || req == nullptr || (flags & TIMER_ABSTIME) != 0) return real_clock_nanosleep(id, flags, req, rem);
    pause_on_clock(timespec_ns(req));
    if (rem != nullptr) *rem = {0, 0};
    return 0;
}

int poll(struct pollfd *fds, nfds_t nfds, int timeout) {
    if (!on_clock()) return real_poll(fds, nfds, timeout);
    return poll_on_clock(fds, nfds, timeout, real_poll);
}

int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen) {
    if (!on_clock() || fdslen / sizeof(struct pollfd) < nfds) return real_poll_chk(fds, nfds, timeout, fdslen);
    return poll_on_clock(fds, nfds, timeout, real_poll);
}

} // extern "C"
