// The sensor and the chip's statistics: zone means, saturated counts and histograms for known
// radiances and gains, the two clipping stages, banding under flicker, the camera's view, and the
// sensor's timing: modes, frame lengths and frames lengthened for long exposures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "sensor_model.h"
#include "sim_test_support.h"

namespace {

// 1000 lines at 30 fps: 1/30000 s per line.
const sensor_timing timing = sensor_timing_for(30 * 256, 1000);
const frame_clock clock0 = {0.0, 0.0};
float flat[PELKORII_ZONES];

// Its constructor fills flat during static initialisation, before main runs the tests. Until then
// flat holds zeros, so nothing initialised earlier may rely on it.
struct flat_init {
    flat_init() {
        for (float &f : flat) f = 1.0f;
    }
} flat_once;

// The sum is 64 bits wide so that adding up 32-bit bins cannot wrap.
uint64_t total(const uint32_t *bins, int n) {
    uint64_t t = 0;
    for (int i = 0; i < n; ++i) t += bins[i];
    return t;
}

} // namespace

TEST(SensorModel, ZoneMeansSaturationAndHistogramFollowTheExposure) {
    // Radiance 30000 for 1 line (1/30000 s) reads 1.0 at unity gain.
    struct Case {
        float radiance;
        uint32_t lines;
        float analog, digital;
        uint8_t mean;
        uint32_t saturated;
        int bin;
    };
    // The reading is radiance x lines / 30000 x analog gain, limited to 1.0, then multiplied by
    // the digital gain and limited again. 18000 reads 0.6: mean 0.6 x 255 = 153, bin 38 of 64.
    // 45000 reads 1.5, is cut to 1.0 and scaled to 0.6, so it has the same mean and bin, yet all
    // 43920 pixels of each zone count as saturated.
    const Case cases[] = {
        {18000.0f, 1, 1.0f, 1.0f, 153, 0, 38},     // 0.6 of full scale
        {18000.0f, 1, 2.0f, 1.0f, 255, 43920, 63}, // the gain takes it past full scale
        {3600.0f, 5, 1.0f, 1.0f, 153, 0, 38},      // five lines of a fifth of the light
        {24000.0f, 1, 1.0f, 2.0f, 255, 43920, 63}, // the sensor reads 0.8, the digital gain clips
        {45000.0f, 1, 1.0f, 0.6f, 153, 43920, 38}, // clipped in the sensor, scaled down afterwards: still saturated
        {0.0f, 1, 1.0f, 1.0f, 0, 0, 0},
    };
    // One frame serves all cases, so each render must start its counts afresh; leftovers from the
    // case before would break the histogram totals.
    std::unique_ptr<pipe_frame> out(new pipe_frame);
    for (const Case &c : cases) {
        auto view = uniform_view(c.radiance, c.radiance, c.radiance);
        sensor_render_pipe(*view, timing, clock0, c.lines, c.analog, c.digital, flat, out.get());
        SCOPED_TRACE(c.radiance);
        for (int z = 0; z < PELKORII_ZONES; ++z) {
            EXPECT_EQ(out->glace.GlaceStatsGreenMean[z / 8][z % 8], c.mean);
            EXPECT_EQ(out->glace.GlaceStatsNbOfSaturatedPixels[z / 8][z % 8], c.saturated);
        }
        EXPECT_EQ(out->hist.HistStatsGreenBin[c.bin], uint32_t(PELKORII_ZONES * PELKORII_ZONE_PIXELS));
        EXPECT_EQ(total(out->hist.HistStatsRedBin, 64), uint64_t(PELKORII_ZONES) * PELKORII_ZONE_PIXELS);
        EXPECT_EQ(out->hist.HistStatsGreen.DarkestBin, c.bin);
        EXPECT_EQ(out->hist.HistStatsGreen.BrightestBin, c.bin);
        EXPECT_EQ(out->hist.HistStatsGreen.HighestCount, uint32_t(PELKORII_ZONES * PELKORII_ZONE_PIXELS));
        EXPECT_NEAR(out->clipped_fraction, c.saturated ? 1.0f : 0.0f, 1e-6f);
    }
}

TEST(SensorModel, EveryZoneIsMeasuredOnItsOwn) {
    // Light only in zone 13 (row 1, column 5): the other zones read black.
    std::unique_ptr<scene_view> view = uniform_view(0.0f, 0.0f, 0.0f);
    // Samples are stored zone by zone, and 13 is 1 x 8 + 5. One line of this light reads red 2.0,
    // green 1.5 and blue 0.6, so red and green clip to 255 while blue gives 153.
    for (size_t i = 13 * SCENE_SAMPLES_PER_ZONE; i < 14 * SCENE_SAMPLES_PER_ZONE; ++i)
        view->steady[i] = {60000.0f, 45000.0f, 18000.0f};
    std::unique_ptr<pipe_frame> out(new pipe_frame);
    sensor_render_pipe(*view, timing, clock0, 1, 1.0f, 1.0f, flat, out.get());
    for (int z = 0; z < PELKORII_ZONES; ++z) {
        const bool lit = z == 13;
        EXPECT_EQ(out->glace.GlaceStatsRedMean[z / 8][z % 8], lit ? 255 : 0) << z;
        EXPECT_EQ(out->glace.GlaceStatsGreenMean[z / 8][z % 8], lit ? 255 : 0) << z;
        EXPECT_EQ(out->glace.GlaceStatsBlueMean[z / 8][z % 8], lit ? 153 : 0) << z;
        // A pixel counts once however many of its channels clip: two do here, and the count is
        // still the zone's 43920 pixels although blue is below full scale.
        EXPECT_EQ(out->glace.GlaceStatsNbOfSaturatedPixels[z / 8][z % 8], lit ? 43920u : 0u) << z;
    }
    EXPECT_EQ(out->hist.HistStatsBlueBin[38], 43920u);
    EXPECT_EQ(out->hist.HistStatsBlue.BrightestBin, 38);
    EXPECT_EQ(out->hist.HistStatsBlue.DarkestBin, 0);
    // The black zones together hold more pixels than the lit one, so the fullest blue bin is 0
    // even though the brightest is 38.
    EXPECT_EQ(out->hist.HistStatsBlue.HighestBin, 0);
}

TEST(SensorModel, BandingVanishesOnWholeFlickerPeriods) {
    struct Case {
        float frequency;
        double exposure_s;
        float expected;
    };
    // The expected values below spell out this depth as 0.3 and 0.6, so they must change along
    // with it.
    const float m = 0.3f;
    const Case cases[] = {
        {100.0f, 0.010, 0.0f},
        {100.0f, 0.030, 0.0f},
        {120.0f, 1.0 / 120.0, 0.0f},
        {100.0f, 0.005, float(2.0 * 0.3 * 2.0 / 3.141592653589793)}, // half a period: sinc(1/2) = 2/pi
        {100.0f, 0.0, 0.6f},                                         // a very short exposure shows the full swing
    };
    // The expected swing from darkest to brightest row is 2 x m x |sinc(frequency x exposure)|. A
    // whole number of periods, such as 100 x 0.030 = 3, gives zero; half a period gives 0.6 x 2/pi
    // = 0.382.
    for (const Case &c : cases) {
        auto view = uniform_view(10.0f, 10.0f, 10.0f, c.frequency, m);
        EXPECT_NEAR(sensor_banding(*view, c.exposure_s), c.expected, 1e-5f) << c.frequency << " " << c.exposure_s;
    }
    auto daylight = uniform_view(10.0f, 10.0f, 10.0f);
    EXPECT_EQ(sensor_banding(*daylight, 0.003), 0.0f);
}

TEST(SensorModel, RowsOfAShortExposureUnderLampsDifferAndAWholePeriodEvensThemOut) {
    auto view = uniform_view(10.0f, 10.0f, 10.0f, 100.0f, 0.35f);
    float rows[SCENE_SAMPLE_ROWS];
    // 1 ms is a tenth of the 10 ms period, so the swing stays near 2 x 0.35 x 0.98 = 0.69, above
    // the 0.5 asked for. The frame lasts 1000/30000 s, over three periods, so its rows meet both
    // the peak and the trough.
    sensor_row_gains(*view, timing, clock0, 0.001, rows);
    float lo = rows[0], hi = rows[0];
    for (float r : rows) {
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_GT(hi - lo, 0.5f);
    sensor_row_gains(*view, timing, clock0, 0.010, rows);
    for (float r : rows) EXPECT_NEAR(r, 1.0f, 1e-5f);
}

TEST(SensorModel, TheCameraViewMetersLuminanceAndCountsEveryPixel) {
    auto view = uniform_view(1800.0f, 1800.0f, 1800.0f);
    std::unique_ptr<camera_view> out(new camera_view);
    // 1800 x 0.0001 s x gain 1 = 0.18, mid-grey: gamma-2.2 code 0.18^(1/2.2) x 256 = 117.
    sensor_render_camera_view(*view, timing, clock0, 0.0001, 1.0f, out.get());
    EXPECT_NEAR(out->mean_luma, 0.18f, 1e-4f);
    EXPECT_EQ(out->clipped_fraction, 0.0f);
    EXPECT_EQ(out->hist[117], uint32_t(PELKORII_ZONES * PELKORII_ZONE_PIXELS));
    // 1800 x 0.001 s = 1.8 clips to 1.0. Code 1.0 x 256 would be one past the end, so full scale
    // has to land in the last bin, 255.
    sensor_render_camera_view(*view, timing, clock0, 0.001, 1.0f, out.get());
    EXPECT_NEAR(out->mean_luma, 1.0f, 1e-6f);
    EXPECT_EQ(out->clipped_fraction, 1.0f);
    EXPECT_EQ(out->hist[255], uint32_t(PELKORII_ZONES * PELKORII_ZONE_PIXELS));
}

TEST(SensorModel, TheExposureRecordDecodesIntoLinesAndGains) {
    aec_exp_info_t record;
    // Fields the test does not set are zero, not stack leftovers.
    memset(&record, 0, sizeof record);
    record.lines_0 = 338;
    record.lines_1 = 40;
    // Gains are fixed point with 8 fraction bits: 0x0280 is 640 / 256 = 2.5. Each gain is written
    // to all three entries alike, so the test does not depend on which entry the decoder reads.
    for (int i = 0; i < 3; ++i) {
        record.gain0[i] = 0x0280; // 2.5
        record.gain1[i] = 0x0140; // 1.25
        record.gain2[i] = 0x0100;
    }
    const chip_exposure e = chip_exposure_from_record(record);
    EXPECT_EQ(e.long_lines, 338u);
    EXPECT_EQ(e.short_lines, 40u);
    EXPECT_FLOAT_EQ(e.analog_gain, 2.5f);
    EXPECT_FLOAT_EQ(e.short_digital_gain, 1.25f);
    EXPECT_FLOAT_EQ(e.long_digital_gain, 1.0f);
    // 7680 is 30 fps x 256. A line then lasts 1 / (30 x 1125) s, about 29.6 us, and 338 lines make
    // 10.015 ms.
    const sensor_timing t = sensor_timing_for(7680, 1125);
    EXPECT_NEAR(t.line_time_s * 338.0, 0.010015, 1e-6);
}

TEST(SensorTiming, AModeKeepsItsLineTimeAndTheRateSetsTheFrameLength) {
    struct Case {
        double fps;
        double mode_fps;
        uint32_t frame_lines;
    };
    // The mode is the slowest of 30, 60, 120 and 240 fps that is not below the rate, and the frame
    // length is 1125 x mode / rate, rounded. 24 fps runs in the 30 fps mode with 1125 x 30 / 24 =
    // 1406.25, so 1406 lines.
    const Case cases[] = {{24, 30, 1406}, {25, 30, 1350},   {30, 30, 1125},   {48, 60, 1406},   {50, 60, 1350},
                          {60, 60, 1125}, {100, 120, 1350}, {120, 120, 1125}, {240, 240, 1125}, {1, 30, 33750}};
    for (const Case &c : cases) {
        const sensor_timing t = sensor_timing_for(int32_t(std::lround(c.fps * 256.0)), 1125);
        EXPECT_EQ(t.mode_fps, c.mode_fps) << c.fps;
        EXPECT_DOUBLE_EQ(t.line_time_s, 1.0 / (c.mode_fps * 1125.0)) << c.fps;
        EXPECT_EQ(t.frame_lines, c.frame_lines) << c.fps;
        EXPECT_EQ(t.max_exposure_lines, c.frame_lines - SENSOR_EXPOSURE_MARGIN_LINES) << c.fps;
        // Rounding to whole lines moves the frame time by at most half a line. fps_q8 has to
        // follow the rounded length: 1406 lines run at 24.004 fps, which is 6145 / 256, and the
        // requested 6144 would miss the tolerance of the next check.
        EXPECT_NEAR(t.frame_time_s, 1.0 / c.fps, 0.5 * t.line_time_s) << c.fps;
        // The rate handed to the library times the frame length is the line rate, to 1/256 fps.
        EXPECT_NEAR(double(t.fps_q8) / 256.0 * t.frame_lines * t.line_time_s, 1.0, 1.0 / (256.0 * c.fps)) << c.fps;
    }
}

TEST(SensorTiming, AnExposureLongerThanTheFrameLengthensThatFrameOnly) {
    const sensor_timing t = sensor_timing_for(120 * 256, 1125); // 8.33 ms frames of 1125 lines
    struct Case {
        uint32_t long_lines;
        uint32_t frame_lines; // what the sensor runs
        uint32_t applied;     // the long exposure it applies
    };
    // The frame needs the exposure plus 4 margin lines: 1121 just fits in 1125, while 1122
    // stretches the frame to 1126. The frame stops growing at 65535 lines, so a request for 70000
    // is cut to 65531.
    const Case cases[] = {{1, 1125, 1},       {1121, 1125, 1121},    {1122, 1126, 1122},
                          {1350, 1354, 1350}, {65531, 65535, 65531}, {70000, 65535, 65531}};
    for (const Case &c : cases) {
        const sensor_frame f = sensor_frame_for(t, c.long_lines, 10);
        EXPECT_EQ(f.frame_lines, c.frame_lines) << c.long_lines;
        EXPECT_EQ(f.long_lines, c.applied) << c.long_lines;
        EXPECT_EQ(f.short_lines, 10u);
        EXPECT_EQ(f.extended, c.frame_lines > 1125 ? 1 : 0) << c.long_lines;
        EXPECT_DOUBLE_EQ(f.frame_time_s, c.frame_lines * t.line_time_s);
        // Must hold for the cut exposure too: whatever is applied, the margin still fits inside
        // the frame.
        EXPECT_GE(f.frame_time_s, (f.long_lines + SENSOR_EXPOSURE_MARGIN_LINES) * t.line_time_s);
    }
}
