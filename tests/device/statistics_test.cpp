// Statistics collection: which blocks a ready mask reads, in which order, under which lock holds,
// where they land in the live record, what a failed read leaves, and the copy out.
#include "device_fixture.h"

namespace {

struct Statistics : DeviceTest {
    pelkorii_stats_t served{};

    void SetUp() override {
        DeviceTest::SetUp();
        init_device();
        // A different byte pattern per block, so a block in the wrong place shows.
        auto fill = [](void *block, size_t size, uint8_t seed) {
            auto *b = static_cast<uint8_t *>(block);
            for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7);
        };
        fill(&served.long_glace, sizeof(glace_stats_t), 1);
        fill(&served.short_glace, sizeof(glace_stats_t), 2);
        fill(&served.long_hist, sizeof(hist_stats_t), 3);
        fill(&served.short_hist, sizeof(hist_stats_t), 4);
        vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &served.long_glace, sizeof(glace_stats_t));
        vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &served.short_glace, sizeof(glace_stats_t));
        vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &served.long_hist, sizeof(hist_stats_t));
        vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &served.short_hist, sizeof(hist_stats_t));
        vchip_set_request_hook(mark_request, nullptr);
    }

    // Marks each driver request in the lock trace, at the moment the driver has answered it.
    static void mark_request(const vchip_request_t *, void *) { lock_trace_mark('R'); }

    pelkorii_stats_t copy() {
        pelkorii_stats_t out;
        EXPECT_EQ(pelkorii_proc_get_stats(&out), 0);
        return out;
    }
};

constexpr uint32_t ALL_BLOCKS = 0x100 | 0x200 | 0x10000 | 0x20000;

} // namespace

TEST_F(Statistics, ReadsTheReadyBlocksInFixedOrderEachUnderItsOwnLockHold) {
    struct Case {
        uint32_t mask;
        std::vector<uint32_t> requests;
    };
    const Case cases[] = {
        {0, {}},
        {~ALL_BLOCKS, {}},
        {ALL_BLOCKS,
         {PELKORII_GET_LONG_GLACE_STATS, PELKORII_GET_LONG_HIST_STATS, PELKORII_GET_SHORT_GLACE_STATS,
          PELKORII_GET_SHORT_HIST_STATS}},
        {0xFFFFFFFFu,
         {PELKORII_GET_LONG_GLACE_STATS, PELKORII_GET_LONG_HIST_STATS, PELKORII_GET_SHORT_GLACE_STATS,
          PELKORII_GET_SHORT_HIST_STATS}},
        {0x20000 | 0x100, {PELKORII_GET_LONG_GLACE_STATS, PELKORII_GET_SHORT_HIST_STATS}},
        {0x10000 | 0x1, {PELKORII_GET_SHORT_GLACE_STATS}},
        {0x200, {PELKORII_GET_LONG_HIST_STATS}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        vchip_clear_log();
        lock_trace_start(&pelkoriiCtrl->stats_lock);
        EXPECT_EQ(PelkorII_get_stats(c.mask, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
        const std::string trace = lock_trace_stop();
        EXPECT_EQ(logged_codes(), c.requests);
        // One lock, read, unlock per block; no lock at all for a mask without blocks.
        std::string expected;
        for (size_t i = 0; i < c.requests.size(); ++i) expected += "LRU";
        EXPECT_EQ(trace, expected);
    }
}

TEST_F(Statistics, BlocksLandAtTheirPlaceInTheLiveRecordAndCopyOutWhole) {
    const pelkorii_stats_t zeros{};
    const pelkorii_stats_t before = copy();
    EXPECT_EQ(std::memcmp(&before, &zeros, sizeof(zeros)), 0);

    ASSERT_EQ(PelkorII_get_stats(0x100, 0, 0, 0), 0);
    pelkorii_stats_t expected{};
    expected.long_glace = served.long_glace;
    const pelkorii_stats_t after_one = copy();
    EXPECT_EQ(std::memcmp(&after_one, &expected, sizeof(expected)), 0);

    ASSERT_EQ(PelkorII_get_stats(ALL_BLOCKS, 0, 0, 0), 0);
    lock_trace_start(&pelkoriiCtrl->stats_lock);
    const pelkorii_stats_t all = copy();
    EXPECT_EQ(lock_trace_stop(), "LU"); // the copy is one hold of the lock
    EXPECT_EQ(std::memcmp(&all, &served, sizeof(served)), 0);
}

TEST_F(Statistics, AFailedReadKeepsTheBlockAndOnlyTheLastResultCounts) {
    struct Case {
        uint32_t failing;
        uint32_t mask;
        int result;
    };
    const Case cases[] = {
        {PELKORII_GET_LONG_GLACE_STATS, ALL_BLOCKS, 0}, // hidden by the later reads
        {PELKORII_GET_SHORT_HIST_STATS, ALL_BLOCKS, -1},
        {PELKORII_GET_LONG_GLACE_STATS, 0x100, -1},
        {PELKORII_GET_LONG_GLACE_STATS, 0x100 | 0x20000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "failing 0x" << std::hex << c.failing << " mask 0x" << c.mask);
        std::memset(&pelkoriiCtrl->stats, 0x5A, sizeof(pelkoriiCtrl->stats));
        vchip_clear_log();
        vchip_clear_failures();
        vchip_fail_request(c.failing, -1, 0);
        EXPECT_EQ(PelkorII_get_stats(c.mask, 0, 0, 0), c.result);
        // Every block of the mask is still asked for.
        EXPECT_EQ(vchip_request_count(), size_t(__builtin_popcount(c.mask & ALL_BLOCKS)));
        const pelkorii_stats_t now = copy();
        if (c.failing == PELKORII_GET_LONG_GLACE_STATS) {
            EXPECT_EQ(now.long_glace.GlaceStatsRedMean[0][0], 0x5A);
            EXPECT_EQ(now.long_glace.GlaceStatsNbOfSaturatedPixels[5][7], 0x5A5A5A5Au);
        } else {
            EXPECT_EQ(now.short_hist.HistStatsBlue.HighestCount, 0x5A5A5A5Au);
            EXPECT_EQ(std::memcmp(&now.long_glace, &served.long_glace, sizeof(glace_stats_t)), 0);
        }
    }
}
