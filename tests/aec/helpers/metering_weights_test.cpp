// Metering weights: the live long and short grids follow a point or rectangle region of interest,
// every rebuild starts from the defaults, and a vote never sees a half-rebuilt grid. The grids are
// read back zone by zone through votes in which exactly one zone votes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pelkorii_proc.h"
#include "search_steps.h"
#include "support/fresh_process.h"
#include "support/log_capture.h"
#include "vchip.h"

namespace {

const uint8_t default_long[48] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 1,
                                  1, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const uint8_t default_short[48] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2,
                                   2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

int voting_inc(int8_t pipe, const std::vector<uint32_t> &sat) {
    hdr_search_param_t p{};
    p.zone_pixels = 43920;
    p.step_max = pipe == PIPE_LONG ? 4 : 0;
    p.step_min = pipe == PIPE_LONG ? 3 : -1;
    p.pipe = pipe;
    p.sat_counts = sat.data();
    p.zone_count = 48;
    log_capture_clear();
    zyl_algo_hdr_detail_search(&p);
    int inc = -1, dec = -1, total = -1, result = 0;
    for (const auto &l : log_capture_lines())
        std::sscanf(l.text.c_str(), "HDR_AEC_STATS:Voting INC=%d,Voting DEC=%d,Total=%d,result=%d", &inc, &dec, &total,
                    &result);
    return inc;
}

// The live grid of a pipe. Long step 3: only a zone with 30000 saturated pixels votes (raise), the
// others (none saturated) stay out. Short step -1: only an exactly half-saturated zone votes (raise).
std::vector<int> live_grid(int8_t pipe) {
    set_steps(3, -1);
    std::vector<int> grid(48);
    for (int z = 0; z < 48; ++z) {
        std::vector<uint32_t> sat(48, 0);
        sat[z] = pipe == PIPE_LONG ? 30000 : HALF_ZONE;
        grid[z] = voting_inc(pipe, sat);
    }
    return grid;
}

// The defaults with the zones of columns c0..c1 and rows r0..r1 doubled (none when c0 < 0).
std::vector<int> expected_grid(const uint8_t *defaults, int c0, int c1, int r0, int r1) {
    std::vector<int> grid(defaults, defaults + 48);
    for (int r = r0; c0 >= 0 && r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) grid[r * 8 + c] *= 2;
    return grid;
}

} // namespace

TEST(MeteringWeights, AreFlatBeforeTheFirstRoi) {
    expect_in_fresh_process([] {
        open_debug_log();
        EXPECT_EQ(live_grid(PIPE_LONG), std::vector<int>(48, 1));
        EXPECT_EQ(live_grid(PIPE_SHORT), std::vector<int>(48, 1));
    });
}

TEST(MeteringWeights, DoubleTheZonesOfTheRegionOfInterest) {
    struct roi_case {
        const char *name;
        uint32_t x0, x1, y0, y1;
        uint8_t enable;
        int c0, c1, r0, r1; // doubled block; c0 = -1 for none
    };
    const roi_case cases[] = {
        {"disabled: the defaults", 1000, 1000, 500, 500, 0, -1, 0, 0, 0},
        {"point in zone (4, 2): 3 by 3 around it", 1000, 1000, 500, 500, 1, 3, 5, 1, 3},
        {"point at the origin: cut at the top left", 0, 0, 0, 0, 1, 0, 1, 0, 1},
        {"point in the last zone: cut at the bottom right", 1900, 1900, 1000, 1000, 1, 6, 7, 4, 5},
        {"point in column 6, row 4: ends there", 1500, 1500, 800, 800, 1, 5, 7, 3, 5},
        {"point beyond the right edge: column 7 alone", 2000, 2000, 500, 500, 1, 7, 7, 1, 3},
        {"point far beyond the frame: still the last column and row", 70000, 70000, 50000, 50000, 1, 7, 7, 5, 5},
        {"point at the largest coordinates", UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, 1, 7, 7, 5, 5},
        // Zones 62500 / 244 = 256 and 46200 / 180 = 256: saturated at 255, not wrapped to zone (0, 0).
        {"point whose zone numbers pass 255: still the last column and row", 62500, 62500, 46200, 46200, 1, 7, 7, 5, 5},
        {"rectangle over the whole frame", 0, 1951, 0, 1079, 1, 0, 7, 0, 5},
        {"rectangle of one zone", 250, 480, 200, 350, 1, 1, 1, 1, 1},
        {"rectangle reaching beyond the frame", 1000, 5000, 700, 9000, 1, 4, 7, 3, 5},
        {"rectangle starting right of its end: nothing", 1000, 500, 0, 1079, 1, -1, 0, 0, 0},
        {"rectangle starting below its end: nothing", 0, 1951, 900, 100, 1, -1, 0, 0, 0},
        {"point on x only is a rectangle", 1000, 1000, 0, 1079, 1, 4, 4, 0, 5},
    };
    open_debug_log();
    for (const auto &c : cases) {
        // Any earlier ROI is forgotten.
        ASSERT_EQ(pelkorii_set_hdr_roi_info(0, 1951, 0, 1079, 1), 1);
        ASSERT_EQ(pelkorii_set_hdr_roi_info(c.x0, c.x1, c.y0, c.y1, c.enable), 1) << c.name;
        EXPECT_EQ(live_grid(PIPE_LONG), expected_grid(default_long, c.c0, c.c1, c.r0, c.r1)) << c.name;
        EXPECT_EQ(live_grid(PIPE_SHORT), expected_grid(default_short, c.c0, c.c1, c.r0, c.r1)) << c.name;
    }
}

TEST(MeteringWeights, RoiLogsTheDefaultTablesAndTheCoordinates) {
    open_debug_log();
    ASSERT_EQ(pelkorii_set_hdr_roi_info(1000, 1000, 500, 500, 1), 1);
    const auto lines = log_capture_lines();
    ASSERT_EQ(lines.size(), 97u);
    for (int z = 0; z < 48; ++z) {
        EXPECT_EQ(lines[2 * z].text, "pelkorii_set_hdr_roi_info : long table " + std::to_string(z) + " = " +
                                         std::to_string(default_long[z]));
        EXPECT_EQ(lines[2 * z + 1].text, "pelkorii_set_hdr_roi_info : short table " + std::to_string(z) + " = " +
                                             std::to_string(default_short[z]));
    }
    EXPECT_EQ(lines[96].text, "pelkorii_set_hdr_roi_info : x = 1000, 1000, y = 500, 500");
    for (const auto &l : lines) EXPECT_EQ(l.priority, 3);
}

TEST(MeteringWeights, AVoteDuringRoiChangesSeesOneWholeGrid) {
    open_debug_log();
    set_steps(3, 0);
    // The defaults before the setter starts, whatever an earlier test left: every vote sees 72 or 144.
    ASSERT_EQ(pelkorii_set_hdr_roi_info(0, 0, 0, 0, 0), 1);
    std::atomic<bool> stop{false};
    std::thread setter([&stop] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2 == 0) {
                pelkorii_set_hdr_roi_info(0, 0, 0, 0, 0); // defaults: 72 in all
            } else {
                pelkorii_set_hdr_roi_info(0, 1951, 0, 1079, 1); // everything doubled: 144
            }
        }
    });
    hdr_search_param_t p{};
    const std::vector<uint32_t> sat(48, 30000);
    p.zone_pixels = 43920;
    p.step_max = 4;
    p.step_min = 3;
    p.pipe = PIPE_LONG;
    p.sat_counts = sat.data();
    p.zone_count = 48;
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(zyl_algo_hdr_detail_search(&p), 1);
    stop = true;
    setter.join();
    size_t votes = 0;
    for (const auto &l : log_capture_lines()) {
        int inc = 0, dec = 0, total = 0, result = 0;
        if (std::sscanf(l.text.c_str(), "HDR_AEC_STATS:Voting INC=%d,Voting DEC=%d,Total=%d,result=%d", &inc, &dec,
                        &total, &result) != 4)
            continue;
        ++votes;
        EXPECT_TRUE(total == 72 || total == 144) << "a mixed grid: total " << total;
        EXPECT_EQ(inc, total);
    }
    EXPECT_EQ(votes, 2000u);
}

// The focus value is stored for the camera stack's sake (aec_internal reads it back); taking it
// reaches neither the chip nor the log, and leaves the voting grids as they were.
TEST(FocusValue, IsTakenAndAcknowledged) {
    open_debug_log();
    vchip_reset();
    ASSERT_EQ(pelkorii_set_hdr_roi_info(1000, 1000, 500, 500, 1), 1);
    const std::vector<int> long_grid = live_grid(PIPE_LONG);
    log_capture_clear();
    for (uint32_t value : {0u, 123456u, UINT32_MAX}) {
        EXPECT_EQ(pelkorii_set_focus_value(value), 0) << value;
    }
    EXPECT_TRUE(log_capture_lines().empty());
    EXPECT_EQ(vchip_request_count(), 0u);
    EXPECT_EQ(live_grid(PIPE_LONG), long_grid);
}
