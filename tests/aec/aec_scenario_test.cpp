// Whole runs of the AEC cycle, frame by frame, as the camera stack drives it: one session slot and one
// reused result record, the worker started on the virtual chip, and the Glace statistics the search
// votes on delivered by the chip through the worker. Each run asserts the exposure trajectory and what
// the chip was sent (merge-mode words, tonemapping strengths).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "aec/hdr_state_machine.h"
#include "pelkorii_proc.h"
#include "support/aec_frames.h"
#include "support/log_capture.h"
#include "support/vchip_log.h"
#include "vchip.h"

namespace {

class AecScenario : public testing::Test {
protected:
    void SetUp() override {
        vchip_reset();
        log_open_all_groups();
        log_capture_start();
        ASSERT_EQ(pelkorii_init(), 0);
        ASSERT_EQ(pelkorii_thread_launch(&slot), 0); // also resets the AEC state
        ASSERT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, 1, 2000), 1);
        vchip_clear_log();
        // A neutral histogram (every pixel in bin 110, weight 0): the fuzzy gain keeps the gain.
        set_histogram(110);
    }
    void TearDown() override {
        pelkorii_thread_release();
        pelkorii_destroy();
    }

    static void set_histogram(int bin) {
        uint32_t hist[256] = {};
        hist[bin] = 10000;
        ASSERT_EQ(pelkorii_set_hist_data(hist), 0);
    }

    // The chip reports new Glace blocks for both pipes; returns once the worker has read them.
    static void chip_delivers_glace(uint32_t long_saturated, uint32_t short_saturated) {
        glace_stats_t long_block{}, short_block{};
        for (int r = 0; r < PELKORII_ZONE_ROWS; ++r)
            for (int c = 0; c < PELKORII_ZONE_COLS; ++c) {
                long_block.GlaceStatsNbOfSaturatedPixels[r][c] = long_saturated;
                short_block.GlaceStatsNbOfSaturatedPixels[r][c] = short_saturated;
            }
        vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &long_block, sizeof(long_block));
        vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &short_block, sizeof(short_block));
        const size_t read_before = vchip_count_of(PELKORII_GET_SHORT_GLACE_STATS);
        vchip_raise_event(PELKORII_READY_LONG_GLACE | PELKORII_READY_SHORT_GLACE);
        ASSERT_EQ(vchip_wait_for(PELKORII_GET_SHORT_GLACE_STATS, read_before + 1, 2000), 1);
    }

    static std::vector<uint32_t> sent(uint32_t code) { return vchip_sent_words(code); }

    // One frame: the camera stack's exposure for it goes into the slot, then the AEC command runs.
    int run_frame() {
        slot.params.aec_input = frame;
        ++frame_number;
        return pelkorii_aec_algorithm(&slot, &result);
    }

    // One frame with the expected result value and exposure.
    void expect_frame(int returned, uint32_t long_line, uint32_t short_line, float gain) {
        SCOPED_TRACE(testing::Message() << "frame " << frame_number + 1);
        EXPECT_EQ(run_frame(), returned);
        EXPECT_EQ(result.long_line, long_line);
        EXPECT_EQ(result.short_line, short_line);
        EXPECT_FLOAT_EQ(result.gain, gain);
    }

    pelkorii_proc_ctrl_t slot{};
    aec_input_t frame{};
    aec_result_t result{};
    int frame_number = 0;
};

aec_input_t outdoor_frame(uint8_t sensor_ver) {
    aec_input_t f = aec_frame(400, 2.0f, 80);
    f.Pre_luma = 60;
    f.AEC_stable = 0;
    f.sensor_ver = sensor_ver;
    return f;
}

} // namespace

TEST_F(AecScenario, OutdoorRunSearchesSettlesHoldsStepsBackAndStartsAgain) {
    frame = outdoor_frame(9); // long/short divisor 4, gains 1.6 to 8.0

    // The camera stack's AEC is still moving: plain exposure from the table row.
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 400, 100, 2.0f);
    EXPECT_EQ(result.hdr_search_active, 0);
    // It settles: one deciding cycle, which stays outdoor.
    frame.AEC_stable = 1;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 400, 100, 2.0f);
    EXPECT_EQ(result.is_outdoor, 1);

    // The search. The long pipe is saturated everywhere (it votes to rise), the short pipe exactly half
    // saturated (no vote): the long EV step goes 2 -> 3 in this step.
    chip_delivers_glace(30000, 21960);
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 400, 100, 2.0f);
    EXPECT_EQ(result.hdr_search_active, 1);
    EXPECT_EQ(result.hdr_stable, 0);
    EXPECT_EQ(log_capture_count("HDR_AEC:Search mode : gain = 2.000000,current=400, long = 400, short = 100"), 1u);
    // Three paced cycles hold the exposure.
    const size_t requests_before_held = vchip_request_count();
    for (int i = 0; i < 3; ++i) {
        expect_frame(AEC_RESULT_HELD, 400, 100, 2.0f);
        EXPECT_EQ(result.hdr_search_active, 1);
    }
    EXPECT_EQ(vchip_request_count(), requests_before_held);

    // Next step: the long EV step reaches 4, the search settles and widens the spread by 1.4.
    chip_delivers_glace(30000, 21960);
    log_capture_clear();
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 560, 71, 2.0f);
    EXPECT_EQ(result.hdr_stable, 1);
    // 560 lines at gain 2.0 over the camera stack's 400 at 2.0: 77.9 x log10(1.4) = 11.3834 rows.
    EXPECT_FLOAT_EQ(result.index_adjust, 11.383374f);
    EXPECT_EQ(slot.hdr_ev_ratio, 7u);
    EXPECT_EQ(log_capture_count("HDR_AEC:Stable+Fuzzy : gain = 2.000000,current=400, long = 560, short = 71"), 1u);
    EXPECT_EQ(log_capture_count("HDR_AEC:Search mode : HDR is stable pre index = 80"), 1u);
    for (int i = 0; i < 3; ++i) expect_frame(AEC_RESULT_HELD, 560, 71, 2.0f);

    // Converge: the settled exposure is held, and its distance from the camera stack's exposure reported.
    // The cycle that leaves the search still reports the search active.
    for (int i = 0; i < 3; ++i) {
        expect_frame(AEC_RESULT_HELD, 560, 71, 2.0f);
        EXPECT_EQ(result.hdr_search_active, i == 0 ? 1 : 0);
        EXPECT_EQ(result.hdr_stable, 1);
        EXPECT_FLOAT_EQ(result.index_adjust, 11.383374f);
    }
    EXPECT_EQ(log_capture_count("HDR_AEC: Outdoor Converge mode:Histogram (min,average,max)=(110,110,109)"), 3u);

    // The camera stack's AEC moves again: the step-back to the pre-HDR exposure (within one move here).
    frame.AEC_stable = 0;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 400, 100, 2.0f);
    EXPECT_EQ(result.hdr_stable, 0);
    EXPECT_EQ(result.hdr_search_active, 0);
    EXPECT_NEAR(result.index_adjust, 0.0, 1e-4);
    EXPECT_EQ(slot.hdr_ev_ratio, 4u);
    // And back: plain, deciding, and a new search.
    frame.cur_line_cnt = 480;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 480, 120, 2.0f);
    frame.AEC_stable = 1;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 480, 120, 2.0f);
    log_capture_clear();
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 480, 120, 2.0f);
    EXPECT_EQ(result.hdr_search_active, 1);
    EXPECT_EQ(log_capture_count("HDR_AEC:pelkorii_aec_algorithm:hdr_state2,", true), 1u);

    // The chip saw one merge-mode step to 100 (sent once, then unchanged) and no tonemapping change.
    EXPECT_EQ(sent(PELKORII_SET_HDR_MERGE_MODE), std::vector<uint32_t>{100});
    EXPECT_TRUE(sent(PELKORII_SET_TONEMAPPING).empty());
    EXPECT_EQ(vchip_count_of(PELKORII_GET_LONG_GLACE_STATS), 2u);
}

TEST_F(AecScenario, IndoorRunConvergesWithoutMergingAndSwitchesToOutdoorInABrightScene) {
    frame = outdoor_frame(3); // divisor 8, gains 1.0 to 8.0; 100 Hz flicker, 300 lines per period
    frame.exp_index = 120;
    frame.Flicker = 1;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 400, 50, 2.0f);

    // Flicker above the exit index: the deciding cycle switches to indoor and anti-banding moves the
    // exposure onto one flicker period (400 -> 300 lines, the gain up by 4/3).
    frame.AEC_stable = 1;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 300, 37, 2.0f * 400.0f / 300.0f);
    EXPECT_EQ(result.is_outdoor, 0);
    EXPECT_FLOAT_EQ(result.index_adjust, -15.900946617126465f);
    EXPECT_EQ(sent(PELKORII_SET_TONEMAPPING), std::vector<uint32_t>{20});

    // Non-HDR converge: the camera stack's exposure, de-flickered, while the merge mode steps down.
    for (int i = 0; i < 5; ++i) {
        expect_frame(AEC_RESULT_NEW_EXPOSURE, 300, 37, 2.0f * 400.0f / 300.0f);
        EXPECT_EQ(result.aec_retry, 0);
        EXPECT_EQ(result.hdr_search_active, 0);
    }
    EXPECT_EQ(sent(PELKORII_SET_HDR_MERGE_MODE), (std::vector<uint32_t>{100, 75, 50, 25, 1, 0}));
    EXPECT_EQ(log_capture_count("HDR_AEC: NON HDR CONVERGE state"), 5u);

    // The flicker is gone and the histogram is bright (15 % point above bin 210): switch to outdoor.
    frame.Flicker = 0;
    set_histogram(230);
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 400, 50, 2.0f);
    EXPECT_EQ(result.aec_retry, 1);
    EXPECT_EQ(result.is_outdoor, 1);
    EXPECT_FLOAT_EQ(result.index_adjust, 15.900946617126465f);
    EXPECT_EQ(sent(PELKORII_SET_TONEMAPPING), (std::vector<uint32_t>{20, 50}));
    EXPECT_EQ(log_capture_count("HDR_AEC:Non HDR Converge mode:Indoor 2 outdoor"), 1u);

    // Still state 4, now outdoor: no anti-banding, and the merge mode climbs back to 100.
    for (int i = 0; i < 4; ++i) {
        expect_frame(AEC_RESULT_NEW_EXPOSURE, 400, 50, 2.0f);
        EXPECT_EQ(result.aec_retry, 0);
    }
    EXPECT_EQ(log_capture_count("HDR_AEC:pelkorii_aec_algorithm:hdr_state4,", true), 10u);
    EXPECT_EQ(sent(PELKORII_SET_HDR_MERGE_MODE), (std::vector<uint32_t>{100, 75, 50, 25, 1, 0, 25, 50, 75, 100}));
    EXPECT_EQ(vchip_count_of(PELKORII_SET_TONEMAPPING), 2u);
}

TEST_F(AecScenario, MonitorRetryHoldsTheSettledExposureWhileFlickerShowsAboveTheExitIndex) {
    frame = outdoor_frame(3);
    frame.exp_index = 120; // above the flicker exit index 112, below the indoor entry 135
    frame.cur_line_cnt = 800;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 800, 100, 2.0f);
    frame.AEC_stable = 1;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 800, 100, 2.0f); // deciding: no flicker, stays outdoor
    // Both pipes end their search at the first vote (long step 3 -> 4, short 0 -> -1).
    chip_delivers_glace(30000, 0);
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 1088, 71, 2.0f); // 800 * 1.4 = 1120, clamped to the sensor's 1088 lines
    for (int i = 0; i < 3; ++i) expect_frame(AEC_RESULT_HELD, 1088, 71, 2.0f);
    expect_frame(AEC_RESULT_HELD, 1088, 71, 2.0f); // converge
    const size_t requests_at_converge = vchip_request_count();

    // Flicker appears: each cycle asks for a retry and holds; no merge-mode step, no new saved exposure.
    frame.Flicker = 1;
    frame.exp_index = 125;
    slot.hdr_ev_ratio = 0;
    for (int i = 0; i < 3; ++i) {
        expect_frame(AEC_RESULT_HELD, 1088, 71, 2.0f);
        EXPECT_EQ(result.aec_retry, 1);
    }
    EXPECT_EQ(log_capture_count("HDR_AEC: CONVERGE: Monitor_Retry:pre_index=120,new_ndex=125"), 3u);
    EXPECT_EQ(vchip_request_count(), requests_at_converge);
    EXPECT_EQ(slot.hdr_ev_ratio, 0u);

    // Without flicker the converge state goes on as before.
    frame.Flicker = 0;
    expect_frame(AEC_RESULT_HELD, 1088, 71, 2.0f);
    EXPECT_EQ(result.aec_retry, 0);
    EXPECT_EQ(slot.hdr_ev_ratio, 15u);
}

TEST_F(AecScenario, LineRatioBoundEndsTheSearchWhileTheVoteWouldGoOn) {
    // The camera stack limits the short exposure to 6 lines: 47 lines give a pre-HDR ratio of 7 (long
    // EV step 2). The first vote raises the long step to 3 (the vote would go on) and drops the short
    // step to -1; the widened 66/4 exceeds the ratio 16, the bound shares the excess out (64/4) and
    // the search ends.
    short_deflick_linecount = 6;
    frame = outdoor_frame(9);
    frame.cur_line_cnt = 47;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 47, 6, 2.0f);
    frame.AEC_stable = 1;
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 47, 6, 2.0f);
    chip_delivers_glace(30000, 0);
    log_capture_clear();
    expect_frame(AEC_RESULT_NEW_EXPOSURE, 64, 4, 2.0f);
    EXPECT_EQ(result.hdr_stable, 1);
    EXPECT_EQ(slot.hdr_ev_ratio, 16u);
    EXPECT_EQ(log_capture_count("HDR_AEC: pelkorii_check_line_ratio_bound X long = 64, short = 4"), 1u);
    EXPECT_EQ(log_capture_count("HDR_AEC:Search mode : HDR is stable pre index = 80"), 1u);
    // The vote itself would have gone on: the long step rose to 3 of 4.
    EXPECT_EQ(log_capture_count("HDR_AEC:zyl_algo_hdr_exposure_control: long adjust = 1, final = 3"), 1u);
    for (int i = 0; i < 3; ++i) expect_frame(AEC_RESULT_HELD, 64, 4, 2.0f);
    log_capture_clear();
    expect_frame(AEC_RESULT_HELD, 64, 4, 2.0f);
    EXPECT_EQ(log_capture_count("HDR_AEC:Converge mode"), 1u);
    short_deflick_linecount = 200;
}
