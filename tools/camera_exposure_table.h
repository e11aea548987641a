// The camera stack's exposure tables, one per sensor class: row i holds the exposure of row 0
// times 10^(i / 77.9), as a time (a line count of the reference mode, 30 fps with 1125 lines, that
// steps in runs) and an analogue gain that climbs within each run. A row therefore stands for one
// brightness (time x gain) at every frame rate. The exposure plan splits that brightness anew into
// the time and gain the sensor runs in the mode in force: the longest time the frame holds, in
// whole lamp periods when anti-banding is on, then gain. Read-only after load; any thread.
#pragma once

#include <cstdint>

#include "sensor_timing.h"

struct camera_table_row {
    uint32_t line_count;
    uint32_t gain_x256;     // analogue gain x 256
    float short_multiplier; // digital gain of the short exposure (below 1.0 only at the top of 245)
};

struct camera_exposure_table {
    const camera_table_row *rows;
    int32_t count;
};

// The table of a sensor class, as the library chooses the class: 248 rows for sensor_ver 0, 245 for 9
// and 10, 217 for any other.
camera_exposure_table camera_table_for(uint8_t sensor_ver);

// Rows per factor of ten in exposure.
constexpr double CAMERA_ROWS_PER_DECADE = 77.9;

// One line of the reference mode the rows are written in: 30 fps with 1125 lines a frame.
constexpr double CAMERA_REFERENCE_LINE_S = 1.0 / (30.0 * 1125.0);

// The brightness of a row: exposure time x gain, in seconds at unity gain.
inline double camera_row_exposure_s(const camera_table_row &row) {
    return double(row.line_count) * CAMERA_REFERENCE_LINE_S * double(row.gain_x256) / 256.0;
}

// Analogue gain range of a sensor class (the library clamps to the same range).
struct camera_gain_range {
    float min, max;
};
// The library's gain range of the class.
camera_gain_range camera_gain_range_for(uint8_t sensor_ver);

// A brightness as the sensor runs it.
struct camera_exposure {
    uint32_t lines;      // exposure time in lines of the mode in force
    float gain;          // analogue gain
    uint8_t anti_banded; // the time is a whole number of lamp periods
    uint8_t reached;     // lines x gain gives the brightness asked for; 0: the longest time at the highest gain
};

// Splits exposure_s (time x gain) into time and gain: the time as long as the frame holds (and no
// longer than the brightness allows at the lowest gain), rounded down to whole periods of the lamps
// when antibanding is 1 (120 Hz) or 2 (100 Hz) and at least one period fits; then the gain makes up
// the rest, within its range. Brighter than one period at the lowest gain, or in a frame shorter
// than a period, the time cannot be anti-banded and is not.
camera_exposure camera_exposure_plan(double exposure_s, const sensor_timing &timing, int32_t antibanding,
                                     camera_gain_range gains);
