// The library-wide AEC state with its load-time values, and the two operations that set much of it:
// pelkorii_aec_init (first step of every AEC cycle) and pelkorii_proc_reset_aec_state (worker start).
// Runs on the camera stack's threads.
#include "aec/aec_state.h"

#include "common/property_value.h"

extern "C" {
// Exported state of the step-wise long/short move and the short-exposure limit, all on the AEC thread
// (the camera stack may read or preset them between cycles). short_deflick_linecount: never written
// by the library; read once per use by the bounds and the exposure reset (aec/helpers/). The move's
// variables: written and read by the move (aec/long_short_adjust.cpp); search_state, pre_long,
// pre_short, multiplier_start and multiplier_end also written by the state machine at the start of a
// search and of a step-back (aec/hdr_state_machine.cpp), which reads search_state, the two adjusts and
// the multiplier values to tell when a move has ended.
uint32_t short_deflick_linecount = 200;
uint8_t video_hdr_search_state = 0;
uint32_t video_hdr_pre_long = 0;
uint32_t video_hdr_pre_short = 0;
uint32_t video_hdr_final_long = 0;
uint32_t video_hdr_final_short = 0;
uint32_t video_hdr_long_adjust = 0;
uint32_t video_hdr_short_adjust = 0;
uint32_t video_hdr_long_uint = 0;
uint32_t video_hdr_short_uint = 0;
uint8_t video_hdr_long_direction = 0;
uint8_t video_hdr_short_direction = 0;
float video_hdr_search_multiplier_start = 1.0f;
float video_hdr_search_multiplier_end = 1.0f;
float video_hdr_search_multiplier_adjust = 0.0f;
uint8_t video_hdr_search_multiplier_dir = 0;
}

// Writers and readers of the groups below: aec/aec_state.h.
uint32_t hdr_state = 0;
uint32_t prev_hdr_state = 0;
uint8_t hdr_merge_request = 1;
uint8_t outdoor = 1;
uint8_t hdr_converged = 0;

float pre_aec_gain = 2.074f;
uint32_t last_final_long = 400;
uint32_t last_final_short = 100;
float last_final_gain = 2.074f;
float long_multiplier = 1.0f;
float short_digital_gain_multiplier = 1.0f;

int32_t video_hdr_long_step = 1;
int32_t video_hdr_short_step = -1;
int32_t video_hdr_long_step_saved = 1;
int32_t video_hdr_short_step_saved = -1;
uint8_t video_hdr_long_done = 0;
uint8_t video_hdr_short_done = 0;

uint32_t hist_data[256] = {};
pthread_mutex_t hist_lock = PTHREAD_MUTEX_INITIALIZER;

uint32_t focus_value = 0;

// First step of every AEC cycle: fills *result with the last exposure (line counts, gain), the outdoor flag
// and both multipliers, and clears index_adjust, hdr_search_active and aec_retry; hdr_stable and the unused
// bytes keep what the caller left. Reads the AEC state, writes only *result (a null one: nothing). AEC
// thread.
extern "C" void pelkorii_aec_init(aec_result_t *result) {
    if (result == nullptr) return;
    result->index_adjust = 0.0f;
    result->hdr_search_active = 0;
    result->aec_retry = 0;
    result->gain = last_final_gain;
    result->long_line = last_final_long;
    result->short_line = last_final_short;
    result->is_outdoor = outdoor;
    result->final_long_multiplier = long_multiplier;
    result->final_short_multiplier = short_digital_gain_multiplier;
}

// At every worker launch: reads the AEC debug gate from persist.pelkorii.aec.debug and puts the HDR state
// machine back at its start (state 0 now and before, outdoor, merge request up, not converged). No result.
// The launching camera-stack thread, never during an AEC cycle.
extern "C" void pelkorii_proc_reset_aec_state(void) {
    __atomic_store_n(&aec_debug_level, property_read_int("persist.pelkorii.aec.debug", "0"), __ATOMIC_RELAXED);
    outdoor = 1;
    hdr_state = 0;
    prev_hdr_state = 0;
    hdr_merge_request = 1;
    hdr_converged = 0;
}
