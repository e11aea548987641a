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
