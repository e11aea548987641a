// Fuzzes the AEC cycle: an input is a sequence of frames, each an arbitrary AEC input (every one of
// its eleven words) with, at the input's choice, new statistics blocks from the chip, a new camera
// histogram and a new region of interest, followed by one cycle on a result record the input seeds.
// The device context stays open on the virtual chip for the whole run; each input starts from a
// reset AEC state. Fuzzing thread only.
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "fuzz_logging.h"
#include "pelkorii_proc.h"
#include "vchip.h"

namespace {

[[maybe_unused]] const bool logging_ready = fuzz_logging_setup();

enum { MAX_FRAMES = 64 };

void open_device_once() {
    static bool open = false;
    if (open) return;
    vchip_reset();
    open = pelkorii_init() == 0;
}

// Statistics of both pipes: the input gives the Glace block's saturated counts and means and the
// first histogram bins; the rest repeats them.
void new_statistics(fuzz_input &in) {
    glace_stats_t glace[2];
    hist_stats_t hist[2];
    for (glace_stats_t &g : glace) {
        in.bytes(&g.GlaceStatsNbOfSaturatedPixels, sizeof(g.GlaceStatsNbOfSaturatedPixels));
        in.bytes(&g.GlaceStatsGreenMean, sizeof(g.GlaceStatsGreenMean));
        std::memcpy(g.GlaceStatsRedMean, g.GlaceStatsGreenMean, sizeof(g.GlaceStatsRedMean));
        std::memcpy(g.GlaceStatsBlueMean, g.GlaceStatsGreenMean, sizeof(g.GlaceStatsBlueMean));
    }
    for (hist_stats_t &h : hist) {
        in.bytes(&h, 64);
        const uint8_t *head = reinterpret_cast<const uint8_t *>(&h);
        uint8_t *bytes = reinterpret_cast<uint8_t *>(&h);
        for (size_t i = 64; i < sizeof(h); ++i) bytes[i] = head[i % 64];
    }
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &glace[0], sizeof(glace[0]));
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &glace[1], sizeof(glace[1]));
    vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &hist[0], sizeof(hist[0]));
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &hist[1], sizeof(hist[1]));
    // Read into the live record as the worker would, on this thread.
    PelkorII_get_stats(in.u32(), 0, 0, 0);
}

void new_histogram(fuzz_input &in) {
    static uint32_t hist[PELKORII_CAMERA_HIST_BINS];
    const uint8_t shape = in.u8();
    if (shape < 0x80) {
        in.bytes(hist, sizeof(hist));
    } else {
        // A smooth histogram with one peak and one scale, so large totals are reached too.
        const uint32_t peak = in.u8(), scale = in.u32();
        for (uint32_t i = 0; i < PELKORII_CAMERA_HIST_BINS; ++i)
            hist[i] = scale / (1u + (i > peak ? i - peak : peak - i));
    }
    pelkorii_set_hist_data(hist);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    open_device_once();
    fuzz_input in{data, size};
    pelkorii_proc_reset_aec_state();
    pelkorii_proc_ctrl_t slot{};
    aec_result_t result{};
    in.bytes(&result, sizeof(result));
    for (int frame = 0; frame < MAX_FRAMES && !in.empty(); ++frame) {
        in.bytes(&slot.params.aec_input, sizeof(slot.params.aec_input));
        const uint8_t extras = in.u8();
        if ((extras & 1) != 0) new_statistics(in);
        if ((extras & 2) != 0) new_histogram(in);
        if ((extras & 4) != 0) {
            const uint32_t x0 = in.u32(), x1 = in.u32(), y0 = in.u32(), y1 = in.u32();
            pelkorii_set_hdr_roi_info(x0, x1, y0, y1, in.u8());
        }
        if ((extras & 8) != 0) short_deflick_linecount = in.u32();
        // The same frame several times in a row, as the camera stack repeats a settled exposure.
        const int repeats = 1 + (extras >> 4);
        for (int r = 0; r < repeats; ++r) pelkorii_aec_algorithm(&slot, &result);
    }
    short_deflick_linecount = 200;
    return 0;
}
