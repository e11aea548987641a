// Shared pieces of the benchmarks (see bench_support.h); benchmark thread.
#include "bench_support.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults/fault_interposers.h"
#include "vchip.h"

namespace {
double baseline_seconds = 0.0;
// Through a volatile pointer, so the copy is a real call of libc's memcpy and never folded away.
void *(*volatile plain_memcpy)(void *, const void *, size_t) = std::memcpy;
} // namespace

void measure_memcpy_baseline() {
    static pelkorii_stats_t from, to;
    std::memset(&from, 0x5a, sizeof(from));
    const int copies = 200000;
    double runs[7];
    for (int run = 0; run < 7; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < copies; ++i) {
            plain_memcpy(&to, &from, sizeof(to));
            benchmark::ClobberMemory();
        }
        const auto t1 = std::chrono::steady_clock::now();
        runs[run] = std::chrono::duration<double>(t1 - t0).count() / copies;
    }
    std::sort(runs, runs + 7);
    baseline_seconds = runs[3];
}

double memcpy_baseline_seconds() { return baseline_seconds; }

namespace {
uint32_t session_handle = 0;
}

uint32_t bench_session() { return session_handle; }

void bench_device_open() {
    vchip_reset();
    session_handle = pelkorii_proc_interface_create();
    pelkorii_proc_params_t params{};
    if (session_handle == 0 || pelkorii_proc_init(session_handle, &params) != 0) {
        std::fprintf(stderr, "bench: the session could not be initialised\n");
        std::exit(1);
    }
    glace_stats_t long_glace{}, short_glace{};
    for (int r = 0; r < PELKORII_ZONE_ROWS; ++r)
        for (int c = 0; c < PELKORII_ZONE_COLS; ++c) {
            long_glace.GlaceStatsNbOfSaturatedPixels[r][c] = PELKORII_ZONE_PIXELS / 2;
            short_glace.GlaceStatsNbOfSaturatedPixels[r][c] = uint32_t(r * 8 + c) * 10;
            long_glace.GlaceStatsGreenMean[r][c] = uint8_t(120 + r * 10);
            short_glace.GlaceStatsGreenMean[r][c] = uint8_t(40 + c * 5);
        }
    hist_stats_t hist{};
    for (int i = 0; i < PELKORII_HIST_BINS; ++i) hist.HistStatsGreenBin[i] = uint32_t(1000 + i * 37);
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &long_glace, sizeof(long_glace));
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &short_glace, sizeof(short_glace));
    vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &hist, sizeof(hist));
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &hist, sizeof(hist));
    PelkorII_get_stats(PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST | PELKORII_READY_SHORT_GLACE |
                           PELKORII_READY_SHORT_HIST,
                       0, 0, 0);
}

void bench_device_close() { pelkorii_proc_interface_destroy(session_handle); }

loop_meter::loop_meter(benchmark::State &state) : state_(state) {
    fault_arm(FAULT_ALLOC, 0);
    start_ = std::chrono::steady_clock::now();
}

void loop_meter::finish() {
    const auto end = std::chrono::steady_clock::now();
    fault_disarm(FAULT_ALLOC);
    report_per_item(state_, std::chrono::duration<double>(end - start_).count(), double(state_.iterations()),
                    fault_calls(FAULT_ALLOC));
}

void report_per_item(benchmark::State &state, double seconds, double items, uint32_t allocations) {
    if (items <= 0) return;
    state.counters["x_memcpy"] = seconds / items / memcpy_baseline_seconds();
    state.counters["allocs_per_item"] = double(allocations) / items;
}

aec_input_t settled_frame(int32_t exp_index) {
    aec_input_t f{};
    f.cur_line_cnt = 400;
    f.cur_real_gain = 2.0f;
    f.AEC_stable = 1;
    f.fps = 30 * 256;
    f.linesPerFrame = 1000;
    f.antibanding = 2;
    f.exp_index = exp_index;
    f.light_code = 1;
    f.afd_ready = 1;
    return f;
}
