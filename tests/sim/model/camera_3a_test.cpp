// The camera-stack emulator's own pieces: its exposure tables and the split of a row into time and
// gain, its mean-luminance AEC with its limits and its hold while settled, the anti-flicker
// detector, and the set records it builds from an AEC result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camera_3a.h"
#include "camera_stack.h"
#include "sim_test_support.h"

TEST(CameraTables, RowsFollowTheRunsAndGrowByOneStepPerRow) {
    struct Pinned {
        uint8_t sensor_ver;
        int32_t row;
        uint32_t line_count;
        uint32_t gain_x256; // the tuning's value; ours lies within 0.6 of a row (1.8 %) of it
        float short_multiplier;
    };
    const Pinned pinned[] = {
        {3, 0, 1, 256, 1.0f},      {3, 23, 1, 505, 1.0f},     {3, 24, 2, 260, 1.0f},     {3, 38, 3, 262, 1.0f},
        {3, 47, 4, 256, 1.0f},     {3, 156, 100, 259, 1.0f},  {3, 200, 100, 948, 1.0f},  {3, 201, 125, 781, 1.0f},
        {3, 216, 125, 1216, 1.0f}, {0, 217, 125, 1252, 1.0f}, {0, 247, 125, 3043, 1.0f}, {9, 0, 1, 410, 1.0f},
        {10, 179, 200, 413, 1.0f}, {9, 233, 200, 2037, 1.0f}, {9, 234, 200, 2098, 0.8f}, {9, 244, 200, 2820, 0.74f},
    };
    for (const Pinned &p : pinned) {
        const camera_exposure_table t = camera_table_for(p.sensor_ver);
        const camera_table_row &row = t.rows[p.row];
        EXPECT_EQ(row.line_count, p.line_count) << int(p.sensor_ver) << " row " << p.row;
        EXPECT_NEAR(double(row.gain_x256), double(p.gain_x256), 0.018 * p.gain_x256) << p.row;
        EXPECT_FLOAT_EQ(row.short_multiplier, p.short_multiplier) << p.row;
    }
    EXPECT_EQ(camera_table_for(0).count, 248);
    EXPECT_EQ(camera_table_for(9).count, 245);
    EXPECT_EQ(camera_table_for(10).count, 245);
    EXPECT_EQ(camera_table_for(3).count, 217);
    for (uint8_t ver : {0, 9, 3}) {
        const camera_exposure_table t = camera_table_for(ver);
        const double base = double(t.rows[0].line_count) * t.rows[0].gain_x256;
        for (int32_t i = 0; i < t.count; ++i) {
            const double rows =
                CAMERA_ROWS_PER_DECADE * std::log10(double(t.rows[i].line_count) * t.rows[i].gain_x256 / base);
            EXPECT_NEAR(rows, double(i), 0.6) << int(ver) << " row " << i;
        }
    }
}

TEST(CameraExposurePlan, ARowIsOneBrightnessAtEveryRateSplitIntoTimeAndGainForTheFrameAndTheLamps) {
    struct Case {
        const char *label;
        double fps;
        double exposure_s; // time x gain asked for
        int32_t antibanding;
        uint8_t sensor_ver;
        uint32_t lines;
        uint8_t anti_banded;
        uint8_t reached;
    };
    const Case cases[] = {
        // 30 fps (29.6 us lines, 1121 lines at most): three 10 ms periods at a little gain.
        {"30fps_50hz_three_periods", 30, 0.035, ANTIBANDING_100HZ, 0, 1013, 1, 1},
        // 60 fps: 16.6 ms at most, so one 10 ms period (675 lines of 14.8 us), or one 8.33 ms one.
        {"60fps_50hz_one_period", 60, 0.035, ANTIBANDING_100HZ, 0, 675, 1, 1},
        {"60fps_60hz_one_period", 60, 0.035, ANTIBANDING_120HZ, 0, 563, 1, 1},
        {"50fps_60hz_two_periods", 50, 0.035, ANTIBANDING_120HZ, 0, 1125, 1, 1},
        // Daylight: the time the brightness needs at unity gain, rounded down.
        {"30fps_daylight", 30, 0.000316, ANTIBANDING_OFF, 0, 10, 0, 1},
        {"120fps_daylight", 120, 0.000316, ANTIBANDING_OFF, 0, 42, 0, 1},
        // Brighter than one period at the lowest gain, or a frame shorter than a period: no whole
        // period is possible.
        {"30fps_50hz_bright", 30, 0.005, ANTIBANDING_100HZ, 0, 168, 0, 1},
        {"120fps_50hz_short_frame", 120, 0.035, ANTIBANDING_100HZ, 0, 1121, 0, 1},
        // Sensor class 9 starts at gain 1.6: two periods, not three.
        {"30fps_50hz_class9", 30, 0.035, ANTIBANDING_100HZ, 9, 675, 1, 1},
        // Too dark for the longest time at the highest gain (8 for class 3).
        {"30fps_too_dark", 30, 0.4, ANTIBANDING_OFF, 3, 1121, 0, 0},
    };
    for (const Case &c : cases) {
        const sensor_timing t = sensor_timing_for(int32_t(std::lround(c.fps * 256.0)), 1125);
        const camera_gain_range g = camera_gain_range_for(c.sensor_ver);
        const camera_exposure e = camera_exposure_plan(c.exposure_s, t, c.antibanding, g);
        EXPECT_EQ(e.lines, c.lines) << c.label;
        EXPECT_EQ(e.anti_banded, c.anti_banded) << c.label;
        EXPECT_EQ(e.reached, c.reached) << c.label;
        EXPECT_LE(e.lines, t.max_exposure_lines) << c.label;
        EXPECT_GE(e.gain, g.min) << c.label;
        EXPECT_LE(e.gain, g.max) << c.label;
        const double applied = double(e.lines) * t.line_time_s * double(e.gain);
        if (c.reached) {
            EXPECT_NEAR(applied / c.exposure_s, 1.0, 1e-5) << c.label;
        } else {
            EXPECT_LT(applied, c.exposure_s) << c.label;
        }
        if (c.anti_banded) {
            const double period = c.antibanding == ANTIBANDING_120HZ ? 1.0 / 120.0 : 0.01;
            const double periods = double(e.lines) * t.line_time_s / period;
            EXPECT_NEAR(periods, std::round(periods), 0.501 * t.line_time_s / period) << c.label; // half a line
        }
    }
    // Every row of the table, at every rate: the same brightness, so the same index means the same
    // picture whatever the frame rate.
    const camera_exposure_table table = camera_table_for(0);
    for (double fps : {24.0, 30.0, 60.0, 120.0}) {
        const sensor_timing t = sensor_timing_for(int32_t(std::lround(fps * 256.0)), 1125);
        for (int32_t i = 0; i < table.count; ++i) {
            const double want = camera_row_exposure_s(table.rows[i]);
            const camera_exposure e = camera_exposure_plan(want, t, ANTIBANDING_OFF, camera_gain_range_for(0));
            if (want < t.line_time_s) continue; // shorter than one line of a fast mode
            EXPECT_NEAR(double(e.lines) * t.line_time_s * double(e.gain) / want, 1.0, 1e-5) << fps << " row " << i;
        }
    }
}

namespace {
// A scene whose metered luminance is proportional to the row's exposure: 0.18 at row `at`; grey, so
// every channel has the luminance's level.
float luma_at(int32_t index, int32_t at) { return float(0.18 * std::pow(10.0, (index - at) / 77.9)); }
void meter_grey(camera_aec *aec, float luma) { camera_aec_meter(aec, luma, luma, true); }
} // namespace

TEST(CameraAec, ConvergesOnTheTargetAndReportsStableOnlyOnceItStopsMoving) {
    camera_aec aec;
    camera_aec_start(&aec, 0, 120);
    uint32_t first_stable = 0;
    for (uint32_t frame = 0; frame < 40; ++frame) {
        meter_grey(&aec, luma_at(aec.index, 150));
        if (aec.stable && first_stable == 0) first_stable = frame;
        if (!aec.stable) {
            EXPECT_EQ(first_stable, 0u) << "AEC_stable dropped again at frame " << frame;
        }
        camera_aec_step(&aec);
    }
    EXPECT_NEAR(aec.index, 150, 1);
    EXPECT_GT(first_stable, 3u);
    EXPECT_TRUE(aec.stable);
    EXPECT_EQ(aec.limit, CAMERA_AEC_FREE);
    // A jump of the scene by 10 rows makes it unstable at once.
    meter_grey(&aec, luma_at(aec.index + 10, 150));
    EXPECT_FALSE(aec.stable);
}

// AEC_stable comes with the second frame in a row within 1.5 rows of the target, not the first; a
// frame further off in between starts the count again. The row stays at 150 (nothing steps it).
TEST(CameraAec, IsStableAfterTwoCalmFramesInARow) {
    struct metered {
        float off_rows; // how far the scene's brightness lies from the row's, in rows
        bool stable;
    };
    const std::vector<std::vector<metered>> runs = {
        {{0.0f, false}, {1.0f, true}, {0.0f, true}},
        {{0.0f, false}, {3.0f, false}, {-1.4f, false}, {0.0f, true}},
    };
    for (const auto &run : runs) {
        camera_aec aec;
        camera_aec_start(&aec, 0, 150);
        int n = 0;
        for (const metered &m : run) {
            meter_grey(&aec, luma_at(150, 150) * float(std::pow(10.0, double(m.off_rows) / 77.9)));
            EXPECT_EQ(aec.stable, m.stable) << "frame " << n++ << ", " << m.off_rows << " rows off";
        }
    }
}

TEST(CameraAec, SettledItHoldsItsRowWhileTheSceneDriftsAndLetsGoBeyondItsBand) {
    camera_aec aec;
    camera_aec_start(&aec, 0, 150);
    for (int i = 0; i < 4; ++i) {
        meter_grey(&aec, luma_at(aec.index, 150));
        camera_aec_step(&aec);
    }
    ASSERT_TRUE(aec.stable);
    // The scene darkens by a tenth of a row a frame: for 40 frames (4 rows) nothing moves and the
    // flag stays; past the band the flag drops, the AEC converges on the new level and settles again.
    const int32_t settled_at = aec.index;
    uint32_t drop = 0, resettle = 0;
    for (uint32_t frame = 1; frame <= 120; ++frame) {
        const double target_row = 150.0 + 0.1 * frame;
        meter_grey(&aec, float(0.18 * std::pow(10.0, (aec.index - target_row) / 77.9)));
        if (drop == 0 && !aec.stable) drop = frame;
        if (drop != 0 && resettle == 0 && aec.stable) resettle = frame;
        if (drop == 0) {
            EXPECT_EQ(aec.index, settled_at) << "frame " << frame;
        }
        camera_aec_step(&aec);
    }
    EXPECT_GE(drop, 40u);
    EXPECT_LE(drop, 42u);
    EXPECT_GT(resettle, drop);
    EXPECT_LT(resettle, drop + 10);
}

TEST(CameraAec, AtTheEndOfItsRangeItSettlesAndSaysSoInsteadOfRunningAway) {
    camera_aec aec;
    camera_aec_start(&aec, 3, 500);
    EXPECT_EQ(aec.index, 216); // clamped to the table
    for (int i = 0; i < 4; ++i) {
        meter_grey(&aec, 0.001f); // far too dark even at the longest exposure
        camera_aec_step(&aec);
    }
    EXPECT_EQ(aec.index, 216);
    EXPECT_TRUE(aec.stable);
    EXPECT_EQ(aec.limit, CAMERA_AEC_TOO_DARK);
    // Inside the table, but the row's brightness was out of reach (longest time, highest gain).
    camera_aec_start(&aec, 3, 180);
    for (int i = 0; i < 4; ++i) {
        camera_aec_meter(&aec, 0.01f, 0.01f, false);
        camera_aec_step(&aec);
    }
    EXPECT_EQ(aec.index, 180);
    EXPECT_TRUE(aec.stable);
    EXPECT_EQ(aec.limit, CAMERA_AEC_TOO_DARK);
    // Too bright at row 0.
    camera_aec_start(&aec, 3, 0);
    meter_grey(&aec, 0.9f);
    EXPECT_EQ(aec.limit, CAMERA_AEC_TOO_BRIGHT);
    EXPECT_EQ(aec.error_rows, 0.0f);
    camera_aec_start(&aec, 3, 0);
    meter_grey(&aec, 0.0f); // black: the largest step up
    camera_aec_step(&aec);
    EXPECT_EQ(aec.index, aec.tuning.max_step);
}

TEST(CameraAec, AStronglyColouredPictureIsHeldByItsBrightestChannelBelowTheLuminanceTarget) {
    // A blue picture: the luminance is a tenth of the blue channel's level, so the luminance target
    // would clip the blue everywhere.
    const auto blue_at = [](int32_t index) { return float(0.5 * std::pow(10.0, (index - 150) / 77.9)); };
    camera_aec aec;
    camera_aec_start(&aec, 0, 110);
    for (int i = 0; i < 40; ++i) {
        const float blue = std::min(1.0f, blue_at(aec.index));
        camera_aec_meter(&aec, 0.1f * blue, blue, true);
        camera_aec_step(&aec);
    }
    EXPECT_NEAR(aec.index, 150, 2);
    EXPECT_TRUE(aec.stable);
    EXPECT_EQ(aec.limit, CAMERA_AEC_CHANNEL_LIMIT);
    // A grey picture at the same levels is free: only its luminance counts.
    camera_aec_meter(&aec, 0.18f, 0.18f, true);
    EXPECT_EQ(aec.limit, CAMERA_AEC_FREE);
}

TEST(CameraAfd, FlickerIsReportedAfterAFullWindowWithTheMainsOfTheLamps) {
    struct Case {
        float frequency;
        int32_t mode;
        uint8_t flicker;
        int32_t antibanding;
    };
    const Case cases[] = {
        {100.0f, ANTIBANDING_AUTO, 1, ANTIBANDING_100HZ}, {120.0f, ANTIBANDING_AUTO, 1, ANTIBANDING_120HZ},
        {0.0f, ANTIBANDING_AUTO, 0, ANTIBANDING_OFF},     {100.0f, ANTIBANDING_120HZ, 1, ANTIBANDING_120HZ},
        {120.0f, ANTIBANDING_OFF, 1, ANTIBANDING_OFF},
    };
    for (const Case &c : cases) {
        auto view = uniform_view(10.0f, 10.0f, 10.0f, c.frequency, c.frequency > 0.0f ? 0.35f : 0.0f);
        camera_afd afd;
        afd.mode = c.mode;
        for (uint32_t i = 0; i + 1 < CAMERA_AFD_WINDOW; ++i) {
            camera_afd_update(&afd, *view);
            EXPECT_EQ(afd.ready, 0);
            EXPECT_EQ(afd.flicker, 0);
        }
        camera_afd_update(&afd, *view);
        EXPECT_EQ(afd.ready, 1);
        EXPECT_EQ(afd.flicker, c.flicker) << c.frequency;
        EXPECT_EQ(afd.antibanding, c.antibanding) << c.frequency << " mode " << c.mode;
    }
    // Walking out of the lamp light: the flicker goes once no more than half of the window saw lamps, and
    // the mains found stay selected.
    auto lamps = uniform_view(10.0f, 10.0f, 10.0f, 100.0f, 0.35f), day = uniform_view(10.0f, 10.0f, 10.0f);
    camera_afd afd;
    for (uint32_t i = 0; i < CAMERA_AFD_WINDOW; ++i) camera_afd_update(&afd, *lamps);
    for (uint32_t i = 0; i + 1 < CAMERA_AFD_WINDOW / 2; ++i) camera_afd_update(&afd, *day);
    EXPECT_EQ(afd.flicker, 1);
    camera_afd_update(&afd, *day);
    EXPECT_EQ(afd.flicker, 0);
    EXPECT_EQ(afd.antibanding, ANTIBANDING_100HZ);
}

TEST(CameraAfd, LightCodesFollowTheDominantLight) {
    EXPECT_EQ(camera_light_code(SCENE_LIGHT_DAYLIGHT), 1u);
    EXPECT_EQ(camera_light_code(SCENE_LIGHT_STEADY_LAMP), 2u);
    EXPECT_EQ(camera_light_code(SCENE_LIGHT_LAMP_100HZ), 3u);
    EXPECT_EQ(camera_light_code(SCENE_LIGHT_LAMP_120HZ), 3u);
}

TEST(CameraStack, TheExposureAndDefcorRecordsCarryTheResultInTheirWords) {
    aec_result_t r;
    memset(&r, 0, sizeof r);
    r.long_line = 338;
    r.short_line = 40;
    r.gain = 2.5f;
    r.final_long_multiplier = 1.2f;
    r.final_short_multiplier = 0.8f;
    const pelkorii_proc_set_t e = camera_exposure_command(r);
    const auto as_float = [](uint32_t bits) {
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    };
    EXPECT_EQ(e.type, 12u);
    EXPECT_EQ(e.words[5], 338u); // word 6
    EXPECT_EQ(e.words[6], 40u);  // word 7
    EXPECT_FLOAT_EQ(as_float(e.words[7]), 2.5f);
    EXPECT_FLOAT_EQ(as_float(e.words[8]), 1.2f);  // long digital gain as the multiplier
    EXPECT_FLOAT_EQ(as_float(e.words[9]), 1.25f); // short digital gain 0.8 as the divisor
    EXPECT_FLOAT_EQ(as_float(e.words[10]), 1.0f);
    EXPECT_EQ(e.words[11], 0u);
    r.final_short_multiplier = 0.0f; // never divides by zero
    EXPECT_FLOAT_EQ(as_float(camera_exposure_command(r).words[9]), 1.0f);

    const pelkorii_proc_set_t d = camera_defcor_command(5.5f);
    EXPECT_EQ(d.type, 1u);
    EXPECT_EQ(d.words[0], 550u);
    EXPECT_EQ(d.words[12], 400u);
    EXPECT_EQ(d.words[13], 800u);
}
