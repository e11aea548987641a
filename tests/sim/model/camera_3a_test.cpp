// The camera-stack emulator's own pieces: its exposure tables, its mean-luminance AEC, the
// anti-flicker detector, and the set records it builds from an AEC result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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

TEST(CameraAec, ConvergesOnTheTargetAndReportsStableOnlyOnceItStopsMoving) {
    // A scene whose metered luminance is proportional to the row's exposure: 0.18 at row 150.
    camera_aec aec;
    camera_aec_start(&aec, 0, 120);
    const auto luma_at = [](int32_t index) { return float(0.18 * std::pow(10.0, (index - 150) / 77.9)); };
    uint32_t first_stable = 0;
    for (uint32_t frame = 0; frame < 40; ++frame) {
        camera_aec_meter(&aec, luma_at(aec.index));
        if (aec.stable && first_stable == 0) first_stable = frame;
        if (!aec.stable) {
            EXPECT_EQ(first_stable, 0u) << "AEC_stable dropped again at frame " << frame;
        }
        camera_aec_step(&aec);
    }
    EXPECT_NEAR(aec.index, 150, 1);
    EXPECT_GT(first_stable, 3u);
    EXPECT_TRUE(aec.stable);
    // A jump of the scene by 10 rows makes it unstable at once.
    camera_aec_meter(&aec, luma_at(aec.index + 10));
    EXPECT_FALSE(aec.stable);
}

TEST(CameraAec, AtTheEndOfTheTableItSettlesForWhatItCanReach) {
    camera_aec aec;
    camera_aec_start(&aec, 3, 500);
    EXPECT_EQ(aec.index, 216); // clamped to the table
    for (int i = 0; i < 4; ++i) {
        camera_aec_meter(&aec, 0.001f); // far too dark even at the longest exposure
        camera_aec_step(&aec);
    }
    EXPECT_EQ(aec.index, 216);
    EXPECT_TRUE(aec.stable);
    camera_aec_start(&aec, 3, 0);
    camera_aec_meter(&aec, 0.0f); // black: the largest step up
    camera_aec_step(&aec);
    EXPECT_EQ(aec.index, aec.tuning.max_step);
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
