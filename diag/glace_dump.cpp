// The metering dump: pelkorii_dump_glace_stats writes one pipe's voting weights and three per-zone
// arrays the camera stack hands in to the log, info lines under "Pelkor_AEC" with the exposure code's
// mask (the AEC debug level plays no part). Runs on whatever thread calls it.
#include <cstddef>
#include <cstdint>

#include "aec/helpers/metering_weights.h"
#include "common/log_group.h"
#include "pelkorii_proc.h"

namespace {

constexpr const char *DUMP_FN = "pelkorii_dump_glace_stats";

#define EIGHT_INTS "[%d][%d][%d][%d][%d][%d][%d][%d]"

template <typename T> void dump_rows(const char *format, const T *zones) {
    for (int row = 0; row < PELKORII_ZONE_ROWS; ++row) {
        const T *z = zones + size_t(row) * PELKORII_ZONE_COLS;
        aec_log(LOG_PRIO_INFO, format, int(z[0]), int(z[1]), int(z[2]), int(z[3]), int(z[4]), int(z[5]), int(z[6]),
                int(z[7]));
    }
}

} // namespace

// Logs one pipe's live voting weights and the caller's 48 green means, saturation counts and quantities as
// info lines under "Pelkor_AEC". Returns 0 (after "Wrong pipe !!!" for a pipe other than PIPE_LONG and
// PIPE_SHORT), or -1 with nothing logged when an array is missing. Any thread.
extern "C" int pelkorii_dump_glace_stats(const uint8_t *green_mean, const uint32_t *saturated, const double *quantity,
                                         uint32_t pipe) {
    uint8_t weights[PELKORII_ZONES];
    if (!metering_weights_copy(pipe, weights)) {
        aec_log(LOG_PRIO_INFO, "%s : Wrong pipe !!!", DUMP_FN);
        return 0;
    }
    if (green_mean == nullptr || saturated == nullptr || quantity == nullptr) return -1;

    if (pipe == PIPE_LONG) {
        aec_log(LOG_PRIO_INFO, "%s : PIPE_LONG", DUMP_FN);
        dump_rows("HDR_AEC_STATS:long Voting Weights " EIGHT_INTS, weights);
    } else {
        aec_log(LOG_PRIO_INFO, "%s : PIPE_SHORT", DUMP_FN);
        dump_rows("HDR_AEC_STATS:Short Voting Weights " EIGHT_INTS, weights);
    }
    dump_rows("HDR_AEC_STATS:GreenMean" EIGHT_INTS, green_mean);
    dump_rows("HDR_AEC_STATS:SaturatedPixels" EIGHT_INTS, saturated);
    for (int row = 0; row < PELKORII_ZONE_ROWS; ++row) {
        const double *q = quantity + size_t(row) * PELKORII_ZONE_COLS;
        aec_log(LOG_PRIO_INFO, "HDR_AEC_STATS:quantity [%3.2f][%3.2f][%3.2f][%3.2f][%3.2f][%3.2f][%3.2f][%3.2f]", q[0],
                q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
    }
    return 0;
}
