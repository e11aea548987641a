// Choosing the readout mode and frame length for a frame rate, and lengthening a frame for an
// exposure that does not fit.
#include "sensor_timing.h"

#include <algorithm>
#include <cmath>

// The rate picks a mode, which fixes the line time, and then a frame length in those lines.
// sensor_frame_for later stretches that length for one frame but keeps the line time, so exposures
// in lines keep their duration.
sensor_timing sensor_timing_for(int32_t fps_q8, uint32_t mode_frame_lines) {
    sensor_timing t{};
    const double fps = double(fps_q8) / 256.0;
    if (fps <= 0.0 || mode_frame_lines == 0) return t;
    double mode_fps = SENSOR_SLOWEST_MODE_FPS;
    // The tolerance keeps a rate equal to a mode's top in that mode: 60 stays at 60, 61 goes to
    // 120.
    for (uint32_t k = 1; k < SENSOR_MODES && fps > mode_fps * (1.0 + 1e-9); ++k) mode_fps *= 2.0;
    t.mode_fps = mode_fps;
    t.line_time_s = 1.0 / (mode_fps * double(mode_frame_lines));
    // For 24 fps with 1125 lines, 1125 x 30 / 24 = 1406.25 gives 1406 lines, and fps_q8 comes back
    // as 6145, not 6144.
    const double lines = std::round(double(mode_frame_lines) * mode_fps / fps);
    t.frame_lines = uint32_t(std::min(double(SENSOR_MAX_FRAME_LINES), std::max(double(mode_frame_lines), lines)));
    t.frame_time_s = double(t.frame_lines) * t.line_time_s;
    t.max_exposure_lines =
        t.frame_lines > SENSOR_EXPOSURE_MARGIN_LINES ? t.frame_lines - SENSOR_EXPOSURE_MARGIN_LINES : 1;
    t.fps_q8 = int32_t(std::lround(256.0 / t.frame_time_s));
    return t;
}

sensor_frame sensor_frame_for(const sensor_timing &timing, uint32_t long_lines, uint32_t short_lines) {
    constexpr uint32_t longest_exposure = SENSOR_MAX_FRAME_LINES - SENSOR_EXPOSURE_MARGIN_LINES;
    sensor_frame f;
    // Capping before the margin is added keeps the sum within the register and free of unsigned
    // wrap.
    f.long_lines = std::min(long_lines, longest_exposure);
    f.short_lines = std::min(short_lines, longest_exposure);
    f.frame_lines = std::max(timing.frame_lines, f.long_lines + SENSOR_EXPOSURE_MARGIN_LINES);
    f.extended = f.frame_lines > timing.frame_lines ? 1 : 0;
    f.frame_time_s = double(f.frame_lines) * timing.line_time_s;
    return f;
}
