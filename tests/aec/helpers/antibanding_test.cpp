// Anti-banding: indoor exposures move onto whole flicker periods with the gain compensating; invalid
// frame rates, line counts and gains leave the exposure alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "pelkorii_proc.h"
#include "support/log_capture.h"

namespace {

struct exposure {
    uint32_t long_line, short_line;
    float gain;
};

exposure de_flicker(exposure e, int32_t antibanding, uint8_t sensor_ver = 3, int32_t fps = 7680,
                    uint32_t lines_per_frame = 1000) {
    pelkorii_de_flicker(&e.long_line, &e.short_line, &e.gain, fps, lines_per_frame, antibanding, sensor_ver);
    return e;
}

} // namespace

// 30 frames per second at 1000 lines a frame: a 100 Hz flicker period is 300 lines.
TEST(AntiBanding, MovesTheExposureOntoWholeFlickerPeriods) {
    struct flicker_case {
        const char *name;
        int32_t antibanding;
        uint8_t sensor_ver;
        exposure in, out;
    };
    const flicker_case cases[] = {
        {"100 Hz, 1.5 periods round to 2", 2, 3, {450, 56, 4.0f}, {600, 74, 3.0f}},
        {"100 Hz, gain below twice the minimum rounds down", 2, 3, {450, 56, 1.5f}, {300, 37, 2.25f}},
        {"100 Hz, shorter than a period", 2, 3, {150, 20, 4.0f}, {300, 40, 2.0f}},
        {"100 Hz, shorter and the gain would fall below 1.0", 2, 3, {150, 20, 1.5f}, {150, 20, 1.5f}},
        {"100 Hz, gain above 8 takes a third period", 2, 3, {720, 90, 7.5f}, {900, 112, 6.0f}},
        {"120 Hz, 1.8 periods round to 2", 1, 3, {450, 56, 4.0f}, {500, 62, 3.6f}},
        {"sensor 9, gain would fall below 1.6", 2, 9, {150, 20, 1.5f}, {150, 20, 1.5f}},
        {"sensor 0, gain 10 within its maximum of 12", 2, 0, {600, 75, 10.0f}, {600, 75, 10.0f}},
        {"already on two periods", 2, 3, {600, 75, 3.0f}, {600, 75, 3.0f}},
        {"off (0)", 0, 3, {450, 56, 4.0f}, {450, 56, 4.0f}},
        {"off (3)", 3, 3, {450, 56, 4.0f}, {450, 56, 4.0f}},
        {"short of 1 scaled down stays 1", 2, 3, {400, 1, 4.0f}, {300, 1, 5.3333333f}},
    };
    for (const auto &c : cases) {
        const exposure e = de_flicker(c.in, c.antibanding, c.sensor_ver);
        EXPECT_EQ(e.long_line, c.out.long_line) << c.name;
        EXPECT_EQ(e.short_line, c.out.short_line) << c.name;
        EXPECT_FLOAT_EQ(e.gain, c.out.gain) << c.name;
    }
}

// At 1009 lines a frame a 100 Hz period is 30 x 1009 / 100 = 302.7 lines: the moved long exposure
// rounds to 303 lines, where truncation would give 302.
TEST(AntiBanding, TheMovedLongLineCountRoundsToTheNearestLine) {
    struct rounding_case {
        const char *name;
        exposure in, out;
    };
    const rounding_case cases[] = {
        // 450 lines are 1.49 periods, rounded to one: gain 4.0 x 450 / 302.7 = 5.9465; short 56 x 303 / 450.
        {"longer than a period", {450, 56, 4.0f}, {303, 37, 5.9464817f}},
        // 150 lines stretched to a period: gain 4.0 x 150 / 302.7 = 1.9822; short 20 x 303 / 150 = 40.4.
        {"shorter than a period", {150, 20, 4.0f}, {303, 40, 1.9821606f}},
    };
    for (const auto &c : cases) {
        const exposure e = de_flicker(c.in, 2, 3, 7680, 1009);
        EXPECT_EQ(e.long_line, c.out.long_line) << c.name;
        EXPECT_EQ(e.short_line, c.out.short_line) << c.name;
        EXPECT_FLOAT_EQ(e.gain, c.out.gain) << c.name;
    }
}

TEST(AntiBanding, DeflickerTakesTheFrameValuesAndTheResultRecord) {
    aec_input_t frame{};
    frame.fps = 7680;
    frame.linesPerFrame = 1000;
    frame.antibanding = 2;
    frame.sensor_ver = 3;
    frame.cur_real_gain = 7.0f; // not used: the result's own gain moves
    aec_result_t r{};
    r.long_line = 450;
    r.short_line = 56;
    r.gain = 4.0f;
    pelkorii_deflicker(frame, &r);
    EXPECT_EQ(r.long_line, 600u);
    EXPECT_EQ(r.short_line, 74u);
    EXPECT_FLOAT_EQ(r.gain, 3.0f);
}

TEST(AntiBanding, LeavesTheExposureAloneWithoutAUsableExposureTime) {
    struct invalid_case {
        const char *name;
        int32_t fps;
        uint32_t lines_per_frame;
        exposure in;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const invalid_case cases[] = {
        {"fps 0", 0, 1000, {450, 56, 4.0f}},
        {"fps negative", -7680, 1000, {450, 56, 4.0f}},
        {"fps most negative", INT32_MIN, 1000, {450, 56, 4.0f}},
        {"lines per frame 0", 7680, 0, {450, 56, 4.0f}},
        {"long 0", 7680, 1000, {0, 56, 4.0f}},
        {"gain infinite", 7680, 1000, {450, 56, inf}},
        {"gain not a number", 7680, 1000, {450, 56, std::nanf("")}},
    };
    log_open_all_groups();
    pelkorii_proc_reset_aec_state();
    for (const auto &c : cases) {
        log_capture_start();
        const exposure e = de_flicker(c.in, 2, 3, c.fps, c.lines_per_frame);
        EXPECT_EQ(e.long_line, c.in.long_line) << c.name;
        EXPECT_EQ(e.short_line, c.in.short_line) << c.name;
        EXPECT_EQ(std::memcmp(&e.gain, &c.in.gain, sizeof(float)), 0) << c.name;
        // Only the step-1 line.
        ASSERT_EQ(log_capture_lines().size(), 1u) << c.name;
        EXPECT_EQ(log_capture_lines()[0].text, "pelkorii_de_flicker, antibanding=2\n") << c.name;
    }
}

TEST(AntiBanding, AnAbsurdGainEndsWithinBoundedPasses) {
    // 1e30 would need about 1e29 extra periods; the lengthening gives up after a fixed number of
    // passes instead of looping for ever, and the result is still a defined exposure.
    const exposure e = de_flicker({450, 56, 1e30f}, 2);
    EXPECT_GT(e.long_line, 600u);
    EXPECT_LT(e.gain, 1e30f);
    EXPECT_GE(e.short_line, 1u);
}

TEST(AntiBanding, ALineCountPastThirtyTwoBitsSaturates) {
    // One frame in 256 seconds over 1 line: the longest exposure rounds to 2^32 lines in single
    // precision, one more than a line count holds.
    const exposure e = de_flicker({UINT32_MAX, 3000000000u, 4.0f}, 2, 3, 1, 1);
    EXPECT_EQ(e.long_line, UINT32_MAX);
    EXPECT_EQ(e.short_line, 3000000000u);
    EXPECT_FLOAT_EQ(e.gain, 4.0f);
}

TEST(AntiBanding, LogsEveryStepWithItsValues) {
    log_open_all_groups();
    pelkorii_proc_reset_aec_state();
    log_capture_start();
    de_flicker({720, 90, 7.5f}, 2);
    const auto lines = log_capture_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].text, "pelkorii_de_flicker, antibanding=2\n");
    EXPECT_EQ(lines[1].text, "Anti-banding+, exposuretime  0.024, real_gain  7.500, long_line 720, short_line 90, "
                             "fps 7680, linesPerFrame 1000");
    EXPECT_EQ(lines[2].text.rfind("Anti-banding, exposuretime new 0.020000 s, previous 0.024000 s", 0), 0u);
    EXPECT_EQ(lines[3].text.rfind("Anti-banding, exposuretime new 0.030000 s, previous 0.020000 s", 0), 0u);
    EXPECT_EQ(lines[4].text, "Anti-banding, exposuretime larger");
    // Single precision: (0.024 x 7.5) / 0.02 is 9.000001 and that times 0.02 / 0.03 is 6.000001.
    EXPECT_EQ(lines[5].text,
              "Anti-banding-, time = 0.030000, real_gain = 6.000001, long_line = 900, short_line = 112, fps = 7680");
    for (const auto &l : lines) {
        EXPECT_EQ(l.priority, 3);
        EXPECT_EQ(l.tag, "Pelkor_AEC");
    }

    log_capture_clear();
    de_flicker({150, 20, 1.5f}, 2);
    EXPECT_EQ(log_capture_count("Anti-banding, exposuretime smaller"), 1u);
    EXPECT_EQ(log_capture_count("Anti-banding-, time = 0.005000, real_gain = 1.500000, long_line = 150, "
                                "short_line = 20, fps = 7680"),
              1u);

    log_capture_clear();
    de_flicker({450, 56, 4.0f}, 0);
    ASSERT_EQ(log_capture_lines().size(), 1u);
    EXPECT_EQ(log_capture_lines()[0].text, "pelkorii_de_flicker, antibanding=0\n");
}
