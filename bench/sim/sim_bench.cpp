// Benchmarks of the simulator (Google Benchmark): one chip frame (both pipes of every pixel) from
// the sorted tables and from the brute-force pixel-by-pixel reference, in daylight (one gain per pipe)
// and under lamps (a gain per pixel row), with the reference's time over the tables' time as
// "ratio"; the camera stack's view; a panning frame; and whole closed-loop runs through the library with the
// statistics collected inline and by the library's worker thread on the virtual clock, from the
// samples and from every pixel. Frames per second are reported as items per second, and the chip
// frames' allocations per frame (operator new, counted over the timed frames) as allocs_per_frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "radiance_frame.h"
#include "row_bands.h"
#include "scene_catalog.h"
#include "sensor_exact.h"
#include "sensor_reference.h"
#include "sim_run.h"

// Every allocation of the program through operator new, counted, so that a benchmark can show that
// a frame allocates nothing.
std::atomic<uint64_t> allocations{0};

__attribute__((noinline)) void *operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void *operator new[](size_t size) { return operator new(size); }
// Not inlined, so that the compiler matches each delete with its new rather than with malloc.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

// Renders both pipes of one chip frame.
typedef void (*chip_renderer)(const radiance_frame &, const sensor_timing &, const frame_clock &, const float *,
                              pipe_frame *, pipe_frame *);

constexpr pipe_settings long_settings{338, 2.5f, 1.0f}, short_settings{40, 2.5f, 1.5f};

void reference_chip_frame(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                          const float *jitter, pipe_frame *long_pipe, pipe_frame *short_pipe) {
    reference_render_pipe(frame, timing, clock, long_settings.lines, long_settings.analog_gain,
                          long_settings.digital_gain, jitter, long_pipe);
    reference_render_pipe(frame, timing, clock, short_settings.lines, short_settings.analog_gain,
                          short_settings.digital_gain, jitter, short_pipe);
}

void exact_chip_frame(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                      const float *jitter, pipe_frame *long_pipe, pipe_frame *short_pipe) {
    sensor_render_pipes(frame, timing, clock, long_settings, short_settings, jitter, long_pipe, short_pipe);
}

struct prepared_scene {
    std::unique_ptr<scene_t> scene;
    std::unique_ptr<scene_radiance> radiance;
    const radiance_frame *frame = nullptr;
};

// The scenes' frames: daylight (outdoor-backlit), lamps (indoor-50hz) and, measured pixel by pixel,
// the walk out of the lamp-lit room half way (indoor-to-outdoor).
const prepared_scene &scene_named(const char *name) {
    static prepared_scene daylight, lamps, walk;
    const std::string n(name);
    prepared_scene &p = n == "outdoor-backlit" ? daylight : n == "indoor-50hz" ? lamps : walk;
    if (p.frame == nullptr) {
        p.scene = scene_builtin(name, 1);
        p.radiance.reset(new scene_radiance);
        const double t = p.scene->walk ? 0.5 * (p.scene->walk_start_s + p.scene->walk_end_s) : 0.0;
        p.frame = &scene_radiance_at(p.radiance.get(), *p.scene, t);
    }
    return p;
}

// Seconds per chip frame of a renderer, over the frames of the state; the flicker phase moves.
double chip_frames(benchmark::State &state, const char *name, chip_renderer render) {
    const radiance_frame &frame = *scene_named(name).frame;
    const sensor_timing timing = sensor_timing_for(30 * 256, 1125);
    std::unique_ptr<pipe_frame> long_pipe(new pipe_frame), short_pipe(new pipe_frame);
    float jitter[PELKORII_ZONES];
    for (float &j : jitter) j = 1.0f;
    // One frame first: the row bands' threads start on the first frame that wants them.
    render(frame, timing, frame_clock{0.0, 0.3}, jitter, long_pipe.get(), short_pipe.get());
    uint64_t n = 0, frame_allocations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const frame_clock clock{double(n++) * timing.frame_time_s, 0.3};
        const uint64_t before = allocations.load();
        render(frame, timing, clock, jitter, long_pipe.get(), short_pipe.get());
        frame_allocations += allocations.load() - before;
        benchmark::DoNotOptimize(long_pipe->glace);
        benchmark::DoNotOptimize(short_pipe->hist);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["allocs_per_frame"] = double(frame_allocations) / double(n ? n : 1);
    return seconds / double(n ? n : 1);
}

// Seconds per frame of the reference, by scene, kept for the ratio of the fast frame that follows.
double reference_seconds[3] = {0.0, 0.0, 0.0};
int slot(const char *name) {
    const std::string n(name);
    return n == "outdoor-backlit" ? 0 : n == "indoor-50hz" ? 1 : 2;
}

void reference_frame(benchmark::State &state, const char *name) {
    reference_seconds[slot(name)] = chip_frames(state, name, reference_chip_frame);
}

// range(0): the row bands' threads (row_bands.h), 0 for the default (the processor count, at most 8).
void fast_frame(benchmark::State &state, const char *name) {
    row_bands_set_threads(uint32_t(state.range(0)));
    const double fast = chip_frames(state, name, exact_chip_frame);
    row_bands_set_threads(0);
    if (reference_seconds[slot(name)] > 0.0 && fast > 0.0)
        state.counters["ratio"] = reference_seconds[slot(name)] / fast;
}

void BM_ChipFrame_Reference_Daylight(benchmark::State &s) { reference_frame(s, "outdoor-backlit"); }
BENCHMARK(BM_ChipFrame_Reference_Daylight)->Unit(benchmark::kMillisecond)->MinTime(0.5);
void BM_ChipFrame_Exact_Daylight(benchmark::State &s) { fast_frame(s, "outdoor-backlit"); }
BENCHMARK(BM_ChipFrame_Exact_Daylight)->ArgName("threads")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_ChipFrame_Reference_Lamps(benchmark::State &s) { reference_frame(s, "indoor-50hz"); }
BENCHMARK(BM_ChipFrame_Reference_Lamps)->Unit(benchmark::kMillisecond)->MinTime(0.5);
void BM_ChipFrame_Exact_Lamps(benchmark::State &s) { fast_frame(s, "indoor-50hz"); }
BENCHMARK(BM_ChipFrame_Exact_Lamps)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChipFrame_Reference_Moving(benchmark::State &s) { reference_frame(s, "indoor-to-outdoor"); }
BENCHMARK(BM_ChipFrame_Reference_Moving)->Unit(benchmark::kMillisecond)->MinTime(0.5);
void BM_ChipFrame_Exact_Moving(benchmark::State &s) { fast_frame(s, "indoor-to-outdoor"); }
BENCHMARK(BM_ChipFrame_Exact_Moving)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void camera_frame(benchmark::State &state, const char *name) {
    const radiance_frame &frame = *scene_named(name).frame;
    const sensor_timing timing = sensor_timing_for(30 * 256, 1125);
    std::unique_ptr<camera_view> view(new camera_view);
    uint64_t n = 0;
    for (auto _ : state) {
        const frame_clock clock{double(n++) * timing.frame_time_s, 0.3};
        sensor_render_camera_view(frame, timing, clock, 0.0037, 7.0f, view.get());
        benchmark::DoNotOptimize(view->mean_luma);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_CameraView_Daylight(benchmark::State &s) { camera_frame(s, "outdoor-backlit"); }
BENCHMARK(BM_CameraView_Daylight)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_CameraView_Lamps(benchmark::State &s) { camera_frame(s, "indoor-50hz"); }
BENCHMARK(BM_CameraView_Lamps)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One frame of a pan (outdoor-backlit at range(1) frame pixels a second, 30 fps): the frame brought to
// the pan's place (the columns that came into view sampled, the window copied) and both pipes and
// the camera view measured from every pixel. The first frame, which samples the whole canvas, is left
// out. range(0): the row bands' threads, 0 for the default.
void BM_PanFrame_Exact(benchmark::State &state) {
    row_bands_set_threads(uint32_t(state.range(0)));
    std::unique_ptr<scene_t> scene = scene_builtin("outdoor-backlit", 1);
    scene_set_pan(scene.get(), double(state.range(1)));
    std::unique_ptr<scene_radiance> radiance(new scene_radiance);
    const sensor_timing timing = sensor_timing_for(30 * 256, 1125);
    std::unique_ptr<pipe_frame> long_pipe(new pipe_frame), short_pipe(new pipe_frame);
    std::unique_ptr<camera_view> view(new camera_view);
    float jitter[PELKORII_ZONES];
    for (float &j : jitter) j = 1.0f;
    scene_radiance_at(radiance.get(), *scene, 0.0);
    uint64_t n = 1, frame_allocations = 0;
    for (auto _ : state) {
        const double t = double(n++) * timing.frame_time_s;
        const uint64_t before = allocations.load();
        const radiance_frame &frame = scene_radiance_at(radiance.get(), *scene, t);
        sensor_render_frame(frame, timing, {t, 0.3}, long_settings, short_settings, jitter, 0.0037, 7.0f,
                            long_pipe.get(), short_pipe.get(), view.get());
        frame_allocations += allocations.load() - before;
        benchmark::DoNotOptimize(long_pipe->glace);
        benchmark::DoNotOptimize(view->mean_luma);
    }
    row_bands_set_threads(0);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["allocs_per_frame"] = double(frame_allocations) / double(n > 1 ? n - 1 : 1);
}
BENCHMARK(BM_PanFrame_Exact)
    ->ArgNames({"threads", "px_per_s"})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({0, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A whole run, scene preparation included, of range(0) frames of a still daylight scene.
void closed_loop(benchmark::State &state, chip_collect collect, sim_stats stats = SIM_STATS_SAMPLES) {
    sim_options o;
    o.scene = "outdoor-backlit";
    o.frames = uint32_t(state.range(0));
    o.collect = collect;
    o.stats = stats;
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
BENCHMARK(BM_ClosedLoop_Inline)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ClosedLoop_Worker(benchmark::State &state) { closed_loop(state, CHIP_COLLECT_WORKER); }
BENCHMARK(BM_ClosedLoop_Worker)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same runs on the exact statistics (--stats exact).
void BM_ClosedLoop_Exact_Inline(benchmark::State &state) { closed_loop(state, CHIP_COLLECT_INLINE, SIM_STATS_EXACT); }
BENCHMARK(BM_ClosedLoop_Exact_Inline)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ClosedLoop_Exact_Worker(benchmark::State &state) { closed_loop(state, CHIP_COLLECT_WORKER, SIM_STATS_EXACT); }
BENCHMARK(BM_ClosedLoop_Exact_Worker)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
