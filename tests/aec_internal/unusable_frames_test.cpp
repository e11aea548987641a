// Frames the AEC cycle cannot use: a gain that is not a number, infinite or negative, or a negative
// frame rate from the camera stack. Such a cycle is refused with -1 in every state and changes
// nothing (state, result record, session slot, chip, log), so the frames after it run exactly as if it
// had never come; the extreme values that are still numbers (denormals, 0, the largest float) are
// used and keep the records finite and within the sensor class's gain range.
#include <cfloat>
#include <cmath>
#include <limits>

#include "aec_fixture.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// An unusable value in one field of the AEC input.
struct bad_value {
    const char *name;
    float gain; // replaces cur_real_gain unless it is the valid 2.0
    int32_t fps;
};
const bad_value bad_values[] = {
    {"NaN gain", NaN, 7680},
    {"negative NaN gain", -NaN, 7680},
    {"+inf gain", INF, 7680},
    {"-inf gain", -INF, 7680},
    {"gain -1", -1.0f, 7680},
    {"gain -FLT_MAX", -FLT_MAX, 7680},
    {"negative denormal gain", -FLT_TRUE_MIN, 7680},
    {"fps -1", 2.0f, -1},
    {"fps INT32_MIN", 2.0f, INT32_MIN},
};

// Places the machine so that the next cycle runs the named state's action (pacing and step-back ready).
struct machine_state {
    const char *name;
    uint32_t prev;
    uint8_t converged;
    uint8_t is_outdoor;
};
const machine_state machine_states[] = {
    {"plain", HDR_STATE_PLAIN, 0, 1},   {"step-back", HDR_STATE_PLAIN, 1, 1},   {"deciding", HDR_STATE_DECIDING, 0, 1},
    {"search", HDR_STATE_SEARCH, 0, 1}, {"converge", HDR_STATE_CONVERGE, 0, 1}, {"non-HDR", HDR_STATE_NON_HDR, 0, 0},
};

void place(const machine_state &m) {
    hdr_state = prev_hdr_state = m.prev;
    hdr_converged = m.converged;
    outdoor = m.is_outdoor;
    afd_done = 1;
    search_frame_counter = 4; // a paced cycle that runs
}

// What one valid frame of a run gave: the result value, the whole record, the slot's ratio.
struct frame_outcome {
    int returned;
    aec_result_t result;
    uint32_t hdr_ev_ratio;
    bool operator==(const frame_outcome &o) const {
        return returned == o.returned && std::memcmp(&result, &o.result, sizeof(result)) == 0 &&
               hdr_ev_ratio == o.hdr_ev_ratio;
    }
};

struct request_bytes {
    uint32_t code;
    std::vector<uint8_t> bytes;
    bool operator==(const request_bytes &o) const { return code == o.code && bytes == o.bytes; }
};

std::vector<request_bytes> chip_requests() {
    std::vector<request_bytes> out;
    vchip_request_t r;
    for (size_t i = 0; vchip_request_at(i, &r) == 0; ++i)
        out.push_back({r.code, std::vector<uint8_t>(r.bytes, r.bytes + r.size)});
    return out;
}

aec_input_t with(aec_input_t f, const bad_value &v) {
    f.cur_real_gain = v.gain;
    f.fps = v.fps;
    return f;
}

} // namespace

TEST_F(AecInside, AnUnusableFrameIsRefusedInEveryStateAndChangesNothing) {
    for (const machine_state &m : machine_states) {
        for (const bad_value &v : bad_values) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << v.name);
            restart();
            place(m);
            slot.hdr_ev_ratio = 77;
            std::memset(&result, 0xA5, sizeof(result));
            const aec_result_t result_before = result;
            const aec_snapshot state_before = aec_snapshot::take();
            frame = with(plain_frame(), v);
            log_capture_clear();

            EXPECT_EQ(cycle(), AEC_RESULT_REFUSED);
            EXPECT_EQ(std::memcmp(&result, &result_before, sizeof(result)), 0);
            EXPECT_TRUE(aec_snapshot::take() == state_before);
            EXPECT_EQ(slot.hdr_ev_ratio, 77u);
            EXPECT_EQ(vchip_request_count(), 0u);
            EXPECT_EQ(last_deflicker.count, 0);
            EXPECT_TRUE(log_capture_lines().empty());
        }
    }
}

// The fault this guards against: a NaN gain in the deciding frame was saved as the pre-HDR gain, and
// every later frame returned a NaN gain while the chip was sent gain 0. Now the valid frames of a run
// come out byte for byte as in the same run without the unusable frame, wherever it is slipped in.
TEST_F(AecInside, AnUnusableFrameLeavesTheFramesAfterItAsIfItHadNeverCome) {
    struct scene {
        const char *name;
        int32_t exp_index;
        uint8_t flicker;
    };
    const scene scenes[] = {{"outdoor search", 100, 0}, {"indoor with anti-banding", 200, 1}};
    constexpr int FRAMES = 16;
    auto run = [&](const scene &s, int bad_before, const bad_value *v) {
        restart();
        // The strength last sent lives as long as the program: back to its load value, 50.
        pelkorII_set_tonemapping(50);
        vchip_clear_log();
        frame.exp_index = s.exp_index;
        frame.Flicker = s.flicker;
        std::vector<frame_outcome> outcomes;
        for (int i = 0; i < FRAMES; ++i) {
            frame.cur_line_cnt = 400 + 10 * uint32_t(i);
            if (i == bad_before) {
                const aec_input_t good = frame;
                frame = with(good, *v);
                EXPECT_EQ(cycle(), AEC_RESULT_REFUSED);
                frame = good;
            }
            const int returned = cycle();
            outcomes.push_back({returned, result, slot.hdr_ev_ratio});
        }
        return std::make_pair(outcomes, chip_requests());
    };
    for (const scene &s : scenes) {
        const auto clean = run(s, -1, nullptr);
        EXPECT_FALSE(clean.second.empty());
        for (const frame_outcome &o : clean.first) EXPECT_TRUE(std::isfinite(o.result.gain));
        for (const bad_value &v : bad_values) {
            for (int position = 0; position < FRAMES; ++position) {
                SCOPED_TRACE(testing::Message() << s.name << ", " << v.name << " before frame " << position);
                const auto poisoned = run(s, position, &v);
                EXPECT_TRUE(poisoned.first == clean.first);
                EXPECT_TRUE(poisoned.second == clean.second);
            }
        }
    }
}

// Values that are numbers, however extreme, are used: the cycle runs its state and every float of the
// record stays finite, the gain within the class's range (1.0 to 8.0 for sensor_ver 3).
TEST_F(AecInside, ExtremeButFiniteGainsAreUsedAndKeepTheRecordsFinite) {
    const float gains[] = {FLT_TRUE_MIN, FLT_MIN, 0.0f, -0.0f, FLT_MAX};
    for (const machine_state &m : machine_states) {
        for (float gain : gains) {
            SCOPED_TRACE(testing::Message() << m.name << ", gain " << gain);
            restart();
            place(m);
            frame.cur_real_gain = gain;
            const int returned = cycle();
            EXPECT_TRUE(returned == AEC_RESULT_NEW_EXPOSURE || returned == AEC_RESULT_HELD) << returned;
            EXPECT_TRUE(std::isfinite(result.gain));
            EXPECT_GE(result.gain, 1.0f);
            EXPECT_LE(result.gain, 8.0f);
            EXPECT_TRUE(std::isfinite(result.index_adjust));
            EXPECT_TRUE(std::isfinite(result.final_long_multiplier));
            EXPECT_TRUE(std::isfinite(result.final_short_multiplier));
            EXPECT_TRUE(std::isfinite(last_final_gain));
            EXPECT_TRUE(std::isfinite(pre_aec_gain));
        }
    }
}
