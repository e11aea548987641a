// Exposure bounds: the exposure derived from the camera stack's own one and the table row, the clamp
// to the sensor class's limits, and the long/short ratio limit of the video HDR search.
#include <gtest/gtest.h>

#include "pelkorii_proc.h"
#include "search_steps.h"
#include "support/aec_frames.h"
#include "support/log_capture.h"

namespace {

aec_input_t frame_of(uint32_t cur_line_cnt, float gain, int32_t exp_index, uint8_t sensor_ver) {
    aec_input_t f = aec_frame(cur_line_cnt, gain, exp_index);
    f.sensor_ver = sensor_ver;
    return f;
}

// The multiplier the next cycle starts from, as pelkorii_aec_init hands it out.
float carried_short_multiplier() {
    // The record starts zeroed, so a multiplier other than 0 can only have come from the init
    // call.
    aec_result_t r{};
    pelkorii_aec_init(&r);
    return r.final_short_multiplier;
}

} // namespace

TEST(NewAecAlgorithmOp, DerivesTheShortExposureFromTheTableRow) {
    struct op_case {
        const char *name;
        uint32_t cur;
        int32_t exp_index;
        uint8_t sensor_ver;
        uint32_t previous_short;
        uint32_t short_line;
        float multiplier;
    };
    // With a multiplier of 1.0 the short exposure is an integer fraction of the current one: a
    // quarter for sensors 9 and 10 (803 / 4 = 200), an eighth for sensors 0 and 3 (803 / 8 = 100).
    // With a smaller multiplier the row's own line count is taken instead, even when it exceeds
    // the current exposure, as with 50 lines against 200.
    const op_case cases[] = {
        {"sensor 9, multiplier 1.0: long / 4", 803, 100, 9, 7, 200, 1.0f},
        {"sensor 0, multiplier 1.0: long / 8", 803, 100, 0, 7, 100, 1.0f},
        {"sensor 3, multiplier 1.0: long / 8", 803, 216, 3, 7, 100, 1.0f},
        {"sensor 10, row 233 still 1.0", 400, 233, 10, 7, 100, 1.0f},
        {"sensor 9, row 234: the row's 200 lines", 1000, 234, 9, 7, 200, 0.8f},
        {"sensor 9, row 234 with a short current exposure", 50, 234, 9, 7, 200, 0.8f},
        {"sensor 9, row 242", 1000, 242, 9, 7, 200, 0.78f},
        {"sensor 9, row 244", 1000, 244, 9, 7, 200, 0.74f},
        {"sensor 0, row 247: multiplier 1.0", 1000, 247, 0, 7, 125, 1.0f},
        // Outside the table: clamped to its first or last row.
        {"sensor 9, index past the end reads row 244", 1000, 400, 9, 7, 200, 0.74f},
        {"sensor 9, index -1 reads row 0", 600, -1, 9, 7, 150, 1.0f},
        {"sensor 3, index 217 reads row 216", 800, 217, 3, 7, 100, 1.0f},
        {"sensor 10, most negative index", 800, INT32_MIN, 10, 7, 200, 1.0f},
    };
    for (const auto &c : cases) {
        aec_result_t r{};
        // The old value 7 differs from every expected result, so a short exposure that was left
        // unwritten would show.
        r.short_line = c.previous_short;
        pelkorii_new_aec_algorithm_op(frame_of(c.cur, 2.0f, c.exp_index, c.sensor_ver), &r);
        EXPECT_EQ(r.long_line, c.cur) << c.name;
        EXPECT_EQ(r.gain, 2.0f) << c.name;
        EXPECT_EQ(r.short_line, c.short_line) << c.name;
        EXPECT_EQ(r.final_short_multiplier, c.multiplier) << c.name;
        // The multiplier must land in the state kept between cycles as well as in the record.
        EXPECT_EQ(carried_short_multiplier(), c.multiplier) << c.name;
    }
}

TEST(NewAecAlgorithmOp, ClampsWhatItTookOver) {
    aec_result_t r{};
    // This relies on short_deflick_linecount being 200, which is why a test that changes that
    // global has to put it back.
    pelkorii_new_aec_algorithm_op(frame_of(1200, 0.5f, 100, 10), &r);
    EXPECT_EQ(r.long_line, 1088u);
    EXPECT_EQ(r.short_line, 200u); // 1200 / 4 = 300, above short_deflick_linecount
    EXPECT_EQ(r.gain, 1.6f);

    // The record is reused on purpose: the long count of 1088 and the gain of 1.6 left by the
    // first call must not leak into the second.
    pelkorii_new_aec_algorithm_op(frame_of(3, 1.0f, 0, 3), &r);
    EXPECT_EQ(r.long_line, 3u);
    EXPECT_EQ(r.short_line, 1u); // 3 / 8 = 0 becomes 1
}

TEST(NewAecAlgorithmOp, LogsTheExposureBeforeClamping) {
    open_debug_log();
    aec_result_t r{};
    pelkorii_new_aec_algorithm_op(frame_of(1200, 9.5f, 234, 9), &r);
    // The line shows 1200 lines and a gain of 9.5, although the record leaves the call with the
    // gain held to 8.0: logging comes before the clamp.
    EXPECT_TRUE(log_capture_has(3, "Pelkor_AEC",
                                "HDR_AEC: Unstable[234] AEC gain = 9.500000,current=1200, long = 1200, short = 200, "
                                "short_digital_gain_multiplier=0.800000"));
    EXPECT_EQ(r.gain, 8.0f);
}

TEST(CheckBoundCap, HoldsGainAndLinesWithinTheSensorClassLimits) {
    struct cap_case {
        const char *name;
        uint8_t sensor_ver;
        float gain;
        uint32_t long_line, short_line, short_limit;
        float gain_out;
        uint32_t long_out, short_out;
    };
    // The lowest gain is 1.6 for sensors 9 and 10 and 1.0 for sensors 0 and 3; the highest is 12
    // for sensor 0 and 8 for sensors 3 and 9. Long lines stay within 1 to 1088, and short lines
    // within 1 and the preset limit. The floor of 1 wins over the limit, so a limit of 0 still
    // gives one line.
    const cap_case cases[] = {
        {"gain 0.5, sensor 10", 10, 0.5f, 400, 50, 200, 1.6f, 400, 50},
        {"gain 0.5, sensor 9", 9, 0.5f, 400, 50, 200, 1.6f, 400, 50},
        {"gain 0.5, sensor 3", 3, 0.5f, 400, 50, 200, 1.0f, 400, 50},
        {"gain 0.5, sensor 0", 0, 0.5f, 400, 50, 200, 1.0f, 400, 50},
        {"gain 10, sensor 0", 0, 10.0f, 400, 50, 200, 10.0f, 400, 50},
        {"gain 13, sensor 0", 0, 13.0f, 400, 50, 200, 12.0f, 400, 50},
        {"gain 10, sensor 3", 3, 10.0f, 400, 50, 200, 8.0f, 400, 50},
        {"gain 9, sensor 9", 9, 9.0f, 400, 50, 200, 8.0f, 400, 50},
        {"gain 1.6 stays, sensor 9", 9, 1.6f, 400, 50, 200, 1.6f, 400, 50},
        {"long 1200", 3, 2.0f, 1200, 50, 200, 2.0f, 1088, 50},
        {"long 1088 stays", 3, 2.0f, 1088, 50, 200, 2.0f, 1088, 50},
        {"short 250", 3, 2.0f, 400, 250, 200, 2.0f, 400, 200},
        {"short limit preset to 150", 3, 2.0f, 400, 180, 150, 2.0f, 400, 150},
        {"zero lines become 1", 3, 2.0f, 0, 0, 200, 2.0f, 1, 1},
        {"short limit 0 still gives 1", 3, 2.0f, 400, 50, 0, 2.0f, 400, 1},
    };
    // The limit is a global shared with the other tests of the program. The loop uses only EXPECT
    // checks, which do not return early, so the restore after it is reached even when a case
    // fails.
    const uint32_t saved_limit = short_deflick_linecount;
    for (const auto &c : cases) {
        short_deflick_linecount = c.short_limit;
        aec_result_t r{};
        r.long_line = c.long_line;
        float gain = c.gain;
        uint32_t short_line = c.short_line;
        // The long count goes in through the record, while gain and short count have pointers of
        // their own. The frame matters here for its sensor version.
        pelkorii_check_bound_cap(&gain, &r, &short_line, frame_of(0, 0.0f, 0, c.sensor_ver));
        EXPECT_EQ(gain, c.gain_out) << c.name;
        EXPECT_EQ(r.long_line, c.long_out) << c.name;
        EXPECT_EQ(short_line, c.short_out) << c.name;
    }
    short_deflick_linecount = saved_limit;
}

TEST(CheckLineRatioBound, GivesWayWithTheExposureTheSearchMoved) {
    struct ratio_case {
        const char *name;
        bool long_moved, short_moved;
        uint32_t long_line, short_line;
        uint32_t long_out, short_out;
        int result;
    };
    // The limit is 16, and what gives way depends on which step moved. For 1000 / 50 = 20, a moved
    // long drops to 16 x 50 = 800. A moved short grows by a whole factor, 20 / 16 = 1.25 going up
    // to 2 and 40 / 16 = 2.5 up to 3. When both moved they share the correction by its square
    // root, 1.118: 1000 / 1.118 = 894 and 50 x 1.118 = 55, both cut to whole lines. The result is
    // 1 even where the integer cap changes nothing, as with 169 / 10.
    const ratio_case cases[] = {
        {"ratio 20, long moved", true, false, 1000, 50, 800, 50, 1},
        {"ratio 20, short moved", false, true, 1000, 50, 1000, 100, 1},
        {"ratio 20, both moved", true, true, 1000, 50, 894, 55, 1},
        {"ratio 20, neither moved: integer cap", false, false, 1000, 50, 800, 50, 1},
        {"ratio 16.9, neither moved: 169 / 10 is 16", false, false, 169, 10, 169, 10, 1},
        {"ratio 40, short moved: three times", false, true, 2000, 50, 2000, 150, 1},
        {"ratio 16 exactly: within", true, false, 800, 50, 800, 50, 0},
        {"ratio below 16", true, true, 400, 100, 400, 100, 0},
        {"short 0 becomes 1 and counts", false, false, 8, 0, 8, 1, 1},
        {"short 0 with a long of 100: cap to 16", false, false, 100, 0, 16, 1, 1},
    };
    open_debug_log();
    for (const auto &c : cases) {
        // The steps are set anew for each case, because the control moves them and the ratio check
        // depends on that movement.
        set_steps(3, 0);
        // From steps 3 and 0, a long count of 30000 raises the long step and 0 leaves it. For the
        // short pipe it is the other way round: 0 lowers the step and half a zone holds it.
        const pelkorii_stats_t s = stats_with(c.long_moved ? 30000 : 0, c.short_moved ? 0 : HALF_ZONE);
        // A result of 0 means that both pipes have ended their search. ASSERT stops here
        // otherwise, since the ratio results would rest on an unfinished search.
        ASSERT_EQ(zyl_algo_hdr_exposure_control(&s), 0) << c.name;
        aec_result_t r{};
        r.long_line = c.long_line;
        r.short_line = c.short_line;
        // The short pointer refers to the record's own field, so the correction shows up in the
        // record for both exposures.
        EXPECT_EQ(pelkorii_check_line_ratio_bound(&r, &r.short_line), c.result) << c.name;
        EXPECT_EQ(r.long_line, c.long_out) << c.name;
        EXPECT_EQ(r.short_line, c.short_out) << c.name;
    }
}

TEST(CheckLineRatioBound, LogsEntryAndExitOfACorrection) {
    open_debug_log();
    set_steps(3, 0);
    const pelkorii_stats_t s = stats_with(30000, HALF_ZONE);
    ASSERT_EQ(zyl_algo_hdr_exposure_control(&s), 0);
    // Removes the lines of the setup and the control, leaving only those of the ratio check.
    log_capture_clear();
    aec_result_t r{};
    r.long_line = 1000;
    r.short_line = 50;
    pelkorii_check_line_ratio_bound(&r, &r.short_line);
    EXPECT_TRUE(log_capture_has(3, "Pelkor_AEC", "HDR_AEC: pelkorii_check_line_ratio_bound E long = 1000, short = 50"));
    EXPECT_TRUE(log_capture_has(3, "Pelkor_AEC", "HDR_AEC: pelkorii_check_line_ratio_bound X long = 800, short = 50"));

    log_capture_clear();
    r.long_line = 400;
    r.short_line = 100;
    pelkorii_check_line_ratio_bound(&r, &r.short_line);
    EXPECT_EQ(log_capture_count("HDR_AEC: pelkorii_check_line_ratio_bound E", true), 1u);
    // A ratio of 400 / 100 = 4 needs no correction, so the entry line appears without an exit
    // line.
    EXPECT_EQ(log_capture_count("HDR_AEC: pelkorii_check_line_ratio_bound X", true), 0u);
}
