// Closed-loop runs of the library through the virtual chip: outdoors the loop reaches the settled
// HDR state within a measured bound and holds it; indoors it stays out of HDR with every exposure
// on whole flicker periods; the walk from the room into the street switches to outdoor once. One
// run per test, since the library's AEC state lives as long as the process.
//
// Measured with seed 1 (frames from the start to the first frame of the settled HDR state):
// outdoor-backlit 14 (also with sensor_ver 3), MtTamWest 13, MtTamWest with sensor_ver 9 18; indoors
// (first frame of the indoor state) indoor-50hz 14, indoor-60hz 13, Desk 17; the walk reaches HDR
// at frame 211 (its street is reached at frame 240). Over seeds 1 to 20 no scene took more than
// 20 frames. The bound below, 30 frames (one second at 30 fps), leaves room for that.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "sim_test_support.h"

namespace {

constexpr uint32_t settle_bound_frames = 30;

struct scene_case {
    const char *label;
    const char *scene;
    scene_light light;
    uint8_t sensor_ver;
    double flicker_period_s; // indoor cases: 0.01 or 1/120
};

sim_options options_for(const scene_case &c, uint32_t frames) {
    sim_options o;
    o.scene = c.scene;
    o.light = c.light;
    o.sensor_ver = c.sensor_ver;
    o.frames = frames;
    o.scene_dir = PELKORII_SHARED_SCENES;
    return o;
}

bool needs_photograph(const scene_case &c) { return strchr(c.scene, '-') == nullptr; }

std::string label_of(const testing::TestParamInfo<scene_case> &info) { return info.param.label; }

// Exposures sent from frame `from` on.
uint32_t sends_from(const loop_run &run, uint32_t from) {
    uint32_t n = 0;
    for (size_t i = from; i < run.frames.size(); ++i) n += run.frames[i].exposure_sent;
    return n;
}

class OutdoorLoop : public testing::TestWithParam<scene_case> {};
class IndoorLoop : public testing::TestWithParam<scene_case> {};
class AnyLoop : public testing::TestWithParam<scene_case> {};

} // namespace

TEST_P(OutdoorLoop, ReachesTheSettledHdrStateWithinTheBoundAndHoldsIt) {
    const scene_case &c = GetParam();
    if (needs_photograph(c) && !shared_scene_ready(shared_scene("MtTamWest.exr")))
        GTEST_SKIP() << "shared photographs missing";
    const loop_run run = run_loop(options_for(c, 300));
    ASSERT_EQ(run.status, 0) << run.error;
    ASSERT_TRUE(run.summary.settled);
    EXPECT_EQ(run.summary.settled_phase, SIM_PHASE_HDR);
    const uint32_t settle = run.summary.settle_frame;
    EXPECT_LE(settle, settle_bound_frames);
    // The search ran before: the merge mode stepped up and the library owned the exposure.
    bool searched = false;
    for (uint32_t i = 0; i < settle; ++i) searched |= run.frames[i].phase == SIM_PHASE_SEARCH;
    EXPECT_TRUE(searched);
    // Held without oscillation: the same exposure every frame, nothing sent, merging at 100.
    const sim_frame &first = run.frames[settle];
    for (size_t i = settle; i < run.frames.size(); ++i) {
        const sim_frame &f = run.frames[i];
        ASSERT_EQ(f.phase, SIM_PHASE_HDR) << "frame " << i;
        EXPECT_EQ(f.aec_result, 1) << "frame " << i;
        EXPECT_EQ(f.result.long_line, first.result.long_line) << "frame " << i;
        EXPECT_EQ(f.result.short_line, first.result.short_line) << "frame " << i;
        EXPECT_EQ(f.result.gain, first.result.gain) << "frame " << i;
        EXPECT_EQ(f.result.is_outdoor, 1) << "frame " << i;
    }
    EXPECT_EQ(sends_from(run, settle + 2), 0u);
    EXPECT_EQ(run.frames.back().merge_mode, 100);
    EXPECT_EQ(run.frames.back().merge_state, 0);
    EXPECT_GT(run.frames.back().result.long_line, run.frames.back().result.short_line);
    EXPECT_EQ(run.summary.outdoor_switches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, OutdoorLoop,
                         testing::Values(scene_case{"outdoor_backlit", "outdoor-backlit", SCENE_LIGHT_DAYLIGHT, 0, 0},
                                         scene_case{"MtTamWest", "MtTamWest", SCENE_LIGHT_DAYLIGHT, 0, 0},
                                         scene_case{"MtTamWest_sensor9", "MtTamWest", SCENE_LIGHT_DAYLIGHT, 9, 0},
                                         scene_case{"outdoor_backlit_sensor3", "outdoor-backlit", SCENE_LIGHT_DAYLIGHT,
                                                    3, 0}),
                         label_of);

TEST_P(IndoorLoop, StaysOutOfHdrWithEveryExposureOnWholeFlickerPeriods) {
    const scene_case &c = GetParam();
    if (needs_photograph(c) && !shared_scene_ready(shared_scene("Desk.exr")))
        GTEST_SKIP() << "shared photographs missing";
    const loop_run run = run_loop(options_for(c, 300));
    ASSERT_EQ(run.status, 0) << run.error;
    ASSERT_TRUE(run.summary.settled);
    EXPECT_EQ(run.summary.settled_phase, SIM_PHASE_INDOOR);
    const uint32_t settle = run.summary.settle_frame;
    EXPECT_LE(settle, settle_bound_frames);
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const sim_phase p = run.frames[i].phase;
        ASSERT_TRUE(p == SIM_PHASE_PLAIN || p == SIM_PHASE_INDOOR) << "frame " << i << " " << sim_phase_name(p);
    }
    // From the fifth frame after settling the chip's exposure lasts a whole number of periods,
    // within 100 microseconds.
    for (size_t i = settle + 5; i < run.frames.size(); ++i) {
        const double t = run.frames[i].long_exposure_s;
        const double periods = std::round(t / c.flicker_period_s);
        EXPECT_GE(periods, 1.0) << "frame " << i;
        EXPECT_LE(std::fabs(t - periods * c.flicker_period_s), 100e-6) << "frame " << i << ": " << t * 1000 << " ms";
        EXPECT_EQ(run.frames[i].input.Flicker, 1) << "frame " << i;
        EXPECT_EQ(run.frames[i].result.is_outdoor, 0) << "frame " << i;
    }
    EXPECT_EQ(run.frames.back().merge_mode, 0);
    EXPECT_EQ(run.frames.back().merge_state, 1);
    EXPECT_EQ(run.frames.back().tonemap, 20);
    EXPECT_LT(run.summary.max_banding_after, 0.01f);
    EXPECT_EQ(sends_from(run, settle + 10), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, IndoorLoop,
    testing::Values(scene_case{"indoor_50hz", "indoor-50hz", SCENE_LIGHT_LAMP_100HZ, 0, 0.01},
                    scene_case{"indoor_60hz", "indoor-60hz", SCENE_LIGHT_LAMP_120HZ, 0, 1.0 / 120.0},
                    scene_case{"indoor_50hz_sensor3", "indoor-50hz", SCENE_LIGHT_LAMP_100HZ, 3, 0.01},
                    scene_case{"indoor_60hz_sensor10", "indoor-60hz", SCENE_LIGHT_LAMP_120HZ, 10, 1.0 / 120.0},
                    scene_case{"Desk_50hz", "Desk", SCENE_LIGHT_LAMP_100HZ, 0, 0.01},
                    scene_case{"Desk_60hz", "Desk", SCENE_LIGHT_LAMP_120HZ, 0, 1.0 / 120.0}),
    label_of);

TEST_P(AnyLoop, SettlesAndThenHoldsItsExposure) {
    const scene_case &c = GetParam();
    if (needs_photograph(c) && !shared_scene_ready(shared_scene("CandleGlass.exr")))
        GTEST_SKIP() << "shared photographs missing";
    const loop_run run = run_loop(options_for(c, 300));
    ASSERT_EQ(run.status, 0) << run.error;
    ASSERT_TRUE(run.summary.settled);
    EXPECT_LE(run.summary.settle_frame, settle_bound_frames);
    EXPECT_EQ(sends_from(run, run.summary.settle_frame + 10), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, AnyLoop,
                         testing::Values(scene_case{"window_dark_room", "window-dark-room", SCENE_LIGHT_DAYLIGHT, 0, 0},
                                         scene_case{"CandleGlass", "CandleGlass", SCENE_LIGHT_STEADY_LAMP, 0, 0},
                                         scene_case{"MtTamWest_sensor3", "MtTamWest", SCENE_LIGHT_DAYLIGHT, 3, 0}),
                         label_of);

TEST(WalkLoop, SwitchesToOutdoorOnceAfterSettlingIndoorsAndEndsInHdr) {
    sim_options o;
    o.scene = "indoor-to-outdoor";
    o.frames = 450;
    const loop_run run = run_loop(o);
    ASSERT_EQ(run.status, 0) << run.error;
    // First it settles in the room, anti-banded at 50 Hz.
    size_t indoor = 0;
    while (indoor < run.frames.size() && run.frames[indoor].phase != SIM_PHASE_INDOOR) ++indoor;
    ASSERT_LT(indoor, size_t(settle_bound_frames));
    const double room_exposure_s = run.frames[indoor + 5].long_exposure_s;
    EXPECT_GE(room_exposure_s, 0.010 - 100e-6);
    EXPECT_NEAR(room_exposure_s, 0.010 * std::round(room_exposure_s / 0.010), 100e-6);
    // Then exactly one change of the indoor/outdoor class, from indoor to outdoor, after the walk began.
    std::vector<size_t> switches;
    for (size_t i = indoor + 1; i < run.frames.size(); ++i)
        if (run.frames[i].result.is_outdoor != run.frames[i - 1].result.is_outdoor) switches.push_back(i);
    ASSERT_EQ(switches.size(), 1u);
    // The summary counts that one switch, not the first judgement out of the power-on state.
    EXPECT_EQ(run.summary.outdoor_switches, 1u);
    EXPECT_TRUE(run.summary.judged);
    EXPECT_EQ(run.summary.judged_outdoor, 0);
    EXPECT_GT(run.summary.max_banding, 0.1f); // the room before anti-banding took hold
    EXPECT_EQ(run.summary.max_banding_after, 0.0f);
    // The street spans fewer EV than the pipes' window: the range claimed is the scene's, not the window's.
    ASSERT_TRUE(run.summary.range_measured);
    EXPECT_LT(run.summary.scene_ev, run.summary.window_ev);
    EXPECT_NEAR(run.summary.covered_ev, run.summary.scene_ev, 0.05);
    const sim_frame &at = run.frames[switches[0]];
    EXPECT_EQ(at.result.is_outdoor, 1);
    EXPECT_GE(at.time_s, 4.0); // the walk starts at 4 s
    EXPECT_EQ(at.input.Flicker, 0);
    EXPECT_EQ(at.input.light_code, 1u);
    EXPECT_EQ(at.tonemap, 50);
    ASSERT_TRUE(run.summary.settled);
    EXPECT_EQ(run.summary.settled_phase, SIM_PHASE_HDR);
    EXPECT_EQ(run.frames.back().merge_mode, 100);
}

TEST(FrameTiming, ALongExposureTheLibraryAsksForLengthensItsFrameAndTheSummaryCountsIt) {
    // Indoors at 120 fps the library moves the exposure onto a whole 10 ms lamp period, longer than
    // the 8.33 ms frame: the sensor runs that frame longer instead of cutting the exposure.
    sim_options o;
    o.scene = "indoor-50hz";
    o.fps_q8 = 120 * 256;
    o.frames = 120;
    o.collect = CHIP_COLLECT_INLINE;
    const loop_run run = run_loop(o);
    ASSERT_EQ(run.status, 0) << run.error;
    uint32_t extended = 0;
    double longest = 0.0, last_end = 0.0;
    for (const sim_frame &f : run.frames) {
        EXPECT_NEAR(f.time_s, last_end, 1e-9) << "frame " << f.frame << " does not start where the last ended";
        last_end = f.time_s + f.frame_time_s;
        EXPECT_LE(f.long_exposure_s, f.frame_time_s) << "frame " << f.frame;
        EXPECT_EQ(f.frame_extended, f.frame_lines > 1125 ? 1 : 0);
        extended += f.frame_extended;
        longest = std::max(longest, f.frame_time_s);
    }
    EXPECT_GT(extended, 0u);
    EXPECT_EQ(run.summary.extended_frames, extended);
    EXPECT_NEAR(run.summary.lowest_fps, 1.0 / longest, 1e-9);
    EXPECT_NEAR(run.frames.back().long_exposure_s, 0.010, 20e-6);
    EXPECT_LT(run.summary.lowest_fps, 100.0);
    // The settling time counts the lengthened frames as they ran.
    ASSERT_TRUE(run.summary.settled);
    EXPECT_DOUBLE_EQ(run.summary.final_phase_time_s, run.frames[run.summary.settle_frame].time_s);
}

TEST(ColourLoop, AStronglyBluePictureIsHeldByItsBlueChannelAndNeitherPipeClips) {
    // A picture that is nearly all blue: metering its luminance to mid-grey would clip the blue of
    // every pixel; the camera AE stops where the blue channel reaches its limit and says so.
    constexpr int width = 96, height = 54;
    std::vector<float> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float t = 0.7f + 0.6f * float((x * 7 + y * 13) % 17) / 17.0f;
            float *p = &pixels[(size_t(y) * width + x) * 3];
            p[0] = 0.03f * t;
            p[1] = 0.08f * t;
            p[2] = 1.0f * t;
        }
    const std::string path = temp_path("blue.hdr");
    ASSERT_TRUE(stbi_write_hdr(path.c_str(), width, height, 3, pixels.data()));
    sim_options o;
    o.scene = path;
    o.frames = 120;
    o.collect = CHIP_COLLECT_INLINE;
    const loop_run run = run_loop(o);
    unlink(path.c_str());
    ASSERT_EQ(run.status, 0) << run.error;
    ASSERT_TRUE(run.summary.settled);
    EXPECT_EQ(run.summary.camera_limit, CAMERA_AEC_CHANNEL_LIMIT);
    EXPECT_LT(run.summary.camera_luma, 0.5f * run.summary.camera_target);
    const sim_frame &last = run.frames.back();
    EXPECT_EQ(last.input.AEC_stable, 1u);
    EXPECT_LT(last.clip_long, 0.05f);
    EXPECT_LT(last.clip_short, 0.05f);
    // It stays there: the index does not creep on toward the end of the table.
    EXPECT_EQ(last.camera_index, run.frames[run.summary.settle_frame].camera_index);
}

TEST(PanLoop, ASettledCameraAeHoldsItsRowAndItsFlagDropsOnceThePanHasMovedTheSceneOutOfItsBand) {
    // A slow pan over a wide picture changes the metered luminance by a few rows over half a
    // minute. AEC_stable means "this exposure, unchanged": while it holds, the camera's row does not
    // move; once the drift leaves the band the flag drops, the library steps back and searches again.
    if (!shared_scene_ready(shared_scene("MtTamWest.exr"))) GTEST_SKIP() << "shared photographs missing";
    sim_options o;
    o.scene = "MtTamWest";
    o.scene_dir = PELKORII_SHARED_SCENES;
    o.pan_pixels_per_s = 100.0;
    o.frames = 900;
    o.collect = CHIP_COLLECT_INLINE;
    const loop_run run = run_loop(o);
    ASSERT_EQ(run.status, 0) << run.error;
    size_t first_hdr = 0;
    while (first_hdr < run.frames.size() && run.frames[first_hdr].phase != SIM_PHASE_HDR) ++first_hdr;
    ASSERT_LT(first_hdr, run.frames.size());
    uint32_t drops = 0;
    for (size_t i = first_hdr + 1; i < run.frames.size(); ++i) {
        const sim_frame &now = run.frames[i], &before = run.frames[i - 1];
        if (now.input.AEC_stable && before.input.AEC_stable) {
            EXPECT_EQ(now.camera_index, before.camera_index) << "frame " << i << ": the row moved under a settled flag";
        }
        drops += before.input.AEC_stable && !now.input.AEC_stable ? 1u : 0u;
    }
    EXPECT_GE(drops, 1u);
    // The library left its first HDR setting for a new one fitted to where the pan had got to.
    ASSERT_TRUE(run.summary.settled);
    EXPECT_EQ(run.summary.settled_phase, SIM_PHASE_HDR);
    const aec_result_t &a = run.frames[first_hdr].result, &b = run.frames.back().result;
    EXPECT_TRUE(a.long_line != b.long_line || a.short_line != b.short_line || a.gain != b.gain);
}

TEST(FrameTiming, ARateTheFrameLengthRegisterCannotHoldIsRefusedBeforeTheRun) {
    // 1 fps in a mode of 65535 lines at 30 fps would need a frame of two million lines.
    sim_options o;
    o.scene = "indoor-50hz";
    o.fps_q8 = 256;
    o.lines_per_frame = 65535;
    o.frames = 3;
    o.collect = CHIP_COLLECT_INLINE;
    const loop_run refused = run_loop(o);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.error.find("cannot run 1.00 fps"), std::string::npos) << refused.error;
    EXPECT_TRUE(refused.frames.empty());
}
