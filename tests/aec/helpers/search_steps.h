// Test fixture: sets and reads the EV steps of the video HDR search through the public entry points
// only (reset, exposure control and its debug lines), and builds statistics records for the votes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pelkorii_proc.h"
#include "support/log_capture.h"

// The shading factors of the vote, zone by zone, as the tuning gives them.
constexpr float test_shading_factor[48] = {
    1.7f,  1.45f, 1.25f, 1.15f, 1.15f, 1.25f, 1.45f, 1.7f,  1.65f, 1.35f, 1.15f, 1.05f, 1.05f, 1.15f, 1.35f, 1.65f,
    1.6f,  1.3f,  1.1f,  1.0f,  1.0f,  1.1f,  1.3f,  1.6f,  1.6f,  1.3f,  1.1f,  1.0f,  1.0f,  1.1f,  1.3f,  1.6f,
    1.65f, 1.35f, 1.15f, 1.05f, 1.05f, 1.15f, 1.35f, 1.65f, 1.7f,  1.45f, 1.25f, 1.15f, 1.15f, 1.25f, 1.45f, 1.7f,
};

constexpr uint32_t HALF_ZONE = 21960;

inline void fill_saturated(glace_stats_t &glace, uint32_t count) {
    for (auto &row : glace.GlaceStatsNbOfSaturatedPixels)
        for (auto &zone : row) zone = count;
}

inline pelkorii_stats_t stats_with(uint32_t long_saturated, uint32_t short_saturated) {
    pelkorii_stats_t s{};
    fill_saturated(s.long_glace, long_saturated);
    fill_saturated(s.short_glace, short_saturated);
    return s;
}

// Saturation that no zone votes on at any step: long p about 12 (between 2 and 22), short p between
// 3 and 6 (between 0.1 and 10).
inline pelkorii_stats_t neutral_stats() {
    pelkorii_stats_t s{};
    for (int z = 0; z < 48; ++z) {
        const double f = test_shading_factor[z];
        s.long_glace.GlaceStatsNbOfSaturatedPixels[z / 8][z % 8] = HALF_ZONE + uint32_t(0.88 * HALF_ZONE / f);
        s.short_glace.GlaceStatsNbOfSaturatedPixels[z / 8][z % 8] = HALF_ZONE + uint32_t(0.03 * HALF_ZONE);
    }
    return s;
}

// Opens every log group and the AEC debug gate and starts capturing (debug lines carry the steps).
inline void open_debug_log() {
    log_open_all_groups();
    pelkorii_proc_reset_aec_state();
    log_capture_start();
}

// The "final = %d" of the last exposure-control line of a pipe, or 99 when there is none.
inline int last_final(const char *pipe_word) {
    const std::string prefix = std::string("HDR_AEC:zyl_algo_hdr_exposure_control: ") + pipe_word + " adjust = ";
    int final_step = 99;
    for (const auto &l : log_capture_lines()) {
        if (l.text.rfind(prefix, 0) != 0) continue;
        int adjust = 0;
        if (std::sscanf(l.text.c_str() + prefix.size(), "%d, final = %d", &adjust, &final_step) != 2) final_step = 98;
    }
    return final_step;
}

struct search_steps {
    int long_step, short_step;
};

// Reads both steps: a control pass on neutral statistics votes 0 in both pipes, so each line's final
// value is the step, which stays; both pipes finish and the finished flags are clear again.
inline search_steps read_steps() {
    log_capture_clear();
    const pelkorii_stats_t s = neutral_stats();
    EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 0);
    return {last_final("long"), last_final("short")};
}

// Long step 0 to 4 by a reset with long / short = 2^step, and short step 0, or -1 after one control
// pass whose short vote lowers it (the long pipe votes 0 and keeps its step). Saved copies equal the
// steps after the reset only.
inline void set_steps(int long_step, int short_step) {
    zyl_algo_hdr_exposure_reset(100u << long_step, 100);
    if (short_step < 0) {
        pelkorii_stats_t s = neutral_stats();
        fill_saturated(s.short_glace, 0);
        EXPECT_EQ(zyl_algo_hdr_exposure_control(&s), 0);
    }
}
