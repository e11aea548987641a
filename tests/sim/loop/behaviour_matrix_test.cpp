// The behaviour matrix: every built-in scene and every shared photograph under the lights and frame
// rates a phone meets most (daylight at 24, 30, 60 and 120 fps; 50 Hz lamps at 25, 30, 50 and
// 60 fps; 60 Hz lamps at 24, 30, 50 and 60 fps), each run closed-loop for five seconds of video (the
// walk for ten, its street comes after eight). Every run settles; under lamps the long pipe shows
// no banding above 0.01 from 3 s on; at most 3 exposures are sent after settling; no frame has to be
// lengthened for its long exposure. And a daylight picture settles in the same state at every rate
// at which its exposure fits its frame. One run per test, each its own process, since the
// library's AEC state lives as long as the process; statistics are collected inline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "sim_test_support.h"

namespace {

enum light_kind { DAYLIGHT, LAMP50, LAMP60 };

struct condition {
    light_kind light;
    double fps;
};

constexpr condition daylight_rates[] = {{DAYLIGHT, 24}, {DAYLIGHT, 30}, {DAYLIGHT, 60}, {DAYLIGHT, 120}};
constexpr condition lamp50_rates[] = {{LAMP50, 25}, {LAMP50, 30}, {LAMP50, 50}, {LAMP50, 60}};
constexpr condition lamp60_rates[] = {{LAMP60, 24}, {LAMP60, 30}, {LAMP60, 50}, {LAMP60, 60}};

const char *const photographs[] = {"Bonita", "CandleGlass", "Cannon", "Desk", "Garden", "MtTamWest", "StillLife"};

constexpr double banding_from_s = 3.0;
constexpr float banding_limit = 0.01f;
constexpr uint32_t changes_after_settling_limit = 3;

struct matrix_case {
    std::string scene;
    bool photograph; // lit by the condition's light; a built-in scene brings its own
    condition when;
    double seconds;
    // The walk's doorway (4 to 8 s): lamp light mixed with daylight too bright for a whole lamp
    // period, so the banding there is the light's own; it is held before and after.
    double doorway_from_s = 0.0, doorway_to_s = 0.0;
};

void PrintTo(const matrix_case &c, std::ostream *out) {
    *out << c.scene << " at " << c.when.fps << " fps, " << c.seconds << " s";
}

const char *light_name(light_kind k) { return k == DAYLIGHT ? "daylight" : k == LAMP50 ? "lamp50" : "lamp60"; }

scene_light scene_light_of(light_kind k) {
    return k == DAYLIGHT ? SCENE_LIGHT_DAYLIGHT : k == LAMP50 ? SCENE_LIGHT_LAMP_100HZ : SCENE_LIGHT_LAMP_120HZ;
}

std::vector<matrix_case> all_cases() {
    std::vector<matrix_case> cases;
    const auto add = [&](const std::string &scene, bool photograph, const condition *rates, double seconds) {
        for (size_t i = 0; i < 4; ++i) cases.push_back({scene, photograph, rates[i], seconds});
    };
    const auto walk = [&](const condition *rates) {
        for (size_t i = 0; i < 4; ++i) cases.push_back({"indoor-to-outdoor", false, rates[i], 10.0, 4.0, 8.0});
    };
    for (const char *p : photographs) {
        add(p, true, daylight_rates, 5.0);
        add(p, true, lamp50_rates, 5.0);
        add(p, true, lamp60_rates, 5.0);
    }
    add("outdoor-backlit", false, daylight_rates, 5.0);
    add("window-dark-room", false, daylight_rates, 5.0);
    add("indoor-50hz", false, lamp50_rates, 5.0);
    add("indoor-60hz", false, lamp60_rates, 5.0);
    add("night-street", false, lamp50_rates, 5.0);
    walk(lamp50_rates);
    return cases;
}

std::string case_label(const testing::TestParamInfo<matrix_case> &info) {
    std::string label = info.param.scene + "_" + light_name(info.param.when.light) + "_" +
                        std::to_string(int(info.param.when.fps)) + "fps";
    for (char &ch : label)
        if (ch == '-') ch = '_';
    return label;
}

int32_t fps_q8_of(double fps) { return int32_t(std::lround(fps * 256.0)); }

uint32_t frames_for(double fps, double seconds) { return uint32_t(std::lround(fps * seconds)); }

bool photographs_missing() { return !shared_scene_ready(shared_scene("MtTamWest.exr")); }

class BehaviourMatrix : public testing::TestWithParam<matrix_case> {};

} // namespace

TEST_P(BehaviourMatrix, SettlesWithoutBandingOrHuntingAndEveryLongExposureFitsItsFrame) {
    const matrix_case &c = GetParam();
    if (c.photograph && photographs_missing()) GTEST_SKIP() << "shared photographs missing";
    sim_options o;
    o.scene = c.scene;
    o.scene_dir = PELKORII_SHARED_SCENES;
    if (c.photograph) o.light = scene_light_of(c.when.light);
    o.fps_q8 = fps_q8_of(c.when.fps);
    o.frames = frames_for(c.when.fps, c.seconds);
    o.collect = CHIP_COLLECT_INLINE;
    const loop_run run = run_loop(o);
    ASSERT_EQ(run.status, 0) << run.error;
    ASSERT_EQ(run.frames.size(), size_t(o.frames));

    ASSERT_TRUE(run.summary.settled) << "ended in " << sim_phase_name(run.frames.back().phase);
    EXPECT_LE(run.summary.changes_after, changes_after_settling_limit)
        << "settled " << sim_phase_name(run.summary.settled_phase) << " at frame " << run.summary.settle_frame;

    const sensor_timing timing = sensor_timing_for(o.fps_q8, o.lines_per_frame);
    float worst_banding = 0.0f;
    uint32_t worst_frame = 0;
    for (const sim_frame &f : run.frames) {
        EXPECT_EQ(f.frame_extended, 0) << "frame " << f.frame << ": " << f.long_exposure_s * 1000.0 << " ms";
        EXPECT_LE(f.long_exposure_s, double(timing.max_exposure_lines) * timing.line_time_s * (1.0 + 1e-9))
            << "frame " << f.frame;
        const bool doorway = f.time_s >= c.doorway_from_s && f.time_s < c.doorway_to_s;
        if (c.when.light != DAYLIGHT && f.time_s >= banding_from_s && !doorway && f.banding > worst_banding) {
            worst_banding = f.banding;
            worst_frame = f.frame;
        }
    }
    EXPECT_LE(worst_banding, banding_limit)
        << "frame " << worst_frame << " exposed " << run.frames[worst_frame].long_exposure_s * 1000.0 << " ms";
}

INSTANTIATE_TEST_SUITE_P(Matrix, BehaviourMatrix, testing::ValuesIn(all_cases()), case_label);

namespace {

struct daylight_picture {
    const char *scene;
    bool photograph;
};

std::string picture_label(const testing::TestParamInfo<daylight_picture> &info) {
    std::string label = info.param.scene;
    for (char &ch : label)
        if (ch == '-') ch = '_';
    return label;
}

class DaylightRates : public testing::TestWithParam<daylight_picture> {};

// What a run of pelkorii-sim ended in, read from its trace.
struct rate_outcome {
    std::string phase; // of the last frame
    bool fits = true;  // no frame was lengthened for its long exposure
};

// Two seconds: a daylight picture settles in under one at every rate (about 13 frames).
constexpr double daylight_rate_seconds = 2.0;

rate_outcome run_at(const daylight_picture &p, double fps) {
    const std::string trace = temp_path(std::string(p.scene) + "-" + std::to_string(int(fps)) + ".tsv");
    const program_run run = run_program({"--scene", p.scene, "--scene-dir", PELKORII_SHARED_SCENES, "--fps",
                                         std::to_string(int(fps)), "--frames", std::to_string(frames_for(fps, daylight_rate_seconds)),
                                         "--collect", "inline", "--quiet", "--trace", trace});
    rate_outcome out;
    trace_table t;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_trace(trace, &t)) << trace;
    unlink(trace.c_str());
    if (t.rows.empty()) return out;
    out.phase = t.rows.back()[t.column("phase")];
    const size_t extended = t.column("frame_extended");
    for (const auto &row : t.rows) out.fits = out.fits && row[extended] == "0";
    return out;
}

} // namespace

TEST_P(DaylightRates, APictureSettlesInTheSameStateAtEveryRateItsExposureFits) {
    const daylight_picture &p = GetParam();
    if (p.photograph && photographs_missing()) GTEST_SKIP() << "shared photographs missing";
    const rate_outcome reference = run_at(p, 30);
    ASSERT_TRUE(reference.fits);
    ASSERT_TRUE(reference.phase == "hdr" || reference.phase == "indoor") << reference.phase;
    for (double fps : {24.0, 60.0, 120.0}) {
        const rate_outcome o = run_at(p, fps);
        if (!o.fits) continue;
        EXPECT_EQ(o.phase, reference.phase) << fps << " fps";
    }
}

std::vector<daylight_picture> daylight_pictures() {
    std::vector<daylight_picture> pictures;
    for (const char *p : photographs) pictures.push_back({p, true});
    pictures.push_back({"outdoor-backlit", false});
    pictures.push_back({"window-dark-room", false});
    return pictures;
}

INSTANTIATE_TEST_SUITE_P(Pictures, DaylightRates, testing::ValuesIn(daylight_pictures()), picture_label);
