// The action of each HDR state as the AEC cycle runs it: plain exposure, the AFD decision, the search
// step, the converge hold, the non-HDR converge with its switch to outdoor, and the step-back.
#include <cmath>

#include "aec_fixture.h"
#include "support/aec_frames.h"

namespace {

// Every zone of a pipe's Glace block in the live statistics with this saturated-pixel count.
void saturate_live(glace_stats_t pelkorii_stats_t::*pipe, uint32_t count) {
    // Writes straight into the context's statistics, so it needs the context that SetUp created
    // and has to come after any restart(). The member pointer selects the pipe's block.
    glace_stats_t &block = pelkoriiCtrl->stats.*pipe;
    for (auto &row : block.GlaceStatsNbOfSaturatedPixels)
        for (auto &zone : row) zone = count;
}

} // namespace

// With AEC_stable at 0 the machine stays in the plain state. The multiplier starts at 1.4 so that
// the reported entry value and the reset to 1.0 can be told apart.
TEST_F(AecInside, PlainStateTakesTheCameraExposureAndResetsTheMultiplier) {
    long_multiplier = 1.4f;
    frame.AEC_stable = 0;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(result.long_line, 400u);
    EXPECT_EQ(result.short_line, 50u); // 400 / 8 for this sensor class
    EXPECT_FLOAT_EQ(result.gain, 2.0f);
    EXPECT_FLOAT_EQ(result.final_long_multiplier, 1.4f); // the copy made at entry
    EXPECT_FLOAT_EQ(long_multiplier, 1.0f);
    EXPECT_EQ(last_final_long, 400u);
    EXPECT_EQ(last_final_short, 50u);
    // The ratio is the final long count over the final short one: 400 / 50 = 8.
    EXPECT_EQ(slot.hdr_ev_ratio, 8u);
    EXPECT_EQ(log_capture_count("HDR_AEC:pelkorii_aec_algorithm:hdr_state0,AEC_stable=0,Flicker=0,outdoor=1,"
                                "sensor_ver=0x3"),
              1u);
    EXPECT_EQ(log_capture_count("HDR_AEC: Final gain = 2.000000, long = 400, short = 50,Exp index=100,Pre_luma=60,"
                                "pre_hdr_gain=2.074000,final_long_multiplier=1.400000,final_short_multiplier=1.000000"),
              1u);
}

// 0x80 as a signed byte is -128, and widening it to int for the hex output fills the upper bits
// with ones: 0xffffff80.
TEST_F(AecInside, StateLineShowsTheSensorVersionAsASignedByte) {
    frame.AEC_stable = 0;
    frame.sensor_ver = 0x80;
    cycle();
    EXPECT_EQ(log_capture_count("HDR_AEC:pelkorii_aec_algorithm:hdr_state0,AEC_stable=0,Flicker=0,outdoor=1,"
                                "sensor_ver=0xffffff80"),
              1u);
}

TEST_F(AecInside, DecidingStateRunsTheAfdDecisionOnceAndRemembersThePreHdrExposure) {
    struct AfdCase {
        uint8_t sensor_ver;
        uint8_t outdoor_before;
        uint8_t flicker;
        int32_t exp_index;
        uint32_t light_code;
        uint8_t afd_ready;
        uint8_t outdoor_after;
    };
    // The rows sit in pairs on both sides of a limit. For sensor 3, outdoor is left above index
    // 112 with flicker and above 134 without; indoor is left up to 94, without flicker and with
    // light codes such as 17, 1 or 6 but not 2. Sensors 9 and 10 have the higher limits 132, 233
    // and 116. The last two rows have afd_ready 0 and keep outdoor, although their indexes alone
    // would switch it.
    const AfdCase cases[] = {
        {3, 1, 1, 112, 0, 1, 1}, {3, 1, 1, 113, 0, 1, 0}, {3, 1, 0, 134, 0, 1, 1},  {3, 1, 0, 135, 0, 1, 0},
        {3, 0, 0, 94, 17, 1, 1}, {3, 0, 0, 94, 2, 1, 0},  {3, 0, 0, 95, 17, 1, 0},  {3, 0, 1, 94, 0, 1, 0},
        {3, 0, 0, 94, 1, 1, 1},  {3, 0, 0, 94, 6, 1, 1},  {0, 1, 1, 113, 0, 1, 0},  {9, 1, 1, 132, 0, 1, 1},
        {9, 1, 1, 133, 0, 1, 0}, {9, 1, 0, 233, 0, 1, 1}, {10, 1, 0, 234, 0, 1, 0}, {9, 0, 0, 116, 0, 1, 1},
        {9, 0, 0, 117, 0, 1, 0}, {3, 1, 1, 200, 0, 0, 1}, {3, 0, 0, 10, 0, 0, 0},
    };
    for (const AfdCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "sensor " << int(c.sensor_ver) << " outdoor " << int(c.outdoor_before)
                                        << " flicker " << int(c.flicker) << " index " << c.exp_index << " light "
                                        << c.light_code << " ready " << int(c.afd_ready));
        // The decision leaves outdoor, afd_done and the index correction behind, so each row needs
        // a fresh start before its own values are set.
        restart();
        hdr_state = prev_hdr_state = HDR_STATE_DECIDING;
        outdoor = c.outdoor_before;
        frame.sensor_ver = c.sensor_ver;
        frame.Flicker = c.flicker;
        frame.exp_index = c.exp_index;
        frame.light_code = c.light_code;
        frame.afd_ready = c.afd_ready;
        frame.AEC_stable = 0; // stay in state 1
        EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
        EXPECT_EQ(hdr_state, HDR_STATE_DECIDING);
        EXPECT_EQ(outdoor, c.outdoor_after);
        EXPECT_EQ(result.is_outdoor, c.outdoor_after);
        // A frame without afd_ready does not use up the decision: the flag stays 0.
        EXPECT_EQ(afd_done, c.afd_ready ? 1 : 0);
        const bool to_indoor = c.outdoor_before && !c.outdoor_after;
        const bool to_outdoor = !c.outdoor_before && c.outdoor_after;
        EXPECT_EQ(log_capture_count("HDR_AEC:AFD mode:Outdoor To Indoor"), to_indoor ? 1u : 0u);
        EXPECT_EQ(log_capture_count("HDR_AEC:AFD mode:Indoor To Outdoor"), to_outdoor ? 1u : 0u);
        // 15.9009 is 77.9 x log10(1.6), the index distance of the gain factor 1.6 applied on a
        // switch to indoor. The sign gives the direction: negative toward indoor, positive toward
        // outdoor.
        EXPECT_FLOAT_EQ(result.index_adjust, to_indoor    ? -15.900946617126465f
                                             : to_outdoor ? 15.900946617126465f
                                                          : 0.0f);
        // The pre-HDR exposure is the plain one of this cycle, before anti-banding.
        EXPECT_EQ(pre_aec_index, uint32_t(c.exp_index));
        EXPECT_EQ(pre_aec_long_line, 400u);
        EXPECT_FLOAT_EQ(pre_aec_gain, 2.0f);
    }
}

// The first cycle sets afd_done, which blocks a second decision. The remembered exposure is still
// refreshed in the later cycle, as the index 150 shows.
TEST_F(AecInside, DecisionRunsOncePerStayInTheDecidingState) {
    hdr_state = prev_hdr_state = HDR_STATE_DECIDING;
    frame.AEC_stable = 0;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(afd_done, 1);
    frame.Flicker = 1;
    frame.exp_index = 150; // would switch to indoor, but the decision has run
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(outdoor, 1);
    EXPECT_EQ(pre_aec_index, 150u);
}

// Index 113 with flicker is the first one past the outdoor limit of 112. Comparing the whole list
// of sent words also proves that the strength went out once and not repeatedly.
TEST_F(AecInside, SwitchToIndoorSendsStrength20AndHandsAntiBandingTheLowerGain) {
    hdr_state = prev_hdr_state = HDR_STATE_DECIDING;
    frame.AEC_stable = 0;
    frame.Flicker = 1;
    frame.exp_index = 113;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(sent_words(PELKORII_SET_TONEMAPPING), std::vector<uint32_t>{20});
    ASSERT_EQ(last_deflicker.count, 1);
    EXPECT_FLOAT_EQ(last_deflicker.frame.cur_real_gain, 1.25f); // 2.0 / 1.6
    EXPECT_EQ(last_deflicker.frame.cur_line_cnt, 400u);
    EXPECT_EQ(log_capture_count("HDR_AEC:InoutChange pre index = 113, index_adjust = -15.900947"), 1u);
}

// The factor 1.6 and the tone mapping request belong to the moment of change. A scene that was
// indoor already passes the camera gain on as it is.
TEST_F(AecInside, IndoorCyclesWithoutAChangeHandAntiBandingTheCameraGain) {
    hdr_state = prev_hdr_state = HDR_STATE_NON_HDR;
    outdoor = 0;
    frame.Flicker = 1;
    frame.cur_line_cnt = 450;
    frame.cur_real_gain = 4.0f;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    ASSERT_EQ(last_deflicker.count, 1);
    EXPECT_FLOAT_EQ(last_deflicker.frame.cur_real_gain, 4.0f);
    // 450 lines at 4.0 under 100 Hz flicker, 300 lines per period: two periods at gain 3.0.
    EXPECT_EQ(result.long_line, 600u);
    EXPECT_EQ(result.short_line, 74u);
    // The product of lines and gain is kept: 450 x 4.0 = 600 x 3.0 = 1800.
    EXPECT_FLOAT_EQ(result.gain, 3.0f);
    EXPECT_EQ(last_final_long, 600u);
    EXPECT_EQ(last_final_short, 74u);
    EXPECT_FLOAT_EQ(last_final_gain, 3.0f);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_TONEMAPPING), 0u);
}

TEST_F(AecInside, FirstSearchCycleResetsTheStepsAndSettlesWhenBothPipesFinish) {
    // No saturated pixels: the long pipe does not move, the short one falls to -1 and both finish.
    hdr_state = prev_hdr_state = HDR_STATE_SEARCH;
    // A previous state other than SEARCH marks this as the first search cycle, which derives the
    // steps anew from the pre-HDR exposure. With both set to SEARCH the steps would carry on from
    // their stored values.
    prev_hdr_state = HDR_STATE_DECIDING;
    afd_done = 1;
    // Set away from 1.0 to show the reset. Unlike in the plain state, the reported multiplier is
    // already the reset one.
    long_multiplier = 1.6f;
    pre_hdr_exposure(400, 100, 2.0f);
    result.hdr_stable = 0;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(hdr_state, HDR_STATE_SEARCH);
    EXPECT_EQ(video_hdr_long_step, 2); // 400 / 100 = 4 is two EV steps
    EXPECT_EQ(video_hdr_short_step, -1);
    EXPECT_EQ(hdr_search_done, 1);
    EXPECT_EQ(hdr_converged, 1);
    EXPECT_EQ(result.hdr_stable, 1);
    EXPECT_EQ(result.hdr_search_active, 1);
    EXPECT_EQ(search_frame_counter, 1);
    // Widened spread 400 * 1.4 and 100 / 1.4, reached in one move from the pre-HDR exposure.
    EXPECT_EQ(result.long_line, 560u);
    EXPECT_EQ(result.short_line, 71u);
    EXPECT_EQ(video_hdr_search_state, 0);
    // An empty histogram raises the gain by the full margin of 20 %.
    EXPECT_FLOAT_EQ(result.gain, 2.4f);
    EXPECT_FLOAT_EQ(long_multiplier, 1.0f);
    EXPECT_FLOAT_EQ(result.final_long_multiplier, 1.0f);
    EXPECT_FLOAT_EQ(video_hdr_search_multiplier_end, 1.0f);
    // 77.9f rows x log10(560 lines x 2.4f / 400 lines / 2.0) = 17.5516 rows, to the bit.
    EXPECT_EQ(f32_bits(result.index_adjust), 0x418c69abu) << result.index_adjust;
    const std::vector<std::string> expected_order = {
        "HDR_AEC:Outdoor HDR",
        "HDR_AEC:Stable+Fuzzy : gain = 2.400000,current=400, long = 560, short = 71",
        "HDR_AEC:Search mode : HDR is stable pre index = 100",
    };
    // Keeps just the wanted texts in the order they were logged. Other lines may stand between
    // them, but a missing, repeated or swapped one makes the lists differ.
    std::vector<std::string> seen;
    for (const std::string &text : logged_texts())
        for (const std::string &want : expected_order)
            if (text == want) seen.push_back(text);
    EXPECT_EQ(seen, expected_order);
    EXPECT_EQ(log_capture_count("HDR_AEC:Search mode : index_adjust = 17.55", true), 1u);
    // The ratio is truncated: 560 / 71 = 7.89 gives 7.
    EXPECT_EQ(slot.hdr_ev_ratio, 7u);
}

// The long step starts at 2, from 400 / 100, and the saturated zones raise it to 3. The short pipe
// finishes at -1, but one pipe still moving is enough to keep the search open.
TEST_F(AecInside, SearchStepThatGoesOnSavesTheStepsAndMovesTowardTheWidenedSpread) {
    hdr_state = HDR_STATE_SEARCH;
    prev_hdr_state = HDR_STATE_DECIDING;
    afd_done = 1;
    pre_hdr_exposure(400, 100, 2.0f);
    saturate_live(&pelkorii_stats_t::long_glace, 30000); // the long pipe votes to rise
    // A value no flag would take by itself, so it shows that an unfinished search does not write
    // the field.
    result.hdr_stable = 5;                               // the caller's value stays
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(video_hdr_long_step, 3);
    EXPECT_EQ(video_hdr_short_step, -1);
    EXPECT_EQ(video_hdr_long_step_saved, 3);
    EXPECT_EQ(video_hdr_short_step_saved, -1);
    EXPECT_EQ(hdr_search_done, 0);
    EXPECT_EQ(hdr_converged, 0);
    EXPECT_EQ(result.hdr_stable, 5);
    EXPECT_EQ(result.long_line, 560u);
    EXPECT_EQ(result.short_line, 71u);
    // The 20 % margin and the index correction come with the settled search; until then the
    // pre-HDR gain is used unchanged.
    EXPECT_FLOAT_EQ(result.gain, 2.0f);
    EXPECT_FLOAT_EQ(result.index_adjust, 0.0f);
    EXPECT_EQ(log_capture_count("HDR_AEC:Search mode : gain = 2.000000,current=400, long = 560, short = 71"), 1u);
    EXPECT_EQ(log_capture_count("HDR_AEC:Search mode : index_adjust = ", true), 0u);
}

// The widened line counts are rounded to the nearest line, not truncated: 404 x 1.4 = 565.6 gives 566
// and 102 / 1.4 = 72.86 gives 73 (truncation would give 565 and 72).
TEST_F(AecInside, WidenedSpreadRoundsEachLineCountToTheNearestLine) {
    hdr_state = HDR_STATE_SEARCH;
    prev_hdr_state = HDR_STATE_DECIDING;
    afd_done = 1;
    pre_hdr_exposure(404, 102, 2.0f);
    saturate_live(&pelkorii_stats_t::long_glace, 30000); // the long pipe votes to rise, the short falls
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    // The rounding can be seen only on a widened spread. With the short step at 0, as in the test
    // that keeps the pre-HDR spread, the counts would stay 404 and 102.
    ASSERT_EQ(video_hdr_short_step, -1);
    EXPECT_EQ(result.long_line, 566u);
    EXPECT_EQ(result.short_line, 73u);
}

// One correction is float(log10(q) x double(77.9f)) rows added in single precision. q = 6 tells the
// widened 77.9f from a double 77.9, which gives 0x427278d0.
TEST_F(AecInside, IndexCorrectionAddsSinglePrecisionRowsOfTheQuotient) {
    struct CorrectionCase {
        float before;
        double quotient;
        uint32_t after_bits;
    };
    const CorrectionCase cases[] = {
        {0.0f, 2.0, 0x41bb9a16u},   // 23.4502373 rows: one factor of two
        {0.0f, 6.0, 0x427278d1u},   // 60.6179848 rows
        {10.0f, 6.0, 0x428d3c68u},  // 10 + 60.6179848 = 70.617981 in single precision
        {-5.0f, 1.0, 0xc0a00000u},  // log10(1) = 0: nothing moves
        {-5.0f, 0.0, 0xc0a00000u},  // no logarithm: nothing added
        {-5.0f, -2.0, 0xc0a00000u}, // likewise
    };
    for (const CorrectionCase &c : cases) {
        SCOPED_TRACE(c.quotient);
        // The function adds to what is already there, so each row sets its own starting value.
        // Without this line the rows would build on one another.
        result.index_adjust = c.before;
        hdr_add_index_correction(&result, c.quotient);
        // EXPECT_FLOAT_EQ accepts neighbouring floats and would let 0x427278d0 pass for
        // 0x427278d1, the very difference this table is about.
        EXPECT_EQ(f32_bits(result.index_adjust), c.after_bits) << result.index_adjust;
    }
}

TEST_F(AecInside, SearchKeepsThePreHdrSpreadWhenTheStepsAreNotAtTheirEnds) {
    // Both states are SEARCH, so this is a later search cycle and the steps set below are not
    // derived again.
    hdr_state = prev_hdr_state = HDR_STATE_SEARCH;
    // The counter paces the search: at 4 the next step is due in this cycle, and after a step it
    // is back at 1.
    search_frame_counter = 4;
    hdr_search_done = 0;
    video_hdr_long_step = video_hdr_long_step_saved = 2;
    // The finished flag holds the short step at 0. Without it the empty short statistics would let
    // the step fall to -1, and the spread would be widened.
    video_hdr_short_done = 1; // the short pipe finished earlier, at 0
    video_hdr_short_step = video_hdr_short_step_saved = 0;
    saturate_live(&pelkorii_stats_t::long_glace, 30000);
    pre_hdr_exposure(400, 100, 2.0f);
    // The running position already equals the pre-HDR exposure, so there is no distance to move
    // and the result shows the chosen target directly.
    video_hdr_pre_long = 400;
    video_hdr_pre_short = 100;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(video_hdr_long_step, 3);
    EXPECT_EQ(result.long_line, 400u);
    EXPECT_EQ(result.short_line, 100u);
}

// Both counts fall back together. The long one would have been 40 x 1.4 = 56, but it returns to 40
// along with the short 3, so the pair stays matched.
TEST_F(AecInside, WidenedShortExposureOfTwoLinesFallsBackToThePreHdrExposure) {
    hdr_state = HDR_STATE_SEARCH;
    prev_hdr_state = HDR_STATE_DECIDING;
    afd_done = 1;
    pre_hdr_exposure(40, 3, 2.0f); // 3 / 1.4 + 0.5 truncates to 2
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(video_hdr_short_step, -1);
    EXPECT_EQ(result.long_line, 40u);
    EXPECT_EQ(result.short_line, 3u);
}

// The step is due by the counter, yet an open move goes first. The line "HDR_AEC:Outdoor HDR",
// logged when the pipes vote, is absent here.
TEST_F(AecInside, SearchStepWaitsWhileAMoveIsUnderWay) {
    hdr_state = prev_hdr_state = HDR_STATE_SEARCH;
    search_frame_counter = 4;
    hdr_search_done = 0;
    // A move from 500 toward 200 lines, 300 still to go.
    video_hdr_search_state = 1;
    video_hdr_pre_long = 500;
    video_hdr_final_long = 200;
    video_hdr_long_adjust = 300;
    video_hdr_long_direction = 0;
    video_hdr_pre_short = 100;
    video_hdr_final_short = 100;
    last_final_long = 500;
    last_final_short = 100;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(log_capture_count("HDR_AEC:Outdoor HDR"), 0u);
    // A move halves the long count: 500 / 2 = 250, still above the target of 200, so the move
    // stays open.
    EXPECT_EQ(result.long_line, 250u);
    EXPECT_EQ(hdr_search_done, 0);
}

TEST_F(AecInside, SearchWithoutADeviceContextDoesNotVote) {
    // Takes away the statistics the vote reads. The AEC globals stay, so the cycle can still run
    // from the pre-HDR exposure of 400 and 100 lines.
    pelkorii_destroy();
    ASSERT_EQ(pelkorStats, nullptr);
    hdr_state = HDR_STATE_SEARCH;
    prev_hdr_state = HDR_STATE_DECIDING;
    afd_done = 1;
    pre_aec_gain = 2.0f;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    // The load value was -1, so the 0 shows that the first search cycle reset the flag although no
    // vote followed.
    EXPECT_EQ(hdr_search_done, 0);
    EXPECT_EQ(result.long_line, 400u); // steps 2 and 0 after the reset: no widening
    EXPECT_EQ(result.short_line, 100u);
    ASSERT_EQ(pelkorii_init(), 0); // for the fixture's teardown
}

// The correction takes the logarithm of an exposure quotient. A zero camera count or gain would
// divide by zero, and a zero pre-HDR gain would give log10(0); either would put an infinity into
// index_adjust.
TEST_F(AecInside, IndexCorrectionsWithAZeroOperandAddNothing) {
    struct ZeroCase {
        const char *name;
        uint32_t prev;
        uint32_t cur_line_cnt;
        float cur_real_gain;
        float pre_gain;
    };
    const ZeroCase cases[] = {
        {"converge, no camera line count", HDR_STATE_CONVERGE, 0, 2.0f, 2.0f},
        {"converge, no camera gain", HDR_STATE_CONVERGE, 400, 0.0f, 2.0f},
        {"step-back, no camera line count", HDR_STATE_PLAIN, 0, 2.0f, 2.0f},
        {"step-back, no camera gain", HDR_STATE_PLAIN, 400, 0.0f, 2.0f},
        {"settled search, no pre-HDR gain", HDR_STATE_DECIDING, 400, 2.0f, 0.0f},
    };
    for (const ZeroCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        frame.cur_line_cnt = c.cur_line_cnt;
        frame.cur_real_gain = c.cur_real_gain;
        pre_aec_gain = c.pre_gain;
        // The previous state selects the path under test. Both are equal for converge and
        // step-back; the settled search needs the change from DECIDING to SEARCH, made further
        // down.
        hdr_state = prev_hdr_state = c.prev;
        if (c.prev == HDR_STATE_CONVERGE) hdr_converged = 1;
        if (c.prev == HDR_STATE_PLAIN) {
            // the last cycle of a step-back: nothing left to move
            hdr_converged = 1;
            search_frame_counter = 4;
            video_hdr_pre_long = last_final_long;
            video_hdr_pre_short = last_final_short;
        }
        if (c.prev == HDR_STATE_DECIDING) {
            hdr_state = HDR_STATE_SEARCH;
            afd_done = 1;
        }
        cycle();
        // Separate from the comparison below, so that a failure tells an infinite or undefined
        // value from a wrong finite one.
        EXPECT_TRUE(std::isfinite(result.index_adjust));
        EXPECT_FLOAT_EQ(result.index_adjust, 0.0f);
    }
}

// Holding repeats the last final exposure and returns AEC_RESULT_HELD. The camera's 400 lines at
// 2.0 serve just as the reference for the index correction, and anti-banding is not called.
TEST_F(AecInside, ConvergeHoldsTheSettledExposureAndReportsItsDistanceFromTheCameraExposure) {
    hdr_state = prev_hdr_state = HDR_STATE_CONVERGE;
    hdr_converged = 1;
    last_exposure(560, 71, 2.4f);
    long_multiplier = 1.0f;
    // One count in each of the 256 bins makes a flat histogram: its middle lies at 127.5, logged
    // as 127, and the two outer marks, 37 and 216, lie about evenly around it.
    for (uint32_t &bin : hist_data) bin = 1;
    EXPECT_EQ(cycle(), AEC_RESULT_HELD);
    EXPECT_EQ(result.long_line, 560u);
    EXPECT_EQ(result.short_line, 71u);
    EXPECT_FLOAT_EQ(result.gain, 2.4f);
    // 77.9f rows x log10(2.4f x 560 lines / 400 lines / 2.0) = 17.5516 rows, to the bit.
    EXPECT_EQ(f32_bits(result.index_adjust), 0x418c69abu) << result.index_adjust;
    EXPECT_EQ(hist_min_threshold, 37u);
    EXPECT_EQ(log_capture_count("HDR_AEC: Outdoor Converge mode:Histogram (min,average,max)=(37,127,216)"), 1u);
    EXPECT_EQ(log_capture_count("HDR_AEC:Converge mode"), 1u);
    EXPECT_EQ(slot.hdr_ev_ratio, 7u);
    EXPECT_EQ(last_deflicker.count, 0);
}

TEST_F(AecInside, NonHdrConvergeSwitchesToOutdoorOnlyWithoutFlickerAndOutsideIndoorLight) {
    struct SwitchCase {
        uint32_t pre_index;
        uint8_t flicker;
        uint32_t light_code;
        uint32_t bright_bin; // 0: empty histogram
        bool switches;
    };
    // The index limit is 94 with an empty histogram. At 95 a bright histogram, with its counts in
    // bin 255, still allows the switch, while bin 210 is not bright enough. Flicker blocks it, and
    // so do the light codes 2, 3, 4, 5 and 7; 0, 1, 6, 8 and 17 let it through.
    const SwitchCase cases[] = {
        {94, 0, 0, 0, true}, {95, 0, 0, 0, false}, {95, 0, 0, 255, true}, {95, 0, 0, 210, false}, {94, 1, 0, 0, false},
        {94, 0, 1, 0, true}, {94, 0, 2, 0, false}, {94, 0, 3, 0, false},  {94, 0, 4, 0, false},   {94, 0, 5, 0, false},
        {94, 0, 6, 0, true}, {94, 0, 7, 0, false}, {94, 0, 8, 0, true},   {94, 0, 17, 0, true},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "pre index " << c.pre_index << " flicker " << int(c.flicker) << " light "
                                        << c.light_code << " bright bin " << c.bright_bin);
        restart();
        hdr_state = prev_hdr_state = HDR_STATE_NON_HDR;
        outdoor = 0;
        // Starts at 0 so that a 1 afterwards can come from the switch alone.
        hdr_merge_request = 0;
        // The switch is judged by the remembered index. The frame's own index is 100 in each row,
        // which is above the limit of 94.
        pre_aec_index = c.pre_index;
        frame.Flicker = c.flicker;
        frame.light_code = c.light_code;
        if (c.bright_bin) hist_data[c.bright_bin] = 1000;
        EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
        EXPECT_EQ(hdr_state, HDR_STATE_NON_HDR);
        EXPECT_EQ(outdoor, c.switches ? 1 : 0);
        EXPECT_EQ(hdr_merge_request, c.switches ? 1 : 0);
        EXPECT_EQ(result.aec_retry, c.switches ? 1 : 0);
        EXPECT_EQ(result.is_outdoor, c.switches ? 1 : 0);
        EXPECT_EQ(log_capture_count("HDR_AEC:Non HDR Converge mode:Indoor 2 outdoor"), c.switches ? 1u : 0u);
        EXPECT_EQ(log_capture_count("HDR_AEC: NON HDR CONVERGE state"), 1u);
        EXPECT_FLOAT_EQ(result.index_adjust, c.switches ? 15.900946617126465f : 0.0f);
        // Anti-banding runs only while the scene stays indoor.
        EXPECT_EQ(last_deflicker.count, c.switches ? 0 : 1);
        // Indoor, the count goes to whole flicker periods of 300 lines, even in rows where Flicker
        // is 0: 400 / 300 = 1.33 becomes one period. After a switch the 400 lines stay.
        EXPECT_EQ(result.long_line, c.switches ? 400u : 300u);
    }
}

TEST_F(AecInside, SwitchBackToOutdoorSendsStrength50AfterAnIndoorStrength) {
    hdr_state = prev_hdr_state = HDR_STATE_DECIDING;
    frame.AEC_stable = 0;
    frame.Flicker = 1;
    frame.exp_index = 113;
    cycle(); // outdoor to indoor: 20
    // Puts the machine straight into the indoor state; outdoor is already 0 from the cycle above.
    hdr_state = prev_hdr_state = HDR_STATE_NON_HDR;
    frame.Flicker = 0;
    // The first cycle remembered index 113, which is above the limit of 94 and would keep the
    // scene indoor.
    pre_aec_index = 90;
    frame.AEC_stable = 1;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(sent_words(PELKORII_SET_TONEMAPPING), (std::vector<uint32_t>{20, 50}));
    // The logged index is the frame's, still 113, and not the 90 that the switch was judged by.
    // The positive sign separates this line from the one the first cycle logged.
    EXPECT_EQ(log_capture_count("HDR_AEC:InoutChange pre index = 113, index_adjust = 15.900947"), 1u);
}

// One cycle both leaves the converge state, because AEC_stable is 0, and completes the move. Half
// of 560 is 280, below the target, so the long count lands on 400, while the short one rises from
// 71 to 100.
TEST_F(AecInside, StepBackFinishedAtOnceClearsTheSettledFlagsAndCorrectsTheIndex) {
    hdr_state = prev_hdr_state = HDR_STATE_CONVERGE;
    hdr_converged = 1;
    last_exposure(560, 71, 2.4f);
    pre_hdr_exposure(400, 100, 2.0f);
    frame.AEC_stable = 0;
    // Half the pre-HDR gain at the same 400 lines, so the correction's quotient is (2.0 x 400) /
    // (1.0 x 400) = 2.
    frame.cur_real_gain = 1.0f;
    // Set beforehand so that the 0 expected below proves the clearing.
    result.hdr_stable = 1;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(hdr_state, HDR_STATE_PLAIN);
    EXPECT_EQ(video_hdr_pre_long, 400u);
    EXPECT_EQ(result.long_line, 400u);
    EXPECT_EQ(result.short_line, 100u);
    EXPECT_FLOAT_EQ(result.gain, 2.4f); // the step-back moves the line counts only
    EXPECT_EQ(hdr_converged, 0);
    EXPECT_EQ(result.hdr_stable, 0);
    EXPECT_EQ(result.hdr_search_active, 0);
    EXPECT_NEAR(result.index_adjust, 23.45, 0.01); // 77.9 * log10(2)
    EXPECT_EQ(log_capture_count("HDR_AEC: pre_aec_gain= 2.000,pre_aec_long_line=400,cur_line_cnt=400,"
                                "cur_real_gain= 1.000,adjust=23.450"),
              1u);
}

TEST_F(AecInside, StepBackMovesEveryFourthCycleUntilThePreHdrExposureIsReached) {
    hdr_state = prev_hdr_state = HDR_STATE_CONVERGE;
    hdr_converged = 1;
    last_final_long = 1000;
    last_final_short = 100;
    pre_aec_long_line = 200;
    pre_aec_short_line = 50;
    frame.AEC_stable = 0;
    // 1000 -> 500 (short 100 -> 50 at once), three held cycles, 250, three held, 200 and done; then
    // the plain state from the camera stack's exposure.
    struct Step {
        int returned;
        uint32_t long_line;
        uint8_t stable;
        uint8_t active;
    };
    // Each move is followed by three held cycles that repeat its exposure. Half of 250 is 125,
    // below the target of 200, so the third move stops at 200 and clears both flags in the same
    // cycle. The tenth cycle then takes the camera's 400 lines.
    const Step steps[] = {{AEC_RESULT_NEW_EXPOSURE, 500, 1, 1}, {AEC_RESULT_HELD, 500, 1, 1},
                          {AEC_RESULT_HELD, 500, 1, 1},         {AEC_RESULT_HELD, 500, 1, 1},
                          {AEC_RESULT_NEW_EXPOSURE, 250, 1, 1}, {AEC_RESULT_HELD, 250, 1, 1},
                          {AEC_RESULT_HELD, 250, 1, 1},         {AEC_RESULT_HELD, 250, 1, 1},
                          {AEC_RESULT_NEW_EXPOSURE, 200, 0, 0}, {AEC_RESULT_NEW_EXPOSURE, 400, 0, 0}};
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(cycle(), s.returned);
        EXPECT_EQ(result.long_line, s.long_line);
        // 50 holds for the tenth cycle too: the plain state gives 400 / 8 = 50, the same as the
        // step-back's target.
        EXPECT_EQ(result.short_line, 50u);
        EXPECT_EQ(result.hdr_stable, s.stable);
        EXPECT_EQ(result.hdr_search_active, s.active);
    }
    EXPECT_EQ(hdr_converged, 0);
    EXPECT_EQ(hdr_state, HDR_STATE_PLAIN);
}

// The long count may not end below the short one. The raised value is also stored as the last
// final exposure, so the next cycle starts from the corrected pair, and the ratio is 100 / 100 =
// 1.
TEST_F(AecInside, ClosingRaisesALongExposureBelowTheShortOne) {
    hdr_state = prev_hdr_state = HDR_STATE_CONVERGE;
    hdr_converged = 1;
    last_final_long = 50;
    last_final_short = 100;
    EXPECT_EQ(cycle(), AEC_RESULT_HELD);
    EXPECT_EQ(result.long_line, 100u);
    EXPECT_EQ(last_final_long, 100u);
    EXPECT_EQ(slot.hdr_ev_ratio, 1u);

    restart();
    hdr_state = prev_hdr_state = HDR_STATE_CONVERGE;
    hdr_converged = 1;
    // With no short lines, 400 / 0 has no value, so the ratio is reported as 0.
    last_final_short = 0;
    EXPECT_EQ(cycle(), AEC_RESULT_HELD);
    EXPECT_EQ(slot.hdr_ev_ratio, 0u);
}
