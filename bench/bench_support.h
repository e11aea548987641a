// What every benchmark shares: one session whose device context is opened on the virtual chip, the time of a
// plain 2352-byte statistics copy measured at start-up (the unit of the x_memcpy counters), and the
// counters for that ratio and for the library's allocations. Benchmark thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "pelkorii_proc.h"

// Seconds of one memcpy of a statistics record, the best of several timed runs.
double memcpy_baseline_seconds();
void measure_memcpy_baseline();

// Creates a session and initialises it, which opens the device context on the virtual chip, and fills the live statistics with blocks that make
// the HDR search move: long zones at half saturation (the long step rises), short zones unsaturated
// (the short step falls).
void bench_device_open();
void bench_device_close();
uint32_t bench_session();

// Times the benchmark loop itself and counts the library's allocations inside it: construct right
// before `for (auto _ : state)`, call finish() right after.
class loop_meter {
public:
    explicit loop_meter(benchmark::State &state);
    void finish();

private:
    benchmark::State &state_;
    std::chrono::steady_clock::time_point start_;
};

// Sets x_memcpy (seconds per item over the baseline) and allocs_per_item on a benchmark whose items
// were timed by hand.
void report_per_item(benchmark::State &state, double seconds, double items, uint32_t allocations);

// A frame the camera stack has settled on.
aec_input_t settled_frame(int32_t exp_index);
