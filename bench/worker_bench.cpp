// The statistics worker: latency from an event raised on the virtual chip to the new statistics being
// visible through get_params type 0 (median and 99th percentile over many events, each raised while
// the worker waits in poll), and the worker thread's wake-ups per second while no event comes.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "vchip.h"

namespace {

std::set<long> thread_ids() {
    std::set<long> ids;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
    closedir(dir);
    return ids;
}

// Voluntary plus involuntary context switches of one thread: each is a wake-up.
long context_switches(long tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long total = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        long n = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
            std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
            total += n;
    }
    std::fclose(f);
    return total;
}

// Starts the worker and returns its thread id (the one thread that appeared).
long launch_worker() {
    const std::set<long> before = thread_ids();
    if (pelkorii_thread_launch(nullptr) != 0) return -1;
    for (long id : thread_ids())
        if (before.count(id) == 0) return id;
    return -1;
}

void serve_value(uint8_t v) {
    static hist_stats_t hist;
    std::memset(&hist, v, sizeof(hist));
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &hist, sizeof(hist));
}

void BM_WorkerEventToVisibleStats(benchmark::State &state) {
    prctl(PR_SET_TIMERSLACK, 1UL); // the reader's short sleeps end on time
    if (launch_worker() < 0) {
        state.SkipWithError("worker did not start");
        return;
    }
    static pelkorii_stats_t copy;
    std::vector<double> samples;
    uint8_t value = 0;
    for (auto _ : state) {
        // Let the worker finish its pass and its pause, so the event finds it waiting in poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        value = uint8_t(value == 255 ? 1 : value + 1);
        serve_value(value);
        const auto t0 = std::chrono::steady_clock::now();
        vchip_raise_event(PELKORII_READY_SHORT_HIST);
        for (;;) {
            pelkorii_proc_get_params(bench_session(), PELKORII_PROC_GET_STATS, &copy);
            if (copy.short_hist.HistStatsRedBin[0] == 0x01010101u * value) break;
            // The reader sleeps between copies, as a camera-stack thread would: a reader spinning on
            // the copy competes with the worker for the CPU and for stats_lock, which measures the
            // scheduler, not the library. The sleep sets the figures' resolution (about 10 us).
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        samples.push_back(s);
    }
    pelkorii_thread_release();
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1e6;
    if (memcpy_baseline_seconds() > 0)
        state.counters["x_memcpy"] = samples[samples.size() / 2] / memcpy_baseline_seconds();
}

void BM_WorkerIdleWakeups(benchmark::State &state) {
    const long tid = launch_worker();
    if (tid < 0) {
        state.SkipWithError("worker did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // past the start-up requests
    double wakeups = 0, seconds = 0;
    for (auto _ : state) {
        const long c0 = context_switches(tid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long c1 = context_switches(tid);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        wakeups += double(c1 - c0);
        seconds += s;
    }
    pelkorii_thread_release();
    state.counters["wakeups_per_s"] = wakeups / seconds;
}

} // namespace

void register_worker_benchmarks() {
    benchmark::RegisterBenchmark("BM_WorkerEventToVisibleStats", BM_WorkerEventToVisibleStats)
        ->UseManualTime()
        ->Iterations(500)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_WorkerIdleWakeups", BM_WorkerIdleWakeups)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}
