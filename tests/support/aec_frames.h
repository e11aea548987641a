// What the tests hand the library every frame, built in one place: the camera stack's AEC input and
// the set type 12 record that gives the exposure back for programming. Header only, so that any test
// program can use it; runs on the test's thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "pelkorii_proc.h"

// The bit pattern of a float, as set records and driver records carry it.
inline uint32_t f32_bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The camera stack's AEC input of one settled frame: `lines` at `gain`, exposure-table row
// `exp_index`, 30 frames per second (7680 in 1/256) with 1000 lines per frame, 100 Hz anti-banding,
// the AFD decision allowed. Light code 0 (daylight), no flicker, sensor class "other" (sensor_ver 0)
// unless the caller changes them.
inline aec_input_t aec_frame(uint32_t lines, float gain, int32_t exp_index) {
    aec_input_t f{};
    f.cur_line_cnt = lines;
    f.cur_real_gain = gain;
    f.AEC_stable = 1;
    f.fps = 30 * 256;
    f.linesPerFrame = 1000;
    f.antibanding = 2;
    f.exp_index = exp_index;
    f.afd_ready = 1;
    return f;
}

// The same frame as the parameter block of init and process, whose other words are 0.
inline pelkorii_proc_params_t aec_params(const aec_input_t &frame) {
    pelkorii_proc_params_t p;
    std::memset(&p, 0, sizeof(p));
    p.aec_input = frame;
    return p;
}

// Set type 12 as the camera stack hands an exposure back: word 6 the long and word 7 the short line
// count, words 8 to 11 gain, long multiplier, divisor and base as f32 bit patterns, word 12 the flag.
// Words left out are 0 (a multiplier, divisor or base left out reaches the chip as 0.0).
inline pelkorii_proc_set_t hdr_exposure_set(uint32_t long_line, uint32_t short_line, float gain,
                                            float multiplier = 0.0f, float divisor = 0.0f, float base = 0.0f,
                                            uint32_t flag = 0) {
    pelkorii_proc_set_t set;
    std::memset(&set, 0, sizeof(set));
    set.type = PELKORII_PROC_SET_HDR_AEC_EXP;
    set.words[5] = long_line;
    set.words[6] = short_line;
    set.words[7] = f32_bits(gain);
    set.words[8] = f32_bits(multiplier);
    set.words[9] = f32_bits(divisor);
    set.words[10] = f32_bits(base);
    set.words[11] = flag;
    return set;
}
