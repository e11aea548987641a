// Metering weights and region of interest: the live long and short voting grids, which a region of
// interest doubles zone by zone, and the camera stack's focus value. The setters run on any
// camera-stack thread; the vote and the metering dump read the grids through metering_weights_copy.
//
// The grids are built aside and copied in under weights_lock, and readers copy them out under the same
// lock, so a vote always sees one whole grid even when an ROI is set while an AEC cycle runs. The lock
// is held only for those 48-byte copies and never together with another lock.
#include "aec/helpers/metering_weights.h"

#include <pthread.h>

#include <cstring>

#include "aec/aec_state.h"
#include "common/log_group.h"

namespace {

// Live grids: flat (every weight 1) until the first ROI call. Written only by
// pelkorii_set_hdr_roi_info, always under weights_lock.
uint8_t long_voting_weights[PELKORII_ZONES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
uint8_t short_voting_weights[PELKORII_ZONES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
pthread_mutex_t weights_lock = PTHREAD_MUTEX_INITIALIZER;

constexpr const char *ROI_FN = "pelkorii_set_hdr_roi_info";
constexpr uint8_t LAST_COL = PELKORII_ZONE_COLS - 1;
constexpr uint8_t LAST_ROW = PELKORII_ZONE_ROWS - 1;

// Zone column or row of a pixel coordinate as an 8-bit value. A coordinate far beyond the frame
// saturates at 255 instead of wrapping back into it, so it still lands on the last column or row.
uint8_t zone_of(uint32_t coordinate, uint32_t zone_size) {
    const uint32_t zone = coordinate / zone_size;
    return zone > 255 ? 255 : uint8_t(zone);
}

uint8_t clamp_to(uint8_t v, uint8_t last) { return v > last ? last : v; }

} // namespace

const uint8_t long_weight_table[PELKORII_ZONES] = {
    1, 1, 1, 1, 1, 1, 1, 1, //
    1, 2, 2, 2, 2, 2, 2, 1, //
    1, 2, 2, 2, 2, 2, 2, 1, //
    1, 2, 2, 2, 2, 2, 2, 1, //
    1, 2, 2, 2, 2, 2, 2, 1, //
    1, 1, 1, 1, 1, 1, 1, 1, //
};
const uint8_t short_weight_table[PELKORII_ZONES] = {
    2, 2, 2, 2, 2, 2, 2, 2, //
    2, 2, 1, 1, 1, 1, 2, 2, //
    2, 2, 1, 1, 1, 1, 2, 2, //
    2, 2, 1, 1, 1, 1, 2, 2, //
    2, 2, 1, 1, 1, 1, 2, 2, //
    2, 2, 2, 2, 2, 2, 2, 2, //
};

bool metering_weights_copy(uint32_t pipe, uint8_t out[PELKORII_ZONES]) {
    const uint8_t *grid;
    if (pipe == PIPE_LONG) {
        grid = long_voting_weights;
    } else if (pipe == PIPE_SHORT) {
        grid = short_voting_weights;
    } else {
        return false;
    }
    pthread_mutex_lock(&weights_lock);
    std::memcpy(out, grid, PELKORII_ZONES);
    pthread_mutex_unlock(&weights_lock);
    return true;
}

// Rebuilds both voting grids from their defaults and, with enable set, doubles the weight of each zone the ROI
// covers (pixels x0..x1, y0..y1, clamped to the grid; a point covers its 3 x 3 block), swaps them in under
// weights_lock and logs the defaults. Always returns 1. Any camera-stack thread.
extern "C" int pelkorii_set_hdr_roi_info(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t enable) {
    // Any earlier ROI is forgotten: the new grids start from the defaults.
    uint8_t long_grid[PELKORII_ZONES];
    uint8_t short_grid[PELKORII_ZONES];
    std::memcpy(long_grid, long_weight_table, sizeof(long_grid));
    std::memcpy(short_grid, short_weight_table, sizeof(short_grid));

    if (enable != 0) {
        uint8_t col_first, col_last, row_first, row_last;
        if (x0 == x1 && y0 == y1) {
            // A point: the 3 by 3 block of zones around the point's zone, cut at the frame's edges.
            const uint8_t k = zone_of(x0, PELKORII_ZONE_WIDTH);
            const uint8_t m = zone_of(y0, PELKORII_ZONE_HEIGHT);
            col_first = k == 0 ? 0 : uint8_t(k - 1);
            col_last = k <= LAST_COL - 1 ? uint8_t(k + 1) : k;
            row_first = m == 0 ? 0 : uint8_t(m - 1);
            row_last = m <= LAST_ROW - 1 ? uint8_t(m + 1) : m;
        } else {
            col_first = zone_of(x0, PELKORII_ZONE_WIDTH);
            col_last = zone_of(x1, PELKORII_ZONE_WIDTH);
            row_first = zone_of(y0, PELKORII_ZONE_HEIGHT);
            row_last = zone_of(y1, PELKORII_ZONE_HEIGHT);
        }
        col_first = clamp_to(col_first, LAST_COL);
        col_last = clamp_to(col_last, LAST_COL);
        row_first = clamp_to(row_first, LAST_ROW);
        row_last = clamp_to(row_last, LAST_ROW);
        // A rectangle whose start lies beyond its end covers no zone.
        for (uint32_t row = row_first; row <= row_last; ++row) {
            for (uint32_t col = col_first; col <= col_last; ++col) {
                const uint32_t zone = row * PELKORII_ZONE_COLS + col;
                long_grid[zone] = uint8_t(long_grid[zone] * 2);
                short_grid[zone] = uint8_t(short_grid[zone] * 2);
            }
        }
    }

    pthread_mutex_lock(&weights_lock);
    std::memcpy(long_voting_weights, long_grid, sizeof(long_grid));
    std::memcpy(short_voting_weights, short_grid, sizeof(short_grid));
    pthread_mutex_unlock(&weights_lock);

    for (int zone = 0; zone < PELKORII_ZONES; ++zone) {
        aec_log(LOG_PRIO_DEBUG, "%s : long table %d = %d", ROI_FN, zone, int(long_weight_table[zone]));
        aec_log(LOG_PRIO_DEBUG, "%s : short table %d = %d", ROI_FN, zone, int(short_weight_table[zone]));
    }
    aec_log(LOG_PRIO_DEBUG, "%s : x = %d, %d, y = %d, %d", ROI_FN, int(x0), int(x1), int(y0), int(y1));
    return 1;
}

// Set type 15: stores the camera stack's focus value, which nothing in the library reads. Returns 0. Any
// camera-stack thread.
extern "C" int pelkorii_set_focus_value(uint32_t value) {
    // Kept for the camera stack's sake; nothing in the library reads it.
    __atomic_store_n(&focus_value, value, __ATOMIC_RELAXED);
    return 0;
}
