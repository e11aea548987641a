// The three exposure tables, checked over every row: line-count runs, the rows the tuning pins down,
// steady growth, whole-number gains and the short-exposure multipliers; and the table of each sensor
// class. The lookup's index clamp is checked through pelkorii_new_aec_algorithm_op (tests/aec/helpers).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aec/exposure_tables.h"
#include "aec/sensor_class.h"

namespace {

// A stretch of consecutive rows sharing one line count; first and last are both inclusive.
struct run {
    uint32_t line_count;
    int32_t first, last;
};

// A row whose values are pinned exactly. The gain is scaled by 256, so 410 stands for about 1.6.
struct listed {
    int32_t row;
    uint32_t line_count;
    float gain_x256;
    float short_multiplier;
};

// The rows pointer refers to the table array itself, not a copy, so a test can tell which table it
// holds by comparing addresses.
struct table_case {
    const char *name;
    const aec_exposure_row_t *rows;
    int32_t count;
    int32_t expected_count;
    float base_gain; // gain of row 0, the lowest gain of the class
    std::vector<run> runs;
    std::vector<listed> rows_listed;
};

// Runs join without gaps: each starts one row after the previous one ends, from row 0 to the
// table's last row.
const std::vector<run> runs_217 = {{1, 0, 23},    {2, 24, 37},    {3, 38, 46},    {4, 47, 70},     {8, 71, 93},
                                   {16, 94, 108}, {25, 109, 132}, {50, 133, 155}, {100, 156, 200}, {125, 201, 216}};
// Differs from runs_217 in its last run alone, which goes on to row 247 instead of 216.
const std::vector<run> runs_248 = {{1, 0, 23},    {2, 24, 37},    {3, 38, 46},    {4, 47, 70},     {8, 71, 93},
                                   {16, 94, 108}, {25, 109, 132}, {50, 133, 155}, {100, 156, 200}, {125, 201, 247}};
// The 3-line run is one row longer here (to 47), and the upper runs use 32 and 200 lines where the
// other tables have 25 and 125.
const std::vector<run> runs_245 = {{1, 0, 23},    {2, 24, 37},    {3, 38, 47},    {4, 48, 70},     {8, 71, 93},
                                   {16, 94, 116}, {32, 117, 131}, {50, 132, 155}, {100, 156, 178}, {200, 179, 244}};

// Includes both sides of a seam: row 23 is 1 line at 505, row 24 is 2 lines at 260, so the product
// still rises, from 505 to 520.
const std::vector<listed> listed_217 = {
    {0, 1, 256, 1.0f},  {1, 1, 263, 1.0f},     {23, 1, 505, 1.0f},    {24, 2, 260, 1.0f},    {38, 3, 262, 1.0f},
    {47, 4, 256, 1.0f}, {156, 100, 259, 1.0f}, {200, 100, 948, 1.0f}, {201, 125, 781, 1.0f}, {216, 125, 1216, 1.0f}};

// Starts from the rows of listed_217, then adds the first row beyond that table and the last row
// of this one.
std::vector<listed> listed_248() {
    std::vector<listed> rows = listed_217;
    rows.push_back({217, 125, 1252, 1.0f});
    rows.push_back({247, 125, 3043, 1.0f});
    return rows;
}

// The multiplier first drops at row 234, where the gain passes 8.0: 2037 is below 8 x 256 = 2048,
// 2098 is above it.
const std::vector<listed> listed_245 = {{0, 1, 410, 1.0f},       {179, 200, 413, 1.0f},  {233, 200, 2037, 1.0f},
                                        {234, 200, 2098, 0.8f},  {235, 200, 2161, 0.8f}, {236, 200, 2226, 0.8f},
                                        {237, 200, 2293, 0.8f},  {238, 200, 2362, 0.8f}, {239, 200, 2433, 0.8f},
                                        {240, 200, 2506, 0.8f},  {241, 200, 2581, 0.8f}, {242, 200, 2658, 0.78f},
                                        {243, 200, 2738, 0.75f}, {244, 200, 2820, 0.74f}};

std::vector<table_case> all_tables() {
    return {
        {"exposure_table_248", exposure_table_248.data(), int32_t(exposure_table_248.size()), 248, 256.0f, runs_248,
         listed_248()},
        {"exposure_table_245", exposure_table_245.data(), int32_t(exposure_table_245.size()), 245, 410.0f, runs_245,
         listed_245},
        {"exposure_table_217", exposure_table_217.data(), int32_t(exposure_table_217.size()), 217, 256.0f, runs_217,
         listed_217},
    };
}

// Line count times real gain, which makes rows comparable across a change of line count: 100 lines
// at 948 give about 370.3, the next row's 125 at 781 about 381.4.
double exposure(const aec_exposure_row_t &row) { return double(row.line_count) * double(row.gain_x256) / 256.0; }

} // namespace

TEST(ExposureTables, EveryRowLiesInItsLineCountRun) {
    for (const auto &t : all_tables()) {
        int32_t covered = 0;
        for (const auto &r : t.runs) {
            for (int32_t i = r.first; i <= r.last; ++i) {
                // Stops the test before a run that is too long reads past the end of the table.
                ASSERT_LT(i, t.count) << t.name;
                EXPECT_EQ(t.rows[i].line_count, r.line_count) << t.name << " row " << i;
                ++covered;
            }
        }
        // Neighbouring runs differ in line count, so a row claimed by two of them fails above; an
        // equal total therefore means that no row was left out.
        EXPECT_EQ(covered, t.count) << t.name;
    }
}

TEST(ExposureTables, ListedRowsHoldExactly) {
    for (const auto &t : all_tables()) {
        for (const auto &l : t.rows_listed) {
            // The index goes through a bare pointer, so every listed row must be below the table's
            // count.
            const aec_exposure_row_t &row = t.rows[l.row];
            EXPECT_EQ(row.line_count, l.line_count) << t.name << " row " << l.row;
            EXPECT_EQ(row.gain_x256, l.gain_x256) << t.name << " row " << l.row;
            EXPECT_EQ(row.short_multiplier, l.short_multiplier) << t.name << " row " << l.row;
        }
    }
}

// Two limits work together: the distance from row 0 keeps rounding errors from adding up, and the
// ratio to the previous row keeps neighbours evenly spaced.
TEST(ExposureTables, ExposureGrowsByOneStepPerRow) {
    for (const auto &t : all_tables()) {
        const double e0 = exposure(t.rows[0]);
        for (int32_t i = 0; i < t.count; ++i) {
            const double e = exposure(t.rows[i]);
            // Row i holds row 0 times 10^(i / 77.9), to within 0.6 of a row.
            EXPECT_NEAR(77.9 * std::log10(e / e0), double(i), 0.6) << t.name << " row " << i;
            if (i == 0) continue;
            // An ideal step is 10^(1/77.9), about 1.030. The band leaves room for whole-number
            // gains: 256 to 263 at the start of table 217 is only 1.0273.
            const double step = e / exposure(t.rows[i - 1]);
            EXPECT_GE(step, 1.027) << t.name << " row " << i;
            EXPECT_LE(step, 1.035) << t.name << " row " << i;
        }
    }
}

TEST(ExposureTables, GainsAreWholeAndClimbWithinEachRun) {
    for (const auto &t : all_tables()) {
        for (int32_t i = 0; i < t.count; ++i) {
            const float g = t.rows[i].gain_x256;
            EXPECT_EQ(g, std::floor(g)) << t.name << " row " << i;
            // Never below the class's lowest gain.
            EXPECT_GE(g, t.base_gain) << t.name << " row " << i;
            if (i == 0) continue;
            // Within a run the gain alone raises the exposure. At a seam the line count jumps up,
            // so the gain has to fall back to keep the step small.
            if (t.rows[i].line_count == t.rows[i - 1].line_count) {
                EXPECT_GT(g, t.rows[i - 1].gain_x256) << t.name << " row " << i;
            } else {
                EXPECT_GT(t.rows[i].line_count, t.rows[i - 1].line_count) << t.name << " seam at row " << i;
                EXPECT_LT(g, t.rows[i - 1].gain_x256) << t.name << " seam at row " << i;
            }
        }
    }
}

TEST(ExposureTables, OnlyTheLastRowsOfTable245HaveAMultiplierBelowOne) {
    for (const auto &t : all_tables()) {
        for (int32_t i = 0; i < t.count; ++i) {
            // Compares addresses, so it is false for every row of the other two tables.
            const bool digital = t.rows == exposure_table_245.data() && i >= 234;
            if (!digital) {
                EXPECT_EQ(t.rows[i].short_multiplier, 1.0f) << t.name << " row " << i;
            } else {
                EXPECT_LT(t.rows[i].short_multiplier, 1.0f) << t.name << " row " << i;
                EXPECT_EQ(t.rows[i].line_count, 200u) << t.name << " row " << i;
            }
        }
    }
}

// Exact equality over the rows both tables have; rows 217 to 247 exist in the longer table alone.
TEST(ExposureTables, Table248RepeatsTable217RowForRow) {
    for (int32_t i = 0; i < EXPOSURE_TABLE_217_ROWS; ++i) {
        EXPECT_EQ(exposure_table_248[i].line_count, exposure_table_217[i].line_count) << "row " << i;
        EXPECT_EQ(exposure_table_248[i].gain_x256, exposure_table_217[i].gain_x256) << "row " << i;
        EXPECT_EQ(exposure_table_248[i].short_multiplier, exposure_table_217[i].short_multiplier) << "row " << i;
    }
}

TEST(ExposureTables, Table245LiesAboutAGainOf1_6AboveTheOthers) {
    // Same row number, exposure about 1.6 times higher: 410 / 256 at row 0 and within a row below.
    for (int32_t i = 0; i < EXPOSURE_TABLE_217_ROWS; ++i) {
        // The exposure ratio expressed in table rows: 410 / 256 comes to about 15.9 rows, and each
        // pair may differ from that by 1.2.
        const double rows_apart = 77.9 * std::log10(exposure(exposure_table_245[i]) / exposure(exposure_table_217[i]));
        EXPECT_NEAR(rows_apart, 77.9 * std::log10(410.0 / 256.0), 1.2) << "row " << i;
    }
}

// The one record of each sensor class: its table, short divisor, gain range and thresholds.
TEST(ExposureTables, EachSensorClassHasItsRecord) {
    // In each case below the three index thresholds rise in the order outdoor entry, flicker exit,
    // indoor entry.
    struct sensor_case {
        uint8_t sensor_ver;
        const aec_exposure_row_t *rows;
        int32_t count;
        uint32_t short_divisor;
        float gain_min, gain_max;
        int32_t outdoor_entry, flicker_exit, indoor_entry;
    };
    // Versions 8 and 11 border the pair 9 and 10, and 255 is the largest uint8_t; all three must
    // get the same record as 1 and 3.
    const sensor_case cases[] = {
        {0, exposure_table_248.data(), 248, 8, 1.0f, 12.0f, 95, 112, 135},
        {9, exposure_table_245.data(), 245, 4, 1.6f, 8.0f, 117, 132, 234},
        {10, exposure_table_245.data(), 245, 4, 1.6f, 8.0f, 117, 132, 234},
        {1, exposure_table_217.data(), 217, 8, 1.0f, 8.0f, 95, 112, 135},
        {3, exposure_table_217.data(), 217, 8, 1.0f, 8.0f, 95, 112, 135},
        {8, exposure_table_217.data(), 217, 8, 1.0f, 8.0f, 95, 112, 135},
        {11, exposure_table_217.data(), 217, 8, 1.0f, 8.0f, 95, 112, 135},
        {255, exposure_table_217.data(), 217, 8, 1.0f, 8.0f, 95, 112, 135},
    };
    for (const auto &c : cases) {
        // The cast makes the version print as a number, since a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << "sensor_ver " << int(c.sensor_ver));
        const sensor_class &cls = sensor_class_of(c.sensor_ver);
        // Pointer equality: the class must refer to the very table, not to one with equal
        // contents.
        EXPECT_EQ(cls.table.rows, c.rows);
        EXPECT_EQ(cls.table.count, c.count);
        EXPECT_EQ(cls.short_divisor, c.short_divisor);
        EXPECT_EQ(cls.gain_min, c.gain_min);
        EXPECT_EQ(cls.gain_max, c.gain_max);
        EXPECT_EQ(cls.outdoor_entry_index, c.outdoor_entry);
        EXPECT_EQ(cls.flicker_exit_index, c.flicker_exit);
        EXPECT_EQ(cls.indoor_entry_index, c.indoor_entry);
    }
}
