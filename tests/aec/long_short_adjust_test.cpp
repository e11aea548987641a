// The step-wise long/short adjustment as the camera stack sees it: the record it returns, the exported
// video_hdr_ variables that hold the move, and its debug lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pelkorii_proc.h"
#include "support/log_capture.h"

namespace {

// Drives the move through its exported state. State 0 measures the distances and takes the first
// step, state 1 continues the line counts, and state 2 moves the multiplier when its start and end
// differ. A finished move returns to state 0, so the next call measures afresh.
class LongShortAdjust : public testing::Test {
protected:
    void SetUp() override {
        log_open_all_groups();
        pelkorii_proc_reset_aec_state();
        log_capture_start();
        // These are globals that outlive a test, so leftovers from one move would steer the next.
        // Equal multiplier bounds keep the multiplier phase out unless a test sets them apart.
        video_hdr_search_state = 0;
        video_hdr_long_adjust = video_hdr_short_adjust = 0;
        video_hdr_search_multiplier_start = video_hdr_search_multiplier_end = 1.0f;
        video_hdr_search_multiplier_adjust = 0.0f;
        video_hdr_search_multiplier_dir = 0;
    }

    // Starts a move at (pre_long, pre_short) toward (target_long, target_short), as the AEC cycle does.
    void start(uint32_t pre_long, uint32_t pre_short, uint32_t target_long, uint32_t target_short) {
        // State 0 is what makes the next call read the targets from the record. That call
        // overwrites the record with the stepped values, so the targets live on in
        // video_hdr_final_long and video_hdr_final_short.
        video_hdr_search_state = 0;
        video_hdr_pre_long = pre_long;
        video_hdr_pre_short = pre_short;
        record.long_line = target_long;
        record.short_line = target_short;
    }

    // Kept across the calls of a test, because each call reads what the previous one, or the test,
    // left in it.
    aec_result_t record{};
};

} // namespace

TEST_F(LongShortAdjust, FirstCallMovesEachSideByAtMostHalfItsStartValue) {
    struct Case {
        uint32_t pre_long, pre_short, target_long, target_short;
        uint32_t out_long, out_short;
        uint32_t long_left, short_left;
        uint8_t state;
    };
    // The step is half the start value, rounded down but at least 1, and the last step is cut to
    // the distance left. For 1000 to 200 the distance is 800 and the step 500, which gives 500
    // with 300 left. For 400 to 560 the distance of 160 is below the step of 200, so the target is
    // reached at once.
    const Case cases[] = {
        {400, 100, 560, 71, 560, 71, 0, 0, 0},      // both within one step: reached at once
        {1000, 100, 200, 100, 500, 100, 300, 0, 1}, // long down by 500
        {400, 100, 400, 20, 400, 50, 0, 30, 1},     // short down by 50
        {100, 10, 400, 40, 150, 15, 250, 25, 1},    // both up by half
        {1, 1, 5, 1, 2, 1, 3, 0, 1},                // a start of 1 line still steps by 1
        {0, 0, 3, 0, 1, 0, 2, 0, 1},                // and so does a start of 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pre_long << "/" << c.pre_short << " -> " << c.target_long << "/"
                                        << c.target_short);
        start(c.pre_long, c.pre_short, c.target_long, c.target_short);
        pelkorii_aec_adjust(&record);
        EXPECT_EQ(record.long_line, c.out_long);
        EXPECT_EQ(record.short_line, c.out_short);
        EXPECT_EQ(video_hdr_long_adjust, c.long_left);
        EXPECT_EQ(video_hdr_short_adjust, c.short_left);
        EXPECT_EQ(video_hdr_search_state, c.state);
        EXPECT_EQ(video_hdr_final_long, c.target_long);
        EXPECT_EQ(video_hdr_final_short, c.target_short);
        // The value just returned becomes the start of the next step, so the step size is worked
        // out anew on each call.
        EXPECT_EQ(video_hdr_pre_long, c.out_long);
        EXPECT_EQ(video_hdr_pre_short, c.out_short);
    }
}

TEST_F(LongShortAdjust, ThousandToTwoHundredLinesTakesThreeCalls) {
    start(1000, 100, 200, 100);
    std::vector<uint32_t> out;
    for (int i = 0; i < 3; ++i) {
        pelkorii_aec_adjust(&record);
        out.push_back(record.long_line);
    }
    // The steps shrink with the current value: 1000 - 500 = 500, then 500 - 250 = 250. The third
    // step could be 125, but only 50 lines are left, so it lands on 200.
    EXPECT_EQ(out, (std::vector<uint32_t>{500, 250, 200}));
    EXPECT_EQ(video_hdr_long_adjust, 0u);
    EXPECT_EQ(video_hdr_search_state, 0);
    // The distances are measured once per move, so the state 0 lines appear once although three
    // calls were made.
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[0] long_adjust=800 long_uint=500 final_long=200 pre_long=1000, "
                                "multi_start= 1.000, multi_end= 1.000"),
              1u);
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[0] short_adjust=0 short_uint=50 final_short=100 pre_short=100"), 1u);
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[1] long_adjust=800 or short_agjust=0 > video_hdr_long_uint=500 "
                                "video_hdr_short_uint=50"),
              1u);
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[1] long_adjust=300 or short_agjust=0 > video_hdr_long_uint=250 "
                                "video_hdr_short_uint=50"),
              1u);
    // This line is logged when the line counts arrive, even though equal multipliers send the
    // state to 0 rather than 2.
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[1] final_long=200 final_short=100 then switch to state 2"), 1u);
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[2]", true), 0u);
}

TEST_F(LongShortAdjust, SideThatDoesNotStepTakesTheValueTheRecordHolds) {
    start(1000, 100, 200, 100);
    pelkorii_aec_adjust(&record); // 500
    // The short side has no distance left, so it passes the record's value through instead of
    // restoring its target of 100, and that value also becomes its new start.
    record.short_line = 90;       // what the cycle placed there for this call
    pelkorii_aec_adjust(&record);
    EXPECT_EQ(record.long_line, 250u);
    EXPECT_EQ(video_hdr_pre_short, 90u);
}

TEST_F(LongShortAdjust, MultiplierMovesInStepsOfPointTwoAfterTheLineCounts) {
    struct Case {
        float start, end;
        std::vector<float> steps;
    };
    // 1.2f - 1.0f is a little above 0.2: the last step then carries the float remainder.
    const Case cases[] = {
        {1.0f, 1.5f, {1.2f, 1.4f, 1.5f}}, {1.5f, 1.0f, {1.3f, 1.1f, 1.0f}}, {1.0f, 1.2f, {1.2f, 1.2f}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " -> " << c.end);
        start(1000, 100, 200, 100);
        video_hdr_search_multiplier_start = c.start;
        video_hdr_search_multiplier_end = c.end;
        for (int i = 0; i < 3; ++i) pelkorii_aec_adjust(&record); // 500, 250, 200 and the final line step
        // The line counts have arrived, but the state stays 1 until the next call takes the first
        // multiplier step. The distance is held without a sign; the direction flag is 1 for upward
        // and 0 for downward.
        EXPECT_EQ(video_hdr_search_state, 1);
        EXPECT_NEAR(video_hdr_search_multiplier_adjust, std::fabs(c.end - c.start), 1e-6);
        EXPECT_EQ(video_hdr_search_multiplier_dir, c.start < c.end ? 1 : 0);
        std::vector<float> seen;
        // The cap of five steps turns a move that does not end into a failed size check instead of
        // an endless loop.
        while (seen.size() < 5) {
            pelkorii_aec_adjust(&record);
            seen.push_back(record.final_long_multiplier);
            if (video_hdr_search_state == 0) break;
            EXPECT_EQ(video_hdr_search_state, 2);
        }
        ASSERT_EQ(seen.size(), c.steps.size());
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], c.steps[i], 1e-6) << "step " << i;
        EXPECT_FLOAT_EQ(video_hdr_search_multiplier_adjust, 0.0f);
        EXPECT_EQ(record.long_line, 200u); // the line counts stay where the move ended
    }
    // Only the first case runs from 1.0 to 1.5, and it logs once for each of its three steps. The
    // start value in the line stays 1.000 because the steps change the record, not the start
    // variable.
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[2] video_hdr_search_multiplier_start= 1.000, "
                                "video_hdr_search_multiplier_end= 1.500"),
              3u);
}

TEST_F(LongShortAdjust, MultiplierStepIsTakenInDoubleAndStoredInSingle) {
    // 1.2f + 0.2 in double is 1.4000000477, which rounds to the float above 1.4f.
    start(1000, 100, 200, 100);
    video_hdr_search_multiplier_end = 1.5f;
    // Three calls settle the line counts and the fourth takes the first multiplier step.
    for (int i = 0; i < 4; ++i) pelkorii_aec_adjust(&record);
    ASSERT_FLOAT_EQ(record.final_long_multiplier, 1.2f);
    pelkorii_aec_adjust(&record);
    // Compared exactly on purpose: neighbouring floats here are about 1.2e-7 apart, which the 1e-6
    // tolerance used elsewhere would hide.
    EXPECT_EQ(record.final_long_multiplier, float(double(1.2f) + 0.2));
    EXPECT_NE(record.final_long_multiplier, 1.4f);
}

TEST_F(LongShortAdjust, EqualMultipliersNeverStartTheMultiplierMove) {
    start(1000, 100, 200, 100);
    // A value that is neither multiplier bound (both are 1.0), so any write to the field would
    // show. The fourth call begins a new move with no distance and must also leave it alone.
    record.final_long_multiplier = 3.0f;
    for (int i = 0; i < 4; ++i) pelkorii_aec_adjust(&record);
    EXPECT_EQ(video_hdr_search_state, 0);
    EXPECT_FLOAT_EQ(record.final_long_multiplier, 3.0f);
    EXPECT_EQ(log_capture_count("pelkorii:HDR_AEC[2]", true), 0u);
}

TEST_F(LongShortAdjust, MoveWithNoLineDistanceMeasuresTheMultiplierMoveItself) {
    // Left over from an earlier move: downward, a distance of 0.7.
    video_hdr_search_multiplier_dir = 0;
    // If these leftovers were used, the first step would go down to 0.8 instead of up to 1.2.
    video_hdr_search_multiplier_adjust = 0.7f;
    start(400, 100, 400, 100);
    video_hdr_search_multiplier_start = 1.0f;
    video_hdr_search_multiplier_end = 1.4f;
    std::vector<float> seen;
    // The state is 0 before the first call as well as after the last, so the first pass has to
    // skip the check.
    for (int i = 0; i < 3 && (i == 0 || video_hdr_search_state != 0); ++i) {
        pelkorii_aec_adjust(&record);
        seen.push_back(record.final_long_multiplier);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NEAR(seen[0], 1.2f, 1e-6);
    EXPECT_NEAR(seen[1], 1.4f, 1e-6);
    EXPECT_EQ(video_hdr_search_multiplier_dir, 1);
    EXPECT_EQ(video_hdr_search_state, 0);
    EXPECT_EQ(record.long_line, 400u);
    EXPECT_EQ(record.short_line, 100u);
}

// Enters state 2 directly with both bounds at 1.0 from SetUp. The move ends without a step, so
// neither the record's multiplier nor the stored distance of 0.4 changes.
TEST_F(LongShortAdjust, StartEqualToEndInTheMultiplierPhaseEndsTheMove) {
    video_hdr_search_state = 2;
    video_hdr_search_multiplier_adjust = 0.4f;
    record.final_long_multiplier = 2.0f;
    pelkorii_aec_adjust(&record);
    EXPECT_EQ(video_hdr_search_state, 0);
    EXPECT_FLOAT_EQ(record.final_long_multiplier, 2.0f);
    EXPECT_FLOAT_EQ(video_hdr_search_multiplier_adjust, 0.4f);
}

TEST_F(LongShortAdjust, DistanceBeyondTheSignedRangeIsMeasuredWithoutOverflow) {
    start(0, 100, 0x80000000u, 100); // the signed difference is INT32_MIN
    pelkorii_aec_adjust(&record);
    // Negating INT32_MIN overflows, so the distance has to be formed as unsigned. A start of 0
    // steps by 1, which leaves 2147483647 of the 2147483648 lines.
    EXPECT_EQ(video_hdr_long_adjust, 0x80000000u - 1u);
    EXPECT_EQ(record.long_line, 1u);
}

// Runs without the fixture, so it sets the state itself; the call has to return without touching
// the record or starting a move.
TEST(LongShortAdjustNull, NullRecordIsIgnored) {
    video_hdr_search_state = 0;
    pelkorii_aec_adjust(nullptr);
    EXPECT_EQ(video_hdr_search_state, 0);
}
