// What the exact statistics add up while they measure a frame, shared by the measurement from the
// sorted tables (sensor_exact_sorted.cpp), the one pixel by pixel (sensor_exact_pixels.cpp) and the
// records they end in (sensor_exact.cpp). Simulator thread and the row bands' threads.
#pragma once

#include <cstdint>

#include "radiance_frame.h"
#include "sensor_exact.h"

// One pipe's sums: per zone the clipped channel values and the saturated pixels, per channel the
// 64-bin histogram.
struct pipe_sums {
    double sum[SCENE_ZONES][3];
    uint32_t saturated[SCENE_ZONES];
    uint32_t bins[3][PELKORII_HIST_BINS];
};

// The camera stack's view: channel values clipped at full scale, pixels with a clipped channel,
// the gamma histogram of luminance.
struct camera_sums {
    double rgb[3];
    uint64_t clipped;
    uint32_t hist[256];
};

// Scales of one measurement of the frame: exposure x gain, the digital gain, the rows' lamp gains.
struct measure_scale {
    double k;
    double dg;
    const double *row_gain;
};

// What one frame's measurement takes: up to two pipes and the camera stack's view (camera null for
// none). The sums must be zero on entry; both measurements add to them.
struct measure_job {
    const radiance_frame *frame;
    const measure_scale *pipe_scale;
    pipe_sums *const *pipe_out;
    int pipe_count;
    const measure_scale *camera_scale;
    camera_sums *camera_out;
};

// From the sorted tables (frame.sorted): rows under pulsing lamps in the row bands' threads.
void measure_sorted(const measure_job &job);
// Every pixel read once for all the pipes and the view, in the row bands' threads.
void measure_by_pixel(const measure_job &job);

// What one band of rows adds up (row_bands.h), in a slot of its own per band: cleared by the band's
// thread at its start, added into the frame's sums by the simulator's thread once every band is done.
struct band_sums {
    pipe_sums pipes[2];
    camera_sums camera;
};
// The slot of band b, with the job's sums cleared; out[] points at its pipes' sums.
band_sums &band_sums_begin(int32_t band, const measure_job &job, pipe_sums **out);
// Adds every band's slot into the job's sums, in band order.
void band_sums_add(const measure_job &job);
