// The sensor model's sorted tables against the brute-force reference: the same frame measured both
// ways over random exposures, gains, flicker phases and scenes (built-in ones, and the shared
// photographs when present), moving frames measured pixel by pixel, and pictures holding values
// that are not light (NaN, infinities, negative numbers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "radiance_frame.h"
#include "row_bands.h"
#include "scene_catalog.h"
#include "sensor_exact.h"
#include "sensor_reference.h"
#include "sim_test_support.h"

namespace {

const sensor_timing timing = sensor_timing_for(30 * 256, 1125);

void expect_same_pipe(const pipe_frame &fast, const pipe_frame &ref, const std::string &what) {
    SCOPED_TRACE(what);
    for (int z = 0; z < PELKORII_ZONES; ++z) {
        const int r = z / 8, c = z % 8;
        EXPECT_EQ(fast.glace.GlaceStatsNbOfSaturatedPixels[r][c], ref.glace.GlaceStatsNbOfSaturatedPixels[r][c]) << z;
        EXPECT_EQ(fast.glace.GlaceStatsRedMean[r][c], ref.glace.GlaceStatsRedMean[r][c]) << z;
        EXPECT_EQ(fast.glace.GlaceStatsGreenMean[r][c], ref.glace.GlaceStatsGreenMean[r][c]) << z;
        EXPECT_EQ(fast.glace.GlaceStatsBlueMean[r][c], ref.glace.GlaceStatsBlueMean[r][c]) << z;
    }
    // Bins and their extremes, whole blocks: every count equal.
    EXPECT_EQ(memcmp(&fast.hist, &ref.hist, sizeof ref.hist), 0);
    for (int i = 0; i < PELKORII_HIST_BINS; ++i)
        EXPECT_EQ(fast.hist.HistStatsGreenBin[i], ref.hist.HistStatsGreenBin[i]) << i;
    EXPECT_EQ(fast.clipped_fraction, ref.clipped_fraction);
}

void expect_same_view(const camera_view &fast, const camera_view &ref, const std::string &what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(fast.mean_luma, ref.mean_luma, 1e-6f);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(fast.mean_rgb[c], ref.mean_rgb[c], 1e-6f) << c;
    EXPECT_EQ(fast.clipped_fraction, ref.clipped_fraction);
    EXPECT_EQ(memcmp(fast.hist, ref.hist, sizeof ref.hist), 0);
}

// Measures the frame both ways for random settings of both pipes and of the camera view, as the
// loop measures a frame (both pipes and the view in one measurement) and one pipe or the view at a
// time, on one thread, on three and on the default count: the counts must not depend on how the
// rows were shared out.
void compare_random_frames(const radiance_frame &frame, uint32_t seed, int frames, const std::string &name) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::unique_ptr<pipe_frame> fast_long(new pipe_frame), fast_short(new pipe_frame), fast_one(new pipe_frame),
        ref(new pipe_frame);
    std::unique_ptr<camera_view> fast_view(new camera_view), fast_view_alone(new camera_view),
        ref_view(new camera_view);
    float jitter[PELKORII_ZONES];
    const auto random_pipe = [&]() {
        // Exposures from one line to a whole frame, gains as the exposure record carries them (1/256).
        const uint32_t lines = 1 + uint32_t(std::pow(unit(rng), 2.0) * 1124.0);
        const float analog = float(256 + int(unit(rng) * 2048.0)) / 256.0f;
        const float digital = float(128 + int(unit(rng) * 384.0)) / 256.0f;
        return pipe_settings{lines, analog, digital};
    };
    const uint32_t thread_counts[] = {1, 3, 0};
    for (int n = 0; n < frames; ++n) {
        const pipe_settings long_pipe = random_pipe(), short_pipe = random_pipe();
        const frame_clock clock{unit(rng) * 10.0, unit(rng) * 6.283185307179586};
        for (float &j : jitter) j = float(1.0 + 0.01 * (unit(rng) - 0.5));
        const double cam_s = double(long_pipe.lines) * timing.line_time_s;
        const uint32_t threads = thread_counts[n % 3];
        row_bands_set_threads(threads);
        const std::string what = name + " frame " + std::to_string(n) + " threads " + std::to_string(threads);
        sensor_render_frame(frame, timing, clock, long_pipe, short_pipe, jitter, cam_s, long_pipe.analog_gain,
                            fast_long.get(), fast_short.get(), fast_view.get());
        const pipe_settings *settings[2] = {&long_pipe, &short_pipe};
        const pipe_frame *fused[2] = {fast_long.get(), fast_short.get()};
        for (int p = 0; p < 2; ++p) {
            const pipe_settings &s = *settings[p];
            const std::string pipe = what + (p ? " short" : " long") + " lines " + std::to_string(s.lines) + " gains " +
                                     std::to_string(s.analog_gain) + " " + std::to_string(s.digital_gain);
            reference_render_pipe(frame, timing, clock, s.lines, s.analog_gain, s.digital_gain, jitter, ref.get());
            expect_same_pipe(*fused[p], *ref, pipe);
            sensor_render_pipe(frame, timing, clock, s.lines, s.analog_gain, s.digital_gain, jitter, fast_one.get());
            expect_same_pipe(*fast_one, *ref, pipe + " alone");
        }
        reference_render_camera_view(frame, timing, clock, cam_s, long_pipe.analog_gain, ref_view.get());
        expect_same_view(*fast_view, *ref_view, what);
        sensor_render_camera_view(frame, timing, clock, cam_s, long_pipe.analog_gain, fast_view_alone.get());
        expect_same_view(*fast_view_alone, *ref_view, what + " alone");
    }
    row_bands_set_threads(0);
}

struct scene_case {
    const char *name;
    uint32_t seed;
};

} // namespace

TEST(ExactStatistics, SortedTablesCountWhatEveryPixelCounts) {
    // Daylight (one gain per pipe), lamps on 50 and 60 Hz mains (a gain per row), light and dark.
    const scene_case cases[] = {
        {"outdoor-backlit", 11}, {"indoor-50hz", 12}, {"indoor-60hz", 13}, {"window-dark-room", 14}};
    for (const scene_case &c : cases) {
        auto scene = scene_builtin(c.name, c.seed);
        ASSERT_TRUE(scene);
        scene_radiance radiance;
        const radiance_frame &frame = scene_radiance_at(&radiance, *scene, 0.0);
        ASSERT_TRUE(frame.sorted) << c.name;
        compare_random_frames(frame, c.seed, 6, c.name);
    }
}

TEST(ExactStatistics, PhotographsAgreeWithThePixelByPixelCount) {
    const struct {
        const char *file;
        scene_light light;
    } pictures[] = {{"MtTamWest.exr", SCENE_LIGHT_DAYLIGHT}, {"Desk.exr", SCENE_LIGHT_LAMP_100HZ}};
    int tried = 0;
    for (const auto &p : pictures) {
        const std::string path = shared_scene(p.file);
        if (!shared_scene_ready(path)) continue; // fails in CI, skips elsewhere
        std::string error;
        auto scene = scene_from_file(path.c_str(), p.light, scene_default_key(p.light), &error);
        ASSERT_TRUE(scene) << error;
        scene_radiance radiance;
        const radiance_frame &frame = scene_radiance_at(&radiance, *scene, 0.0);
        compare_random_frames(frame, 21u + uint32_t(tried), 4, p.file);
        ++tried;
    }
    if (tried == 0) GTEST_SKIP() << "shared photographs not present";
}

TEST(ExactStatistics, AMovingFrameIsMeasuredPixelByPixelAlike) {
    // Half-way through the walk every pixel mixes the room's lamps and the street's daylight.
    auto walk = scene_builtin("indoor-to-outdoor", 5);
    scene_radiance radiance;
    const radiance_frame &mid = scene_radiance_at(&radiance, *walk, 0.5 * (walk->walk_start_s + walk->walk_end_s));
    EXPECT_FALSE(mid.sorted);
    compare_random_frames(mid, 5, 3, "walk");
    // The one pass over the pixels for both pipes and the camera view gives what the three passes give.
    float flat[PELKORII_ZONES];
    for (float &f : flat) f = 1.0f;
    const frame_clock clock{6.0, 1.0};
    std::unique_ptr<pipe_frame> lp(new pipe_frame), sp(new pipe_frame), l_ref(new pipe_frame), s_ref(new pipe_frame);
    std::unique_ptr<camera_view> v(new camera_view), v_ref(new camera_view);
    sensor_render_frame(mid, timing, clock, {300, 2.0f, 1.0f}, {40, 2.0f, 1.25f}, flat, 0.004, 3.0f, lp.get(), sp.get(),
                        v.get());
    reference_render_pipe(mid, timing, clock, 300, 2.0f, 1.0f, flat, l_ref.get());
    reference_render_pipe(mid, timing, clock, 40, 2.0f, 1.25f, flat, s_ref.get());
    reference_render_camera_view(mid, timing, clock, 0.004, 3.0f, v_ref.get());
    expect_same_pipe(*lp, *l_ref, "long pipe in one pass");
    expect_same_pipe(*sp, *s_ref, "short pipe in one pass");
    expect_same_view(*v, *v_ref, "camera view in one pass");
    // The frame's pixels are the scene's own at that instant.
    scene_rgb s, l;
    const double t = 0.5 * (walk->walk_start_s + walk->walk_end_s);
    for (int32_t p : {0, 977 * 1952 + 1500, 1952 * 1080 - 1}) {
        scene_pixel_radiance(*walk, t, p % 1952, p / 1952, &s, &l);
        EXPECT_EQ(memcmp(&s, &mid.steady[size_t(p)], sizeof s), 0) << p;
        EXPECT_EQ(memcmp(&l, &mid.lamp[size_t(p)], sizeof l), 0) << p;
    }
}

TEST(ExactStatistics, ValuesThatAreNotLightAreMadeSafe) {
    // NaN and negative values read as no light, +infinity as light that saturates any exposure.
    struct odd {
        static void light(int32_t x, int32_t y, const void *, scene_rgb *s, scene_rgb *l) {
            const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
            const float values[] = {nan, -inf, -5.0f, inf, 300.0f};
            const float v = values[(x / 61 + y / 45) % 5];
            *s = {v, 300.0f, v};
            *l = {0, 0, 0};
        }
    };
    auto frame = frame_of(odd::light, nullptr, 0.0f, 0.0f);
    ASSERT_TRUE(frame->sorted);
    for (size_t i = 0; i < FRAME_PIXELS; ++i) {
        ASSERT_TRUE(frame->steady[i].r >= 0.0f && std::isfinite(frame->steady[i].r)) << i;
    }
    compare_random_frames(*frame, 3, 3, "odd values");
    std::unique_ptr<pipe_frame> out(new pipe_frame);
    float flat[PELKORII_ZONES];
    for (float &f : flat) f = 1.0f;
    // 300 x 1/33750 s reads 0.0089; a pixel of +infinity saturates, and only those do.
    sensor_render_pipe(*frame, timing, {0.0, 0.0}, 1, 1.0f, 1.0f, flat, out.get());
    uint64_t saturated = 0;
    for (int z = 0; z < PELKORII_ZONES; ++z) saturated += out->glace.GlaceStatsNbOfSaturatedPixels[z / 8][z % 8];
    uint64_t infinite = 0;
    for (int32_t y = 0; y < SCENE_FRAME_HEIGHT; ++y)
        for (int32_t x = 0; x < SCENE_FRAME_WIDTH; ++x) infinite += (x / 61 + y / 45) % 5 == 3 ? 1 : 0;
    EXPECT_EQ(saturated, infinite);
    EXPECT_EQ(out->hist.HistStatsRedBin[63], infinite);
    EXPECT_EQ(out->hist.HistStatsRedBin[0], FRAME_PIXELS - infinite);
}

TEST(ExactStatistics, NoiseFactorsOfAnySignMoveOnlyTheZoneMeans) {
    // A strong noise draws factors below zero; they read as a black zone, never as an index.
    auto frame = uniform_frame(18000.0f, 18000.0f, 18000.0f);
    const sensor_timing t1000 = sensor_timing_for(30 * 256, 1000);
    std::unique_ptr<pipe_frame> out(new pipe_frame);
    float jitter[PELKORII_ZONES];
    for (int z = 0; z < PELKORII_ZONES; ++z)
        jitter[z] = z == 0 ? -0.77f : z == 1 ? std::numeric_limits<float>::quiet_NaN() : z == 2 ? 3.0f : 1.0f;
    sensor_render_pipe(*frame, t1000, {0.0, 0.0}, 1, 1.0f, 1.0f, jitter, out.get());
    EXPECT_EQ(out->glace.GlaceStatsGreenMean[0][0], 0);
    EXPECT_EQ(out->glace.GlaceStatsGreenMean[0][1], 0);
    EXPECT_EQ(out->glace.GlaceStatsGreenMean[0][2], 255);
    EXPECT_EQ(out->glace.GlaceStatsGreenMean[0][3], 153);
    EXPECT_EQ(out->hist.HistStatsGreenBin[38], FRAME_PIXELS);
}
