// The three sensor classes, chosen by the AEC input's sensor_ver byte (0; 9 or 10; any other value):
// one record each with everything that differs between them (exposure table, short-exposure divisor,
// gain range, the state machine's indoor/outdoor thresholds). The choice is made here and nowhere else.
// Constant data, any thread.
#pragma once

#include <cstdint>

#include "aec/exposure_tables.h"

struct sensor_class {
    exposure_table_view table;
    uint32_t short_divisor; // short = long / divisor where the table row's multiplier is 1.0
    float gain_min;
    float gain_max;
    // Exposure-index thresholds of the AEC cycle's indoor/outdoor decisions.
    int32_t outdoor_entry_index; // below it a switch to outdoor is allowed
    int32_t flicker_exit_index;  // with flicker, above it: indoor; in state 3, above it: monitor retry
    int32_t indoor_entry_index;  // at or above it: indoor
};

inline constexpr sensor_class SENSOR_CLASS_0 = {
    {exposure_table_248.data(), EXPOSURE_TABLE_248_ROWS}, 8, 1.0f, 12.0f, 95, 112, 135};
inline constexpr sensor_class SENSOR_CLASS_9_10 = {
    {exposure_table_245.data(), EXPOSURE_TABLE_245_ROWS}, 4, 1.6f, 8.0f, 117, 132, 234};
inline constexpr sensor_class SENSOR_CLASS_OTHER = {
    {exposure_table_217.data(), EXPOSURE_TABLE_217_ROWS}, 8, 1.0f, 8.0f, 95, 112, 135};

constexpr const sensor_class &sensor_class_of(uint8_t sensor_ver) {
    if (sensor_ver == 0) return SENSOR_CLASS_0;
    if (sensor_ver == 9 || sensor_ver == 10) return SENSOR_CLASS_9_10;
    return SENSOR_CLASS_OTHER;
}
