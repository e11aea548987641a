// The three exposure tables, one per sensor class, built at compile time, and the row lookup by
// exposure index. Read-only data; the lookup runs on the thread of the AEC process command.
//
// Each table climbs by one exposure step per row (10^(1/77.9), about 1.030): within a run the line
// count stays and the analogue gain climbs, and the next run starts at a longer line count with the
// gain back near its start. The rows the camera stack's tuning pins down are listed exactly; every
// other row takes the ideal exposure of its index, corrected by the drift of the pinned rows around
// it (interpolated linearly between them), and the nearest whole-number gain for its line count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pelkorii_proc.h"

enum : int32_t {
    EXPOSURE_TABLE_248_ROWS = 248, // sensor_ver 0
    EXPOSURE_TABLE_245_ROWS = 245, // sensor_ver 9 or 10
    EXPOSURE_TABLE_217_ROWS = 217  // any other sensor_ver
};

// Exposure-table rows per factor of ten in exposure: the tables step by 10^(1/77.9), about 3 % a row.
// The unit of the exposure index and of its correction (which takes it in single precision).
constexpr double ROWS_PER_DECADE = 77.9;

namespace exposure_table_build {

// 10^(1 / ROWS_PER_DECADE), the ideal exposure factor from one row to the next (tied to it by a test).
constexpr double ROW_STEP = 1.0299993970518975;

struct line_run {
    uint32_t line_count;
    int32_t first_row; // the run lasts until the next run's first row
};

struct pinned_row {
    int32_t row;
    float gain_x256;
    float short_multiplier;
};

template <size_t N, size_t R, size_t P>
constexpr std::array<aec_exposure_row_t, N> build(const std::array<line_run, R> &runs,
                                                  const std::array<pinned_row, P> &pinned) {
    std::array<uint32_t, N> lines{};
    for (size_t r = 0; r < R; ++r) {
        const size_t end = r + 1 < R ? size_t(runs[r + 1].first_row) : N;
        for (size_t i = size_t(runs[r].first_row); i < end; ++i) lines[i] = runs[r].line_count;
    }

    // Ideal exposure of each row (row 0 times ROW_STEP^i) and the drift of every pinned row from it.
    std::array<double, N> ideal{};
    ideal[0] = double(lines[0]) * double(pinned[0].gain_x256) / 256.0;
    for (size_t i = 1; i < N; ++i) ideal[i] = ideal[i - 1] * ROW_STEP;
    std::array<double, P> drift{};
    for (size_t k = 0; k < P; ++k) {
        const size_t row = size_t(pinned[k].row);
        drift[k] = (double(lines[row]) * double(pinned[k].gain_x256) / 256.0) / ideal[row];
    }

    std::array<aec_exposure_row_t, N> rows{};
    size_t below = 0; // last pinned row at or before i
    for (size_t i = 0; i < N; ++i) {
        while (below + 1 < P && size_t(pinned[below + 1].row) <= i) ++below;
        if (size_t(pinned[below].row) == i) {
            rows[i] = aec_exposure_row_t{lines[i], pinned[below].gain_x256, pinned[below].short_multiplier};
            continue;
        }
        double d = drift[below];
        if (below + 1 < P) {
            const double a = double(pinned[below].row);
            const double b = double(pinned[below + 1].row);
            d = drift[below] + (drift[below + 1] - drift[below]) * ((double(i) - a) / (b - a));
        }
        const double gain = ideal[i] * d * 256.0 / double(lines[i]);
        rows[i] = aec_exposure_row_t{lines[i], float(uint32_t(gain + 0.5)), 1.0f};
    }
    return rows;
}

constexpr std::array<line_run, 10> runs_217{
    {{1, 0}, {2, 24}, {3, 38}, {4, 47}, {8, 71}, {16, 94}, {25, 109}, {50, 133}, {100, 156}, {125, 201}}};

constexpr std::array<pinned_row, 10> pinned_217{{{0, 256, 1.0f},
                                                 {1, 263, 1.0f},
                                                 {23, 505, 1.0f},
                                                 {24, 260, 1.0f},
                                                 {38, 262, 1.0f},
                                                 {47, 256, 1.0f},
                                                 {156, 259, 1.0f},
                                                 {200, 948, 1.0f},
                                                 {201, 781, 1.0f},
                                                 {216, 1216, 1.0f}}};

// The pinned rows of one table followed by more rows further on.
template <size_t P, size_t Q>
constexpr std::array<pinned_row, P + Q> pinned_then(const std::array<pinned_row, P> &first,
                                                    const std::array<pinned_row, Q> &more) {
    std::array<pinned_row, P + Q> all{};
    for (size_t k = 0; k < P; ++k) all[k] = first[k];
    for (size_t k = 0; k < Q; ++k) all[P + k] = more[k];
    return all;
}

// The 248-row table repeats the 217-row one and continues its last run with rising gain.
constexpr std::array<pinned_row, 12> pinned_248 =
    pinned_then(pinned_217, std::array<pinned_row, 2>{{{217, 1252, 1.0f}, {247, 3043, 1.0f}}});

constexpr std::array<line_run, 10> runs_245{
    {{1, 0}, {2, 24}, {3, 38}, {4, 48}, {8, 71}, {16, 94}, {32, 117}, {50, 132}, {100, 156}, {200, 179}}};

// From row 234 on the short exposure stays at 200 lines and takes a digital gain below 1.0 instead.
constexpr std::array<pinned_row, 14> pinned_245{{{0, 410, 1.0f},
                                                 {179, 413, 1.0f},
                                                 {233, 2037, 1.0f},
                                                 {234, 2098, 0.8f},
                                                 {235, 2161, 0.8f},
                                                 {236, 2226, 0.8f},
                                                 {237, 2293, 0.8f},
                                                 {238, 2362, 0.8f},
                                                 {239, 2433, 0.8f},
                                                 {240, 2506, 0.8f},
                                                 {241, 2581, 0.8f},
                                                 {242, 2658, 0.78f},
                                                 {243, 2738, 0.75f},
                                                 {244, 2820, 0.74f}}};

} // namespace exposure_table_build

inline constexpr std::array<aec_exposure_row_t, EXPOSURE_TABLE_217_ROWS> exposure_table_217 =
    exposure_table_build::build<EXPOSURE_TABLE_217_ROWS>(exposure_table_build::runs_217,
                                                         exposure_table_build::pinned_217);
inline constexpr std::array<aec_exposure_row_t, EXPOSURE_TABLE_248_ROWS> exposure_table_248 =
    exposure_table_build::build<EXPOSURE_TABLE_248_ROWS>(exposure_table_build::runs_217,
                                                         exposure_table_build::pinned_248);
inline constexpr std::array<aec_exposure_row_t, EXPOSURE_TABLE_245_ROWS> exposure_table_245 =
    exposure_table_build::build<EXPOSURE_TABLE_245_ROWS>(exposure_table_build::runs_245,
                                                         exposure_table_build::pinned_245);

struct exposure_table_view {
    const aec_exposure_row_t *rows;
    int32_t count;
};

// Row exp_index of the sensor class's table. An index outside the table is clamped to its first or
// last row, so no read ever leaves the table; the camera stack keeps the index within it anyway.
const aec_exposure_row_t *exposure_table_row(uint8_t sensor_ver, int32_t exp_index);
