// Fixture of the AEC cycle's inside tests: puts the library-wide AEC state back to its load values (so
// the cases also hold when the program runs them in one process), opens every log group, creates the
// device context on the virtual chip and records what the cycle hands to anti-banding.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aec/aec_state.h"
#include "aec/hdr_state_machine.h"
#include "pelkorii_proc.h"
#include "support/log_capture.h"
#include "vchip.h"

// What the cycle handed to the last anti-banding call (the call is wrapped at link time).
struct deflicker_call {
    int count = 0;
    aec_input_t frame{};
    aec_result_t before{};
};
extern deflicker_call last_deflicker;

// The load values of the AEC state and of the exported move variables.
void aec_state_to_load_values();

// Every library-wide AEC variable a cycle or a helper may write (the histogram store included),
// copied whole for a before/after comparison.
struct aec_snapshot {
    uint32_t hdr_state, prev_hdr_state;
    uint8_t hdr_merge_request, outdoor, afd_done, hdr_converged, search_frame_counter;
    int32_t hdr_search_done;
    float pre_aec_gain;
    uint32_t pre_aec_long_line, pre_aec_short_line, pre_aec_index, last_final_long, last_final_short;
    float last_final_gain, long_multiplier, short_digital_gain_multiplier;
    int32_t long_step, short_step, long_step_saved, short_step_saved;
    uint8_t long_done, short_done;
    uint32_t hist_min, hist_avg, hist_max;
    uint32_t hist[256];
    uint8_t search_state, long_direction, short_direction, multiplier_dir;
    uint32_t pre_long, pre_short, final_long, final_short, long_adjust, short_adjust, long_uint, short_uint;
    float multiplier_start, multiplier_end, multiplier_adjust;
    uint32_t short_deflick;

    static aec_snapshot take();
    bool operator==(const aec_snapshot &o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};

// The chip requests of one code, oldest first, as their first argument word.
std::vector<uint32_t> sent_words(uint32_t code);

// Log lines captured since the last clear, in order.
std::vector<std::string> logged_texts();

class AecInside : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh fixture within one test (for tables of cases).
    void restart() {
        TearDown();
        SetUp();
        slot = {};
        frame = plain_frame();
        result = {};
    }

    // Runs one cycle on the slot with the current frame.
    int cycle();

    // The exposure the last completed cycle ended with, which the next cycle starts from.
    static void last_exposure(uint32_t long_line, uint32_t short_line, float gain) {
        last_final_long = long_line;
        last_final_short = short_line;
        last_final_gain = gain;
    }
    // The pre-HDR exposure the deciding state remembered: the search widens it, the step-back returns to it.
    static void pre_hdr_exposure(uint32_t long_line, uint32_t short_line, float gain) {
        pre_aec_long_line = long_line;
        pre_aec_short_line = short_line;
        pre_aec_gain = gain;
    }

    // A settled outdoor frame of sensor class "other" (sensor_ver 3): 400 lines at gain 2.0, index 100.
    static aec_input_t plain_frame();

    pelkorii_proc_ctrl_t slot{};
    aec_input_t frame = plain_frame();
    aec_result_t result{};
};
