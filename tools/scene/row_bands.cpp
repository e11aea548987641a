// The bands' threads: helpers that wait for a job, take bands from a shared counter until none is
// left, and report back. The simulator's thread takes bands too, so one thread runs the whole job
// when no helper is free. Helpers are started on the first job that wants them and live until the
// process ends; a process forked from one that had helpers starts its own.
#include "row_bands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t max_threads = 8;

// Lives until the process ends; never destroyed (a helper may still be waking at exit).
struct band_pool {
    std::mutex lock;
    std::condition_variable job_posted; // helpers wait here for the next generation
    std::condition_variable job_done;   // the caller waits here for the helpers to finish
    uint64_t generation = 0;            // bumped per job, under the lock
    uint32_t helpers = 0;               // started, under the lock
    uint32_t helpers_busy = 0;          // still inside the current job, under the lock
    row_band_fn fn = nullptr;
    void *user = nullptr;
    int32_t count = 0; // tasks of the current job
    std::atomic<int32_t> next_band{0};
};

// The pool of this process, made by the first job that wants helpers. Threads do not survive
// fork, so a forked child leaves its parent's pool alone (its mutex and condition variables may
// name threads the child does not have) and makes its own. Simulator thread only.
band_pool *current = nullptr;
pid_t current_owner = 0;

// Written by the simulator's thread (row_bands_set_threads), read at the next job.
std::atomic<uint32_t> wanted_threads{0}; // 0: the default

void take_bands(band_pool &p, row_band_fn fn, void *user, int32_t count) {
    for (int32_t b = p.next_band.fetch_add(1); b < count; b = p.next_band.fetch_add(1)) fn(user, b);
}

void helper_loop(band_pool *p) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> held(p->lock);
    for (;;) {
        p->job_posted.wait(held, [&] { return p->generation != seen; });
        seen = p->generation;
        const row_band_fn fn = p->fn;
        void *const user = p->user;
        const int32_t count = p->count;
        held.unlock();
        take_bands(*p, fn, user, count);
        held.lock();
        if (--p->helpers_busy == 0) p->job_done.notify_one();
    }
}

// The processor count, looked up once: row_bands_threads is asked on every job of every frame.
uint32_t default_threads() {
    static const uint32_t threads = std::max(1u, std::min(std::thread::hardware_concurrency(), max_threads));
    return threads;
}

} // namespace

void row_bands_set_threads(uint32_t threads) { wanted_threads.store(std::min(threads, max_threads)); }

uint32_t row_bands_threads() {
    const uint32_t w = wanted_threads.load();
    return w == 0 ? default_threads() : w;
}

void row_bands_run(row_band_fn band_fn, void *user) { row_bands_run_tasks(band_fn, user, ROW_BANDS); }

void row_bands_run_tasks(row_band_fn band_fn, void *user, int32_t count) {
    const uint32_t threads = row_bands_threads();
    if (threads <= 1 || count <= 1) {
        for (int32_t b = 0; b < count; ++b) band_fn(user, b);
        return;
    }
    if (current == nullptr || current_owner != getpid()) {
        current = new band_pool;
        current_owner = getpid();
    }
    band_pool &p = *current;
    std::unique_lock<std::mutex> held(p.lock);
    // Helpers are only ever added: once started, a helper joins every job, whatever count is wanted.
    for (; p.helpers + 1 < threads; ++p.helpers) std::thread(helper_loop, &p).detach();
    p.fn = band_fn;
    p.user = user;
    p.count = count;
    p.next_band.store(0);
    p.helpers_busy = p.helpers;
    ++p.generation;
    held.unlock();
    p.job_posted.notify_all();
    take_bands(p, band_fn, user, count);
    held.lock();
    p.job_done.wait(held, [&] { return p.helpers_busy == 0; });
}
