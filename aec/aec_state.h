// The library-wide AEC state: one copy shared by every session, used without a lock on the thread of
// the AEC process command (see each group for the exceptions). Defined, with initial values, in
// aec/aec_state.cpp. The exported video_hdr_ variables and short_deflick_linecount are declared in the
// public header, the variables only the HDR state machine uses in aec/hdr_state_machine.h, and the
// exposure code's log gate (aec_log_mask, aec_debug_level) with the log groups in common/log_group.h.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "common/log_group.h"
#include "pelkorii_proc.h"

// HDR state machine of the AEC cycle. Written by the transitions and state actions
// (aec/hdr_state_machine.cpp) and by pelkorii_proc_reset_aec_state (aec/aec_state.cpp, at worker
// start); prev_hdr_state also by the cycle's closing step (aec/aec_cycle.cpp). Read by the cycle and
// pelkorii_aec_init (outdoor); outdoor also by the exposure control (aec/helpers/hdr_search.cpp).
extern uint32_t hdr_state;        // state of the current cycle, 0 to 4
extern uint32_t prev_hdr_state;   // state of the last completed cycle
extern uint8_t hdr_merge_request; // 1: merge two exposures; handed to the merge-mode step every cycle
extern uint8_t outdoor;           // the scene is classed as outdoor
extern uint8_t hdr_converged;     // the search has settled; while set, state 0 steps back

// Saved exposures and multipliers.
// pre_aec_gain: written by the deciding state (aec/hdr_state_machine.cpp); read by the search, the
// step-back and the cycle's Final line (aec/aec_cycle.cpp).
extern float pre_aec_gain;
// last_final_*: written by the cycle's closing step (aec/aec_cycle.cpp); read by pelkorii_aec_init and
// the converge state.
extern uint32_t last_final_long;
extern uint32_t last_final_short;
extern float last_final_gain;
// long_multiplier: written by the state actions (aec/hdr_state_machine.cpp) and by the long/short move
// (aec/long_short_adjust.cpp); read by pelkorii_aec_init, the state actions and the move.
extern float long_multiplier;
// short_digital_gain_multiplier: written by pelkorii_new_aec_algorithm_op (aec/helpers/exposure_bounds.cpp);
// read by pelkorii_aec_init.
extern float short_digital_gain_multiplier;

// EV steps of the video HDR search. The steps and their saved copies: written by the exposure control
// and its reset (aec/helpers/hdr_search.cpp), the saved copies also by the search step
// (aec/hdr_state_machine.cpp); read by those and by the line-ratio bound (aec/helpers/exposure_bounds.cpp).
// The done flags: written and read by the exposure control only.
extern int32_t video_hdr_long_step;
extern int32_t video_hdr_short_step;
// Ends of the steps in a search: the long step rises to 4 (a long/short ratio of 2^4 = 16), the short
// step falls to -1.
constexpr int32_t LONG_STEP_MAX = 4, LONG_STEP_MIN = 3;
constexpr int32_t SHORT_STEP_MAX = 0, SHORT_STEP_MIN = -1;
extern int32_t video_hdr_long_step_saved;
extern int32_t video_hdr_short_step_saved;
extern uint8_t video_hdr_long_done;
extern uint8_t video_hdr_short_done;

// Phases of the step-wise long/short move, held in the exported video_hdr_search_state (written by the
// move, aec/long_short_adjust.cpp, and set back to idle by the state machine when a step-back starts).
enum : uint8_t { MOVE_IDLE = 0, MOVE_LINES = 1, MOVE_MULTIPLIER = 2 };

// Histogram store: written by pelkorii_set_hist_data (aec/helpers/hist_merge.cpp) on any camera-stack
// thread, read by the fuzzy gain (aec/fuzzy_gain.cpp) and the histogram merge, always under hist_lock.
extern uint32_t hist_data[256];
extern pthread_mutex_t hist_lock;

// The focus value of set type 15: written atomically by pelkorii_set_focus_value
// (aec/helpers/metering_weights.cpp) on any thread; nothing reads it.
extern uint32_t focus_value;
