// The sensor's timing in a readout mode: a line time fixed by the mode, a frame length in lines
// that sets the frame rate, and the longest exposure a frame holds; and what the sensor driver
// does with a longer exposure: it lengthens that frame. Simulator thread; nothing here allocates.
#pragma once

#include <cstdint>

// The readout modes run one frame of the same length (by default 1125 lines: 1080 active rows and
// their blanking) at their top rate, 30 x 2^k frames a second; the line time is what sets a mode
// apart. A lower rate in a mode is a longer frame at the same line time.
constexpr double SENSOR_SLOWEST_MODE_FPS = 30.0;
constexpr uint32_t SENSOR_MODES = 4; // 30, 60, 120 and 240 fps
// Lines the sensor needs between the end of an exposure and the end of its frame.
constexpr uint32_t SENSOR_EXPOSURE_MARGIN_LINES = 4;
// The frame-length register is 16 bits wide.
constexpr uint32_t SENSOR_MAX_FRAME_LINES = 65535;

struct sensor_timing {
    double line_time_s;          // one line; fixed by the mode
    double frame_time_s;         // one frame of the nominal length
    uint32_t frame_lines;        // nominal frame length at the rate asked for
    uint32_t max_exposure_lines; // the longest exposure a nominal frame holds
    int32_t fps_q8;              // the rate that frame length gives, 1/256 frames a second
    double mode_fps;             // the mode's top rate
};

// Timing for fps_q8 / 256 frames a second: the slowest mode whose top rate reaches it, with
// mode_frame_lines lines per frame at that top rate, and the frame length that gives the rate
// (rounded to whole lines, so fps_q8 of the result may differ from the one asked for by a hair).
sensor_timing sensor_timing_for(int32_t fps_q8, uint32_t mode_frame_lines);

// One frame as the sensor runs it with the exposure it was programmed with.
struct sensor_frame {
    uint32_t frame_lines; // nominal, or lengthened to hold the long exposure
    uint32_t long_lines;  // the exposures as applied: cut only where the register ends
    uint32_t short_lines;
    double frame_time_s;
    uint8_t extended; // 1: the frame was lengthened, the rate of this frame is lower
};

// The driver's rule: an exposure longer than the nominal frame holds lengthens its frame to the
// exposure plus the margin, up to the longest frame the register holds; only beyond that is the
// exposure cut.
sensor_frame sensor_frame_for(const sensor_timing &timing, uint32_t long_lines, uint32_t short_lines);
