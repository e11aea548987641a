// The metering dump: the 25 lines of a pipe with the voting weights of that pipe, the wrong-pipe line
// alone for any other pipe, and the exposure code's info bit as the only gate.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/log_capture.h"

namespace {

// Feeds pelkorii_dump_glace_stats arrays of recognisable values and compares the captured log with
// text rebuilt from the same arrays. The usual path is to open the log, start a capture, call the
// dump, and then filter the captured lines by tag and priority. The voting weights are not passed
// in: they are state inside the library that pelkorii_set_hdr_roi_info changes. The flat-grid
// expectations therefore hold only while nothing in the process has set a region yet, so a new
// test that sets one must not run before them.
struct Arrays {
    uint8_t green[48];
    uint32_t saturated[48];
    double quantity[48];
};

Arrays numbered_arrays() {
    Arrays a{};
    for (int z = 0; z < 48; ++z) {
        // The three arrays use separate ranges, 200 to 247, 43000 to 43047 and -3.00 to 8.75, so a
        // line printed from the wrong array or the wrong zone cannot match. 247 still fits in a
        // uint8_t.
        a.green[z] = static_cast<uint8_t>(200 + z);
        a.saturated[z] = static_cast<uint32_t>(43000 + z);
        a.quantity[z] = z * 0.25 - 3.0;
    }
    // Zone 3 would otherwise hold -2.25. Steps of 0.25 print exactly with two decimals, so this is
    // the one value that exercises rounding: 0.6667 becomes 0.67.
    a.quantity[3] = 2.0 / 3.0; // rounded to two decimals
    return a;
}

// Priority 4 is Android's info level, so a line of this tag logged at another priority is dropped
// here and shows up as a wrong count.
std::vector<std::string> aec_lines() {
    std::vector<std::string> out;
    for (const auto &l : log_capture_lines())
        if (l.tag == "Pelkor_AEC" && l.priority == 4) out.push_back(l.text);
    return out;
}

std::string ints_line(const char *head, const std::vector<long long> &v) {
    // Reads v[0] to v[7], so callers must pass at least eight values. Widening to long long lets
    // one format serve both the 8-bit means and the 32-bit counts.
    char line[256];
    std::snprintf(line, sizeof(line), "%s[%lld][%lld][%lld][%lld][%lld][%lld][%lld][%lld]", head, v[0], v[1], v[2],
                  v[3], v[4], v[5], v[6], v[7]);
    return line;
}

// The weight rows as the dump prints them: "...Voting Weights [a][b]...".
std::vector<std::vector<long long>> weight_rows(const std::vector<std::string> &lines, const std::string &head) {
    std::vector<std::vector<long long>> rows;
    for (const auto &line : lines) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind(head, 0) != 0) continue;
        std::vector<long long> row;
        // The head ends in '[', so the search starts on that bracket and the first weight is not
        // skipped. stoll stops at the closing bracket: "[1][2]" yields 1, then 2.
        for (size_t p = line.find('[', head.size() - 1); p != std::string::npos; p = line.find('[', p + 1))
            row.push_back(std::stoll(line.substr(p + 1)));
        rows.push_back(row);
    }
    return rows;
}

TEST(GlaceDump, PipeLongWritesTwentyFiveLines) {
    log_open_all_groups();
    const Arrays a = numbered_arrays();
    log_capture_start();
    pelkorii_dump_glace_stats(a.green, a.saturated, a.quantity, PIPE_LONG);
    const auto lines = aec_lines();
    // One title line plus four blocks of six rows: 1 + 4 * 6 = 25. It is an ASSERT because the
    // indexing below would run past a shorter list.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "pelkorii_dump_glace_stats : PIPE_LONG");
    for (int r = 0; r < 6; ++r) {
        // Just the start of a weight row is compared, since its numbers depend on the library's
        // current grid; the next test covers them.
        EXPECT_EQ(lines[1 + r].rfind("HDR_AEC_STATS:long Voting Weights [", 0), 0u) << lines[1 + r];
        std::vector<long long> g(a.green + r * 8, a.green + r * 8 + 8);
        std::vector<long long> s(a.saturated + r * 8, a.saturated + r * 8 + 8);
        EXPECT_EQ(lines[7 + r], ints_line("HDR_AEC_STATS:GreenMean", g));
        EXPECT_EQ(lines[13 + r], ints_line("HDR_AEC_STATS:SaturatedPixels", s));
        char q[256];
        const double *v = a.quantity + r * 8;
        std::snprintf(q, sizeof(q), "HDR_AEC_STATS:quantity [%3.2f][%3.2f][%3.2f][%3.2f][%3.2f][%3.2f][%3.2f][%3.2f]",
                      v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        EXPECT_EQ(lines[19 + r], q);
    }
    // Fixed text for the first quantity row, so the check does not rest solely on a format string
    // repeated in the loop.
    EXPECT_EQ(lines[19], "HDR_AEC_STATS:quantity [-3.00][-2.75][-2.50][0.67][-2.00][-1.75][-1.50][-1.25]");
}

using grid = std::vector<std::vector<long long>>;

grid dumped_weights(uint32_t pipe) {
    const Arrays a = numbered_arrays();
    log_capture_start();
    pelkorii_dump_glace_stats(a.green, a.saturated, a.quantity, pipe);
    return weight_rows(aec_lines(), pipe == PIPE_LONG ? "HDR_AEC_STATS:long Voting Weights ["
                                                      : "HDR_AEC_STATS:Short Voting Weights [");
}

// The weights printed are the live grids of the metering code: flat before any region of interest,
// then the default grids, with the zones of a region doubled.
TEST(GlaceDump, WeightsAreTheLiveGridOfThePipe) {
    log_open_all_groups();
    // Must be compared before the first pelkorii_set_hdr_roi_info call below, which replaces the
    // flat grids.
    const grid flat(6, std::vector<long long>(8, 1));
    EXPECT_EQ(dumped_weights(PIPE_LONG), flat);
    EXPECT_EQ(dumped_weights(PIPE_SHORT), flat);

    const grid long_default = {{1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 2, 2, 2, 2, 2, 1}, {1, 2, 2, 2, 2, 2, 2, 1},
                               {1, 2, 2, 2, 2, 2, 2, 1}, {1, 2, 2, 2, 2, 2, 2, 1}, {1, 1, 1, 1, 1, 1, 1, 1}};
    const grid short_default = {{2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2}};
    pelkorii_set_hdr_roi_info(0, 0, 0, 0, 0);
    EXPECT_EQ(dumped_weights(PIPE_LONG), long_default);
    EXPECT_EQ(dumped_weights(PIPE_SHORT), short_default);

    // A point in zone (row 2, column 4) doubles rows 1 to 3, columns 3 to 5.
    pelkorii_set_hdr_roi_info(1000, 1000, 500, 500, 1);
    // Start from the defaults and double the region: in the long grid its zones go from 2 to 4, in
    // the short grid from 1 to 2. The long grid is what tells doubling from adding one.
    grid long_roi = long_default;
    grid short_roi = short_default;
    for (int r = 1; r <= 3; ++r)
        for (int c = 3; c <= 5; ++c) {
            long_roi[r][c] *= 2;
            short_roi[r][c] *= 2;
        }
    EXPECT_EQ(dumped_weights(PIPE_LONG), long_roi);
    EXPECT_EQ(dumped_weights(PIPE_SHORT), short_roi);
}

TEST(GlaceDump, AnyOtherPipeWritesOnlyTheWrongPipeLine) {
    log_open_all_groups();
    // 0xFFFFFFFF would be -1 if the pipe were compared as a signed number, so it covers the far
    // end of the range as well as the small values.
    for (uint32_t pipe : {2u, 3u, 0xFFFFFFFFu}) {
        log_capture_start();
        // The arrays are not read: none is given.
        pelkorii_dump_glace_stats(nullptr, nullptr, nullptr, pipe);
        EXPECT_EQ(aec_lines(), std::vector<std::string>{"pelkorii_dump_glace_stats : Wrong pipe !!!"}) << pipe;
    }
}

TEST(GlaceDump, TheInfoBitAloneGatesTheLines) {
    const Arrays a = numbered_arrays();
    struct Case {
        const char *level;
        const char *debug_level;
        size_t lines;
    };
    // The line count follows the level letter alone: "S" with debug 5 gives none, while "I" gives
    // 25 with debug 0 and with debug 1.
    const Case cases[] = {{"W", "1", 0}, {"S", "5", 0}, {"I", "0", 25}, {"V", "0", 25}, {"I", "1", 25}};
    for (const Case &c : cases) {
        platform_property_set("log.tag.Pelkor_AEC", c.level);
        platform_property_set("persist.pelkorii.aec.debug", c.debug_level);
        pelkorii_proc_reset_aec_state(); // reads the AEC debug level
        log_capture_start();
        pelkorii_dump_glace_stats(a.green, a.saturated, a.quantity, PIPE_SHORT);
        EXPECT_EQ(aec_lines().size(), c.lines) << c.level << " debug " << c.debug_level;
    }
}

TEST(GlaceDump, MissingArraysOfAPipeWriteNothing) {
    // With the log open, an empty capture proves that the dump wrote nothing, not that the gate
    // hid it.
    log_open_all_groups();
    const Arrays a = numbered_arrays();
    log_capture_start();
    // One array is missing at a time, so each null check is exercised by itself. Unlike the
    // wrong-pipe case, a valid pipe returns -1 without a line.
    EXPECT_EQ(pelkorii_dump_glace_stats(nullptr, a.saturated, a.quantity, PIPE_LONG), -1);
    EXPECT_EQ(pelkorii_dump_glace_stats(a.green, nullptr, a.quantity, PIPE_SHORT), -1);
    EXPECT_EQ(pelkorii_dump_glace_stats(a.green, a.saturated, nullptr, PIPE_LONG), -1);
    EXPECT_TRUE(aec_lines().empty());
}

} // namespace
