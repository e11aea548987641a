// The library-wide AEC state: one copy shared by every session, used without a lock on the thread of
// the AEC process command (see each group for the exceptions). Defined, with initial values, in
// aec/aec_state.cpp. The exported video_hdr_ variables and short_deflick_linecount are declared in the
// public header.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "pelkorii_proc.h"

// HDR state machine of the AEC cycle.
extern uint32_t hdr_state;           // state of the current cycle, 0 to 4
extern uint32_t prev_hdr_state;      // state of the last completed cycle
extern uint8_t hdr_merge_request;    // 1: merge two exposures; handed to the merge-mode step every cycle
extern uint8_t outdoor;              // the scene is classed as outdoor
extern uint8_t afd_done;             // the AFD decision has run in the current stay in state 1
extern uint8_t hdr_converged;        // the search has settled; while set, state 0 steps back
extern uint8_t search_frame_counter; // pacing counter of the search and the step-back
extern int32_t hdr_search_done;      // 1 finished, 0 running; the initial -1 counts as non-zero

// Saved exposures and multipliers.
extern float pre_aec_gain;
extern uint32_t pre_aec_long_line;
extern uint32_t pre_aec_short_line;
extern uint32_t pre_aec_index; // compared unsigned
extern uint32_t last_final_long;
extern uint32_t last_final_short;
extern float last_final_gain;
extern float long_multiplier;
extern float short_digital_gain_multiplier;

// EV steps of the video HDR search.
extern int32_t video_hdr_long_step;
extern int32_t video_hdr_short_step;
extern int32_t video_hdr_long_step_saved;
extern int32_t video_hdr_short_step_saved;
extern uint8_t video_hdr_long_done;
extern uint8_t video_hdr_short_done;

// Histogram store: written by the camera stack on any thread, always under hist_lock.
extern uint32_t hist_data[256];
extern pthread_mutex_t hist_lock;
extern uint32_t hist_min_threshold;
extern uint32_t hist_average;
extern uint32_t hist_max_threshold;

// The focus value of set type 15; nothing reads it.
extern uint32_t focus_value;

// Debug settings. aec_debug_level is accessed atomically: lines may be logged on any thread.
extern uint8_t aec_log_mask;    // mask byte of the exposure code's log group
extern int32_t aec_debug_level; // from "persist.pelkorii.aec.debug"; debug lines need it above 0
