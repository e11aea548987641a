// Benchmarks of the simulator (Google Benchmark): one frame of the virtual chip at full zone
// resolution (both pipes of all 48 zones and the camera stack's view), and whole closed-loop runs
// through the library with the statistics collected inline and by the library's worker thread.
// Frames per second are reported as items per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "scene_catalog.h"
#include "sensor_model.h"
#include "sim_run.h"

namespace {

void render_frame(benchmark::State &state, const char *name) {
    auto scene = scene_builtin(name, 1);
    const sensor_timing timing = sensor_timing_for(30 * 256, 1125);
    std::unique_ptr<pipe_frame> long_pipe(new pipe_frame), short_pipe(new pipe_frame);
    std::unique_ptr<camera_view> view(new camera_view);
    float jitter[PELKORII_ZONES];
    for (float &j : jitter) j = 1.0f;
    uint64_t frame = 0;
    for (auto _ : state) {
        const double t = double(frame++) * timing.frame_time_s;
        const scene_view &v = scene_at(scene.get(), t);
        const frame_clock clock{t, 0.3};
        sensor_render_pipe(v, timing, clock, 338, 2.5f, 1.0f, jitter, long_pipe.get());
        sensor_render_pipe(v, timing, clock, 40, 2.5f, 1.0f, jitter, short_pipe.get());
        sensor_render_camera_view(v, timing, clock, 0.0037, 7.0f, view.get());
        benchmark::DoNotOptimize(long_pipe->glace);
        benchmark::DoNotOptimize(short_pipe->hist);
        benchmark::DoNotOptimize(view->mean_luma);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ChipFrame_IndoorLamps(benchmark::State &state) { render_frame(state, "indoor-50hz"); }
BENCHMARK(BM_ChipFrame_IndoorLamps);

void BM_ChipFrame_Walk(benchmark::State &state) { render_frame(state, "indoor-to-outdoor"); }
BENCHMARK(BM_ChipFrame_Walk);

void closed_loop(benchmark::State &state, chip_collect collect) {
    sim_options o;
    o.scene = "indoor-to-outdoor";
    o.frames = uint32_t(state.range(0));
    o.collect = collect;
    o.log_priority = 8;
    for (auto _ : state) {
        sim_summary summary;
        std::string error;
        if (sim_run(o, nullptr, nullptr, &summary, &error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ClosedLoop_Inline(benchmark::State &state) { closed_loop(state, CHIP_COLLECT_INLINE); }
BENCHMARK(BM_ClosedLoop_Inline)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ClosedLoop_Worker(benchmark::State &state) { closed_loop(state, CHIP_COLLECT_WORKER); }
BENCHMARK(BM_ClosedLoop_Worker)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
