// Video HDR detail search: the weighted zone vote, the per-frame exposure control of the long and
// short EV steps, and the reset of the steps at the start of a search.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pelkorii_proc.h"
#include "search_steps.h"
#include "support/aec_frames.h"
#include "support/fresh_process.h"
#include "support/log_capture.h"

namespace {

struct vote_counts {
    int inc, dec, total, result;
};

// The counts of the last vote, from its debug line.
vote_counts last_vote() {
    vote_counts v{-1, -1, -1, -9};
    for (const auto &l : log_capture_lines())
        std::sscanf(l.text.c_str(), "HDR_AEC_STATS:Voting INC=%d,Voting DEC=%d,Total=%d,result=%d", &v.inc, &v.dec,
                    &v.total, &v.result);
    return v;
}

vote_counts vote(int8_t pipe, const uint32_t *sat, int8_t zone_count = 48, uint32_t zone_pixels = 43920) {
    hdr_search_param_t p{};
    p.zone_pixels = zone_pixels;
    p.step_max = pipe == PIPE_LONG ? 4 : 0;
    p.step_min = pipe == PIPE_LONG ? 3 : -1;
    p.pipe = pipe;
    p.sat_counts = sat;
    p.zone_count = zone_count;
    log_capture_clear();
    const int result = zyl_algo_hdr_detail_search(&p);
    vote_counts v = last_vote();
    EXPECT_EQ(v.result, result);
    return v;
}

std::vector<uint32_t> uniform(uint32_t count, size_t zones = 48) { return std::vector<uint32_t>(zones, count); }

// Zones 0 to 23 with the first count, 24 to 47 with the second.
std::vector<uint32_t> halves(uint32_t first, uint32_t second) {
    std::vector<uint32_t> s(48, second);
    for (int z = 0; z < 24; ++z) s[z] = first;
    return s;
}

// No zone saturated but one.
std::vector<uint32_t> one_zone(size_t zone, uint32_t count) {
    std::vector<uint32_t> s(48, 0);
    s[zone] = count;
    return s;
}

struct vote_case {
    const char *name;
    int8_t pipe;
    int long_step, short_step;
    std::vector<uint32_t> sat;
    vote_counts expected;
};

void run_vote_cases(const std::vector<vote_case> &cases) {
    for (const auto &c : cases) {
        set_steps(c.long_step, c.short_step);
        const vote_counts v = vote(c.pipe, c.sat.data());
        EXPECT_EQ(v.inc, c.expected.inc) << c.name;
        EXPECT_EQ(v.dec, c.expected.dec) << c.name;
        EXPECT_EQ(v.total, c.expected.total) << c.name;
        EXPECT_EQ(v.result, c.expected.result) << c.name;
    }
}

} // namespace

// The live grids are flat only until the first ROI call: these cases run in a fresh process.
TEST(HdrDetailSearch, VotesWithTheFlatGridsOfAFreshLibrary) {
    expect_in_fresh_process([] {
        open_debug_log();
        run_vote_cases({
            {"long, nothing saturated, step 3: nobody votes", PIPE_LONG, 3, 0, uniform(0), {0, 0, 48, 0}},
            {"long, nothing saturated, step 4: all lower", PIPE_LONG, 4, 0, uniform(0), {0, 48, 48, -1}},
            {"long, half at 0 and half at 30000, step 4", PIPE_LONG, 4, 0, halves(0, 30000), {0, 24, 48, -1}},
            {"long, half at 0 and half at 30000, step 3", PIPE_LONG, 3, 0, halves(0, 30000), {24, 0, 48, 1}},
            {"short, nothing saturated, step 0", PIPE_SHORT, 3, 0, uniform(0), {0, 48, 48, -1}},
        });
    });
}

TEST(HdrDetailSearch, VotesWithTheDefaultGrids) {
    open_debug_log();
    ASSERT_EQ(pelkorii_set_hdr_roi_info(0, 0, 0, 0, 0), 1);
    run_vote_cases({
        {"long, 30000 everywhere, step 3: all raise", PIPE_LONG, 3, 0, uniform(30000), {72, 0, 72, 1}},
        {"long, fully saturated, step 4: all lower", PIPE_LONG, 4, 0, uniform(43920), {0, 72, 72, -1}},
        {"long, fully saturated, step 3: nobody votes", PIPE_LONG, 3, 0, uniform(43920), {0, 0, 72, 0}},
        {"short, nothing saturated, step 0: all lower", PIPE_SHORT, 3, 0, uniform(0), {0, 80, 80, -1}},
        {"short, nothing saturated, step -1: nobody votes", PIPE_SHORT, 3, -1, uniform(0), {0, 0, 80, 0}},
        {"short, exactly half saturated, step -1: all raise", PIPE_SHORT, 3, -1, uniform(21960), {80, 0, 80, 1}},
        {"short, exactly half saturated, step 0: nobody votes", PIPE_SHORT, 3, 0, uniform(21960), {0, 0, 80, 0}},
        // Zone 19 (shading 1.0, weight 2): (1 - 17117 / 21960) = 22.05 % short of full saturation raises,
        // (1 - 17359 / 21960) = 20.95 % does not: the threshold is 22 %.
        {"long, one zone 22.05 % short of full: it raises",
         PIPE_LONG,
         3,
         0,
         one_zone(19, 21960 + 17117),
         {2, 0, 72, 0}},
        {"long, one zone 20.95 % short of full: no vote", PIPE_LONG, 3, 0, one_zone(19, 21960 + 17359), {0, 0, 72, 0}},
    });
}

TEST(HdrDetailSearch, NeedsFivePercentOfTheWeightToMove) {
    open_debug_log();
    ASSERT_EQ(pelkorii_set_hdr_roi_info(0, 0, 0, 0, 0), 1);
    set_steps(3, 0);
    // Default long grid: zones 9 and 10 weigh 2, zone 0 weighs 1; 4 / 72 is above 5 %, 3 / 72 below.
    std::vector<uint32_t> sat = uniform(0);
    sat[9] = sat[10] = 30000;
    EXPECT_EQ(vote(PIPE_LONG, sat.data()).result, 1);
    sat[10] = 0;
    sat[0] = 30000;
    const vote_counts v = vote(PIPE_LONG, sat.data());
    EXPECT_EQ(v.inc, 3);
    EXPECT_EQ(v.result, 0);
}

TEST(HdrDetailSearch, OddParametersGiveDefinedVotes) {
    open_debug_log();
    ASSERT_EQ(pelkorii_set_hdr_roi_info(0, 0, 0, 0, 0), 1);
    set_steps(3, 0);
    const std::vector<uint32_t> sat = uniform(30000, 100);
    struct odd_case {
        const char *name;
        int8_t pipe, zone_count;
        const uint32_t *sat;
        vote_counts expected;
        uint32_t zone_pixels;
    };
    const odd_case cases[] = {
        {"pipe 2", 2, 48, sat.data(), {0, 0, 0, 0}, 43920},
        {"pipe -1", -1, 48, sat.data(), {0, 0, 0, 0}, 43920},
        {"no zones", PIPE_LONG, 0, sat.data(), {0, 0, 0, 0}, 43920},
        {"negative zone count", PIPE_LONG, -5, sat.data(), {0, 0, 0, 0}, 43920},
        {"more zones than the grid: only 48 vote", PIPE_LONG, 100, sat.data(), {72, 0, 72, 1}, 43920},
        {"no saturation counts", PIPE_LONG, 48, nullptr, {0, 0, 0, 0}, 43920},
        {"zones of one pixel", PIPE_LONG, 48, sat.data(), {0, 0, 0, 0}, 1},
        {"zones of no pixels", PIPE_SHORT, 48, sat.data(), {0, 0, 0, 0}, 0},
        {"zones of two pixels: all fully saturated", PIPE_LONG, 48, sat.data(), {0, 0, 72, 0}, 2},
    };
    for (const auto &c : cases) {
        const vote_counts v = vote(c.pipe, c.sat, c.zone_count, c.zone_pixels);
        EXPECT_EQ(v.inc, c.expected.inc) << c.name;
        EXPECT_EQ(v.dec, c.expected.dec) << c.name;
        EXPECT_EQ(v.total, c.expected.total) << c.name;
        EXPECT_EQ(v.result, c.expected.result) << c.name;
    }
    EXPECT_EQ(zyl_algo_hdr_detail_search(nullptr), 0);
}

TEST(HdrExposureControl, RaisesTheLongStepFrameByFrameUpToFour) {
    open_debug_log();
    zyl_algo_hdr_exposure_reset(200, 100); // long step 1
    pelkorii_stats_t s = neutral_stats();
    fill_saturated(s.long_glace, 30000);
    log_capture_clear();
    EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 2);
    EXPECT_EQ(log_capture_count("HDR_AEC:zyl_algo_hdr_exposure_control: long adjust = 1, final = 2"), 1u);
    EXPECT_EQ(log_capture_count("HDR_AEC:zyl_algo_hdr_exposure_control: short adjust = 0, final = 0"), 1u);

    log_capture_clear();
    EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 2);
    EXPECT_EQ(log_capture_count("HDR_AEC:zyl_algo_hdr_exposure_control: long adjust = 1, final = 3"), 1u);
    EXPECT_EQ(log_capture_count("HDR_AEC:zyl_algo_hdr_exposure_control: short", true), 0u); // finished

    EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 0); // step 4: the long pipe ends, both have
    const search_steps steps = read_steps();
    EXPECT_EQ(steps.long_step, 4);
    EXPECT_EQ(steps.short_step, 0);
}

TEST(HdrExposureControl, EachPipeEndsAtItsFirstVoteThatDoesNotMoveIt) {
    struct control_case {
        const char *name;
        int long_step, short_step;
        uint32_t long_sat, short_sat;
        search_steps after;
    };
    const control_case cases[] = {
        {"short lowers to -1, long holds at 3", 3, 0, 0, 0, {3, -1}},
        {"long votes lower at 4: ends, step stays", 4, 0, 0, HALF_ZONE, {4, 0}},
        {"short votes raise at -1: ends, step stays", 3, -1, 0, HALF_ZONE, {3, -1}},
        {"both move in one frame", 3, 0, 30000, 0, {4, -1}},
    };
    open_debug_log();
    for (const auto &c : cases) {
        set_steps(c.long_step, c.short_step);
        const pelkorii_stats_t s = stats_with(c.long_sat, c.short_sat);
        EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 0) << c.name;
        const search_steps steps = read_steps();
        EXPECT_EQ(steps.long_step, c.after.long_step) << c.name;
        EXPECT_EQ(steps.short_step, c.after.short_step) << c.name;
    }
}

TEST(HdrExposureControl, AFinishedPipeStaysFinishedAcrossAReset) {
    open_debug_log();
    zyl_algo_hdr_exposure_reset(200, 100);
    pelkorii_stats_t s = neutral_stats();
    fill_saturated(s.long_glace, 30000);
    ASSERT_EQ(zyl_algo_hdr_exposure_control(&s), 2); // the short pipe has finished, the long goes on

    // A new search before the control returned 0: the short pipe is skipped even though it would vote.
    zyl_algo_hdr_exposure_reset(200, 100);
    fill_saturated(s.short_glace, 0);
    log_capture_clear();
    EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 2);
    EXPECT_EQ(log_capture_count("HDR_AEC:zyl_algo_hdr_exposure_control: short", true), 0u);
    EXPECT_EQ(log_capture_count("HDR_AEC:zyl_algo_hdr_exposure_control: long adjust = 1, final = 2"), 1u);
}

// Without statistics the control returns 0 and changes nothing: the steps keep their values and a pipe
// that had finished stays finished while the other goes on.
TEST(HdrExposureControl, WithoutStatisticsReturnsZeroAndChangesNothing) {
    open_debug_log();
    read_steps(); // neither pipe finished, whatever an earlier test of this program left
    zyl_algo_hdr_exposure_reset(200, 100);
    pelkorii_stats_t s = neutral_stats();
    fill_saturated(s.long_glace, 30000);
    ASSERT_EQ(zyl_algo_hdr_exposure_control(&s), 2); // long raised to 2, short finished at 0

    EXPECT_EQ(zyl_algo_hdr_exposure_control(nullptr), 0);
    log_capture_clear();
    const pelkorii_stats_t neutral = neutral_stats();
    EXPECT_EQ(zyl_algo_hdr_exposure_control(&neutral), 0);
    EXPECT_EQ(last_final("long"), 2);
    EXPECT_EQ(last_final("short"), 99) << "the short pipe was still finished: no vote";
}

TEST(HdrExposureReset, SetsTheLongStepToTheBaseTwoLogarithmOfTheRatio) {
    struct reset_case {
        uint32_t long_line, short_line;
        int long_step;
    };
    const reset_case cases[] = {
        {800, 100, 3},
        {1600, 100, 4},
        {100, 100, 0},
        {200, 100, 1},
        {300, 100, 1},
        {1500, 100, 3},
        {3100, 100, 4},
        {3200, 100, 5},
        {1, 1, 0},
        {UINT32_MAX, 1, 31},
        // No logarithm of 0: long below short, or no short exposure, starts with no spread.
        {50, 100, 0},
        {0, 100, 0},
        {100, 0, 0},
    };
    open_debug_log();
    for (const auto &c : cases) {
        set_steps(3, -1); // something else first
        zyl_algo_hdr_exposure_reset(c.long_line, c.short_line);
        const search_steps steps = read_steps();
        EXPECT_EQ(steps.long_step, c.long_step) << c.long_line << " / " << c.short_line;
        EXPECT_EQ(steps.short_step, 0) << c.long_line << " / " << c.short_line;
    }
}

TEST(HdrExposureReset, SavedStepsEqualTheNewOnes) {
    // Right after a reset no step has moved: a ratio of 20 meets only the integer cap.
    zyl_algo_hdr_exposure_reset(3200, 100);
    aec_result_t r{};
    r.long_line = 1000;
    r.short_line = 50;
    EXPECT_EQ(pelkorii_check_line_ratio_bound(&r, &r.short_line), 1);
    EXPECT_EQ(r.long_line, 800u);
    EXPECT_EQ(r.short_line, 50u);
}

namespace {

// Classes the scene as indoor the way the camera stack does: an AEC cycle whose AFD decision sees a
// high exposure index, then one more that settles in the indoor state (and clears the AFD flag, so
// that the next start of the worker can decide afresh).
void go_indoors() {
    pelkorii_proc_ctrl_t slot{};
    slot.params.aec_input = aec_frame(1000, 4.0f, 200);
    slot.params.aec_input.antibanding = 0;
    slot.params.aec_input.sensor_ver = 3;
    aec_result_t r{};
    log_capture_clear();
    pelkorii_aec_algorithm(&slot, &r);
    pelkorii_aec_algorithm(&slot, &r);
    ASSERT_EQ(log_capture_count("HDR_AEC:AFD mode:Outdoor To Indoor"), 1u);
}

} // namespace

TEST(HdrIndoors, ResetCountsShortExposureLengthsAndControlFinishesAtOnce) {
    struct indoor_case {
        uint32_t long_line, short_limit;
        int long_step;
    };
    const indoor_case cases[] = {
        {1000, 200, 5}, {199, 200, 0}, {400, 200, 2}, {1000, 0, 0}, {1000, 1, 1000},
    };
    const uint32_t saved_limit = short_deflick_linecount;
    for (const auto &c : cases) {
        open_debug_log(); // outdoors again
        set_steps(3, -1);
        go_indoors();
        short_deflick_linecount = c.short_limit;
        zyl_algo_hdr_exposure_reset(c.long_line, 100);
        short_deflick_linecount = saved_limit;

        // Indoors the control finishes both pipes on the first call without a vote.
        log_capture_clear();
        pelkorii_stats_t s = stats_with(30000, 0);
        EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 0) << c.long_line;
        EXPECT_EQ(log_capture_count("HDR_AEC_STATS:Voting", true), 0u) << c.long_line;

        pelkorii_proc_reset_aec_state(); // outdoors, to read the steps through a vote
        const search_steps steps = read_steps();
        EXPECT_EQ(steps.long_step, c.long_step) << c.long_line << " / " << c.short_limit;
        EXPECT_EQ(steps.short_step, 0) << c.long_line << " / " << c.short_limit;
    }
}
