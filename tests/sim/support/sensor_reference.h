// The brute-force reference of the chip's statistics: every pixel of the frame visited one by one,
// for the tests that check the sensor model's sorted tables and for the benchmark that measures what
// they save. Not used by the simulator. Caller's thread; allocates nothing.
#pragma once

#include "sensor_exact.h"

// The pipe as a pixel-by-pixel count of the frame's radiance gives it.
void reference_render_pipe(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                           uint32_t lines, float analog_gain, float digital_gain, const float *zone_jitter,
                           pipe_frame *out);

// The camera stack's view, pixel by pixel.
void reference_render_camera_view(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                                  double exposure_s, float gain, camera_view *out);
