// The step-wise long/short adjustment: spreads a change of the HDR exposure over several AEC cycles,
// each line count moving by at most half its current value per call, then the long multiplier in steps
// of 0.2. Its whole memory is the exported video_hdr_ variables. Runs on the AEC command's thread.
#include <cmath>
#include <cstdint>

#include "aec/aec_state.h"
#include "common/log_group.h"

namespace {

// One multiplier step, taken in double precision as the chip's tuning was made.
constexpr double MULTIPLIER_STEP = 0.2;

// |a - b| with the difference taken as a signed 32-bit value; the magnitude is formed unsigned so that
// a difference of INT32_MIN stays defined.
uint32_t line_distance(uint32_t a, uint32_t b) {
    const int32_t d = static_cast<int32_t>(a - b);
    return d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
}

// Half the start value, rounded down in unsigned 32-bit arithmetic; never 0, so a move always ends.
uint32_t line_step(uint32_t pre) {
    const uint32_t step = pre * 5u / 10u;
    return step == 0 ? 1u : step;
}

// Sets up the multiplier move from the start and end multipliers: direction, distance, and the long
// multiplier back at the start value.
void measure_multiplier_move() {
    video_hdr_search_multiplier_dir = video_hdr_search_multiplier_start < video_hdr_search_multiplier_end ? 1 : 0;
    long_multiplier = video_hdr_search_multiplier_start;
    video_hdr_search_multiplier_adjust = std::fabs(video_hdr_search_multiplier_start - video_hdr_search_multiplier_end);
}

// Phase 0: measure a new move from (pre_long, pre_short) to the target the record holds. A side whose
// distance fits within one step is reached at once.
void measure_move(aec_result_t *result) {
    video_hdr_final_long = result->long_line;
    video_hdr_final_short = result->short_line;
    video_hdr_long_adjust = line_distance(result->long_line, video_hdr_pre_long);
    video_hdr_short_adjust = line_distance(video_hdr_pre_short, result->short_line);
    video_hdr_long_uint = line_step(video_hdr_pre_long);
    video_hdr_short_uint = line_step(video_hdr_pre_short);
    video_hdr_long_direction = video_hdr_pre_long <= result->long_line ? 1 : 0;
    video_hdr_short_direction = video_hdr_pre_short <= result->short_line ? 1 : 0;
    if (video_hdr_long_adjust <= video_hdr_long_uint) {
        video_hdr_pre_long = video_hdr_final_long;
        video_hdr_long_adjust = 0;
    }
    if (video_hdr_short_adjust <= video_hdr_short_uint) {
        result->short_line = video_hdr_final_short;
        video_hdr_pre_short = video_hdr_final_short;
        video_hdr_short_adjust = 0;
    }
    aec_log(LOG_PRIO_DEBUG,
            "pelkorii:HDR_AEC[0] long_adjust=%d long_uint=%d final_long=%d pre_long=%d, multi_start=%6.3f, "
            "multi_end=%6.3f",
            static_cast<int>(video_hdr_long_adjust), static_cast<int>(video_hdr_long_uint),
            static_cast<int>(result->long_line), static_cast<int>(video_hdr_pre_long),
            video_hdr_search_multiplier_start, video_hdr_search_multiplier_end);
    aec_log(LOG_PRIO_DEBUG, "pelkorii:HDR_AEC[0] short_adjust=%d short_uint=%d final_short=%d pre_short=%d",
            static_cast<int>(video_hdr_short_adjust), static_cast<int>(video_hdr_short_uint),
            static_cast<int>(result->short_line), static_cast<int>(video_hdr_pre_short));
    video_hdr_search_state = MOVE_LINES;
}

// Phase 1: one step of the line counts, or the final step onto the target, or the hand-over to the
// multiplier move once both distances are 0.
void step_lines(aec_result_t *result) {
    video_hdr_long_uint = line_step(video_hdr_pre_long);
    video_hdr_short_uint = line_step(video_hdr_pre_short);
    const bool long_steps = video_hdr_long_adjust > video_hdr_long_uint;
    const bool short_steps = video_hdr_short_adjust > video_hdr_short_uint;
    if (long_steps || short_steps) {
        aec_log(LOG_PRIO_DEBUG,
                "pelkorii:HDR_AEC[1] long_adjust=%d or short_agjust=%d > video_hdr_long_uint=%d "
                "video_hdr_short_uint=%d",
                static_cast<int>(video_hdr_long_adjust), static_cast<int>(video_hdr_short_adjust),
                static_cast<int>(video_hdr_long_uint), static_cast<int>(video_hdr_short_uint));
        if (long_steps) {
            result->long_line = video_hdr_long_direction ? video_hdr_pre_long + video_hdr_long_uint
                                                         : video_hdr_pre_long - video_hdr_long_uint;
            video_hdr_long_adjust -= video_hdr_long_uint;
        }
        if (short_steps) {
            result->short_line = video_hdr_short_direction ? video_hdr_pre_short + video_hdr_short_uint
                                                           : video_hdr_pre_short - video_hdr_short_uint;
            video_hdr_short_adjust -= video_hdr_short_uint;
        }
        video_hdr_pre_long = result->long_line;
        video_hdr_pre_short = result->short_line;
        return;
    }
    if (video_hdr_long_adjust == 0 && video_hdr_short_adjust == 0) {
        if (video_hdr_search_multiplier_start != video_hdr_search_multiplier_end) {
            // The multiplier move is measured here as well as at the final line step: a move whose
            // line counts needed no step never passed the final step, and would otherwise run on the
            // direction and distance left over from an earlier move. After a final step this repeats
            // the same measurement, since the multiplier phase has not run yet.
            measure_multiplier_move();
            video_hdr_search_state = MOVE_MULTIPLIER;
        } else {
            video_hdr_search_state = MOVE_IDLE;
        }
        return;
    }
    result->long_line = video_hdr_final_long;
    result->short_line = video_hdr_final_short;
    aec_log(LOG_PRIO_DEBUG, "pelkorii:HDR_AEC[1] final_long=%d final_short=%d then switch to state 2",
            static_cast<int>(result->long_line), static_cast<int>(result->short_line));
    video_hdr_long_adjust = 0;
    video_hdr_short_adjust = 0;
    video_hdr_pre_long = result->long_line;
    video_hdr_pre_short = result->short_line;
    measure_multiplier_move();
    // With a distance left the state stays 1: the next call finds both line distances at 0 and starts
    // the multiplier move.
    if (video_hdr_search_multiplier_adjust == 0.0f) video_hdr_search_state = MOVE_IDLE;
}

// Phase 2: one multiplier step of 0.2 (sum in double, stored in single precision), or the remainder.
void step_multiplier(aec_result_t *result) {
    if (video_hdr_search_multiplier_start == video_hdr_search_multiplier_end) {
        video_hdr_search_state = MOVE_IDLE;
        return;
    }
    aec_log(LOG_PRIO_DEBUG,
            "pelkorii:HDR_AEC[2] video_hdr_search_multiplier_start=%6.3f, video_hdr_search_multiplier_end=%6.3f",
            video_hdr_search_multiplier_start, video_hdr_search_multiplier_end);
    const float distance = video_hdr_search_multiplier_adjust;
    if (double(distance) >= MULTIPLIER_STEP) {
        long_multiplier = video_hdr_search_multiplier_dir ? float(double(long_multiplier) + MULTIPLIER_STEP)
                                                          : float(double(long_multiplier) - MULTIPLIER_STEP);
        result->final_long_multiplier = long_multiplier;
        video_hdr_search_multiplier_adjust = float(double(distance) - MULTIPLIER_STEP);
        return;
    }
    long_multiplier = video_hdr_search_multiplier_dir ? long_multiplier + distance : long_multiplier - distance;
    result->final_long_multiplier = long_multiplier;
    video_hdr_search_multiplier_adjust = 0.0f;
    video_hdr_search_state = MOVE_IDLE;
}

} // namespace

// Moves the long and short line counts of *result one paced step (at most half their value) toward the
// target the cycle put there, then the long multiplier in steps of 0.2. Reads and writes the video_hdr_* move
// state and long_multiplier. No result: the move has ended when video_hdr_search_state is back to 0. AEC
// thread.
extern "C" void pelkorii_aec_adjust(aec_result_t *result) {
    if (result == nullptr) return;
    if (video_hdr_search_state == MOVE_IDLE) measure_move(result);
    if (video_hdr_search_state == MOVE_LINES) step_lines(result);
    if (video_hdr_search_state == MOVE_MULTIPLIER) step_multiplier(result);
}
