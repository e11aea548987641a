// Anti-banding: moves an indoor exposure onto a whole number of mains-flicker periods (100 or 120 Hz)
// and moves the gain the other way, so that exposure time times gain stays. Runs at the end of an
// indoor AEC cycle on the thread of the AEC process command; touches only the exposure it is given.
#include <cmath>

#include "aec/aec_state.h"
#include "aec/helpers/float_convert.h"
#include "aec/sensor_class.h"
#include "common/log_group.h"

namespace {

// Each pass of the lengthening loop adds one period; an exposure whose gain lies within its class's
// range needs at most two. The cap keeps an absurd gain from looping for ever.
constexpr uint32_t MAX_PERIOD_PASSES = 1024;
// The frame rate comes in 1/256 frames per second; this takes it to frames per second (exact).
constexpr float FPS_UNIT = 1.0f / 256.0f;

// Lines of an exposure time t: single-precision product in this order, 0.5 added in double precision.
uint32_t lines_of(float t, uint32_t lines_per_frame, int32_t fps) {
    const float lines = t * float(lines_per_frame) * float(fps) * FPS_UNIT;
    return truncate_to_u32(double(lines) + 0.5);
}

} // namespace

// Anti-banding for antibanding 1 (120 Hz) or 2 (100 Hz): moves *long_line to a whole number of flicker
// periods (at least one, if the gain can come down), *gain the other way within the sensor class's range and
// *short_line by the same factor (at least 1). Other modes, no line rate, no long exposure or a gain that is
// not finite change nothing; so does a null pointer, and nothing is logged then. AEC thread; touches only
// what it is given.
extern "C" void pelkorii_de_flicker(uint32_t *long_line, uint32_t *short_line, float *gain, int32_t fps,
                                    uint32_t lines_per_frame, int32_t antibanding, uint8_t sensor_ver) {
    if (long_line == nullptr || short_line == nullptr || gain == nullptr) return;
    aec_log(LOG_PRIO_DEBUG, "%s, antibanding=%d\n", "pelkorii_de_flicker", int(antibanding));
    int32_t flicker_hz;
    if (antibanding == 1) {
        flicker_hz = 120;
    } else if (antibanding == 2) {
        flicker_hz = 100;
    } else {
        return;
    }
    const sensor_class &cls = sensor_class_of(sensor_ver);
    const double period = 1.0 / double(flicker_hz);

    const float line_rate = (float(fps) * FPS_UNIT) * float(lines_per_frame);
    // A frame rate or line count of 0 or below, a long exposure of 0 or a gain that is not a finite
    // number leave no exposure time to move: the exposure stays as it is.
    if (!(line_rate > 0.0f) || *long_line == 0 || !std::isfinite(*gain)) return;
    const float old_long = float(*long_line);
    float t = old_long / line_rate;

    aec_log(LOG_PRIO_DEBUG,
            "Anti-banding+, exposuretime %6.3f, real_gain %6.3f, long_line %d, short_line %d, fps %d, "
            "linesPerFrame %d",
            double(t), double(*gain), int(*long_line), int(*short_line), int(fps), int(lines_per_frame));

    if (double(t) <= period) {
        // Shorter than one period: stretch to one full period if the gain can come down that far.
        const float period_f = float(period);
        const float g = (t * *gain) / period_f;
        if (!(g < cls.gain_min)) {
            *gain = g;
            t = period_f;
            *long_line = lines_of(t, lines_per_frame, fps);
        }
        aec_log(LOG_PRIO_DEBUG, "Anti-banding, exposuretime smaller");
    } else {
        const float periods = t * float(flicker_hz);
        // A low gain cannot rise much: round down to whole periods; otherwise to the nearest.
        // n is a whole number held in double precision, so that no count of periods can overflow.
        double n = *gain < 2.0f * cls.gain_min ? std::trunc(double(periods)) : std::trunc(double(periods) + 0.5);
        uint32_t passes = 0;
        do {
            const float t_new = float(n * period);
            *gain = (t * *gain) / t_new;
            aec_log(LOG_PRIO_DEBUG, "Anti-banding, exposuretime new %f s, previous %f s", double(t_new), double(t));
            t = t_new;
            n += 1.0;
        } while (*gain > cls.gain_max && ++passes < MAX_PERIOD_PASSES);
        *long_line = lines_of(t, lines_per_frame, fps);
        aec_log(LOG_PRIO_DEBUG, "Anti-banding, exposuretime larger");
    }

    // The short exposure follows the long one by the same factor.
    const float factor = float(*long_line) / old_long;
    *short_line = truncate_to_u32(double(float(*short_line) * factor));
    if (*short_line == 0) *short_line = 1;

    aec_log(LOG_PRIO_DEBUG, "Anti-banding-, time = %f, real_gain = %f, long_line = %d, short_line = %d, fps = %d",
            double(t), double(*gain), int(*long_line), int(*short_line), int(fps));
}

// pelkorii_de_flicker on the result's line counts and gain with the frame's fps, lines per frame, anti-banding
// mode and sensor version; a null result is left alone. No result. AEC thread, at the end of an indoor cycle.
extern "C" void pelkorii_deflicker(aec_input_t frame, aec_result_t *result) {
    if (result == nullptr) return;
    pelkorii_de_flicker(&result->long_line, &result->short_line, &result->gain, frame.fps, frame.linesPerFrame,
                        frame.antibanding, frame.sensor_ver);
}
