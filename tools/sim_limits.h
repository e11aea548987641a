// The bounds of the numbers a run takes, shared by the command line and scenario files so that both
// accept the same values. Each is chosen so that every value inside is meaningful and representable
// through the model.
#pragma once

#include <cstdint>

constexpr uint64_t SIM_MAX_FRAMES = 10000000; // a day and a half at 60 fps
constexpr double SIM_MIN_FPS = 1.0, SIM_MAX_FPS = 240.0;
constexpr uint64_t SIM_MIN_LINES_PER_FRAME = 100, SIM_MAX_LINES_PER_FRAME = 65535;
// Radiance units: 1.0 fills a pixel in one second at unity gain. 0.001 is a moonlit room (about 3 min
// to mid-grey), 10^6 the sun's disc territory, far past where every pipe clips.
constexpr double SIM_MIN_KEY = 1e-3, SIM_MAX_KEY = 1e6;
// Five frame widths a second is a faster pan than a camera on a tripod makes.
constexpr double SIM_MAX_PAN = 10000.0;
constexpr double SIM_MAX_NOISE = 0.5;
constexpr uint64_t SIM_MAX_THREADS = 8; // the row bands' own bound (row_bands.cpp)
