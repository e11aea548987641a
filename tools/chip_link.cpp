// Request hook and statistics delivery between the simulator and the virtual chip.
#include "chip_link.h"

#include <cstring>
#include <mutex>

#include "chip_link_kernel.h"
#include "sim_clock.h"
#include "vchip.h"

namespace {

// Written by the request hook on the library's threads, read by the simulator's thread.
std::mutex notes_lock;
chip_notes notes;
bool kernel_device = false; // --device kernel: the corvant module plays the chip (chip_link_kernel.cpp)

uint32_t word_of(const vchip_request_t &r) {
    uint32_t v = 0;
    memcpy(&v, r.bytes, sizeof v);
    return v;
}

void on_request(const vchip_request_t *r, void *) {
    if (r->result < 0) return; // a failed request changed nothing on the chip
    std::lock_guard<std::mutex> hold(notes_lock);
    switch (r->code) {
    case PELKORII_SET_EXPOSURE:
        memcpy(&notes.exposure, r->bytes, sizeof notes.exposure);
        ++notes.exposure_count;
        break;
    case PELKORII_SET_HDR_MERGE_MODE:
        notes.merge_mode = int32_t(word_of(*r) & 0xffu);
        break;
    case PELKORII_SET_TONEMAPPING:
        notes.tonemap = int32_t(word_of(*r));
        break;
    case PELKORII_SET_DEFCOR_LEVEL:
        notes.defcor = int32_t(word_of(*r));
        break;
    default:
        break;
    }
}

constexpr uint32_t all_blocks =
    PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST | PELKORII_READY_SHORT_GLACE | PELKORII_READY_SHORT_HIST;

} // namespace

bool chip_link_start(bool kernel, std::string *error) {
    kernel_device = kernel;
    if (kernel_device) {
        if (!kernel_link_open(error)) return false;
    } else {
        vchip_reset();
    }
    {
        std::lock_guard<std::mutex> hold(notes_lock);
        memset(&notes, 0, sizeof notes);
        notes.merge_mode = -1;
        notes.tonemap = -1;
        notes.defcor = -1;
    }
    if (!kernel_device) vchip_set_request_hook(on_request, nullptr);
    return true;
}

void chip_link_stop() {
    if (kernel_device)
        kernel_link_close();
    else
        vchip_set_request_hook(nullptr, nullptr);
}

void chip_link_notes(chip_notes *out) {
    if (kernel_device) kernel_link_drain(on_request);
    std::lock_guard<std::mutex> hold(notes_lock);
    *out = notes;
}

bool chip_link_deliver(const pelkorii_stats_t &stats, chip_collect collect) {
    if (kernel_device) return kernel_link_deliver(stats, collect);
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &stats.long_glace, sizeof stats.long_glace);
    vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &stats.long_hist, sizeof stats.long_hist);
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &stats.short_glace, sizeof stats.short_glace);
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &stats.short_hist, sizeof stats.short_hist);
    if (collect == CHIP_COLLECT_INLINE) return PelkorII_get_stats(all_blocks, 0, 0, 0) >= 0;
    // The log is cleared each frame so waiting looks at this frame's reads only and stays short.
    // The worker reads the four blocks in a fixed order, the short histogram last.
    vchip_clear_log();
    // On the virtual clock the worker finishes its pass (IQ overrides, the pause begun) before the
    // frame goes on, so that what it sends falls in the same frame in every run.
    const bool on_clock = sim_clock_running() != 0;
    if (on_clock) sim_clock_expect_wake();
    vchip_raise_event(all_blocks);
    if (on_clock && !sim_clock_settle(1)) return false;
    return vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, 1, 10000) == 1;
}
