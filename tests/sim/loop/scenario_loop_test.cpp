// Scenario timelines in closed-loop runs: the events reach the scene, the camera stack and the
// sensor's timing at their time. One run per test (the library's state lives as long as the process).
#include <gtest/gtest.h>

#include <cmath>

#include "camera_3a.h"
#include "scenario_file.h"
#include "sim_test_support.h"

namespace {

loop_run run_scenario(const char *name, uint32_t frames) {
    sim_options o;
    std::string path, error;
    EXPECT_TRUE(scenario_find(name, &path)) << name;
    EXPECT_TRUE(scenario_load(path, &o, &error)) << error;
    o.frames = frames;
    o.collect = CHIP_COLLECT_INLINE;
    return run_loop(o);
}

} // namespace

TEST(ScenarioLoop, LampsSwitchedOnBrightenTheRoomAtTheirTimeAndBringTheFlicker) {
    const loop_run run = run_scenario("lamps-on-dim-room", 240); // lamps on at 5 s, frame 150
    ASSERT_EQ(run.status, 0) << run.error;
    const sim_frame &before = run.frames[140], &after = run.frames[230];
    // The camera stack's exposure does not change the radiance it meters per unit of exposure.
    const double before_radiance = before.camera_luma / (before.input.cur_line_cnt * before.input.cur_real_gain);
    const double after_radiance = after.camera_luma / (after.input.cur_line_cnt * after.input.cur_real_gain);
    EXPECT_NEAR(after_radiance / before_radiance, 11.0, 1.5); // ambient 0.1 of the lamps, plus the lamps
    EXPECT_EQ(before.input.Flicker, 0);
    EXPECT_EQ(after.input.Flicker, 1);
    EXPECT_EQ(after.input.antibanding, ANTIBANDING_100HZ);
}

TEST(ScenarioLoop, AMainsChangeMovesTheAntibandingAndTheExposureToTheNewPeriod) {
    const loop_run run = run_scenario("mains-50-to-60", 330); // 60 Hz from 7 s, frame 210
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.frames[200].input.antibanding, ANTIBANDING_100HZ);
    const sim_frame &last = run.frames.back();
    EXPECT_EQ(last.input.antibanding, ANTIBANDING_120HZ);
    const double periods = last.long_exposure_s * 120.0;
    EXPECT_NEAR(periods, std::round(periods), 0.02) << last.long_exposure_s;
    EXPECT_LT(last.banding, 0.01f);
}

TEST(ScenarioLoop, AFrameRateChangeSpacesTheFramesAtTheNewRate) {
    const loop_run run = run_scenario("video-24fps", 240); // 24 fps from 6 s, frame 180
    ASSERT_EQ(run.status, 0) << run.error;
    // The frame length is whole lines at the mode's fixed line time, so 24 fps is met to a hair.
    EXPECT_NEAR(run.frames[100].time_s - run.frames[99].time_s, 1.0 / 30.0, 1e-9);
    EXPECT_NEAR(run.frames[230].time_s - run.frames[229].time_s, 1.0 / 24.0, 1e-5);
    EXPECT_NEAR(run.frames[230].time_s - run.frames[229].time_s, run.frames[229].frame_time_s, 1e-12);
    EXPECT_NEAR(run.frames[230].input.fps, 24 * 256, 1);
    EXPECT_GT(run.frames[230].input.linesPerFrame, run.frames[100].input.linesPerFrame);
    // The exposure stays on whole 120 Hz periods under the new line time.
    const double periods = run.frames.back().long_exposure_s * 120.0;
    EXPECT_NEAR(periods, std::round(periods), 0.02);
}
