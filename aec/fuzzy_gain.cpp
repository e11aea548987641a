// Fuzzy gain control (the settled HDR gain follows the brightness of the camera stack's histogram) and
// the tonemapping strength of a long/short ratio. Both run on the thread that calls them: the AEC
// command's thread for the fuzzy gain, any camera-stack thread for the tonemapping strength.
#include <algorithm>
#include <array>
#include <cstdint>

#include "aec/aec_state.h"
#include "common/log_group.h"

namespace {

// Histogram ranges from dark to bright: range i covers bins FUZZY_BIN_EDGES[i] to FUZZY_BIN_EDGES[i + 1] - 1.
constexpr std::array<int32_t, 14> FUZZY_BIN_EDGES{0, 15, 37, 55, 73, 89, 107, 121, 143, 163, 187, 214, 235, 256};
// Weight of each range: dark ranges raise the gain, bright ones lower it.
constexpr std::array<int32_t, 13> FUZZY_BIN_WEIGHTS{21, 15, 10, 6, 3, 1, 0, -1, -3, -6, -10, -15, -21};
// The largest weight: dividing by it puts the move within -1 and +1.
constexpr float FUZZY_WEIGHT_MAX = 21.0f;

struct tonemap_step {
    uint32_t strength;
    uint32_t ratio;
};
constexpr std::array<tonemap_step, 5> TONEMAP_STRENGTH_TABLE{{{10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}}};

// The running pixel total is kept as an unsigned count. A sum beyond its range (counts of a corrupt
// histogram) saturates instead of converting out of range, and sets *saturated.
uint32_t float_to_count(float value, bool *saturated) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967296.0f) {
        *saturated = true;
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

// Scales *gain by 1 + margin * move, move (-1 to +1) from the stored camera histogram read under hist_lock:
// 13 bin ranges weighted from +21 (dark) to -21 (bright), 1 for an empty histogram. result, short_line and
// ratio are unused; a null gain does nothing. AEC thread, when the search settles.
extern "C" void zyl_fuzzy_gain_control(float *gain, aec_result_t *result, uint32_t *short_line, float ratio,
                                       float margin) {
    (void)result;
    (void)short_line;
    (void)ratio;
    if (gain == nullptr) return;

    // Single-precision sums throughout, the total taken back to an unsigned count after each range.
    uint32_t total = 0;
    bool saturated = false;
    float weighted = 0.0f;
    pthread_mutex_lock(&hist_lock);
    for (size_t range = 0; range + 1 < FUZZY_BIN_EDGES.size(); ++range) {
        float sum = 0.0f;
        for (int32_t bin = FUZZY_BIN_EDGES[range]; bin < FUZZY_BIN_EDGES[range + 1]; ++bin)
            sum += static_cast<float>(hist_data[bin]);
        total = float_to_count(static_cast<float>(total) + sum, &saturated);
        weighted = weighted + static_cast<float>(FUZZY_BIN_WEIGHTS[range]) * sum;
    }
    pthread_mutex_unlock(&hist_lock);

    float move = total != 0 ? weighted / static_cast<float>(total) / FUZZY_WEIGHT_MAX : 1.0f;
    // A saturated total no longer bounds the weighted sum; the move keeps its range of -1 to +1.
    if (saturated) move = std::clamp(move, -1.0f, 1.0f);
    const float adapted = (1.0f + margin * move) * *gain;
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC: final_gain=%f,Adaptive_gain=%f,Fuzzy_AE_Move=%f,total_count=%d,margin=%f", *gain,
            adapted, move, static_cast<int>(total), margin);
    *gain = adapted;
}

// Sends the tonemapping strength 10 * (long_line / short_line) through pelkorII_set_tonemapping for a whole
// ratio of 1 to 5; another ratio, or a short line count of 0, sends nothing. No result. Not called inside the
// library: the camera stack's calling thread.
extern "C" void zyl_calculate_tonemapping_strength(uint32_t long_line, uint32_t short_line) {
    const uint32_t ratio = short_line != 0 ? long_line / short_line : 0;
    for (const tonemap_step &step : TONEMAP_STRENGTH_TABLE) {
        if (step.ratio != ratio) continue;
        pelkorII_set_tonemapping(step.strength);
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:%s: strength %d", "zyl_calculate_tonemapping_strength",
                static_cast<int>(step.strength));
    }
}
