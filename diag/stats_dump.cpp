// Statistics dumps: dump_long_hist and dump_short_hist write one pipe's Glace and histogram blocks to
// the log, 66 info lines under "PelkorII_proc". Runs on whatever thread calls it; reads the record it
// is handed without a lock (a get_params type 0 copy was taken under stats_lock).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/log_group.h"
#include "pelkorii_proc.h"

namespace {

enum class block { glace, hist };

// Lines of eight values each: a Glace array row by row (6 lines) or a 64-bin histogram eight bins at
// a time (8 lines). The line prefix ("long " or "short ") is the leading %s.
struct grid_lines {
    const char *format;
    size_t offset;    // of the array in its block
    size_t elem_size; // 1 (u8 means) or 4 (u32 counts and bins)
    block from;
    int lines;
};

#define EIGHT "[%d][%d][%d][%d][%d][%d][%d][%d]"
constexpr grid_lines grids[] = {
    {"%sGlaceStatsRedMean" EIGHT, offsetof(glace_stats_t, GlaceStatsRedMean), 1, block::glace, 6},
    {"%sGlaceStatsGreenMean" EIGHT, offsetof(glace_stats_t, GlaceStatsGreenMean), 1, block::glace, 6},
    {"%sGlaceStatsBlueMean" EIGHT, offsetof(glace_stats_t, GlaceStatsBlueMean), 1, block::glace, 6},
    {"%sGlaceStatsNbOfSaturatedPixels" EIGHT, offsetof(glace_stats_t, GlaceStatsNbOfSaturatedPixels), 4, block::glace,
     6},
    {"%sHistStatsRedBin" EIGHT, offsetof(hist_stats_t, HistStatsRedBin), 4, block::hist, 8},
    {"%sHistStatsGreenBin" EIGHT, offsetof(hist_stats_t, HistStatsGreenBin), 4, block::hist, 8},
    {"%sHistStatsBlueBin" EIGHT, offsetof(hist_stats_t, HistStatsBlueBin), 4, block::hist, 8},
};
#undef EIGHT

// One extreme per line: the bins are u16, the counts u32; the padding after each bin is not read.
struct extreme_line {
    const char *format;
    size_t offset; // in the histogram block
    size_t size;
};

constexpr size_t RED = offsetof(hist_stats_t, HistStatsRed);
constexpr size_t GREEN = offsetof(hist_stats_t, HistStatsGreen);
constexpr size_t BLUE = offsetof(hist_stats_t, HistStatsBlue);
constexpr extreme_line extremes[] = {
    {"%sHistStatsRedDarkestBin:%d", RED + offsetof(hist_extremes_t, DarkestBin), 2},
    {"%sHistStatsRedDarkestCount:%d", RED + offsetof(hist_extremes_t, DarkestCount), 4},
    {"%sHistStatsRedBrightestBin:%d", RED + offsetof(hist_extremes_t, BrightestBin), 2},
    {"%sHistStatsRedBrightestCount:%d", RED + offsetof(hist_extremes_t, BrightestCount), 4},
    {"%sHistStatsRedHighestBin:%d", RED + offsetof(hist_extremes_t, HighestBin), 2},
    {"%sHistStatsRedHighestCount:%d", RED + offsetof(hist_extremes_t, HighestCount), 4},
    {"%sHistStatsGreenDarkestBin:%d", GREEN + offsetof(hist_extremes_t, DarkestBin), 2},
    {"%sHistStatsGreenDarkestCount:%d", GREEN + offsetof(hist_extremes_t, DarkestCount), 4},
    {"%sHistStatsGreenBrightestBin:%d", GREEN + offsetof(hist_extremes_t, BrightestBin), 2},
    {"%sHistStatsGreenBrightestCount:%d", GREEN + offsetof(hist_extremes_t, BrightestCount), 4},
    {"%sHistStatsGreenHighestBin:%d", GREEN + offsetof(hist_extremes_t, HighestBin), 2},
    {"%sHistStatsGreenHighestCount:%d", GREEN + offsetof(hist_extremes_t, HighestCount), 4},
    {"%sHistStatsBlueDarkestBin:%d", BLUE + offsetof(hist_extremes_t, DarkestBin), 2},
    {"%sHistStatsBlueDarkestCount:%d", BLUE + offsetof(hist_extremes_t, DarkestCount), 4},
    {"%sHistStatsBlueBrightestBin:%d", BLUE + offsetof(hist_extremes_t, BrightestBin), 2},
    {"%sHistStatsBlueBrightestCount:%d", BLUE + offsetof(hist_extremes_t, BrightestCount), 4},
    {"%sHistStatsBlueHighestBin:%d", BLUE + offsetof(hist_extremes_t, HighestBin), 2},
    {"%sHistStatsBlueHighestCount:%d", BLUE + offsetof(hist_extremes_t, HighestCount), 4},
};

// Values are printed with %d, as the chip's counts were always shown: a u32 above INT32_MAX reads
// negative.
int value_at(const unsigned char *base, size_t offset, size_t size) {
    if (size == 1) return base[offset];
    if (size == 2) {
        uint16_t v;
        std::memcpy(&v, base + offset, sizeof(v));
        return v;
    }
    uint32_t v;
    std::memcpy(&v, base + offset, sizeof(v));
    return static_cast<int>(v);
}

void dump_pipe(const char *prefix, const glace_stats_t &glace, const hist_stats_t &hist) {
    const auto *glace_bytes = reinterpret_cast<const unsigned char *>(&glace);
    const auto *hist_bytes = reinterpret_cast<const unsigned char *>(&hist);
    for (const grid_lines &grid : grids) {
        const unsigned char *base = grid.from == block::glace ? glace_bytes : hist_bytes;
        for (int line = 0; line < grid.lines; ++line) {
            int v[8];
            for (int i = 0; i < 8; ++i)
                v[i] = value_at(base, grid.offset + (size_t(line) * 8 + size_t(i)) * grid.elem_size, grid.elem_size);
            device_log(LOG_PRIO_INFO, grid.format, prefix, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        }
    }
    for (const extreme_line &extreme : extremes)
        device_log(LOG_PRIO_INFO, extreme.format, prefix, value_at(hist_bytes, extreme.offset, extreme.size));
}

} // namespace

// Logs the long pipe's Glace means, saturation counts, histogram bins and extremes from *stats, 66 info lines
// under "PelkorII_proc"; a null record logs nothing. Reads the record without a lock. Any thread.
extern "C" void dump_long_hist(const pelkorii_stats_t *stats) {
    if (stats != nullptr) dump_pipe("long ", stats->long_glace, stats->long_hist);
}

// The same 66 lines for the short pipe's blocks of *stats; a null record logs nothing. Reads the record
// without a lock. Any thread.
extern "C" void dump_short_hist(const pelkorii_stats_t *stats) {
    if (stats != nullptr) dump_pipe("short ", stats->short_glace, stats->short_hist);
}
