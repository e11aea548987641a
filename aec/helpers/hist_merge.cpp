// The histogram store: the camera stack's latest 256-bin brightness histogram (set on any of its
// threads under hist_lock), and its reduction to the 15 % bin, the mean bin and the 85 % bin, which
// runs on the thread of the AEC process command. hist_data and hist_lock live in aec/aec_state.cpp.
#include <pthread.h>

#include <cstring>

#include "aec/aec_state.h"
#include "common/log_group.h"

// Set type 14: copies the camera stack's 256-bin histogram into hist_data under hist_lock, for the fuzzy gain
// and the merge thresholds. Returns 0, or -1 (store unchanged) for a null address. Any camera-stack thread.
extern "C" int pelkorii_set_hist_data(const uint32_t *hist256) {
    // A null histogram is refused; the store keeps the last one handed in.
    if (hist256 == nullptr) return -1;
    pthread_mutex_lock(&hist_lock);
    std::memcpy(hist_data, hist256, sizeof(hist_data));
    pthread_mutex_unlock(&hist_lock);
    return 0;
}

// Reduces the stored histogram (read under hist_lock) to the first bin whose cumulative count reaches 15 % of
// the total (*min), the mean bin (*average, 0 when empty) and the last bin whose cumulative count stays within
// 85 % (*max, 0 when none). With any pointer null it writes and logs nothing. No result. AEC thread.
extern "C" void pelkorii_hdr_merge_hist(uint32_t *min, uint32_t *average, uint32_t *max) {
    if (min == nullptr || average == nullptr || max == nullptr) return;
    // Sums are 64 bits wide: a frame of more than 2^32 / 255 pixels would otherwise wrap the weighted
    // sum and give a wrong mean. Wherever the 32-bit sums fit, the results are the same.
    uint64_t cumulative[256];
    uint64_t total = 0;
    uint64_t weighted = 0;
    pthread_mutex_lock(&hist_lock);
    for (uint32_t i = 0; i < 256; ++i) {
        total += hist_data[i];
        weighted += uint64_t(i) * hist_data[i];
        cumulative[i] = total;
    }
    pthread_mutex_unlock(&hist_lock);

    const uint32_t mean = total == 0 ? 0 : uint32_t(weighted / total);
    // Single precision, as the tuning was made: 0.15f and 0.85f, truncated toward zero.
    const uint64_t low = uint64_t(float(total) * 0.15f);
    const uint64_t high = uint64_t(float(total) * 0.85f);

    uint32_t lowest = 256; // always replaced: cumulative[255] is the total, at least the low threshold
    for (uint32_t i = 0; i < 256; ++i) {
        if (cumulative[i] >= low) {
            lowest = i;
            break;
        }
    }
    uint32_t highest = 0; // stays 0 when even bin 0 holds more than 85 %
    for (int32_t i = 255; i >= 0; --i) {
        if (cumulative[i] <= high) {
            highest = uint32_t(i);
            break;
        }
    }

    *min = lowest;
    *average = mean;
    *max = highest;
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC hist_min_threshold %d, hist_average %d, hist_max_threshold %d", int(lowest),
            int(mean), int(highest));
}
