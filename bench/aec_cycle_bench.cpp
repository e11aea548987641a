// The AEC cycle in each of its states. Steady states (plain, deciding, converge, non-HDR converge)
// repeat one cycle; the search and the step-back end by themselves, so each iteration drives the
// machine into the state untimed and times every cycle spent in it: the time shown is that of the
// whole stay in the state, ns_per_cycle the mean cycle of it, paced cycles included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench_support.h"
#include "faults/fault_interposers.h"

namespace {

struct aec_rig {
    pelkorii_proc_ctrl_t slot{};
    aec_result_t result{};

    explicit aec_rig(const aec_input_t &frame) {
        pelkorii_proc_reset_aec_state();
        slot.params.aec_input = frame;
    }
    int cycle() { return pelkorii_aec_algorithm(&slot, &result); }
};

// Camera histogram for the converge states' histogram figures.
void hand_in_histogram() {
    static uint32_t hist[PELKORII_CAMERA_HIST_BINS];
    for (uint32_t i = 0; i < PELKORII_CAMERA_HIST_BINS; ++i) hist[i] = 100 + (i * 13) % 400;
    pelkorii_set_hist_data(hist);
}

void run_steady(benchmark::State &state, aec_rig &rig) {
    loop_meter meter(state);
    for (auto _ : state) benchmark::DoNotOptimize(rig.cycle());
    meter.finish();
}

void BM_AecCycle_Plain(benchmark::State &state) {
    aec_input_t frame = settled_frame(80);
    frame.AEC_stable = 0; // the camera stack has not settled: state 0, plain exposure
    aec_rig rig(frame);
    run_steady(state, rig);
}

void BM_AecCycle_Deciding(benchmark::State &state) {
    aec_input_t frame = settled_frame(80);
    frame.afd_ready = 0; // the decision may not run: the machine stays in state 1
    aec_rig rig(frame);
    rig.cycle();
    run_steady(state, rig);
}

void BM_AecCycle_NonHdrConverge(benchmark::State &state) {
    hand_in_histogram();
    aec_rig rig(settled_frame(200)); // indoors: state 1 decides indoor, then state 4 with anti-banding
    rig.cycle();
    rig.cycle();
    run_steady(state, rig);
}

// Drives an outdoor machine from state 0 through its decision into the search and times every cycle
// of the search state (its search steps and the paced cycles between them), up to the first cycle of
// the converge state, which is run but not counted; returns the number of search cycles.
int drive_search(aec_rig &rig, double *timed_seconds) {
    rig.cycle(); // state 1: the decision keeps outdoor
    int cycles = 0;
    double seconds = 0;
    for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rig.cycle());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rig.result.hdr_search_active == 0 || cycles >= 1000) break;
        seconds += s;
        ++cycles;
    }
    if (timed_seconds != nullptr) *timed_seconds = seconds;
    return cycles;
}

// Times one stay in a state per iteration, on a fresh settled outdoor machine: `enter` drives it into
// the state untimed, then `stay` runs the state's cycles with allocations counted, leaves the time
// of the counted cycles in its argument (0 on entry) and returns how many there were.
template <typename Enter, typename Stay>
void time_stays(benchmark::State &state, const char *cycles_counter, Enter enter, Stay stay) {
    double total = 0, cycles = 0;
    uint32_t allocations = 0;
    for (auto _ : state) {
        aec_rig rig(settled_frame(80));
        enter(rig);
        double seconds = 0;
        fault_arm(FAULT_ALLOC, 0);
        const int n = stay(rig, &seconds);
        fault_disarm(FAULT_ALLOC);
        allocations += fault_calls(FAULT_ALLOC);
        state.SetIterationTime(seconds);
        total += seconds;
        cycles += n;
    }
    state.counters[cycles_counter] = cycles / double(state.iterations());
    state.counters["ns_per_cycle"] = total / cycles * 1e9;
    report_per_item(state, total, cycles, allocations);
}

void BM_AecCycle_Search(benchmark::State &state) {
    time_stays(
        state, "cycles_per_search", [](aec_rig &) {},
        [](aec_rig &rig, double *seconds) { return drive_search(rig, seconds); });
}

void BM_AecCycle_Converge(benchmark::State &state) {
    hand_in_histogram();
    aec_rig rig(settled_frame(80));
    drive_search(rig, nullptr);
    run_steady(state, rig);
}

void BM_AecCycle_StepBack(benchmark::State &state) {
    time_stays(
        state, "cycles_per_step_back",
        [](aec_rig &rig) {
            drive_search(rig, nullptr);               // now in state 3
            rig.slot.params.aec_input.AEC_stable = 0; // leave the HDR setting: state 0 steps back
        },
        [](aec_rig &rig, double *seconds) {
            int n = 0;
            do {
                const auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(rig.cycle());
                *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                ++n;
            } while (rig.result.hdr_search_active != 0 && n < 1000);
            return n;
        });
}

} // namespace

void register_aec_cycle_benchmarks() {
    benchmark::RegisterBenchmark("BM_AecCycle_Plain", BM_AecCycle_Plain);
    benchmark::RegisterBenchmark("BM_AecCycle_Deciding", BM_AecCycle_Deciding);
    benchmark::RegisterBenchmark("BM_AecCycle_Search", BM_AecCycle_Search)
        ->UseManualTime()
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_AecCycle_Converge", BM_AecCycle_Converge);
    benchmark::RegisterBenchmark("BM_AecCycle_StepBack", BM_AecCycle_StepBack)
        ->UseManualTime()
        ->Iterations(2000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_AecCycle_NonHdrConverge", BM_AecCycle_NonHdrConverge);
}
