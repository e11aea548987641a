// Video HDR detail search: the Glace zones of each pipe vote on saturation, weighted by the metering
// grids and by a shading factor that grows toward the picture's edges; the exposure control turns the
// votes into moves of the long and short EV steps, and the reset sets the steps when a search starts.
// Runs only inside the AEC cycle, on the thread of the AEC process command.
#include <cmath>

#include "aec/aec_state.h"
#include "aec/helpers/metering_weights.h"
#include "common/log_group.h"

namespace {

// Weighs a zone's saturation more the further it lies from the centre; zone order row * 8 + column.
constexpr float ZONE_SHADING_FACTOR[PELKORII_ZONES] = {
    1.7f,  1.45f, 1.25f, 1.15f, 1.15f, 1.25f, 1.45f, 1.7f,  //
    1.65f, 1.35f, 1.15f, 1.05f, 1.05f, 1.15f, 1.35f, 1.65f, //
    1.6f,  1.3f,  1.1f,  1.0f,  1.0f,  1.1f,  1.3f,  1.6f,  //
    1.6f,  1.3f,  1.1f,  1.0f,  1.0f,  1.1f,  1.3f,  1.6f,  //
    1.65f, 1.35f, 1.15f, 1.05f, 1.05f, 1.15f, 1.35f, 1.65f, //
    1.7f,  1.45f, 1.25f, 1.15f, 1.15f, 1.25f, 1.45f, 1.7f,  //
};

constexpr const char *CONTROL_FN = "zyl_algo_hdr_exposure_control";

// log10(2): log10(q) / log10(2) is the base-2 logarithm of q.
constexpr double LOG10_OF_2 = 0.3010299956639812;

hdr_search_param_t pipe_params(const pelkorii_stats_t *stats, int8_t pipe) {
    const glace_stats_t &glace = pipe == PIPE_LONG ? stats->long_glace : stats->short_glace;
    hdr_search_param_t p{};
    p.zone_pixels = PELKORII_ZONE_PIXELS;
    p.step_max = int8_t(pipe == PIPE_LONG ? LONG_STEP_MAX : SHORT_STEP_MAX);
    p.step_min = int8_t(pipe == PIPE_LONG ? LONG_STEP_MIN : SHORT_STEP_MIN);
    p.pipe = pipe;
    p.sat_counts = &glace.GlaceStatsNbOfSaturatedPixels[0][0];
    p.zone_count = PELKORII_ZONES;
    return p;
}

} // namespace

// One pipe's vote: each of the first 48 zones adds its voting weight to "increase" or "decrease" from its
// shaded saturation against the pipe's thresholds (long 22 % and 2 %, short 10 % and 0.1 %) and the step's
// limits. Returns 1 or -1 when the balance reaches +-5 % of the total weight, else 0 (also for a null or
// unusable param). AEC thread, inside the search.
extern "C" int zyl_algo_hdr_detail_search(const hdr_search_param_t *param) {
    int32_t inc = 0, dec = 0, total = 0;
    int result = 0;
    // Nothing to judge without saturation counts or with zones of fewer than two pixels (half of
    // such a zone is 0): the vote is 0 with all counts 0, as for an unknown pipe.
    const bool usable = param != nullptr && param->sat_counts != nullptr && param->zone_pixels >= 2;
    uint8_t weights[PELKORII_ZONES];
    if (usable && metering_weights_copy(uint32_t(param->pipe), weights)) {
        const uint32_t half = param->zone_pixels / 2;
        const int32_t step = param->pipe == PIPE_LONG ? video_hdr_long_step : video_hdr_short_step;
        // The grids and the shading table have 48 zones; a larger count votes on those alone.
        const int32_t zones = param->zone_count < int32_t(PELKORII_ZONES) ? param->zone_count : int32_t(PELKORII_ZONES);
        for (int32_t i = 0; i < zones; ++i) {
            // Unsigned difference: a zone less than half saturated gives a d close to 2^32.
            const double d = double(uint32_t(param->sat_counts[i] - half));
            const double f = double(ZONE_SHADING_FACTOR[i]);
            const int32_t w = weights[i];
            if (param->pipe == PIPE_LONG) {
                double p = (1.0 - f * d / double(half)) * 100.0;
                if (p < 0.0) p = 0.0;
                if (p > 22.0 && step < param->step_max) {
                    inc += w;
                } else if (p < 2.0 && step > param->step_min) {
                    dec += w;
                }
            } else {
                double p = f * d / double(half) * 100.0;
                if (p > 100.0) p = 100.0;
                if (p > 10.0 && step > param->step_min) {
                    dec += w;
                } else if (p < 0.1 && step < param->step_max) {
                    inc += w;
                }
            }
            total += w;
        }
        if (total != 0) {
            const double r = double(inc - dec) / double(total);
            if (r >= 0.05) {
                result = 1;
            } else if (r <= -0.05) {
                result = -1;
            }
        }
    }
    aec_log(LOG_PRIO_DEBUG, "HDR_AEC_STATS:Voting INC=%d,Voting DEC=%d,Total=%d,result=%d", int(inc), int(dec),
            int(total), result);
    return result;
}

// One search step on *stats: each pipe not yet done votes; a long vote of 1 raises video_hdr_long_step toward
// 4, a short vote of -1 lowers video_hdr_short_step toward -1, any other vote ends that pipe. Returns 0 once
// both are done (at once indoors; the done flags are then cleared for the next search), 2 while either still
// moves; a null stats gives 0 and changes nothing. AEC thread.
extern "C" int zyl_algo_hdr_exposure_control(const pelkorii_stats_t *stats) {
    // No statistics: nothing to vote on and nothing changes; 0, as for a search with no vote left.
    if (stats == nullptr) return 0;
    // Indoors both pipes finish at once.
    if (outdoor == 0) {
        video_hdr_long_done = 1;
        video_hdr_short_done = 1;
    }
    if (video_hdr_long_done == 0) {
        const hdr_search_param_t p = pipe_params(stats, PIPE_LONG);
        const int vote = zyl_algo_hdr_detail_search(&p);
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:%s: long adjust = %d, final = %d", CONTROL_FN, vote,
                int(video_hdr_long_step + vote));
        if (vote == 1) {
            video_hdr_long_step += 1;
            if (video_hdr_long_step >= LONG_STEP_MAX) {
                video_hdr_long_step = LONG_STEP_MAX;
                video_hdr_long_done = 1;
            }
        } else {
            video_hdr_long_done = 1;
        }
    }
    if (video_hdr_short_done == 0) {
        const hdr_search_param_t p = pipe_params(stats, PIPE_SHORT);
        const int vote = zyl_algo_hdr_detail_search(&p);
        aec_log(LOG_PRIO_DEBUG, "HDR_AEC:%s: short adjust = %d, final = %d", CONTROL_FN, vote,
                int(video_hdr_short_step + vote));
        if (vote == -1) {
            video_hdr_short_step -= 1;
            if (video_hdr_short_step <= SHORT_STEP_MIN) {
                video_hdr_short_step = SHORT_STEP_MIN;
                video_hdr_short_done = 1;
            }
        } else {
            video_hdr_short_done = 1;
        }
    }
    if (video_hdr_long_done != 0 && video_hdr_short_done != 0) {
        // Ready for the next search.
        video_hdr_long_done = 0;
        video_hdr_short_done = 0;
        return 0;
    }
    return 2;
}

// Starts a search from (long_line, short_line): outdoors the long step is the whole base-2 logarithm of
// long / short (0 when that quotient is 0), indoors long / short_deflick_linecount; the short step is 0.
// Writes both steps and their saved copies. No result. AEC thread.
extern "C" void zyl_algo_hdr_exposure_reset(uint32_t long_line, uint32_t short_line) {
    int32_t long_step;
    if (outdoor != 0) {
        // The whole-number base-2 logarithm of long / short. Long below short (q = 0) has no
        // logarithm: it starts the search with no spread, step 0.
        const uint32_t q = short_line == 0 ? 0 : long_line / short_line;
        long_step = q == 0 ? 0 : int32_t(std::log10(double(q)) / LOG10_OF_2);
    } else {
        // Indoors: how many short-exposure lengths fit into the long one.
        const uint32_t short_max = __atomic_load_n(&short_deflick_linecount, __ATOMIC_RELAXED);
        long_step = short_max == 0 ? 0 : int32_t(long_line / short_max);
    }
    video_hdr_long_step = long_step;
    video_hdr_short_step = 0;
    video_hdr_long_step_saved = long_step;
    video_hdr_short_step_saved = 0;
}
