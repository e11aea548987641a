// Exposure programming: the exposure handed in with set type 12 is stored in the device context and
// sent to the chip one call later, with its gains in 8.8 fixed point; set type 1 picks the defcor
// level from a value and two thresholds. Runs on the camera stack's threads, one type-12 caller at a
// time; the stored exposure and the defcor level are guarded by exp_lock.
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/log_group.h"
#include "device/driver_requests.h"
#include "pelkorii_proc.h"

namespace {

// 0: nothing pending; 2: an exposure is stored and goes out with the next type-12 call. Neither locked
// nor atomic: type-12 calls come from one thread at a time.
int8_t exp_send_delay = 0;

float float_from_word(uint32_t word) {
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

// Truncates toward zero into the i32 range, saturating beyond it, NaN giving 0: every float has a
// defined result, unlike a plain conversion.
int32_t saturating_truncate(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The defcor level of a metric: 0 up to lvl0, 1 up to lvl1, 2 above (unsigned comparisons).
int32_t defcor_level(uint32_t metric, uint32_t lvl0, uint32_t lvl1) {
    if (metric <= lvl0) return 0;
    if (metric <= lvl1) return 1;
    return 2;
}

} // namespace

// The chip's 8.8 fixed point of a gain: gain * 256 in single precision truncated toward zero (saturating,
// NaN giving 0), its low 16 bits; a negative gain gives 0. Reads and writes nothing; any thread.
extern "C" uint16_t pelkorii_float_to_mantissa_gain(float gain) {
    const int32_t scaled = saturating_truncate(gain * 256.0f);
    return scaled < 0 ? 0 : static_cast<uint16_t>(scaled & 0xFFFF);
}

// Sends one PELKORII_SET_EXPOSURE record: the low 16 bits of lines_at_0 and lines_at_2, then three copies
// each of the mantissas of gain, gain_base / gain_div and gain_base * gain_mul. Returns 0, or -1 without a
// context or when the request fails (logged). Camera stack's thread, under exp_lock when set type 12 sends.
extern "C" int pelkorii_set_aec_exp_info(uint32_t lines_at_2, uint32_t lines_at_0, float gain, float gain_base,
                                         float gain_mul, float gain_div) {
    if (pelkoriiCtrl == nullptr) return -1;
    // Quotient and product in single precision; a zero divisor gives infinity (65535) or NaN (0).
    const uint16_t group0 = pelkorii_float_to_mantissa_gain(gain);
    const uint16_t group1 = pelkorii_float_to_mantissa_gain(gain_base / gain_div);
    const uint16_t group2 = pelkorii_float_to_mantissa_gain(gain_base * gain_mul);
    aec_exp_info_t record;
    record.lines_0 = static_cast<uint16_t>(lines_at_0);
    record.lines_1 = static_cast<uint16_t>(lines_at_2);
    for (int i = 0; i < 3; ++i) {
        record.gain0[i] = group0;
        record.gain1[i] = group1;
        record.gain2[i] = group2;
    }
    if (driver_request(PELKORII_SET_EXPOSURE, &record) < 0) {
        device_log(LOG_PRIO_ERROR, "set exposure error");
        return -1;
    }
    return 0;
}

// Set type 12: words 6 and 7 the line counts, 8 to 11 gain, multiplier, divisor and base (f32 bits), the low
// byte of word 12 a flag; the rest unused. A changed exposure is stored under exp_lock and sent with the next
// call (the newer one if that call brings another). Returns the send's result, else 0; -1 without a context.
// Camera stack's thread, one caller at a time.
extern "C" int pelkorii_set_hdr_aec_exp(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t w6, uint32_t w7,
                                        uint32_t w8, uint32_t w9, uint32_t w10, uint32_t w11, uint32_t w12, uint32_t,
                                        uint32_t) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;
    const float gain = float_from_word(w8);
    const float gain_mul = float_from_word(w9);
    const float gain_div = float_from_word(w10);
    const float gain_base = float_from_word(w11);
    const uint8_t flag = static_cast<uint8_t>(w12);

    // Read without the lock: only this function writes the fields, one caller at a time. Floats are
    // compared as floats, so a NaN always counts as a change.
    const bool changed = gain != ctrl->exp_gain || gain_mul != ctrl->exp_gain_mul || gain_div != ctrl->exp_gain_div ||
                         gain_base != ctrl->exp_gain_base || w6 != ctrl->exp_lines_0 || w7 != ctrl->exp_lines_1 ||
                         flag != ctrl->exp_flag;
    if (!changed && exp_send_delay == 0) return 0;

    if (changed) {
        pthread_mutex_lock(&ctrl->exp_lock);
        ctrl->exp_gain = gain;
        ctrl->exp_gain_mul = gain_mul;
        ctrl->exp_gain_div = gain_div;
        ctrl->exp_gain_base = gain_base;
        ctrl->exp_lines_0 = w6;
        ctrl->exp_lines_1 = w7;
        ctrl->exp_flag = flag;
        pthread_mutex_unlock(&ctrl->exp_lock);
        ++exp_send_delay;
    }

    // A stored exposure goes out on the call after it arrived; a newer one arriving then goes out at once.
    if (exp_send_delay > 1) {
        pthread_mutex_lock(&ctrl->exp_lock);
        const int result = pelkorii_set_aec_exp_info(ctrl->exp_lines_1, ctrl->exp_lines_0, ctrl->exp_gain,
                                                     ctrl->exp_gain_base, ctrl->exp_gain_mul, ctrl->exp_gain_div);
        pthread_mutex_unlock(&ctrl->exp_lock);
        exp_send_delay = 0;
        if (result < 0) device_log(LOG_PRIO_ERROR, "%s : set exposure error", "pelkorii_set_hdr_aec_exp");
        return result;
    }
    if (exp_send_delay == 1) exp_send_delay = 2;
    return 0;
}

// Set type 1: the defcor level of word 1 against words 13 and 14 (0 up to lvl0, 1 up to lvl1, 2 above) is
// sent with PELKORII_SET_DEFCOR_LEVEL, under exp_lock, when it differs from the level last sent; thresholds
// both 0 send nothing. Returns 0 (a failed send is only logged), -1 without a context. Camera stack's thread.
extern "C" int pelkorii_set_aec_exp(uint32_t w1, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    uint32_t, uint32_t, uint32_t, uint32_t, uint32_t w13, uint32_t w14) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;
    const uint32_t lvl0 = w13;
    const uint32_t lvl1 = w14;
    if (lvl0 == 0 && lvl1 == 0) {
        device_log(LOG_PRIO_DEBUG, "%s: Defcor level not exit lvl0 %d lvl1 %d", "pelkorii_set_aec_exp",
                   static_cast<int>(lvl0), static_cast<int>(lvl1));
        return 0;
    }

    pthread_mutex_lock(&ctrl->exp_lock);
    const int32_t cur_defcor_level = defcor_level(w1, lvl0, lvl1);
    if (ctrl->pre_defcor_level != -1 && ctrl->pre_defcor_level == cur_defcor_level) {
        pthread_mutex_unlock(&ctrl->exp_lock);
        return 0;
    }
    device_log(LOG_PRIO_DEBUG, "%s: send PELKORII_SET_DEFCOR_LEVEL, cur_defcor_level %d pre_defcor_level %d",
               "pelkorii_set_aec_exp", cur_defcor_level, ctrl->pre_defcor_level);
    uint32_t level = static_cast<uint32_t>(cur_defcor_level);
    if (driver_request(PELKORII_SET_DEFCOR_LEVEL, &level) < 0)
        device_log(LOG_PRIO_ERROR, "%s: PELKORII_SET_DEFCOR_LEVEL fail\n", "pelkorii_set_aec_exp");
    // Counts as sent even when the request failed: the same level is not retried.
    ctrl->pre_defcor_level = cur_defcor_level;
    pthread_mutex_unlock(&ctrl->exp_lock);
    return 0;
}

// Set type 2, the white-balance gains: the chip has no use for them. Reads and writes nothing, returns 0;
// any thread.
extern "C" int pelkorii_set_awb_gain_info(uint32_t) { return 0; }

// Nothing in the library calls it and the chip has nothing to update. Reads and writes nothing, returns 0;
// any thread.
extern "C" int pelkorii_update_aec_awb_params(void) { return 0; }

// Set type 10, the sensor information: the chip has no use for it. Reads and writes nothing, returns 0;
// any thread.
extern "C" int pelkorii_set_sensor_info(uint32_t) { return 0; }

// Set type 11, the colour temperature: the chip has no use for it. Reads and writes nothing, returns 0;
// any thread.
extern "C" int pelkorii_set_color_temp_info(uint32_t) { return 0; }

// Process command 2, given the session slot: nothing to update. Reads and writes nothing, returns 0; any
// thread.
extern "C" int pelkorii_update_3A_params(void *) { return 0; }
