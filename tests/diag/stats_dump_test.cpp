// Statistics dumps: every one of the 66 lines per pipe with its exact text, read from the right
// blocks of the record, and nothing at all while the info bit of "PelkorII_proc" is clear.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/log_capture.h"

namespace {

// A record in which every value is different and tells where it came from.
pelkorii_stats_t numbered_record() {
    pelkorii_stats_t s{};
    auto fill_glace = [](glace_stats_t &g, int base) {
        for (int z = 0; z < 48; ++z) {
            // The largest mean is 3 + 100 + 47 = 150, so no value wraps in the uint8_t fields.
            g.GlaceStatsRedMean[z / 8][z % 8] = static_cast<uint8_t>(base + z);
            g.GlaceStatsGreenMean[z / 8][z % 8] = static_cast<uint8_t>(base + 50 + z);
            g.GlaceStatsBlueMean[z / 8][z % 8] = static_cast<uint8_t>(base + 100 + z);
            g.GlaceStatsNbOfSaturatedPixels[z / 8][z % 8] = static_cast<uint32_t>(base * 1000 + 40000 + z);
        }
    };
    auto fill_hist = [](hist_stats_t &h, uint32_t base) {
        // Colours lie 1000 apart and a histogram has 64 bins, so their ranges cannot meet: the
        // long pipe has red 10000 to 10063, green 11000 to 11063 and blue 12000 to 12063.
        for (uint32_t i = 0; i < 64; ++i) {
            h.HistStatsRedBin[i] = base + i;
            h.HistStatsGreenBin[i] = base + 1000 + i;
            h.HistStatsBlueBin[i] = base + 2000 + i;
        }
        hist_extremes_t *e[] = {&h.HistStatsRed, &h.HistStatsGreen, &h.HistStatsBlue};
        for (uint32_t c = 0; c < 3; ++c) {
            // Dividing the base keeps bin numbers far from counts. For the long pipe's red, the
            // darkest bin is 11 and its count 10002; for green they are 21 and 10012.
            e[c]->DarkestBin = static_cast<uint16_t>(base / 1000 + c * 10 + 1);
            e[c]->DarkestCount = base + c * 10 + 2;
            e[c]->BrightestBin = static_cast<uint16_t>(base / 1000 + c * 10 + 3);
            e[c]->BrightestCount = base + c * 10 + 4;
            e[c]->HighestBin = static_cast<uint16_t>(base / 1000 + c * 10 + 5);
            e[c]->HighestCount = base + c * 10 + 6;
            // Padding that must never show up in a line.
            e[c]->pad_2 = e[c]->pad_10 = e[c]->pad_18 = 0xFFFF;
        }
    };
    // The two pipes use different bases, so the same zone differs between them (red zone 0 is 1 in
    // long, 3 in short) and a dump reading the other pipe's block fails.
    fill_glace(s.long_glace, 1);
    fill_glace(s.short_glace, 3);
    fill_hist(s.long_hist, 10000);
    fill_hist(s.short_hist, 50000);
    return s;
}

std::string eight(const char *prefix, const char *name, const std::vector<long long> &v) {
    char line[256];
    std::snprintf(line, sizeof(line), "%s%s[%lld][%lld][%lld][%lld][%lld][%lld][%lld][%lld]", prefix, name, v[0], v[1],
                  v[2], v[3], v[4], v[5], v[6], v[7]);
    return line;
}

// The 66 lines a pipe's dump must write, built from the record field by field.
std::vector<std::string> expected_lines(const char *prefix, const glace_stats_t &g, const hist_stats_t &h) {
    // The order of the pushes is the order the dump must keep: 4 * 6 zone rows, 3 * 8 bin rows and
    // 3 * 6 extremes, 24 + 24 + 18 = 66.
    std::vector<std::string> out;
    // Takes a getter because the means are uint8_t and the saturated counts uint32_t; both widen
    // to long long when pushed.
    auto rows = [&](const char *name, auto get) {
        for (int r = 0; r < 6; ++r) {
            std::vector<long long> v;
            for (int c = 0; c < 8; ++c) v.push_back(get(r, c));
            out.push_back(eight(prefix, name, v));
        }
    };
    rows("GlaceStatsRedMean", [&](int r, int c) { return g.GlaceStatsRedMean[r][c]; });
    rows("GlaceStatsGreenMean", [&](int r, int c) { return g.GlaceStatsGreenMean[r][c]; });
    rows("GlaceStatsBlueMean", [&](int r, int c) { return g.GlaceStatsBlueMean[r][c]; });
    rows("GlaceStatsNbOfSaturatedPixels", [&](int r, int c) { return g.GlaceStatsNbOfSaturatedPixels[r][c]; });
    auto bins = [&](const char *name, const uint32_t *b) {
        // Line l covers bins l * 8 to l * 8 + 7, so the last one, l = 7, ends at bin 63.
        for (int l = 0; l < 8; ++l) out.push_back(eight(prefix, name, std::vector<long long>(b + l * 8, b + l * 8 + 8)));
    };
    bins("HistStatsRedBin", h.HistStatsRedBin);
    bins("HistStatsGreenBin", h.HistStatsGreenBin);
    bins("HistStatsBlueBin", h.HistStatsBlueBin);
    const std::pair<const char *, const hist_extremes_t *> colours[] = {
        {"Red", &h.HistStatsRed}, {"Green", &h.HistStatsGreen}, {"Blue", &h.HistStatsBlue}};
    for (const auto &[colour, e] : colours) {
        const std::pair<const char *, long long> fields[] = {
            {"DarkestBin", e->DarkestBin},     {"DarkestCount", e->DarkestCount}, {"BrightestBin", e->BrightestBin},
            {"BrightestCount", e->BrightestCount}, {"HighestBin", e->HighestBin},     {"HighestCount", e->HighestCount}};
        // Counts are written as positive numbers here. That agrees with the dump's signed format
        // only below 2^31, which holds for numbered_record; the literal-text test covers a larger
        // count.
        for (const auto &[field, value] : fields)
            out.push_back(std::string(prefix) + "HistStats" + colour + field + ":" + std::to_string(value));
    }
    return out;
}

std::vector<captured_line> dump_lines() {
    // Keeps whole captured lines, not just their text, so that the priority can be checked too.
    std::vector<captured_line> out;
    for (const auto &l : log_capture_lines())
        if (l.tag == "PelkorII_proc") out.push_back(l);
    return out;
}

// Pairs a dump function with pointers to the record members it must read. They are applied as
// record.*pipe.glace, which lets one loop test both pipes.
struct Pipe {
    const char *prefix;
    void (*dump)(const pelkorii_stats_t *);
    const glace_stats_t pelkorii_stats_t::*glace;
    const hist_stats_t pelkorii_stats_t::*hist;
};
const Pipe pipes[] = {
    {"long ", dump_long_hist, &pelkorii_stats_t::long_glace, &pelkorii_stats_t::long_hist},
    {"short ", dump_short_hist, &pelkorii_stats_t::short_glace, &pelkorii_stats_t::short_hist},
};

TEST(StatsDump, EachPipeWritesItsSixtySixLinesInOrder) {
    log_open_all_groups();
    const pelkorii_stats_t record = numbered_record();
    for (const Pipe &pipe : pipes) {
        log_capture_start();
        pipe.dump(&record);
        const auto lines = dump_lines();
        const auto expected = expected_lines(pipe.prefix, record.*pipe.glace, record.*pipe.hist);
        // Checks the expectation itself first, so that a mistake in expected_lines is not taken
        // for one in the dump.
        ASSERT_EQ(expected.size(), 66u);
        ASSERT_EQ(lines.size(), expected.size()) << pipe.prefix;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(lines[i].text, expected[i]) << pipe.prefix << "line " << i;
            EXPECT_EQ(lines[i].priority, 4) << pipe.prefix << "line " << i;
        }
    }
}

TEST(StatsDump, FirstAndLastLinesByTheirLiteralText) {
    log_open_all_groups();
    // All zero except one value in the first line of the long dump and one in the last line of the
    // short dump, so both ends of the output are recognisable.
    pelkorii_stats_t record{};
    record.long_glace.GlaceStatsRedMean[0][7] = 255;
    record.short_hist.HistStatsBlue.HighestCount = 0x80000000u; // printed with %d
    log_capture_start();
    dump_long_hist(&record);
    dump_short_hist(&record);
    const auto lines = dump_lines();
    // Both dumps go into one capture: 2 * 66 = 132, with long at 0 to 65 and short at 66 to 131.
    ASSERT_EQ(lines.size(), 132u);
    EXPECT_EQ(lines[0].text, "long GlaceStatsRedMean[0][0][0][0][0][0][0][255]");
    EXPECT_EQ(lines[65].text, "long HistStatsBlueHighestCount:0");
    // Zero here shows that the 255 of the long block does not appear in the short one.
    EXPECT_EQ(lines[66].text, "short GlaceStatsRedMean[0][0][0][0][0][0][0][0]");
    EXPECT_EQ(lines[131].text, "short HistStatsBlueHighestCount:-2147483648");
}

TEST(StatsDump, NothingIsWrittenWhileTheInfoBitIsClear) {
    const pelkorii_stats_t record = numbered_record();
    // Warning, error and silent are all stricter than info, so each must hold back lines of
    // priority 4.
    for (const char *level : {"W", "E", "S"}) {
        platform_property_set("log.tag.PelkorII_proc", level);
        // The property is changed with no reset or init call before the dumps, so the level has to
        // be picked up at logging time.
        log_capture_start();
        dump_long_hist(&record);
        dump_short_hist(&record);
        EXPECT_TRUE(dump_lines().empty()) << level;
    }
    // Opening the bit again takes effect from the next line on.
    platform_property_set("log.tag.PelkorII_proc", "I");
    log_capture_start();
    dump_short_hist(&record);
    EXPECT_EQ(dump_lines().size(), 66u);
}

TEST(StatsDump, ANullRecordWritesNothing) {
    // Opened first, so that silence comes from the null record and not from a closed gate.
    log_open_all_groups();
    log_capture_start();
    dump_long_hist(nullptr);
    dump_short_hist(nullptr);
    EXPECT_TRUE(dump_lines().empty());
}

} // namespace
