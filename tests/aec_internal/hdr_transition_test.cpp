// The transition table of the HDR state machine, row by row: the state a cycle chooses from the last
// completed one, what it returns, and the rows that end the cycle early (pacing, monitor retry).
#include "aec_fixture.h"

namespace {

// Each row is one cycle: what the last cycle left behind, what the camera reports, then what must
// come out. The rows fill the fields by position, so a field added or moved here shifts the values
// of the rows below, and the compiler may well accept it because nearly all of them are plain
// integers.
struct TransitionCase {
    const char *name;
    // state before the cycle
    uint32_t prev;
    // With the plain state before the cycle, 1 makes it a step-back, which is paced by the
    // counter; 0 makes it an ordinary plain cycle, which runs even at counter 1.
    uint8_t converged;
    uint8_t afd_done;
    uint8_t outdoor;
    // Step-back and search rows use a multiple of 4 (0, 4, 8 or 12), because at another count a
    // paced cycle only holds and the log and merge-mode checks would fail.
    uint8_t counter;
    // The rows use -1 where no search has begun, 0 for one under way and 1 for a finished one.
    int32_t search_done;
    // A value of 1 keeps the machine searching even though search_done is 1; both conditions must
    // be met before it converges.
    uint8_t move_state;
    // 112 sits exactly on the retry limit, where a flickering converge cycle still holds. The
    // converge rows at 164 lie above it but lack either the flicker or the AFD result, so they run
    // in full instead of retrying.
    uint32_t pre_index;
    // frame
    uint32_t aec_stable;
    uint8_t afd_ready;
    uint8_t flicker;
    // expected
    uint32_t state;
    int returned;
    int afd_done_after;      // -1: not checked
    int merge_request_after; // -1: not checked
};

// Two neighbouring rows show how to read the table. From deciding with afd_done 1 and a settled
// frame, outdoor 1 leads to search with the merge request at 1, while outdoor 0 leads to non-HDR
// with the request at 0. Both leave afd_done at 0, so the next visit to deciding has to decide
// afresh.
const TransitionCase transition_cases[] = {
    {"plain, settled camera AEC: deciding", HDR_STATE_PLAIN, 0, 0, 1, 1, -1, 0, 164, 1, 1, 0, HDR_STATE_DECIDING,
     AEC_RESULT_NEW_EXPOSURE, 1, 1},
    {"plain, unsettled camera AEC: stays plain", HDR_STATE_PLAIN, 0, 0, 1, 1, -1, 0, 164, 0, 1, 0, HDR_STATE_PLAIN,
     AEC_RESULT_NEW_EXPOSURE, 0, 1},
    {"step-back on a paced cycle", HDR_STATE_PLAIN, 1, 0, 1, 4, 1, 0, 164, 1, 1, 0, HDR_STATE_PLAIN,
     AEC_RESULT_NEW_EXPOSURE, -1, 1},
    {"step-back with the counter at 0", HDR_STATE_PLAIN, 1, 0, 1, 0, 1, 0, 164, 0, 1, 0, HDR_STATE_PLAIN,
     AEC_RESULT_NEW_EXPOSURE, -1, 1},
    {"deciding, unsettled: stays deciding", HDR_STATE_DECIDING, 0, 1, 1, 1, -1, 0, 164, 0, 1, 0, HDR_STATE_DECIDING,
     AEC_RESULT_NEW_EXPOSURE, 1, 1},
    {"deciding, decision not yet run: stays and decides", HDR_STATE_DECIDING, 0, 0, 1, 1, -1, 0, 164, 1, 1, 0,
     HDR_STATE_DECIDING, AEC_RESULT_NEW_EXPOSURE, 1, 1},
    {"deciding, outdoor: search", HDR_STATE_DECIDING, 0, 1, 1, 1, -1, 0, 164, 1, 1, 0, HDR_STATE_SEARCH,
     AEC_RESULT_NEW_EXPOSURE, 0, 1},
    {"deciding, indoor: non-HDR converge", HDR_STATE_DECIDING, 0, 1, 0, 1, -1, 0, 164, 1, 1, 0, HDR_STATE_NON_HDR,
     AEC_RESULT_NEW_EXPOSURE, 0, 0},
    {"search not finished: stays searching", HDR_STATE_SEARCH, 0, 0, 1, 4, 0, 0, 164, 1, 1, 0, HDR_STATE_SEARCH,
     AEC_RESULT_NEW_EXPOSURE, -1, 1},
    {"search finished but the move goes on: stays searching", HDR_STATE_SEARCH, 0, 0, 1, 8, 1, 1, 164, 1, 1, 0,
     HDR_STATE_SEARCH, AEC_RESULT_NEW_EXPOSURE, -1, 1},
    {"search finished and the move done: converge", HDR_STATE_SEARCH, 0, 0, 1, 12, 1, 0, 164, 1, 1, 0,
     HDR_STATE_CONVERGE, AEC_RESULT_HELD, -1, 1},
    {"converge, unsettled: step-back", HDR_STATE_CONVERGE, 1, 0, 1, 1, 1, 0, 164, 0, 1, 0, HDR_STATE_PLAIN,
     AEC_RESULT_NEW_EXPOSURE, -1, 1},
    {"converge, flicker at the exit index: stays", HDR_STATE_CONVERGE, 1, 0, 1, 1, 1, 0, 112, 1, 1, 1,
     HDR_STATE_CONVERGE, AEC_RESULT_HELD, -1, 1},
    {"converge, no AFD result: stays", HDR_STATE_CONVERGE, 1, 0, 1, 1, 1, 0, 164, 1, 0, 1, HDR_STATE_CONVERGE,
     AEC_RESULT_HELD, -1, 1},
    {"converge, no flicker: stays", HDR_STATE_CONVERGE, 1, 0, 1, 1, 1, 0, 164, 1, 1, 0, HDR_STATE_CONVERGE,
     AEC_RESULT_HELD, -1, 1},
    {"non-HDR converge, settled: stays", HDR_STATE_NON_HDR, 0, 0, 0, 1, -1, 0, 164, 1, 1, 1, HDR_STATE_NON_HDR,
     AEC_RESULT_NEW_EXPOSURE, -1, 0},
    {"non-HDR converge, unsettled: plain", HDR_STATE_NON_HDR, 0, 0, 0, 1, -1, 0, 164, 0, 1, 1, HDR_STATE_PLAIN,
     AEC_RESULT_NEW_EXPOSURE, -1, 0},
};

} // namespace

TEST_F(AecInside, EachTransitionChoosesItsStateAndResult) {
    for (const TransitionCase &c : transition_cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh start, not only for its variables: the merge-mode check below
        // expects exactly one request, which holds only for the first step after a start.
        restart();
        hdr_state = prev_hdr_state = c.prev;
        hdr_converged = c.converged;
        afd_done = c.afd_done;
        outdoor = c.outdoor;
        // The request begins in agreement with the scene, so a row expecting 1 outdoors or 0
        // indoors shows that the cycle did not turn it the other way.
        hdr_merge_request = c.outdoor;
        search_frame_counter = c.counter;
        hdr_search_done = c.search_done;
        video_hdr_search_state = c.move_state;
        pre_aec_index = c.pre_index;
        frame.AEC_stable = c.aec_stable;
        frame.afd_ready = c.afd_ready;
        frame.Flicker = c.flicker;
        frame.exp_index = 100; // keeps the AFD decision where it was

        EXPECT_EQ(cycle(), c.returned);
        EXPECT_EQ(hdr_state, c.state);
        // The next cycle chooses from prev_hdr_state, so the chosen state must be saved there when
        // the cycle closes, also when it is the same state as before.
        EXPECT_EQ(prev_hdr_state, c.state);
        // The trailing comma ends the number, so a longer number starting with the same digit
        // cannot match.
        const std::string state_line = "HDR_AEC:pelkorii_aec_algorithm:hdr_state" + std::to_string(c.state) + ",";
        EXPECT_EQ(log_capture_count(state_line, true), 1u);
        // Every full cycle steps the chip's merge mode; the first step after a start always reaches it.
        EXPECT_EQ(sent_words(PELKORII_SET_HDR_MERGE_MODE).size(), 1u);
        if (c.afd_done_after >= 0) {
            EXPECT_EQ(afd_done, c.afd_done_after);
        }
        if (c.merge_request_after >= 0) {
            EXPECT_EQ(hdr_merge_request, c.merge_request_after);
        }
    }
}

TEST_F(AecInside, EnteringSearchOrNonHdrConvergeStepsTheMergeModeTowardItsSide) {
    // Outdoor decision: the merge mode is at 100 and stays there (sent once, then not again).
    prev_hdr_state = HDR_STATE_DECIDING;
    afd_done = 1;
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(sent_words(PELKORII_SET_HDR_MERGE_MODE), std::vector<uint32_t>{100});

    // Indoor decision: the merge mode steps down one notch per full cycle.
    restart();
    // Only prev_hdr_state is placed, since the choice is made from the last completed state. The
    // first cycle moves to non-HDR and the following four stay there, each taking one more step.
    prev_hdr_state = HDR_STATE_DECIDING;
    afd_done = 1;
    outdoor = 0;
    for (int i = 0; i < 5; ++i) cycle();
    EXPECT_EQ(hdr_state, HDR_STATE_NON_HDR);
    // The steps go down from 100 by 25, except at the end: 25 is followed by 1, and 0 is reached
    // only on the fifth cycle.
    EXPECT_EQ(sent_words(PELKORII_SET_HDR_MERGE_MODE), (std::vector<uint32_t>{75, 50, 25, 1, 0}));
}

TEST_F(AecInside, PacedCyclesHoldTheLastExposureWithoutRequestsOrLogLines) {
    struct PacingCase {
        uint32_t prev;
        uint8_t converged;
    };
    // These are the two paced situations: a step-back waiting in the plain state, and a search
    // that has not finished.
    for (const PacingCase c : {PacingCase{HDR_STATE_PLAIN, 1}, PacingCase{HDR_STATE_SEARCH, 0}}) {
        SCOPED_TRACE(c.prev);
        restart();
        hdr_state = prev_hdr_state = c.prev;
        hdr_converged = c.converged;
        hdr_search_done = 0;
        last_exposure(560, 71, 2.4f);
        long_multiplier = 1.2f;
        // A marker value: a full cycle would replace it with the ratio of the last lines, 560 /
        // 71, which is 7 in whole numbers.
        slot.hdr_ev_ratio = 99;
        result.hdr_stable = 1;
        // None of 1, 2 and 3 is a multiple of 4, so all three cycles hold and merely count up; the
        // last one leaves the counter at 4, where the next cycle would run.
        for (uint8_t n : {1, 2, 3}) {
            search_frame_counter = n;
            EXPECT_EQ(cycle(), AEC_RESULT_HELD);
            EXPECT_EQ(search_frame_counter, n + 1);
            EXPECT_EQ(result.long_line, 560u);
            EXPECT_EQ(result.short_line, 71u);
            EXPECT_FLOAT_EQ(result.gain, 2.4f);
            EXPECT_FLOAT_EQ(result.final_long_multiplier, 1.2f);
            EXPECT_EQ(result.hdr_search_active, 1);
            EXPECT_EQ(result.hdr_stable, 1);
            EXPECT_FLOAT_EQ(result.index_adjust, 0.0f);
        }
        EXPECT_EQ(prev_hdr_state, c.prev);
        EXPECT_EQ(slot.hdr_ev_ratio, 99u); // only a full cycle writes it
        // Nothing is cleared inside the loop, so this count and the empty log cover all three held
        // cycles together.
        EXPECT_EQ(vchip_request_count(), 0u);
        EXPECT_TRUE(log_capture_lines().empty());
    }
}

TEST_F(AecInside, PacingCounterWrapsAt256AndRunsOnMultiplesOfFour) {
    hdr_state = prev_hdr_state = HDR_STATE_SEARCH;
    hdr_search_done = 0;
    // The counter has 8 bits, so 255 + 1 becomes 0. As 256 is itself a multiple of 4, the wrap
    // does not disturb the rhythm of one run in four.
    search_frame_counter = 255;
    EXPECT_EQ(cycle(), AEC_RESULT_HELD); // 255 is no multiple of 4
    EXPECT_EQ(search_frame_counter, 0);
    EXPECT_EQ(cycle(), AEC_RESULT_NEW_EXPOSURE); // 0 is; the search step sets the counter to 1
    EXPECT_EQ(search_frame_counter, 1);
}

TEST_F(AecInside, MonitorRetryHoldsAndAsksAgainNextCycle) {
    struct RetryCase {
        uint8_t sensor_ver;
        uint32_t pre_index;
        bool retry;
    };
    // Each sensor class has its own limit, 112 for version 3 and 132 for version 9. The pairs sit
    // on both sides of it: the limit itself still converges, and one above it retries.
    const RetryCase cases[] = {{3, 112, false}, {3, 113, true}, {9, 132, false}, {9, 133, true}};
    for (const RetryCase &c : cases) {
        SCOPED_TRACE(c.pre_index);
        restart();
        hdr_state = prev_hdr_state = HDR_STATE_CONVERGE;
        hdr_converged = 1;
        pre_aec_index = c.pre_index;
        last_final_long = 560;
        last_final_short = 71;
        frame.sensor_ver = c.sensor_ver;
        frame.Flicker = 1;
        frame.exp_index = 120;
        // The second pass shows that a retry is not used up: the state stays at converge, so the
        // same conditions ask again. The log is cleared on each pass, so the line counts are per
        // cycle.
        for (int i = 0; i < 2; ++i) {
            log_capture_clear();
            EXPECT_EQ(cycle(), AEC_RESULT_HELD);
            EXPECT_EQ(result.aec_retry, c.retry ? 1 : 0);
            EXPECT_EQ(prev_hdr_state, HDR_STATE_CONVERGE);
            const std::string retry_line =
                "HDR_AEC: CONVERGE: Monitor_Retry:pre_index=" + std::to_string(c.pre_index) + ",new_ndex=120";
            EXPECT_EQ(log_capture_count(retry_line), c.retry ? 1u : 0u);
            EXPECT_EQ(log_capture_count("HDR_AEC:Converge mode"), c.retry ? 0u : 1u);
        }
        // A retry makes no chip request and leaves the saved exposure as it was.
        if (c.retry) {
            // Requests are not cleared between the passes, so 0 covers both. The ratio is still at
            // its start value because a retry ends before the step that writes it.
            EXPECT_EQ(vchip_request_count(), 0u);
            EXPECT_EQ(slot.hdr_ev_ratio, 0u);
        } else {
            // The held exposure gives 560 / 71, cut to the whole number 7.
            EXPECT_EQ(slot.hdr_ev_ratio, 7u);
        }
    }
}

TEST_F(AecInside, StateOutsideTheMachineReportsMinusOneAndStillCloses) {
    // The machine has no state 7. The cycle reports that, yet still runs its closing steps: it
    // logs the state and final gain, saves 7 as the last completed state and writes the ratio 300
    // / 100 = 3.
    hdr_state = prev_hdr_state = 7;
    last_final_long = 300;
    last_final_short = 100;
    EXPECT_EQ(cycle(), AEC_RESULT_UNKNOWN_STATE);
    EXPECT_EQ(log_capture_count("HDR_AEC: Unknown HDR state"), 1u);
    EXPECT_EQ(log_capture_count("HDR_AEC:pelkorii_aec_algorithm:hdr_state7,", true), 1u);
    EXPECT_EQ(prev_hdr_state, 7u);
    EXPECT_EQ(slot.hdr_ev_ratio, 3u);
    EXPECT_EQ(log_capture_count("HDR_AEC: Final gain = ", true), 1u);
}

TEST_F(AecInside, NullSlotOrResultIsRefusedWithoutTouchingTheState) {
    // A marker that a cycle which got past the null check could overwrite.
    last_final_long = 321;
    EXPECT_EQ(pelkorii_aec_algorithm(nullptr, &result), AEC_RESULT_UNKNOWN_STATE);
    EXPECT_EQ(pelkorii_aec_algorithm(&slot, nullptr), AEC_RESULT_UNKNOWN_STATE);
    EXPECT_EQ(last_final_long, 321u);
    EXPECT_EQ(vchip_request_count(), 0u);
}
