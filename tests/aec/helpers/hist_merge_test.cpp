// The histogram store and its reduction to the 15 % bin, the mean bin and the 85 % bin.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pelkorii_proc.h"
#include "support/log_capture.h"

namespace {

// Receives the three outputs of one reduction: the low threshold bin, the mean bin and the high
// threshold bin.
struct merged {
    uint32_t min, average, max;
};

// Starts each output at 1000, which no bin number from 0 to 255 can equal, so an output the call
// leaves unwritten shows up in the comparison.
merged merge() {
    merged m{1000, 1000, 1000};
    pelkorii_hdr_merge_hist(&m.min, &m.average, &m.max);
    return m;
}

// Replaces the whole stored histogram: bins not listed are 0, and a bin listed twice keeps its
// last count. A failed ASSERT leaves only this helper, so the calling test carries on.
void set_bins(const std::vector<std::pair<int, uint32_t>> &bins) {
    uint32_t hist[256] = {};
    for (const auto &b : bins) hist[b.first] = b.second;
    ASSERT_EQ(pelkorii_set_hist_data(hist), 0);
}

} // namespace

// Must run before the tests below when they share a process, because the store keeps the last
// histogram it was given. With a total of 0 each cumulative count is 0, which is within the 85 %
// limit right up to bin 255.
TEST(HistMerge, NothingHandedInGivesMinZeroMeanZeroMax255) {
    const merged m = merge();
    EXPECT_EQ(m.min, 0u);
    EXPECT_EQ(m.average, 0u);
    EXPECT_EQ(m.max, 255u);
}

TEST(HistMerge, ReducesHistogramsToTheirThresholdsAndMean) {
    struct hist_case {
        const char *name;
        std::vector<std::pair<int, uint32_t>> bins; // empty with flat = true: every bin holds 1
        bool flat;
        merged expected;
    };
    // The min is the first bin whose cumulative count reaches 15 % of the total, the max the last
    // bin whose count is still within 85 %, and fractions are dropped. For 20 and 80 pixels, bin 0
    // already reaches 15, bins up to 254 stay at 20, and the mean is 80 * 255 / 100 = 204. A
    // single pixel has both limits at 0, so min is 0 and max is 6, just before the pixel.
    const hist_case cases[] = {
        {"every bin 1 (thresholds 38 and 217)", {}, true, {37, 127, 216}},
        {"all in bin 100: max below min", {{100, 5000}}, false, {100, 100, 99}},
        {"all in bin 0: no bin at or below 85 %", {{0, 5000}}, false, {0, 0, 0}},
        {"20 in bin 0, 80 in bin 255", {{0, 20}, {255, 80}}, false, {0, 204, 254}},
        {"90 in bin 0, 10 in bin 255", {{0, 90}, {255, 10}}, false, {0, 25, 0}},
        {"a single pixel in bin 7", {{7, 1}}, false, {0, 7, 6}},
    };
    for (const auto &c : cases) {
        if (c.flat) {
            uint32_t hist[256];
            for (auto &v : hist) v = 1;
            ASSERT_EQ(pelkorii_set_hist_data(hist), 0);
        } else {
            set_bins(c.bins);
        }
        const merged m = merge();
        EXPECT_EQ(m.min, c.expected.min) << c.name;
        EXPECT_EQ(m.average, c.expected.average) << c.name;
        EXPECT_EQ(m.max, c.expected.max) << c.name;
    }
}

TEST(HistMerge, MeanStaysRightWhenTotalTimes255ExceedsThirtyTwoBits) {
    // 40 million pixels: the weighted sum (about 6.1e9) does not fit in 32 bits.
    set_bins({{100, 20000000}, {200, 20000000}});
    const merged m = merge();
    EXPECT_EQ(m.average, 150u);
    EXPECT_EQ(m.min, 100u);
    EXPECT_EQ(m.max, 199u); // cumulative[100..199] is half the total, within 85 %

    // The weighted sum is 5.1e9 here; wrapped to 32 bits it would give a mean of 40.
    set_bins({{255, 20000000}});
    EXPECT_EQ(merge().average, 255u);
}

TEST(HistMerge, StoreKeepsACopyNotTheCallersArray) {
    uint32_t hist[256] = {};
    hist[50] = 10;
    ASSERT_EQ(pelkorii_set_hist_data(hist), 0);
    // Changes the array after handing it over: a store that kept only the pointer would report
    // 200.
    hist[50] = 0;
    hist[200] = 10;
    EXPECT_EQ(merge().average, 50u);
}

TEST(HistMerge, NullHistogramIsRefusedAndTheStoreKept) {
    set_bins({{50, 10}});
    EXPECT_EQ(pelkorii_set_hist_data(nullptr), -1);
    EXPECT_EQ(merge().average, 50u);
}

TEST(HistMerge, LogsTheThreeFiguresUnderTheDebugGate) {
    log_open_all_groups();
    pelkorii_proc_reset_aec_state();
    // Capture has to be running before the merge, since the line is looked up among the captured
    // ones.
    log_capture_start();
    set_bins({{0, 20}, {255, 80}});
    merge();
    EXPECT_TRUE(
        log_capture_has(3, "Pelkor_AEC", "HDR_AEC hist_min_threshold 0, hist_average 204, hist_max_threshold 254"));
}
