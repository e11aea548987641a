// The sensor and the chip's statistics: a rolling-shutter sensor integrates the scene over
// line count x line time with an analogue and a digital gain, clips at full scale, and the chip
// measures each pipe into its Glace block (zone means, saturated pixels) and histogram block.
// Also the camera stack's own view of the frame (mean luminance, 256-bin histogram). Simulator
// thread; nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pelkorii_proc.h"
#include "scene.h"
#include "sensor_timing.h"

// What the chip was programmed with: the PELKORII_SET_EXPOSURE record decoded. Line count 0 is
// the long pipe, 1 the short one; gain group 0 is the sensor's analogue gain, group 1 the short
// pipe's digital gain and group 2 the long pipe's.
struct chip_exposure {
    uint32_t long_lines;
    uint32_t short_lines;
    float analog_gain;
    float short_digital_gain;
    float long_digital_gain;
};

chip_exposure chip_exposure_from_record(const aec_exp_info_t &record);
// What the chip runs with before the first exposure arrives.
chip_exposure chip_exposure_power_on();

// Where a frame sits in time: its start and the lamps' phase at t = 0 (radians).
struct frame_clock {
    double start_s;
    double flicker_phase;
};

// One pipe of one frame as the chip measured it.
struct pipe_frame {
    glace_stats_t glace;
    hist_stats_t hist;
    double exposure_s;      // line count x line time
    float clipped_fraction; // saturated pixels / pixels of the frame
    float banding;          // peak-to-peak row brightness modulation the flicker leaves, relative
};

// Renders one pipe. zone_jitter holds a brightness factor per zone (the frame's noise; all 1.0 for
// none).
void sensor_render_pipe(const scene_view &view, const sensor_timing &timing, const frame_clock &clock, uint32_t lines,
                        float analog_gain, float digital_gain, const float *zone_jitter, pipe_frame *out);

// Relative peak-to-peak banding an exposure of exposure_s seconds shows in this view: zero when it
// lasts a whole number of flicker periods or when no lamp light falls on the scene.
float sensor_banding(const scene_view &view, double exposure_s);

// Mean brightness factor of the lamp light over the exposure of frame pixel row y: rows start their
// exposure one line time apart, so each integrates a different part of the flicker.
float sensor_row_gain_at(const scene_view &view, const sensor_timing &timing, const frame_clock &clock,
                         double exposure_s, float y);

// One channel of one pixel as a pipe reads it: radiance x k (exposure x analogue gain x the
// frame's zone factor) clips at the sensor's full scale, the digital gain scales it and it clips
// again. *clipped is set when either clip acts.
inline float sensor_pixel_channel(float radiance, float k, float digital_gain, uint32_t *clipped) {
    const float raw = radiance * k;
    const float scaled = (raw < 1.0f ? raw : 1.0f) * digital_gain;
    *clipped |= uint32_t(raw >= 1.0f) | uint32_t(scaled >= 1.0f);
    return scaled < 1.0f ? scaled : 1.0f;
}

// Mean brightness factor of the lamp light over each of the 96 sample rows for an exposure.
void sensor_row_gains(const scene_view &view, const sensor_timing &timing, const frame_clock &clock, double exposure_s,
                      float *row_gain);

// The darkest, brightest and fullest bins of a 64-bin chip histogram (all zero when it is empty).
void sensor_fill_extremes(const uint32_t *bins, hist_extremes_t *out);

// The camera stack's 8-bit histogram is of the gamma-2.2 encoded picture: the table gives the bin of
// each linear luminance quantised to 1/4096 (0 ... 4096).
constexpr size_t SENSOR_GAMMA_CODES = 4097;
const std::array<uint8_t, SENSOR_GAMMA_CODES> &sensor_gamma_table();

// The camera stack's view of the frame: as its ISP sees the chip's output, brought to the
// brightness of the camera stack's own exposure (exposure_s x gain).
struct camera_view {
    float mean_luma;   // mean linear luminance, full scale 1.0
    float mean_rgb[3]; // mean of each colour channel, linear, full scale 1.0
    float clipped_fraction;
    uint32_t hist[256]; // luminance histogram of the gamma-encoded 8-bit picture, pixel counts
};

void sensor_render_camera_view(const scene_view &view, const sensor_timing &timing, const frame_clock &clock,
                               double exposure_s, float gain, camera_view *out);
