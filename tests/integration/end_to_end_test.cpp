// The library driven only through its handles, as a camera stack drives it: create, init, start the
// worker, frames of (histogram, AEC, exposure, defcor), the three getters, stop, destroy; against the
// virtual chip delivering statistics. Asserts what the driver received, in order, and what came back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "aec/hdr_state_machine.h"
#include "pelkorii_proc.h"
#include "support/aec_frames.h"
#include "support/log_capture.h"
#include "vchip.h"

namespace {

constexpr int WORKER_WAIT_MS = 10000; // an upper bound on the worker, never a measurement
constexpr uint32_t ALL_BLOCKS_READY = PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST |
                                      PELKORII_READY_SHORT_GLACE | PELKORII_READY_SHORT_HIST;
constexpr uint32_t DEFCOR_LVL0 = 10, DEFCOR_LVL1 = 20;

// One driver request as the test expects it: the code and the record bytes.
struct sent {
    uint32_t code;
    std::vector<uint8_t> bytes;
    bool operator==(const sent &o) const { return code == o.code && bytes == o.bytes; }
};

template <typename T> sent request(uint32_t code, const T &record) {
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return {code, std::vector<uint8_t>(p, p + sizeof(T))};
}

// The settings the library programs on the camera stack's behalf; the worker's statistics reads
// and its property overrides run on their own schedule and are left out.
std::vector<sent> programmed_requests() {
    std::vector<sent> out;
    vchip_request_t r;
    for (size_t i = 0; vchip_request_at(i, &r) == 0; ++i) {
        switch (r.code) {
        case PELKORII_SET_GLACE_CONFIG:
        case PELKORII_SET_HDR_MERGE_MODE:
        case PELKORII_SET_TONEMAPPING:
        case PELKORII_SET_EXPOSURE:
        case PELKORII_SET_DEFCOR_LEVEL: out.push_back({r.code, std::vector<uint8_t>(r.bytes, r.bytes + r.size)}); break;
        default: break;
        }
    }
    return out;
}

// Statistics blocks whose bytes tell which delivery they belong to.
struct blocks {
    glace_stats_t long_glace, short_glace;
    hist_stats_t long_hist, short_hist;
};

blocks statistics(uint8_t delivery, uint32_t saturated_long) {
    blocks b{};
    for (int z = 0; z < 48; ++z) {
        const int r = z / 8, c = z % 8;
        b.long_glace.GlaceStatsGreenMean[r][c] = static_cast<uint8_t>(180 + delivery);
        b.long_glace.GlaceStatsNbOfSaturatedPixels[r][c] = saturated_long;
        b.short_glace.GlaceStatsGreenMean[r][c] = static_cast<uint8_t>(40 + delivery);
        b.short_glace.GlaceStatsNbOfSaturatedPixels[r][c] = delivery;
    }
    for (uint32_t i = 0; i < 64; ++i) {
        b.long_hist.HistStatsGreenBin[i] = 1000u * delivery + i;
        b.short_hist.HistStatsGreenBin[i] = 2000u * delivery + i;
    }
    b.long_hist.HistStatsGreen.HighestBin = 63;
    b.short_hist.HistStatsGreen.DarkestBin = delivery;
    return b;
}

// Serves the blocks, raises one event naming all four and waits until the worker has read them.
void deliver(const blocks &b, size_t deliveries_so_far) {
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &b.long_glace, sizeof(b.long_glace));
    vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &b.long_hist, sizeof(b.long_hist));
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &b.short_glace, sizeof(b.short_glace));
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &b.short_hist, sizeof(b.short_hist));
    vchip_raise_event(ALL_BLOCKS_READY);
    ASSERT_EQ(vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, deliveries_so_far + 1, WORKER_WAIT_MS), 1);
}

// What the driver must receive for the camera stack's exposures: each new exposure goes out with
// the next type-12 call, the newest values when they changed again meanwhile.
struct exposure_expectation {
    float gain = 1.0f, mul = 0.0f, div = 0.0f, base = 0.0f;
    uint32_t lines_0 = 402, lines_1 = 402;
    uint8_t flag = 0;
    int pending = 0;

    static uint16_t mantissa(float g) { return static_cast<uint16_t>(static_cast<int32_t>(g * 256.0f)); }

    void handed_in(const pelkorii_proc_set_t &cmd, std::vector<sent> &expected) {
        const uint32_t *w = cmd.words - 1; // w[n] is word n
        float in[4];
        std::memcpy(in, &w[8], sizeof(in));
        const bool changed = in[0] != gain || in[1] != mul || in[2] != div || in[3] != base || w[6] != lines_0 ||
                             w[7] != lines_1 || static_cast<uint8_t>(w[12]) != flag;
        if (changed) {
            gain = in[0], mul = in[1], div = in[2], base = in[3];
            lines_0 = w[6], lines_1 = w[7], flag = static_cast<uint8_t>(w[12]);
            if (++pending == 1) return;
        } else if (pending == 0) {
            return;
        }
        pending = 0;
        aec_exp_info_t record;
        record.lines_0 = static_cast<uint16_t>(lines_0);
        record.lines_1 = static_cast<uint16_t>(lines_1);
        for (int i = 0; i < 3; ++i) {
            record.gain0[i] = mantissa(gain);
            record.gain1[i] = mantissa(base / div);
            record.gain2[i] = mantissa(base * mul);
        }
        expected.push_back(request(PELKORII_SET_EXPOSURE, record));
    }
};

struct scene {
    aec_input_t frame;
    int frames;
    uint32_t histogram_bin; // where the camera stack's histogram has all its pixels
};

struct run_record {
    std::vector<int32_t> aec;
    std::vector<aec_result_t> results;
    std::vector<std::vector<sent>> per_frame;        // exposure and defcor requests each frame must add
    pelkorii_stats_t stats;
    uint32_t ratio = 0;
    uint8_t merge_state = 0xA5;
    blocks last_delivery;
};

pelkorii_proc_set_t set_record(uint32_t type) {
    pelkorii_proc_set_t cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.type = type;
    return cmd;
}

// The camera stack. Statistics arrive before the first frame and again after the fourth.
run_record drive(const scene &s) {
    run_record run;
    const uint32_t handle = pelkorii_proc_interface_create();
    EXPECT_EQ(handle, 256u);
    pelkorii_proc_process_t cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.params.aec_input = s.frame;
    EXPECT_EQ(pelkorii_proc_init(handle, &cmd.params), 0);

    cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
    EXPECT_EQ(pelkorii_proc_process(handle, &cmd), 0);
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_GLACE_CONFIG, 1, WORKER_WAIT_MS), 1);
    run.last_delivery = statistics(1, 40000);
    deliver(run.last_delivery, 0);

    static uint32_t histogram[256];
    for (uint32_t i = 0; i < 256; ++i) histogram[i] = i == s.histogram_bin ? 100000u : 10u;

    exposure_expectation exposure;
    int32_t defcor_sent = -1;
    for (int n = 0; n < s.frames; ++n) {
        std::vector<sent> expected;
        pelkorii_proc_set_t hist = set_record(PELKORII_PROC_SET_HIST_DATA);
        const uint64_t address = reinterpret_cast<uintptr_t>(histogram);
        hist.words[0] = static_cast<uint32_t>(address);
        hist.words[1] = static_cast<uint32_t>(address >> 32);
        EXPECT_EQ(pelkorii_proc_set_params(handle, &hist), 0);

        cmd.cmd = PELKORII_PROC_CMD_AEC;
        run.aec.push_back(pelkorii_proc_process(handle, &cmd));
        run.results.push_back(cmd.result);

        // The result's exposure handed back for programming; the words the chip does not use carry
        // the frame number.
        pelkorii_proc_set_t exp = hdr_exposure_set(cmd.result.long_line, cmd.result.short_line, cmd.result.gain,
                                                   cmd.result.final_long_multiplier, 1.0f, cmd.result.gain,
                                                   cmd.result.hdr_search_active);
        for (uint32_t w : {0u, 1u, 2u, 3u, 4u, 12u, 13u}) exp.words[w] = 0xF000u + static_cast<uint32_t>(n);
        exposure.handed_in(exp, expected);
        EXPECT_GE(pelkorii_proc_set_params(handle, &exp), 0) << "frame " << n;

        // Defcor: a metric that walks through the three levels, sent on every change of level.
        pelkorii_proc_set_t defcor = set_record(PELKORII_PROC_SET_AEC_EXP);
        const uint32_t metric = static_cast<uint32_t>((n / 2) * 7); // 0 0 7 7 14 14 21 21 28 ...
        defcor.words[0] = metric;
        defcor.words[12] = DEFCOR_LVL0;
        defcor.words[13] = DEFCOR_LVL1;
        const int32_t level = metric <= DEFCOR_LVL0 ? 0 : metric <= DEFCOR_LVL1 ? 1 : 2;
        if (level != defcor_sent) {
            expected.push_back(request(PELKORII_SET_DEFCOR_LEVEL, static_cast<uint32_t>(level)));
            defcor_sent = level;
        }
        EXPECT_EQ(pelkorii_proc_set_params(handle, &defcor), 0);
        run.per_frame.push_back(expected);

        if (n == 3) {
            run.last_delivery = statistics(2, 0);
            deliver(run.last_delivery, 1);
        }
    }

    EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &run.stats), 0);
    EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_EV_RATIO, &run.ratio), 0);
    EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_MERGE_MODE, &run.merge_state), 0);

    cmd.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
    EXPECT_EQ(pelkorii_proc_process(handle, &cmd), 0);
    pelkorii_proc_interface_destroy(handle);
    EXPECT_FALSE(vchip_is_open());
    return run;
}

glace_config_pair_t glace_pair() {
    glace_config_pair_t pair;
    pair.long_config = ZylLongGlaceConfig;
    pair.short_config = ZylShortGlaceConfig;
    return pair;
}

// The requests the whole run must produce: the Glace configuration, then per frame what the AEC
// cycle sends (merge-mode words, tonemapping) followed by the frame's exposure and defcor requests.
std::vector<sent> expected_run(const run_record &run, const std::vector<std::vector<sent>> &from_aec) {
    std::vector<sent> out{request(PELKORII_SET_GLACE_CONFIG, glace_pair())};
    for (size_t n = 0; n < run.per_frame.size(); ++n) {
        if (n < from_aec.size()) out.insert(out.end(), from_aec[n].begin(), from_aec[n].end());
        out.insert(out.end(), run.per_frame[n].begin(), run.per_frame[n].end());
    }
    return out;
}

sent merge_word(uint32_t mode) { return request(PELKORII_SET_HDR_MERGE_MODE, mode); }
sent tonemap(uint32_t strength) { return request(PELKORII_SET_TONEMAPPING, strength); }

void expect_delivered_statistics(const run_record &run) {
    EXPECT_EQ(std::memcmp(&run.stats.long_glace, &run.last_delivery.long_glace, sizeof(glace_stats_t)), 0);
    EXPECT_EQ(std::memcmp(&run.stats.short_glace, &run.last_delivery.short_glace, sizeof(glace_stats_t)), 0);
    EXPECT_EQ(std::memcmp(&run.stats.long_hist, &run.last_delivery.long_hist, sizeof(hist_stats_t)), 0);
    EXPECT_EQ(std::memcmp(&run.stats.short_hist, &run.last_delivery.short_hist, sizeof(hist_stats_t)), 0);
}

uint32_t ratio_of(const aec_result_t &r) { return r.short_line == 0 ? 0 : r.long_line / r.short_line; }

struct EndToEnd : ::testing::Test {
    void SetUp() override {
        vchip_reset();
        log_capture_start();
    }
};

// Outdoors with a settled camera stack: one deciding frame, then the HDR search, which runs one step
// every fourth frame and repeats the last exposure in between. The chip merges throughout.
TEST_F(EndToEnd, OutdoorSceneSearchesForAnHdrExposure) {
    scene s{};
    s.frame = aec_frame(400, 2.0f, 80);
    s.frame.light_code = 1;
    s.frames = 10;
    s.histogram_bin = 120;
    const run_record run = drive(s);

    ASSERT_EQ(run.aec.size(), 10u);
    // Deciding: the camera stack's exposure, remembered as the pre-HDR one.
    EXPECT_EQ(run.aec[0], AEC_RESULT_NEW_EXPOSURE);
    EXPECT_EQ(run.results[0].hdr_search_active, 0);

    // The first search step: nearly every long zone saturated in the delivered statistics, so the
    // spread widens at once (long x 1.4, short / 1.4) and the ratio of 15 lets the search settle.
    const aec_result_t &pre = run.results[0];
    const aec_result_t &hdr = run.results[1];
    EXPECT_EQ(run.aec[1], AEC_RESULT_NEW_EXPOSURE);
    // From the deciding frame's 400 and 50 lines: 400 x 1.4 + 0.5 = 560.5 and 50 / 1.4 + 0.5 = 36.2,
    // truncated.
    ASSERT_EQ(pre.long_line, 400u);
    ASSERT_EQ(pre.short_line, 50u);
    EXPECT_EQ(hdr.long_line, 560u);
    EXPECT_EQ(hdr.short_line, 36u);
    EXPECT_EQ(hdr.hdr_search_active, 1);
    EXPECT_EQ(hdr.hdr_stable, 1);

    // Then the exposure is held: three paced frames of the search, then the converge state.
    for (int n = 2; n < 10; ++n) {
        const aec_result_t &r = run.results[n];
        EXPECT_EQ(run.aec[n], AEC_RESULT_HELD) << "frame " << n;
        EXPECT_EQ(r.long_line, hdr.long_line) << "frame " << n;
        EXPECT_EQ(r.short_line, hdr.short_line) << "frame " << n;
        EXPECT_EQ(r.gain, hdr.gain) << "frame " << n;
        EXPECT_EQ(r.is_outdoor, 1) << "frame " << n;
        EXPECT_EQ(r.hdr_stable, 1) << "frame " << n;
        EXPECT_EQ(r.hdr_search_active, n <= 5 ? 1 : 0) << "frame " << n;
    }
    // The settled gain: 2.0 x (1 + 0.2 x move) with the fuzzy move of 100000 pixels at bin 120 (weight
    // 0) and 10 in each other bin, -2530 / 102550 / 21 = -0.001175, gives 1.99953. Held frames correct
    // the camera stack's index by how far the HDR exposure lies from its own: 1.99953 x 560 lines x 1.0
    // over 400 lines at gain 2.0 is 1.39967, and 77.9 x log10(1.39967) = 11.3754 rows.
    EXPECT_NEAR(hdr.gain, 1.99953f, 1e-5);
    EXPECT_EQ(hdr.final_long_multiplier, 1.0f);
    for (int n = 6; n < 10; ++n) EXPECT_NEAR(run.results[n].index_adjust, 11.3754, 1e-3) << "frame " << n;

    // Merging from the first frame on: the first step after the start sends 100, later steps stay.
    EXPECT_EQ(programmed_requests(), expected_run(run, {{merge_word(100)}}));
    EXPECT_EQ(run.ratio, ratio_of(run.results.back()));
    EXPECT_EQ(run.merge_state, 0);
    // The settled exposure as the chip receives it: 560 and 36 lines, and 1.99953 x 256 = 511.88 in 8.8
    // fixed point truncated to 511, for the gain, the base / divisor 1.0 and the base x 1.0 alike. It
    // goes out twice: while the search holds it, and again when the flag word (search active) drops.
    aec_exp_info_t settled{};
    settled.lines_0 = 560;
    settled.lines_1 = 36;
    for (int i = 0; i < 3; ++i) settled.gain0[i] = settled.gain1[i] = settled.gain2[i] = 511;
    const std::vector<sent> programmed = programmed_requests();
    EXPECT_EQ(std::count(programmed.begin(), programmed.end(), request(PELKORII_SET_EXPOSURE, settled)), 2);
    expect_delivered_statistics(run);
}

// Indoors with flicker: the deciding frame switches to indoor (tonemapping 20), the plain non-HDR
// state follows the camera stack's exposure and the chip's merge mode steps down to 0.
TEST_F(EndToEnd, IndoorSceneStepsTheMergeModeDown) {
    scene s{};
    s.frame = aec_frame(600, 3.0f, 150);
    s.frame.light_code = 2;
    s.frame.Flicker = 1;
    s.frames = 8;
    s.histogram_bin = 40;
    const run_record run = drive(s);

    ASSERT_EQ(run.aec.size(), 8u);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(run.aec[n], AEC_RESULT_NEW_EXPOSURE) << "frame " << n;
        EXPECT_EQ(run.results[n].is_outdoor, 0) << "frame " << n;
        EXPECT_EQ(run.results[n].hdr_search_active, 0) << "frame " << n;
        EXPECT_EQ(run.results[n].aec_retry, 0) << "frame " << n;
    }
    // Leaving outdoor lowers the exposure index by a gain step of 1.6 in table rows.
    EXPECT_NEAR(run.results[0].index_adjust, -15.900946617126465, 1e-4);

    const std::vector<std::vector<sent>> from_aec = {{merge_word(100), tonemap(20)}, {merge_word(75)},
                                                     {merge_word(50)},               {merge_word(25)},
                                                     {merge_word(1)},                {merge_word(0)}};
    EXPECT_EQ(programmed_requests(), expected_run(run, from_aec));
    EXPECT_EQ(run.ratio, ratio_of(run.results.back()));
    EXPECT_EQ(run.merge_state, 1); // the step down has reached 0
    expect_delivered_statistics(run);
}

} // namespace
