// Exact statistics of the chip from every one of the frame's 1952 x 1080 pixels per pipe (43,920 per
// zone): zone means, saturated counts and the 64-bin histograms of both pipes, and the camera stack's
// view, with the lamps' gain per pixel row, the exposure and gains of each pipe, and clipping. A still
// frame is measured from its sorted tables (radiance_frame.h), without visiting each pixel.
// Called on the simulator's thread, which shares rows out to the row bands' threads (row_bands.h);
// nothing here allocates once those threads have started.
#pragma once

#include <algorithm>
#include <cstdint>

#include "radiance_frame.h"
#include "sensor_model.h"

// One pipe channel of one pixel, the model every statistic is counted by. raw is the light the
// pixel gathered over its exposure: k_steady x steady + k_lamp x lamp, with k_steady = exposure x
// analogue gain and k_lamp = k_steady x the row's lamp gain. The sensor clips raw at full scale (1),
// the digital gain dg scales what it read and clips again. All in double, so that a threshold found
// by search in the sorted tables and the same test on each pixel agree exactly.
// These per-pixel tests are called from loops that ThreadSanitizer leaves uninstrumented, and a
// function instrumented differently from its caller is not inlined into it: they are left out too
// (they touch no memory), and clip with their own comparisons rather than std::min, which takes
// its arguments by reference (c < x ? c : x is std::min(x, c), NaN included).
__attribute__((no_sanitize("thread"))) inline double sensor_clip(double x, double c) { return c < x ? c : x; }
__attribute__((no_sanitize("thread"))) inline double sensor_raw(double k_steady, double k_lamp, float steady,
                                                                float lamp) {
    return k_steady * double(steady) + k_lamp * double(lamp);
}
// The pipe's value of the pixel, 0 to 1.
__attribute__((no_sanitize("thread"))) inline double sensor_value(double raw, double dg) {
    return sensor_clip(sensor_clip(raw, 1.0) * dg, 1.0);
}
// A pixel is saturated when the sensor or the digital gain clipped it.
__attribute__((no_sanitize("thread"))) inline bool sensor_saturates(double raw, double dg) {
    return raw >= 1.0 || sensor_clip(raw, 1.0) * dg >= 1.0;
}
// Bin of the chip's 64-bin histogram.
__attribute__((no_sanitize("thread"))) inline int sensor_bin64(double value) {
    const int bin = int(value * double(PELKORII_HIST_BINS));
    return PELKORII_HIST_BINS - 1 < bin ? PELKORII_HIST_BINS - 1 : bin;
}
// Bin of the camera stack's 256-bin histogram of the gamma-2.2 encoded luminance (0 to 1).
int sensor_gamma_bin(double luma);
// A zone mean as the Glace block holds it, brightened by the frame's noise factor for the zone.
uint8_t sensor_mean_u8(double sum, double pixels, float jitter);

// Renders one pipe from every pixel of the frame: from the sorted tables when the frame has them,
// pixel by pixel when it has none. Rows under pulsing lamps and frames without tables are measured
// in bands of rows on a few threads (row_bands.h); the result does not depend on how many. zone_jitter holds the
// frame's noise, a factor per zone on the zone's means (all 1.0 for none; negative and NaN factors read as 0).
void sensor_render_pipe(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                        uint32_t lines, float analog_gain, float digital_gain, const float *zone_jitter,
                        pipe_frame *out);

// Relative peak-to-peak banding an exposure of exposure_s seconds shows: zero when it lasts a whole
// number of flicker periods or when no lamp light falls on the scene. lamp_share is the lamps' share
// of the frame's luminance.
float sensor_banding(float lamp_frequency, float lamp_modulation, float lamp_share, double exposure_s);

// Mean brightness factor of the lamp light over each of the frame's 1080 pixel rows for an exposure
// of exposure_s starting at the row's start (rows start one line time apart); 1.0 everywhere when
// the light does not pulse.
void sensor_row_gains(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                      double exposure_s, double *row_gain);

// The camera stack's view from every pixel, brought to the brightness of its own exposure (exposure_s
// x gain). The means are of the channels clipped at full scale; the histogram bins each pixel's
// luminance clipped at full scale as one value, so that it is counted from one sorted key (it differs
// from the clipped channels' luminance only in pixels where some but not all channels clip).
void sensor_render_camera_view(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                               double exposure_s, float gain, camera_view *out);

// One pipe's setting for a frame: its line count, the analogue gain and its digital gain.
struct pipe_settings {
    uint32_t lines;
    float analog_gain;
    float digital_gain;
};

// Both pipes of one frame, as two calls of sensor_render_pipe give them, in one measurement: each
// key or pixel is read once for both.
void sensor_render_pipes(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                         const pipe_settings &long_settings, const pipe_settings &short_settings,
                         const float *zone_jitter, pipe_frame *long_out, pipe_frame *short_out);

// Both pipes and the camera stack's view of one frame, as the three calls above give them, in one
// measurement.
void sensor_render_frame(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                         const pipe_settings &long_settings, const pipe_settings &short_settings,
                         const float *zone_jitter, double camera_exposure_s, float camera_gain, pipe_frame *long_out,
                         pipe_frame *short_out, camera_view *camera_out);
