// The per-frame AEC cycle: fills the result from the last exposure, runs the HDR state machine, steps
// the chip's merge mode, handles an indoor/outdoor change (tonemapping, index correction), runs
// anti-banding indoors and saves the exposure. Runs on the thread of the AEC process command.
#include <cmath>
#include <cstdint>

#include "aec/aec_state.h"
#include "aec/hdr_state_machine.h"
#include "common/log_group.h"

namespace {

// The camera stack's values that would reach the records: a gain that is not a number, infinite or
// negative would be saved as the exposure (a NaN passes the bounds' comparisons) and reach the chip,
// and a negative frame rate has no meaning. A frame with any of them is refused whole at entry.
bool frame_usable(const aec_input_t &frame) {
    return std::isfinite(frame.cur_real_gain) && !(frame.cur_real_gain < 0.0f) && frame.fps >= 0;
}

// Tonemapping strengths of the two scene classes.
constexpr uint32_t OUTDOOR_TONEMAP_STRENGTH = 50;
constexpr uint32_t INDOOR_TONEMAP_STRENGTH = 20;

// Step 6: on a change of the outdoor flag in this cycle, send the class's tonemapping strength and move
// the index correction by the gain step. Returns the gain handed to anti-banding.
float apply_inout_change(const aec_input_t &frame, aec_result_t *result) {
    if (result->is_outdoor == outdoor) return frame.cur_real_gain;
    float g;
    uint32_t strength;
    if (outdoor) {
        g = float(double(frame.cur_real_gain) * INOUT_GAIN_FACTOR);
        result->index_adjust = result->index_adjust + INOUT_INDEX_ROWS;
        strength = OUTDOOR_TONEMAP_STRENGTH;
    } else {
        g = float(double(frame.cur_real_gain) / INOUT_GAIN_FACTOR);
        result->index_adjust = result->index_adjust - INOUT_INDEX_ROWS;
        strength = INDOOR_TONEMAP_STRENGTH;
    }
    pelkorII_set_tonemapping(strength);
    result->is_outdoor = outdoor;
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC:InoutChange pre index = %d, index_adjust = %f", frame.exp_index,
            result->index_adjust);
    return g;
}

// Step 8: the long exposure is never below the short one; the exposure becomes the last one.
void close_cycle(const aec_input_t &frame, pelkorii_proc_ctrl_t *slot, aec_result_t *result) {
    if (result->long_line < result->short_line) result->long_line = result->short_line;
    last_final_short = result->short_line;
    last_final_gain = result->gain;
    last_final_long = result->long_line;
    prev_hdr_state = hdr_state;
    // Stored atomically: get type 1 may read it from another thread under stats_lock, which the cycle
    // does not take.
    const uint32_t ratio = result->short_line != 0 ? result->long_line / result->short_line : 0;
    __atomic_store_n(&slot->hdr_ev_ratio, ratio, __ATOMIC_RELAXED);
    aec_log(LOG_PRIO_DEBUG,
            "HDR_AEC: Final gain = %f, long = %d, short = %d,Exp index=%d,Pre_luma=%d,pre_hdr_gain=%f,"
            "final_long_multiplier=%f,final_short_multiplier=%f",
            result->gain, static_cast<int>(result->long_line), static_cast<int>(result->short_line), frame.exp_index,
            static_cast<int>(frame.Pre_luma), pre_aec_gain, result->final_long_multiplier,
            result->final_short_multiplier);
}

} // namespace

// One AEC cycle for process command 4: reads the slot's AEC input and the library-wide AEC state, chooses and
// runs the HDR state, steps the merge mode, handles an indoor/outdoor change and indoor anti-banding, then
// writes *result, the slot's hdr_ev_ratio and the last exposure. Returns 3 (new exposure), 1 (held) or -1
// (unknown state; or refused, changing nothing: a null slot or result, or an input whose gain is NaN,
// infinite or negative or whose fps is negative). Thread of the process call; no two cycles at once.
extern "C" int pelkorii_aec_algorithm(pelkorii_proc_ctrl_t *slot, aec_result_t *result) {
    if (slot == nullptr || result == nullptr) return AEC_RESULT_REFUSED;
    const aec_input_t frame = slot->params.aec_input;
    // Refused before anything is touched: state, record, slot, chip and log stay as they were.
    if (!frame_usable(frame)) return AEC_RESULT_REFUSED;
    const sensor_class &cls = sensor_class_of(frame.sensor_ver);

    pelkorii_aec_init(result);
    if (!hdr_choose_state(frame, cls, result)) return AEC_RESULT_HELD;

    aec_log(LOG_PRIO_DEBUG, "HDR_AEC:%s:hdr_state%d,AEC_stable=%d,Flicker=%d,outdoor=%d,sensor_ver=0x%x",
            "pelkorii_aec_algorithm", static_cast<int>(hdr_state), static_cast<int>(frame.AEC_stable), frame.Flicker,
            outdoor, static_cast<unsigned>(static_cast<int>(static_cast<int8_t>(frame.sensor_ver))));
    PelkorII_set_HDR_mode_config(hdr_merge_request);

    const int cycle_result = hdr_run_state_action(frame, cls, result);

    const float g = apply_inout_change(frame, result);
    if (outdoor == 0) {
        aec_input_t deflicker_frame = frame;
        deflicker_frame.cur_real_gain = g;
        pelkorii_deflicker(deflicker_frame, result);
    }
    close_cycle(frame, slot, result);
    return cycle_result;
}
