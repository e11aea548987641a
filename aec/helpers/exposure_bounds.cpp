// Exposure bounds: the exposure of the states that take over the camera stack's own exposure (short
// line count from the exposure-table row), the clamp of gain and line counts to the sensor class's
// limits, and the long/short ratio limit of the video HDR search. Thread of the AEC process command.
#include <cmath>

#include "aec/aec_state.h"
#include "aec/exposure_tables.h"
#include "aec/helpers/float_convert.h"
#include "aec/sensor_class.h"
#include "common/log_group.h"

namespace {

constexpr uint32_t LONG_LINE_MAX = 1088;
// Long / short while the search runs: LONG_STEP_MAX EV steps, 16. It and its inverse are exact in
// single and double precision.
constexpr uint32_t LINE_RATIO_MAX = 1u << LONG_STEP_MAX;
constexpr const char *LINE_RATIO_FN = "pelkorii_check_line_ratio_bound";

} // namespace

// Clamps *gain to the range of frame.sensor_ver's class, result->long_line to 1..1088 and *short_line to
// 1..short_deflick_linecount (read once); with any pointer null it changes nothing. No result. AEC thread,
// after a state has computed an exposure.
extern "C" void pelkorii_check_bound_cap(float *gain, aec_result_t *result, uint32_t *short_line, aec_input_t frame) {
    if (gain == nullptr || result == nullptr || short_line == nullptr) return;
    const sensor_class &cls = sensor_class_of(frame.sensor_ver);
    // The camera stack may write short_deflick_linecount at any time: use one reading throughout.
    const uint32_t short_max = __atomic_load_n(&short_deflick_linecount, __ATOMIC_RELAXED);

    if (result->long_line == 0) result->long_line = 1;
    if (*short_line == 0) *short_line = 1;
    if (*gain > cls.gain_max) *gain = cls.gain_max;
    if (*gain < cls.gain_min) *gain = cls.gain_min;
    if (result->long_line > LONG_LINE_MAX) result->long_line = LONG_LINE_MAX;
    if (*short_line > short_max) *short_line = short_max;
    // Again, for a short limit of 0.
    if (result->long_line == 0) result->long_line = 1;
    if (*short_line == 0) *short_line = 1;
}

// Takes over the camera stack's exposure: long line count and gain from the frame, the short line count from
// the exposure-table row of frame.exp_index (long / class divisor at multiplier 1, the row's count below 1,
// kept above), then the bounds. Also writes final_short_multiplier and short_digital_gain_multiplier; a null
// result changes nothing. AEC thread, in the plain-exposure states.
extern "C" void pelkorii_new_aec_algorithm_op(aec_input_t frame, aec_result_t *result) {
    if (result == nullptr) return;
    const sensor_class &cls = sensor_class_of(frame.sensor_ver);
    const aec_exposure_row_t *row = exposure_table_row(frame.sensor_ver, frame.exp_index);

    result->long_line = frame.cur_line_cnt;
    result->gain = frame.cur_real_gain;
    if (row->short_multiplier == 1.0f) {
        result->short_line = frame.cur_line_cnt / cls.short_divisor;
    } else if (row->short_multiplier < 1.0f) {
        // The short exposure has reached its longest; the rest of the brightness is digital gain.
        result->short_line = row->line_count;
    } // a multiplier above 1.0 keeps the previous frame's short line count
    result->final_short_multiplier = row->short_multiplier;
    short_digital_gain_multiplier = row->short_multiplier;

    aec_log(LOG_PRIO_DEBUG,
            "HDR_AEC: Unstable[%d] AEC gain = %f,current=%d, long = %d, short = %d, "
            "short_digital_gain_multiplier=%f",
            int(frame.exp_index), double(result->gain), int(frame.cur_line_cnt), int(result->long_line),
            int(result->short_line), double(short_digital_gain_multiplier));
    pelkorii_check_bound_cap(&result->gain, result, &result->short_line, frame);
}

// Keeps long / short at 16 or below during the search: the exposure the search moved this frame (the steps
// against their saved copies) gives way, and a short count of 0 becomes 1. Returns 1 when it acted (that fix,
// or a ratio above 16), else 0; 0 with nothing changed when either pointer is null. AEC thread, in the
// search state.
extern "C" int pelkorii_check_line_ratio_bound(aec_result_t *result, uint32_t *short_line) {
    if (result == nullptr || short_line == nullptr) return 0;
    int acted = 0;
    if (*short_line == 0) {
        *short_line = 1;
        acted = 1;
    }
    const float ratio = float(result->long_line) / float(*short_line);
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC: %s E long = %d, short = %d", LINE_RATIO_FN, int(result->long_line),
            int(*short_line));
    if (!(ratio > float(LINE_RATIO_MAX))) return acted;

    // Only the exposure that the search moved in this frame gives way.
    const bool long_moved = video_hdr_long_step > video_hdr_long_step_saved;
    const bool short_moved = video_hdr_short_step < video_hdr_short_step_saved;
    const double r = double(ratio);
    if (long_moved && !short_moved) {
        result->long_line = truncate_to_u32(double(result->long_line) * (double(LINE_RATIO_MAX) / r));
    } else if (long_moved && short_moved) {
        // Share the excess evenly in the logarithm between both exposures.
        result->long_line = truncate_to_u32(double(result->long_line) * std::sqrt(double(LINE_RATIO_MAX) / r));
        *short_line = truncate_to_u32(double(*short_line) * std::sqrt(r * (1.0 / double(LINE_RATIO_MAX))));
    } else if (short_moved) {
        const double m = std::round(0.5 + r * (1.0 / double(LINE_RATIO_MAX))); // floor(ratio / 16) + 1
        *short_line = truncate_to_u32(double(*short_line) * m);
    }
    if (*short_line != 0 && result->long_line / *short_line > LINE_RATIO_MAX)
        result->long_line = *short_line * LINE_RATIO_MAX;

    aec_log(LOG_PRIO_DEBUG, "HDR_AEC: %s X long = %d, short = %d", LINE_RATIO_FN, int(result->long_line),
            int(*short_line));
    return 1;
}
