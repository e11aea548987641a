// The statistics worker: latency from an event raised on the virtual chip to the new statistics being
// in the device context (median, 99th percentile and maximum over many events, each raised while the
// worker waits in poll), beside the floor of the same hand-over through a bare thread and a pipe
// measured in the same run, and the worker thread's wake-ups per second while no event comes.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When the last block of an event was read into the context: the virtual chip calls its request hook
// on the worker thread right after it has answered a request, while the worker still holds
// stats_lock with the block written into the live record.
std::atomic<int64_t> last_block_read_ns{0};
// Set by the benchmark of an event that arrives during the worker's pause: the hook then raises the
// next event itself, right after the block read, when the worker is about to pause.
std::atomic<bool> raise_from_hook{false};
std::atomic<int64_t> hook_raised_ns{0};

void on_request(const vchip_request_t *request, void *) {
    if (request->code != PELKORII_GET_SHORT_HIST_STATS || request->result != 0) return;
    last_block_read_ns.store(now_ns(), std::memory_order_release);
    if (raise_from_hook.exchange(false)) {
        hook_raised_ns.store(now_ns(), std::memory_order_release);
        vchip_raise_event(PELKORII_READY_SHORT_HIST); // the hook runs outside the chip's lock
    }
}

// The floor: the same hand-over without the library. A bare thread waits in poll on a pipe, reads the
// byte and copies one 840-byte block, as the worker does for a one-block event.
struct bare_reader {
    int pipe_ends[2] = {-1, -1};
    std::atomic<int64_t> copied_ns{0};
    hist_stats_t source{}, dest{};
    std::thread thread;

    bool start() {
        if (pipe(pipe_ends) != 0) return false;
        thread = std::thread([this] {
            for (;;) {
                pollfd p = {pipe_ends[0], POLLIN, 0};
                if (poll(&p, 1, -1) <= 0) continue;
                uint8_t byte = 0;
                if (read(pipe_ends[0], &byte, 1) != 1 || byte == 0) return;
                std::memcpy(&dest, &source, sizeof(dest));
                benchmark::DoNotOptimize(dest);
                copied_ns.store(now_ns(), std::memory_order_release);
            }
        });
        return true;
    }
    void stop() {
        const uint8_t end = 0;
        if (write(pipe_ends[1], &end, 1) == 1) thread.join();
        close(pipe_ends[0]);
        close(pipe_ends[1]);
    }
};

// Waits (sleeping, off the processors the hand-over uses) until *stamp is set; its value, or 0.
int64_t wait_for_stamp(const std::atomic<int64_t> &stamp, int64_t after = 0) {
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const int64_t t = stamp.load(std::memory_order_acquire);
        if (t > after) return t;
    }
    return 0;
}

struct latency_figures {
    double median_us, p99_us, max_us;
};

latency_figures figures_of(std::vector<double> &samples_us) {
    std::sort(samples_us.begin(), samples_us.end());
    const size_t n = samples_us.size();
    return {samples_us[n / 2], samples_us[std::min(n - 1, n * 99 / 100)], samples_us[n - 1]};
}

// Each iteration times one event through the library's worker and one byte through the bare reader,
// in turn, each raised while its thread waits in poll (3 ms after the previous one, past the worker's
// 1 ms pause), so both see the same machine. The benchmark thread sleeps meanwhile: it measures no
// reader, only the hand-over from the event to the statistics in the context.
void BM_WorkerEventToStatsInContext(benchmark::State &state) {
    prctl(PR_SET_TIMERSLACK, 1UL); // the benchmark thread's pauses end on time
    if (launch_worker() < 0) {
        state.SkipWithError("worker did not start");
        return;
    }
    bare_reader bare;
    if (!bare.start()) {
        pelkorii_thread_release();
        state.SkipWithError("no pipe for the bare reader");
        return;
    }
    vchip_set_request_hook(on_request, nullptr);
    static pelkorii_stats_t copy;
    std::vector<double> library_us, floor_us;
    uint8_t value = 0;
    bool lost = false;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        value = uint8_t(value == 255 ? 1 : value + 1);
        serve_value(value);
        last_block_read_ns.store(0, std::memory_order_relaxed);
        const int64_t raised = now_ns();
        vchip_raise_event(PELKORII_READY_SHORT_HIST);
        const int64_t read = wait_for_stamp(last_block_read_ns);
        pelkorii_proc_get_params(bench_session(), PELKORII_PROC_GET_STATS, &copy);
        if (read == 0 || copy.short_hist.HistStatsRedBin[0] != 0x01010101u * value) {
            lost = true;
            break;
        }
        library_us.push_back(double(read - raised) / 1e3);

        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        bare.copied_ns.store(0, std::memory_order_relaxed);
        const uint8_t byte = 1;
        const int64_t written = now_ns();
        if (write(bare.pipe_ends[1], &byte, 1) != 1) {
            lost = true;
            break;
        }
        const int64_t copied = wait_for_stamp(bare.copied_ns);
        if (copied == 0) {
            lost = true;
            break;
        }
        floor_us.push_back(double(copied - written) / 1e3);
        state.SetIterationTime(double(read - raised) / 1e9);
    }
    vchip_set_request_hook(nullptr, nullptr);
    bare.stop();
    pelkorii_thread_release();
    if (lost || library_us.empty()) {
        state.SkipWithError("an event's statistics never reached the context");
        return;
    }
    const latency_figures lib = figures_of(library_us), bare_floor = figures_of(floor_us);
    state.counters["median_us"] = lib.median_us;
    state.counters["p99_us"] = lib.p99_us;
    state.counters["max_us"] = lib.max_us;
    state.counters["floor_median_us"] = bare_floor.median_us;
    state.counters["floor_p99_us"] = bare_floor.p99_us;
    state.counters["floor_max_us"] = bare_floor.max_us;
    state.counters["x_floor"] = lib.median_us / bare_floor.median_us;
}

// An event that arrives while the worker pauses after a pass waits for the pause (1 ms, the worker's
// PASS_PAUSE_US) and the pass's IQ checks: the library's own code sets this latency. Each iteration
// raises one event; the hook raises a second right after its block is read, and the second's latency
// is measured from there to its own block read.
void BM_WorkerEventDuringPause(benchmark::State &state) {
    prctl(PR_SET_TIMERSLACK, 1UL);
    if (launch_worker() < 0) {
        state.SkipWithError("worker did not start");
        return;
    }
    vchip_set_request_hook(on_request, nullptr);
    std::vector<double> samples_us;
    bool lost = false;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        last_block_read_ns.store(0, std::memory_order_relaxed);
        hook_raised_ns.store(0, std::memory_order_relaxed);
        raise_from_hook.store(true, std::memory_order_release);
        vchip_raise_event(PELKORII_READY_SHORT_HIST);
        const int64_t raised = wait_for_stamp(hook_raised_ns);
        const int64_t read = raised == 0 ? 0 : wait_for_stamp(last_block_read_ns, raised);
        if (read == 0) {
            lost = true;
            break;
        }
        samples_us.push_back(double(read - raised) / 1e3);
        state.SetIterationTime(double(read - raised) / 1e9);
    }
    raise_from_hook.store(false);
    vchip_set_request_hook(nullptr, nullptr);
    pelkorii_thread_release();
    if (lost || samples_us.empty()) {
        state.SkipWithError("an event's statistics never reached the context");
        return;
    }
    const latency_figures f = figures_of(samples_us);
    state.counters["median_us"] = f.median_us;
    state.counters["p99_us"] = f.p99_us;
    state.counters["max_us"] = f.max_us;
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
    benchmark::RegisterBenchmark("BM_WorkerEventToStatsInContext", BM_WorkerEventToStatsInContext)
        ->UseManualTime()
        ->Iterations(500)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_WorkerEventDuringPause", BM_WorkerEventDuringPause)
        ->UseManualTime()
        ->Iterations(200)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_WorkerIdleWakeups", BM_WorkerIdleWakeups)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}
