// The camera stack's model of its exposure tables, one per sensor class: row i holds the exposure
// of row 0 times 10^(i / 77.9), as a line count that steps in runs and an analogue gain that climbs
// within each run. The library keeps its own copy; this one lets the emulator turn an exposure
// index into the line count and gain it applies. Read-only after load; any thread.
#pragma once

#include <cstdint>

struct camera_table_row {
    uint32_t line_count;
    uint32_t gain_x256;     // analogue gain x 256
    float short_multiplier; // digital gain of the short exposure (below 1.0 only at the top of 245)
};

struct camera_exposure_table {
    const camera_table_row *rows;
    int32_t count;
};

// The table of a sensor class: 248 rows for sensor_ver 0, 245 for 9 and 10, 217 for any other.
camera_exposure_table camera_table_for(uint8_t sensor_ver);

// Rows per factor of ten in exposure.
constexpr double CAMERA_ROWS_PER_DECADE = 77.9;

inline float camera_row_gain(const camera_table_row &row) { return float(row.gain_x256) / 256.0f; }
