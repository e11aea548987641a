// What every benchmark shares: one session whose device context is opened on the virtual chip, the
// time of a plain 2352-byte statistics copy (the unit of the x_memcpy counters, measured by the
// memcpy benchmark, which runs first), and the counters for that ratio and for the library's
// allocations. Benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "pelkorii_proc.h"

// Seconds of one plain memcpy of a statistics record in this run.
double memcpy_baseline_seconds();
void set_memcpy_baseline_seconds(double seconds);

// Creates a session and initialises it, which opens the device context on the virtual chip, and fills the live
// statistics with blocks that make the HDR search move: long zones at half saturation (the long step rises), short
// zones unsaturated (the short step falls).
void bench_device_open();
void bench_device_close();
uint32_t bench_session();

// Times the benchmark loop itself and counts the library's allocations inside it: construct right
// before `for (auto _ : state)`, call finish() right after.
class loop_meter {
public:
    explicit loop_meter(benchmark::State &state);
    // Returns the seconds per iteration; sets_baseline makes them the x_memcpy unit (memcpy only).
    double finish(bool sets_baseline = false);

private:
    benchmark::State &state_;
    std::chrono::steady_clock::time_point start_;
};

// Sets x_memcpy (seconds per item over the baseline) and allocs_per_item on a benchmark whose items
// were timed by hand.
void report_per_item(benchmark::State &state, double seconds, double items, uint32_t allocations);

// A frame the camera stack has settled on.
aec_input_t settled_frame(int32_t exp_index);

// Registration, in the order the benchmarks run: the memcpy first, as it sets the x_memcpy unit.
void register_memcpy_benchmark();
void register_aec_cycle_benchmarks();
void register_helper_benchmarks();
void register_worker_benchmarks();
