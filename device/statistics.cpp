// Statistics collection: PelkorII_get_stats reads the blocks a driver event names straight into the
// live record of the device context (worker thread); pelkorii_proc_get_stats copies the whole record
// out (camera stack's threads, the AEC cycle). Both hold stats_lock, the reader for one whole copy, the
// worker for one block read at a time, so a copy never shows a half-written block.
#include <pthread.h>

#include <cstddef>
#include <cstring>

#include "device/driver_requests.h"
#include "pelkorii_proc.h"

namespace {

struct block_read {
    uint32_t ready_bit;
    uint32_t request;
    size_t offset; // of the destination block in the live record
};

// The fixed read order: long Glace, long histogram, short Glace, short histogram.
constexpr block_read block_reads[] = {
    {PELKORII_READY_LONG_GLACE, PELKORII_GET_LONG_GLACE_STATS, offsetof(pelkorii_stats_t, long_glace)},
    {PELKORII_READY_LONG_HIST, PELKORII_GET_LONG_HIST_STATS, offsetof(pelkorii_stats_t, long_hist)},
    {PELKORII_READY_SHORT_GLACE, PELKORII_GET_SHORT_GLACE_STATS, offsetof(pelkorii_stats_t, short_glace)},
    {PELKORII_READY_SHORT_HIST, PELKORII_GET_SHORT_HIST_STATS, offsetof(pelkorii_stats_t, short_hist)},
};

} // namespace

// Reads the statistics blocks that ready_mask names into the context's live record, in the order long
// Glace, long histogram, short Glace, short histogram, each under stats_lock; the other event words are
// ignored. Returns the last read's result (0 when none is due, so a failure can be hidden by a later
// success), -1 without a context. Worker thread.
extern "C" int PelkorII_get_stats(uint32_t ready_mask, uint32_t, uint32_t, uint32_t) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return -1;
    int result = 0;
    for (const block_read &read : block_reads) {
        if ((ready_mask & read.ready_bit) == 0) continue;
        unsigned char *block = reinterpret_cast<unsigned char *>(&ctrl->stats) + read.offset;
        pthread_mutex_lock(&ctrl->stats_lock);
        result = driver_request(read.request, block);
        pthread_mutex_unlock(&ctrl->stats_lock);
    }
    return result;
}

// Get type 0 and the AEC cycle: copies the whole live statistics record (2352 bytes) into *out under
// stats_lock, so no block in the copy is half-read. Returns 0, or -1 without a context or output. The
// caller's thread (camera stack, or the AEC cycle filling pelkorStats).
extern "C" int pelkorii_proc_get_stats(pelkorii_stats_t *out) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr || out == nullptr) return -1;
    pthread_mutex_lock(&ctrl->stats_lock);
    std::memcpy(out, &ctrl->stats, sizeof(*out));
    pthread_mutex_unlock(&ctrl->stats_lock);
    return 0;
}
