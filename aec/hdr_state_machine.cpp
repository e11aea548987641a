// The HDR state machine: the transition table from the last completed state, the search pacing, the
// monitor retry and the action of each of the five states (plain and step-back, deciding, search,
// converge, non-HDR converge). Runs inside the AEC cycle on the thread of the AEC process command.
#include "aec/hdr_state_machine.h"

#include <cmath>

#include "aec/aec_state.h"
#include "common/log_group.h"

// The state only the machine uses (declared in aec/hdr_state_machine.h), with its load values: written
// and read by the transitions and actions below, on the AEC thread; the worker start's reset keeps it.
uint8_t afd_done = 0;
uint8_t search_frame_counter = 1;
int32_t hdr_search_done = -1;
uint32_t pre_aec_long_line = 400;
uint32_t pre_aec_short_line = 100;
uint32_t pre_aec_index = 164;
uint32_t hist_min_threshold = 0;
uint32_t hist_average = 0;
uint32_t hist_max_threshold = 0;

namespace {

// Factor by which a search step widens the long/short spread at the end of an EV step count.
constexpr double SPREAD_FACTOR = 1.4;
// Margin of the fuzzy gain in the cycle in which the search settles: at most +-20 %.
constexpr float FUZZY_MARGIN = 0.2f;
// A hist_min_threshold above it (a bright histogram) lets state 4 switch to outdoor.
constexpr uint32_t BRIGHT_HIST_MIN = 210;

// Light codes under which state 1 may switch to outdoor.
bool outdoor_light_code(uint32_t code) { return code == 0 || code == 1 || code == 6 || code == 17; }
// Light codes that keep state 4 indoors (2 to 5 as an unsigned range test, and 7).
bool indoor_light_code(uint32_t code) { return code - 2u <= 3u || code == 7; }

// Search pacing: three of every four paced cycles end at once. Returns true when this one runs.
bool paced_cycle_runs() {
    const uint8_t n = search_frame_counter;
    search_frame_counter = static_cast<uint8_t>(n + 1);
    return n % 4 == 0;
}

// Leaving the converge state: the move of the step-back starts from the last HDR exposure (placed in
// the result by pelkorii_aec_init) and goes to the pre-HDR exposure.
void begin_step_back(aec_result_t *result) {
    video_hdr_pre_long = result->long_line;
    video_hdr_pre_short = result->short_line;
    result->long_line = pre_aec_long_line;
    result->short_line = pre_aec_short_line;
    video_hdr_search_multiplier_start = long_multiplier;
    video_hdr_search_multiplier_end = 1.0f;
    video_hdr_search_state = MOVE_IDLE;
}

void run_step_back(const aec_input_t &frame, aec_result_t *result) {
    result->hdr_search_active = 1;
    search_frame_counter = 1;
    pelkorii_aec_adjust(result);
    if (video_hdr_long_adjust == 0 && video_hdr_short_adjust == 0 &&
        (video_hdr_search_multiplier_start == video_hdr_search_multiplier_end ||
         video_hdr_search_multiplier_adjust == 0.0f)) {
        result->hdr_stable = 0;
        hdr_converged = 0;
    }
    if (hdr_converged) {
        result->hdr_stable = 1;
        return;
    }
    result->hdr_search_active = 0;
    hdr_add_index_correction(result, double(pre_aec_gain) * double(pre_aec_long_line) * double(long_multiplier) /
                                         double(frame.cur_line_cnt) / double(frame.cur_real_gain));
    aec_log(LOG_PRIO_DEBUG,
            "HDR_AEC: pre_aec_gain=%6.3f,pre_aec_long_line=%d,cur_line_cnt=%d,cur_real_gain=%6.3f,adjust=%6.3f",
            pre_aec_gain, static_cast<int>(pre_aec_long_line), static_cast<int>(frame.cur_line_cnt),
            frame.cur_real_gain, result->index_adjust);
}

void run_plain(const aec_input_t &frame, aec_result_t *result) {
    long_multiplier = 1.0f;
    pelkorii_new_aec_algorithm_op(frame, result);
}

void run_deciding(const aec_input_t &frame, const sensor_class &cls, aec_result_t *result) {
    if (afd_done == 0 && frame.afd_ready != 0) {
        if (outdoor) {
            if ((frame.Flicker != 0 && frame.exp_index > cls.flicker_exit_index) ||
                frame.exp_index >= cls.indoor_entry_index) {
                outdoor = 0;
                aec_log(LOG_PRIO_DEBUG, "HDR_AEC:AFD mode:Outdoor To Indoor");
            }
        } else if (frame.Flicker == 0 && frame.exp_index < cls.outdoor_entry_index &&
                   outdoor_light_code(frame.light_code)) {
            outdoor = 1;
            aec_log(LOG_PRIO_DEBUG, "HDR_AEC:AFD mode:Indoor To Outdoor");
        }
        afd_done = 1;
    }
    pelkorii_new_aec_algorithm_op(frame, result);
    pre_aec_gain = result->gain;
    pre_aec_long_line = result->long_line;
    pre_aec_index = static_cast<uint32_t>(frame.exp_index);
    pre_aec_short_line = result->short_line;
}

// One search step: the Glace vote, the widened or plain pre-HDR exposure, the line-ratio bound, and
// either the settling (fuzzy gain) or the saving of the EV steps for the next bound check.
void run_search_step(const aec_input_t &frame, aec_result_t *result) {
    // Without a device context there are no statistics to vote on: the step holds its EV steps.
    if (pelkorStats != nullptr) {
        pelkorii_proc_get_stats(pelkorStats);
        if (zyl_algo_hdr_exposure_control(pelkorStats) == 0) hdr_search_done = 1;
    }
    result->gain = pre_aec_gain;
    if (video_hdr_long_step == LONG_STEP_MAX || video_hdr_short_step == SHORT_STEP_MIN) {
        // Line counts taken to single precision first, the spread in double, truncated toward zero.
        result->long_line = static_cast<uint32_t>(double(float(pre_aec_long_line)) * SPREAD_FACTOR + 0.5);
        result->short_line = static_cast<uint32_t>(double(float(pre_aec_short_line)) / SPREAD_FACTOR + 0.5);
    } else {
        result->long_line = pre_aec_long_line;
        result->short_line = pre_aec_short_line;
    }
    if (result->short_line <= 2) {
        result->long_line = pre_aec_long_line;
        result->short_line = pre_aec_short_line;
    }
    if (pelkorii_check_line_ratio_bound(result, &result->short_line) != 0) hdr_search_done = 1;
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC:Outdoor HDR");
    video_hdr_search_multiplier_start = 1.0f;
    result->final_long_multiplier = 1.0f;
    video_hdr_search_multiplier_end = long_multiplier;
    long_multiplier = 1.0f;
    if (hdr_search_done == 1) {
        const uint32_t ratio = result->short_line != 0 ? result->long_line / result->short_line : 0;
        zyl_fuzzy_gain_control(&result->gain, result, &result->short_line, static_cast<float>(ratio), FUZZY_MARGIN);
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:Stable+Fuzzy : gain = %f,current=%d, long = %d, short = %d", result->gain,
                static_cast<int>(frame.cur_line_cnt), static_cast<int>(result->long_line),
                static_cast<int>(result->short_line));
        pelkorii_check_bound_cap(&result->gain, result, &result->short_line, frame);
        result->hdr_stable = 1;
        hdr_converged = 1;
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:Search mode : HDR is stable pre index = %d", frame.exp_index);
    } else {
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:Search mode : gain = %f,current=%d, long = %d, short = %d", result->gain,
                static_cast<int>(frame.cur_line_cnt), static_cast<int>(result->long_line),
                static_cast<int>(result->short_line));
        pelkorii_check_bound_cap(&result->gain, result, &result->short_line, frame);
        video_hdr_long_step_saved = video_hdr_long_step;
        video_hdr_short_step_saved = video_hdr_short_step;
    }
}

void run_search(const aec_input_t &frame, aec_result_t *result) {
    result->hdr_search_active = 1;
    search_frame_counter = 1;
    if (prev_hdr_state == HDR_STATE_DECIDING) {
        long_multiplier = 1.0f;
        hdr_search_done = 0;
        zyl_algo_hdr_exposure_reset(pre_aec_long_line, pre_aec_short_line);
        video_hdr_pre_long = pre_aec_long_line;
        video_hdr_pre_short = pre_aec_short_line;
    }
    // A search step only when no step-wise move is under way; the move itself advances every time.
    if (video_hdr_search_state == MOVE_IDLE) run_search_step(frame, result);
    pelkorii_aec_adjust(result);
    if (hdr_search_done != 0 && video_hdr_search_state == MOVE_IDLE) {
        hdr_add_index_correction(result, double(result->long_line) * double(result->gain) * double(long_multiplier) /
                                             double(pre_aec_long_line) / double(pre_aec_gain));
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:Search mode : index_adjust = %f", result->index_adjust);
    }
}

void run_converge(const aec_input_t &frame, aec_result_t *result) {
    hdr_add_index_correction(result, double(last_final_gain) * double(last_final_long) * double(long_multiplier) /
                                         double(frame.cur_line_cnt) / double(frame.cur_real_gain));
    pelkorii_hdr_merge_hist(&hist_min_threshold, &hist_average, &hist_max_threshold);
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC: Outdoor Converge mode:Histogram (min,average,max)=(%d,%d,%d)",
            static_cast<int>(hist_min_threshold), static_cast<int>(hist_average), static_cast<int>(hist_max_threshold));
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC:Converge mode");
}

void run_non_hdr(const aec_input_t &frame, const sensor_class &cls, aec_result_t *result) {
    pelkorii_hdr_merge_hist(&hist_min_threshold, &hist_average, &hist_max_threshold);
    if (outdoor == 0 && frame.Flicker == 0 &&
        (pre_aec_index < static_cast<uint32_t>(cls.outdoor_entry_index) || hist_min_threshold > BRIGHT_HIST_MIN) &&
        !indoor_light_code(frame.light_code)) {
        result->aec_retry = 1;
        outdoor = 1;
        hdr_merge_request = 1;
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:Non HDR Converge mode:Indoor 2 outdoor");
    }
    pelkorii_new_aec_algorithm_op(frame, result);
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC: NON HDR CONVERGE state");
}

} // namespace

void hdr_add_index_correction(aec_result_t *result, double quotient) {
    if (!(std::isfinite(quotient) && quotient > 0.0)) return;
    // The rows per decade in single precision (77.9000015258789 when widened), the product in double.
    const float rows = float(std::log10(quotient) * double(float(ROWS_PER_DECADE)));
    result->index_adjust = result->index_adjust + rows;
}

bool hdr_choose_state(const aec_input_t &frame, const sensor_class &cls, aec_result_t *result) {
    const bool aec_stable = frame.AEC_stable != 0;
    switch (prev_hdr_state) {
    case HDR_STATE_PLAIN:
        if (hdr_converged) {
            hdr_state = HDR_STATE_PLAIN;
            result->hdr_search_active = 1;
            return paced_cycle_runs();
        }
        hdr_state = aec_stable ? HDR_STATE_DECIDING : HDR_STATE_PLAIN;
        return true;
    case HDR_STATE_DECIDING:
        if (!aec_stable || afd_done == 0) {
            hdr_state = HDR_STATE_DECIDING;
        } else if (outdoor) {
            hdr_state = HDR_STATE_SEARCH;
            afd_done = 0;
            hdr_merge_request = 1;
        } else {
            hdr_state = HDR_STATE_NON_HDR;
            afd_done = 0;
            hdr_merge_request = 0;
        }
        return true;
    case HDR_STATE_SEARCH:
        result->hdr_search_active = 1;
        if (!paced_cycle_runs()) return false;
        hdr_state =
            (hdr_search_done != 0 && video_hdr_search_state == MOVE_IDLE) ? HDR_STATE_CONVERGE : HDR_STATE_SEARCH;
        return true;
    case HDR_STATE_CONVERGE:
        if (!aec_stable) {
            hdr_state = HDR_STATE_PLAIN;
            begin_step_back(result);
            return true;
        }
        if (outdoor && frame.afd_ready != 0 && frame.Flicker != 0 &&
            pre_aec_index > static_cast<uint32_t>(cls.flicker_exit_index)) {
            aec_log(LOG_PRIO_DEBUG, "HDR_AEC: CONVERGE: Monitor_Retry:pre_index=%d,new_ndex=%d",
                    static_cast<int>(pre_aec_index), frame.exp_index);
            result->aec_retry = 1;
            return false;
        }
        hdr_state = HDR_STATE_CONVERGE;
        return true;
    case HDR_STATE_NON_HDR:
        hdr_state = aec_stable ? HDR_STATE_NON_HDR : HDR_STATE_PLAIN;
        return true;
    default:
        return true; // a state outside the machine stays as it is; its action reports it
    }
}

int hdr_run_state_action(const aec_input_t &frame, const sensor_class &cls, aec_result_t *result) {
    switch (hdr_state) {
    case HDR_STATE_PLAIN:
        if (hdr_converged)
            run_step_back(frame, result);
        else
            run_plain(frame, result);
        return AEC_RESULT_NEW_EXPOSURE;
    case HDR_STATE_DECIDING:
        run_deciding(frame, cls, result);
        return AEC_RESULT_NEW_EXPOSURE;
    case HDR_STATE_SEARCH:
        run_search(frame, result);
        return AEC_RESULT_NEW_EXPOSURE;
    case HDR_STATE_CONVERGE:
        run_converge(frame, result);
        return AEC_RESULT_HELD;
    case HDR_STATE_NON_HDR:
        run_non_hdr(frame, cls, result);
        return AEC_RESULT_NEW_EXPOSURE;
    default:
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC: Unknown HDR state");
        return AEC_RESULT_UNKNOWN_STATE;
    }
}
