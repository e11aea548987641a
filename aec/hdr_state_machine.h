// The HDR state machine of the AEC cycle: the choice of the state from the last completed one (with the
// sensor class's thresholds), the action of each state, and the state only the machine uses. Used only by
// aec/aec_cycle.cpp, on the thread of the AEC process command, with the library-wide AEC state of
// aec/aec_state.h.
#pragma once

#include <cstdint>

#include "aec/sensor_class.h"
#include "pelkorii_proc.h"

// State of the machine that nothing else uses, defined in aec/hdr_state_machine.cpp; written and read
// by the transitions and state actions on the AEC thread (the histogram figures filled through
// pelkorii_hdr_merge_hist), kept by the worker start's reset.
extern uint8_t afd_done;             // the AFD decision has run in the current stay in state 1
extern uint8_t search_frame_counter; // pacing counter of the search and the step-back
extern int32_t hdr_search_done;      // 1 finished, 0 running; the initial -1 counts as non-zero
extern uint32_t pre_aec_long_line;   // the pre-HDR exposure of the deciding state (with pre_aec_gain)
extern uint32_t pre_aec_short_line;
extern uint32_t pre_aec_index;      // compared unsigned
extern uint32_t hist_min_threshold; // 15 % bin, mean bin and 85 % bin of the camera histogram
extern uint32_t hist_average;
extern uint32_t hist_max_threshold;

enum hdr_state_code : uint32_t {
    HDR_STATE_PLAIN = 0,    // plain exposure, or the step-back while hdr_converged is set
    HDR_STATE_DECIDING = 1, // plain exposure; the indoor/outdoor (AFD) decision
    HDR_STATE_SEARCH = 2,   // the video HDR search, one step every fourth cycle
    HDR_STATE_CONVERGE = 3, // the settled HDR exposure is held
    HDR_STATE_NON_HDR = 4   // indoor plain exposure after the camera stack settled
};

// Results of one AEC cycle. A refused cycle (a null record, or a frame the cycle cannot use) gives the
// same -1 as a state outside the machine.
enum : int { AEC_RESULT_NEW_EXPOSURE = 3, AEC_RESULT_HELD = 1, AEC_RESULT_UNKNOWN_STATE = -1, AEC_RESULT_REFUSED = -1 };

// The gain step of 1.6 between the indoor and the outdoor exposure, and the same step in exposure-table
// rows, float(ROWS_PER_DECADE * log10(1.6)), which the cycle adds to or takes from index_adjust in
// single precision (tied to its source by a test).
constexpr double INOUT_GAIN_FACTOR = 1.6;
constexpr float INOUT_INDEX_ROWS = 15.900946617126465f;

// Chooses hdr_state from prev_hdr_state. Returns false when the cycle ends here (a held cycle of the
// search pacing or a monitor retry); the result then holds what the cycle returns with AEC_RESULT_HELD.
bool hdr_choose_state(const aec_input_t &frame, const sensor_class &cls, aec_result_t *result);

// Runs the action of hdr_state; returns 3, 1 or -1.
int hdr_run_state_action(const aec_input_t &frame, const sensor_class &cls, aec_result_t *result);

// Adds one exposure-index correction of 77.9 * log10(quotient) rows to index_adjust. The quotient is
// formed by the caller in double precision; a quotient that is not finite and positive (an operand of 0
// from the camera stack) adds nothing, so index_adjust never turns infinite or NaN.
void hdr_add_index_correction(aec_result_t *result, double quotient);
