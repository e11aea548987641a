// Shared pieces of the benchmarks (see bench_support.h); benchmark thread.
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults/fault_interposers.h"
#include "support/aec_frames.h"
#include "vchip.h"

namespace {
// Zero means the memcpy benchmark has not set a unit yet; report_per_item then leaves x_memcpy out
// instead of dividing by it.
double baseline_seconds = 0.0;
} // namespace

void set_memcpy_baseline_seconds(double seconds) { baseline_seconds = seconds; }

double memcpy_baseline_seconds() { return baseline_seconds; }

namespace {
uint32_t session_handle = 0;
}

uint32_t bench_session() { return session_handle; }

// Must run before the first benchmark, as it sets the handle that bench_session returns and
// bench_device_close destroys.
void bench_device_open() {
    vchip_reset();
    session_handle = pelkorii_proc_interface_create();
    pelkorii_proc_params_t params{};
    // A handle of 0 counts as failure and short-circuits, so init is not called with it.
    if (session_handle == 0 || pelkorii_proc_init(session_handle, &params) != 0) {
        std::fprintf(stderr, "bench: the session could not be initialised\n");
        std::exit(1);
    }
    glace_stats_t long_glace{}, short_glace{};
    for (int r = 0; r < PELKORII_ZONE_ROWS; ++r)
        for (int c = 0; c < PELKORII_ZONE_COLS; ++c) {
            long_glace.GlaceStatsNbOfSaturatedPixels[r][c] = PELKORII_ZONE_PIXELS / 2;
            // Counts climb by 10 per zone in row * 8 + column order: row 2, column 3 gets 190.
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
    // Comes after the four blocks are set, since this call fetches them from the virtual chip.
    PelkorII_get_stats(PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST | PELKORII_READY_SHORT_GLACE |
                           PELKORII_READY_SHORT_HIST,
                       0, 0, 0);
}

void bench_device_close() { pelkorii_proc_interface_destroy(session_handle); }

loop_meter::loop_meter(benchmark::State &state) : state_(state) {
    fault_arm(FAULT_ALLOC, 0);
    // The clock starts last and finish reads it first, which keeps arming and disarming the
    // counter out of the measured time.
    start_ = std::chrono::steady_clock::now();
}

double loop_meter::finish(bool sets_baseline) {
    const auto end = std::chrono::steady_clock::now();
    fault_disarm(FAULT_ALLOC);
    const double seconds = std::chrono::duration<double>(end - start_).count();
    const double items = double(state_.iterations());
    // Stored before the report, so the memcpy run is measured against itself and shows an x_memcpy
    // of 1.
    if (sets_baseline && items > 0) set_memcpy_baseline_seconds(seconds / items);
    report_per_item(state_, seconds, items, fault_calls(FAULT_ALLOC));
    return items > 0 ? seconds / items : 0;
}

// With no items it sets no counters, which avoids a division by zero. For example, 2 ms over 1000
// items is 2 µs each; against a 50 ns baseline x_memcpy is 40.
void report_per_item(benchmark::State &state, double seconds, double items, uint32_t allocations) {
    if (items <= 0) return;
    // Without the memcpy benchmark in the selection there is no unit, and no ratio.
    if (memcpy_baseline_seconds() > 0) state.counters["x_memcpy"] = seconds / items / memcpy_baseline_seconds();
    state.counters["allocs_per_item"] = double(allocations) / items;
}

// The cycle benchmarks pass 80 to stay outdoor and 200 to be decided indoor.
aec_input_t settled_frame(int32_t exp_index) {
    aec_input_t f = aec_frame(400, 2.0f, exp_index);
    f.light_code = 1;
    return f;
}
