// The per-frame helpers of the AEC cycle and the statistics copy, one call per iteration, next to the
// plain memcpy of a statistics record that the x_memcpy counters are measured against.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"

namespace {

// Through a volatile pointer, so the copy is a real call of libc's memcpy and never folded away.
void *(*volatile plain_memcpy)(void *, const void *, size_t) = std::memcpy;

void BM_StatsRecordMemcpy(benchmark::State &state) {
    static pelkorii_stats_t from, to;
    std::memset(&from, 0x5a, sizeof(from));
    loop_meter meter(state);
    for (auto _ : state) {
        plain_memcpy(&to, &from, sizeof(to));
        benchmark::ClobberMemory();
    }
    // The unit of every x_memcpy counter of this run; the framework's last, longest run of this
    // benchmark sets it.
    meter.finish(true);
}

void BM_StatisticsCopy(benchmark::State &state) {
    static pelkorii_stats_t out;
    loop_meter meter(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pelkorii_proc_get_stats(&out));
        benchmark::ClobberMemory();
    }
    meter.finish();
}

void BM_DetailSearch(benchmark::State &state) {
    // A mix of zones below, at and above half saturation, so every branch of the vote is taken.
    static uint32_t counts[PELKORII_ZONES];
    for (uint32_t i = 0; i < PELKORII_ZONES; ++i) counts[i] = (i * 2719u) % PELKORII_ZONE_PIXELS;
    hdr_search_param_t param{};
    param.zone_pixels = PELKORII_ZONE_PIXELS;
    param.pipe = int8_t(state.range(0));
    param.step_max = param.pipe == PIPE_LONG ? 4 : 0;
    param.step_min = param.pipe == PIPE_LONG ? 3 : -1;
    param.sat_counts = counts;
    param.zone_count = PELKORII_ZONES;
    loop_meter meter(state);
    for (auto _ : state) benchmark::DoNotOptimize(zyl_algo_hdr_detail_search(&param));
    meter.finish();
    state.SetLabel(param.pipe == PIPE_LONG ? "long pipe" : "short pipe");
}

void BM_HistogramMerge(benchmark::State &state) {
    static uint32_t hist[PELKORII_CAMERA_HIST_BINS];
    for (uint32_t i = 0; i < PELKORII_CAMERA_HIST_BINS; ++i) hist[i] = 100 + (i * 13) % 400;
    pelkorii_set_hist_data(hist);
    uint32_t low = 0, mean = 0, high = 0;
    loop_meter meter(state);
    for (auto _ : state) {
        pelkorii_hdr_merge_hist(&low, &mean, &high);
        benchmark::DoNotOptimize(low + mean + high);
    }
    meter.finish();
}

void BM_AntiBanding(benchmark::State &state) {
    const int32_t mode = int32_t(state.range(0)); // 1: 120 Hz, 2: 100 Hz
    loop_meter meter(state);
    for (auto _ : state) {
        uint32_t long_line = 730, short_line = 90;
        float gain = 2.3f;
        pelkorii_de_flicker(&long_line, &short_line, &gain, 30 * 256, 1000, mode, 0);
        benchmark::DoNotOptimize(long_line + short_line);
        benchmark::DoNotOptimize(gain);
    }
    meter.finish();
    state.SetLabel(mode == 1 ? "120 Hz" : "100 Hz");
}

} // namespace

void register_memcpy_benchmark() { benchmark::RegisterBenchmark("BM_StatsRecordMemcpy", BM_StatsRecordMemcpy); }

void register_helper_benchmarks() {
    benchmark::RegisterBenchmark("BM_StatisticsCopy", BM_StatisticsCopy);
    benchmark::RegisterBenchmark("BM_DetailSearch", BM_DetailSearch)->Arg(PIPE_LONG)->Arg(PIPE_SHORT);
    benchmark::RegisterBenchmark("BM_HistogramMerge", BM_HistogramMerge);
    benchmark::RegisterBenchmark("BM_AntiBanding", BM_AntiBanding)->Arg(1)->Arg(2);
}
