// Fuzzy gain control from the camera stack's histogram, and the tonemapping strength of a long/short
// ratio as the chip receives it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pelkorii_proc.h"
#include "support/log_capture.h"
#include "support/vchip_log.h"
#include "vchip.h"

namespace {

using histogram = std::array<uint32_t, 256>;

// Every test starts from reset exposure state. The capture starts last, so anything the two calls
// before it might log stays out of the line counts the tests assert.
class FuzzyGain : public testing::Test {
protected:
    void SetUp() override {
        log_open_all_groups();
        pelkorii_proc_reset_aec_state();
        log_capture_start();
    }

    // Hands the histogram over first, because the gain control takes no histogram argument and
    // works on the one last set. The gain is adjusted in place through the pointer to this
    // by-value parameter, so the caller's number stays as it was and the result is the return
    // value. The 71 is a marker: the control receives the short line count but must not write to
    // it.
    float apply(const histogram &hist, float gain, float margin = 0.2f) {
        EXPECT_EQ(pelkorii_set_hist_data(hist.data()), 0);
        aec_result_t record{};
        uint32_t short_line = 71;
        zyl_fuzzy_gain_control(&gain, &record, &short_line, 7.0f, margin);
        EXPECT_EQ(short_line, 71u);
        return gain;
    }
};

// Bins that are not named stay 0. A bin named twice keeps the last count rather than the sum, and
// the index is not checked, so it must lie in 0 to 255.
histogram with(std::initializer_list<std::pair<int, uint32_t>> bins) {
    histogram h{};
    for (const auto &b : bins) h[b.first] = b.second;
    return h;
}

} // namespace

TEST_F(FuzzyGain, DarkHistogramsRaiseAndBrightOnesLowerTheGainByAtMostTheMargin) {
    struct Case {
        const char *name;
        histogram hist;
        float gain;
        float margin;
        float expected;
    };
    // The expected gain is gain x (1 + margin x move), with the move between -1 and 1. Bin 15
    // gives a move of 15 / 21 = 0.714, so 2.0 x (1 + 0.143) = 2.286; equal dark and bright halves
    // cancel to a move of 0.
    const Case cases[] = {
        {"empty histogram: full margin up", histogram{}, 2.0f, 0.2f, 2.4f},
        {"all in bin 0", with({{0, 1000}}), 2.0f, 0.2f, 2.4f},
        {"all in bin 14, the last of the darkest range", with({{14, 1000}}), 2.0f, 0.2f, 2.4f},
        {"all in bin 15: weight 15", with({{15, 1000}}), 2.0f, 0.2f, 2.0f * (1.0f + 0.2f * (15.0f / 21.0f))},
        {"all in bin 255", with({{255, 1000}}), 2.0f, 0.2f, 1.6f},
        {"bins 107 and 120: weight 0", with({{107, 500}, {120, 500}}), 2.0f, 0.2f, 2.0f},
        {"half dark, half bright", with({{0, 500}, {255, 500}}), 3.0f, 0.2f, 3.0f},
        {"margin 0.5", with({{255, 10}}), 4.0f, 0.5f, 2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(apply(c.hist, c.gain, c.margin), c.expected, 1e-5);
    }
}

TEST_F(FuzzyGain, LogsTheGainBeforeAndAfterWithMoveTotalAndMargin) {
    apply(with({{0, 1000}}), 2.0f);
    EXPECT_TRUE(log_capture_has(3, "Pelkor_AEC",
                                "HDR_AEC: final_gain=2.000000,Adaptive_gain=2.400000,Fuzzy_AE_Move=1.000000,"
                                "total_count=1000,margin=0.200000"));
    log_capture_clear();
    apply(histogram{}, 2.0f);
    // An empty histogram must still log a defined move of 1, not the result of a division by its
    // total of 0.
    EXPECT_EQ(log_capture_count("HDR_AEC: final_gain=2.000000,Adaptive_gain=2.400000,Fuzzy_AE_Move=1.000000,"
                                "total_count=0,margin=0.200000"),
              1u);
}

TEST_F(FuzzyGain, CountsAreSummedInSinglePrecision) {
    // 2^24 + 1 is not a float: the range sum and so the total lose the last count.
    apply(with({{0, 16777217}}), 1.0f);
    const auto lines = log_capture_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The comma closes the number, so a longer count that begins with the same digits does not
    // match.
    EXPECT_NE(lines[0].text.find("total_count=16777216,"), std::string::npos) << lines[0].text;
}

TEST_F(FuzzyGain, HugeCountsSaturateTheTotalInsteadOfOverflowing) {
    histogram hist;
    hist.fill(0xFFFFFFFFu);
    const float gain = apply(hist, 2.0f);
    EXPECT_TRUE(std::isfinite(gain));
    // The 256 full bins add up to about 1.1e12, far past 32 bits. Only the margin's range is
    // checked here: 2.0 x 0.8 = 1.6 up to 2.0 x 1.2 = 2.4.
    EXPECT_GE(gain, 1.6f);
    EXPECT_LE(gain, 2.4f);
    const auto lines = log_capture_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("total_count=-1,"), std::string::npos) << lines[0].text; // UINT32_MAX
}

TEST_F(FuzzyGain, NullGainIsIgnored) {
    zyl_fuzzy_gain_control(nullptr, nullptr, nullptr, 1.0f, 0.2f);
    EXPECT_TRUE(log_capture_lines().empty());
}

TEST(TonemappingStrength, LongShortRatioSelectsTheStrengthSentToTheChip) {
    log_open_all_groups();
    pelkorii_proc_reset_aec_state();
    log_capture_start();
    vchip_reset();
    ASSERT_EQ(pelkorii_init(), 0);
    // Drops whatever the initialisation sent, so that the words read at the end come from the
    // cases alone.
    vchip_clear_log();
    struct Case {
        uint32_t long_line, short_line;
        int strength; // -1: nothing selected
    };
    // In an order in which every selected strength differs from the one sent before (the chip's
    // setting is sent on change only, and 50 counts as sent at load).
    const Case cases[] = {{800, 200, 40}, {799, 200, 30}, {1200, 200, -1}, {400, 0, -1},   {100, 200, -1},
                          {200, 200, 10}, {400, 200, 20}, {1000, 200, 50}, {1199, 200, 50}};
    std::vector<uint32_t> expected_sent;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.long_line << "/" << c.short_line);
        log_capture_clear();
        zyl_calculate_tonemapping_strength(c.long_line, c.short_line);
        // Mirrors sending on change only: the last two cases both select 50, which must reach the
        // chip once.
        if (c.strength >= 0 && (expected_sent.empty() || expected_sent.back() != uint32_t(c.strength)))
            expected_sent.push_back(uint32_t(c.strength));
        const std::string line = "HDR_AEC:zyl_calculate_tonemapping_strength: strength " + std::to_string(c.strength);
        EXPECT_EQ(log_capture_count(line), c.strength >= 0 ? 1u : 0u);
        // Counts the function's lines whatever their strength, so a line with a wrong value, or a
        // second one, fails as well.
        EXPECT_EQ(log_capture_count("HDR_AEC:zyl_calculate_tonemapping_strength:", true), c.strength >= 0 ? 1u : 0u);
    }
    const std::vector<uint32_t> sent = vchip_sent_words(PELKORII_SET_TONEMAPPING);
    EXPECT_EQ(sent, expected_sent);
    // Spelled out as literals so that a mistake in how the loop builds its expectation cannot
    // hide.
    EXPECT_EQ(sent, (std::vector<uint32_t>{40, 30, 10, 20, 50}));
    pelkorii_destroy();
}
