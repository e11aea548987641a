// The three sensor classes chosen by the AEC input's sensor_ver byte: exposure table, short-exposure
// divisor and gain range. Shared by the exposure bounds, anti-banding and the AEC cycle; constant data.
#pragma once

#include <cstdint>

#include "aec/exposure_tables.h"

struct sensor_class {
    exposure_table_view table;
    uint32_t short_divisor; // short = long / divisor where the table row's multiplier is 1.0
    float gain_min;
    float gain_max;
};

// sensor_ver 0; 9 or 10; any other value.
constexpr sensor_class sensor_class_of(uint8_t sensor_ver) {
    if (sensor_ver == 0) return {exposure_table_of(sensor_ver), 8, 1.0f, 12.0f};
    if (sensor_ver == 9 || sensor_ver == 10) return {exposure_table_of(sensor_ver), 4, 1.6f, 8.0f};
    return {exposure_table_of(sensor_ver), 8, 1.0f, 8.0f};
}
