// Building the three exposure tables from their line-count runs at load time, and splitting a
// row's brightness into the time and gain the sensor runs.
#include "camera_exposure_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "aec/sensor_class.h"

namespace {

struct run {
    uint32_t line_count;
    int32_t first_row;
};

// Runs of the 217- and 248-row tables (the 248 one continues the last run to row 247).
constexpr run runs_217[] = {{1, 0},   {2, 24},   {3, 38},   {4, 47},    {8, 71},
                            {16, 94}, {25, 109}, {50, 133}, {100, 156}, {125, 201}};
constexpr run runs_245[] = {{1, 0},   {2, 24},   {3, 38},   {4, 48},    {8, 71},
                            {16, 94}, {32, 117}, {50, 132}, {100, 156}, {200, 179}};
// Short multipliers of the last rows of the 245-row table.
constexpr float top_multipliers_245[] = {0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.78f, 0.75f, 0.74f};

template <size_t N, size_t R> std::array<camera_table_row, N> build(const run (&runs)[R], double base_gain_x256) {
    std::array<camera_table_row, N> rows{};
    size_t r = 0;
    for (size_t i = 0; i < N; ++i) {
        while (r + 1 < R && int32_t(i) >= runs[r + 1].first_row) ++r;
        const uint32_t lines = runs[r].line_count;
        const double exposure = base_gain_x256 * std::pow(10.0, double(i) / CAMERA_ROWS_PER_DECADE);
        rows[i] = {lines, uint32_t(std::lround(exposure / double(lines))), 1.0f};
    }
    return rows;
}

const std::array<camera_table_row, 248> table_248 = build<248>(runs_217, 256.0);
const std::array<camera_table_row, 217> table_217 = build<217>(runs_217, 256.0);
const std::array<camera_table_row, 245> table_245 = [] {
    auto rows = build<245>(runs_245, 410.0);
    for (size_t i = 0; i < sizeof top_multipliers_245 / sizeof top_multipliers_245[0]; ++i)
        rows[234 + i].short_multiplier = top_multipliers_245[i];
    return rows;
}();

} // namespace

// The sensor class is the library's own choice (aec/sensor_class.h), so the camera stack's table and
// gain range always belong to the class the library runs; each class's table has its own row count.
camera_exposure_table camera_table_for(uint8_t sensor_ver) {
    switch (sensor_class_of(sensor_ver).table.count) {
    case EXPOSURE_TABLE_248_ROWS: return {table_248.data(), int32_t(table_248.size())};
    case EXPOSURE_TABLE_245_ROWS: return {table_245.data(), int32_t(table_245.size())};
    default: return {table_217.data(), int32_t(table_217.size())};
    }
}

camera_gain_range camera_gain_range_for(uint8_t sensor_ver) {
    const sensor_class &c = sensor_class_of(sensor_ver);
    return {c.gain_min, c.gain_max};
}

camera_exposure camera_exposure_plan(double exposure_s, const sensor_timing &timing, int32_t antibanding,
                                     camera_gain_range gains) {
    camera_exposure e{1, gains.min, 0, 1};
    const double line = timing.line_time_s;
    if (line <= 0.0 || exposure_s <= 0.0) return e;
    const double longest = double(std::max(timing.max_exposure_lines, 1u)) * line;
    const double wanted = std::min(longest, exposure_s / double(gains.min)); // time at the lowest gain
    const double period = antibanding == 1 ? 1.0 / 120.0 : antibanding == 2 ? 1.0 / 100.0 : 0.0;
    const double periods = period > 0.0 ? std::floor(wanted / period + 1e-9) : 0.0;
    if (periods >= 1.0) {
        // Whole periods to the nearest line; the half line left over bands by far less than 0.1 %.
        e.lines = uint32_t(std::min(std::lround(periods * period / line), long(timing.max_exposure_lines)));
        e.anti_banded = 1;
    } else {
        // Rounded down, so that the gain that makes up the brightness is not below its minimum.
        e.lines = uint32_t(std::max(1.0, std::floor(wanted / line + 1e-9)));
    }
    const double gain = exposure_s / (double(e.lines) * line);
    e.gain = float(std::min(double(gains.max), std::max(double(gains.min), gain)));
    e.reached = gain <= double(gains.max) * (1.0 + 1e-6) ? 1 : 0;
    return e;
}
