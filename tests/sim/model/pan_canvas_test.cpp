// Panning frames of the exact statistics: the frame a pan's canvas of columns gives at each instant is
// the scene sampled afresh at the pan's offset rounded to whole pixels, however the pan changes speed
// or direction, during the walk too; the per-pixel radiance the references use agrees with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "radiance_frame.h"
#include "scene_catalog.h"

namespace {

// Light that differs at every sample position: a hash of the x coordinate's bits and the row, so a
// column off by one, a pixel sampled off its centre or a stale column in the ring shows in its value.
uint32_t hash_of(float x, float y) {
    uint32_t bx, by;
    memcpy(&bx, &x, sizeof bx);
    memcpy(&by, &y, sizeof by);
    uint32_t h = bx * 2654435761u ^ (by + 0x9e3779b9u) * 40503u;
    h ^= h >> 15;
    return h * 2246822519u;
}

// The street: daylight.
void street(const void *, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const uint32_t h = hash_of(x, y);
    *steady = {float(h >> 20), float((h >> 8) & 4095u) * 0.25f, 1.0f};
    *lamp = {0.0f, 0.0f, 0.0f};
}

// The room: lamp light, with some samples not light at all (made safe in the frame).
void room(const void *, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const uint32_t h = hash_of(x, y);
    *steady = {0.0f, 0.0f, 0.0f};
    *lamp = {(h & 63u) == 0 ? -1.0f : float(h >> 24), float((h >> 12) & 255u), 0.5f};
}

std::unique_ptr<scene_t> test_scene(bool walk) {
    std::unique_ptr<scene_t> s(new scene_t);
    s->name = walk ? "walk" : "street";
    s->first.sampler = walk ? room : street;
    s->first.light = walk ? SCENE_LIGHT_LAMP_100HZ : SCENE_LIGHT_DAYLIGHT;
    s->first.lamp_modulation = walk ? 0.35f : 0.0f;
    if (walk) {
        s->walk = true;
        s->second.sampler = street;
        s->walk_start_s = 0.1;
        s->walk_end_s = 0.3;
    }
    return s;
}

// The frame at t as a fresh sample of the whole scene at the offset given: each place sampled at
// every pixel, blended as the walk blends.
void fresh_frame(const scene_t &scene, double t, int64_t offset, radiance_frame *first, radiance_frame *second,
                 radiance_frame *blend, const radiance_frame **out) {
    radiance_frame_sample(first, scene.first, double(offset));
    *out = first;
    if (!scene.walk) return;
    radiance_frame_sample(second, scene.second, double(offset));
    const float a = scene_walk_progress(scene, t);
    if (a >= 1.0f) *out = second;
    if (a <= 0.0f || a >= 1.0f) return;
    radiance_frame_blend(blend, *first, *second, a);
    *out = blend;
}

bool same_pixels(const std::vector<scene_rgb> &a, const std::vector<scene_rgb> &b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

} // namespace

TEST(PanCanvas, TheOffsetIsRoundedToTheNearestWholePixelHalvesUp) {
    const struct {
        double offset;
        int64_t pixels;
    } cases[] = {{0.0, 0},      {12.49, 12}, {12.5, 13}, {-12.5, -12},
                 {-12.51, -13}, {-0.5, 0},   {0.5, 1},   {1e6 + 0.7, 1000001}};
    for (const auto &c : cases) {
        auto scene = test_scene(false);
        scene->pan_origin_px = c.offset;
        EXPECT_EQ(scene_pan_pixels(*scene, 3.0), c.pixels) << c.offset;
    }
}

TEST(PanCanvas, EachFrameIsTheSceneSampledAfreshAtTheRoundedOffset) {
    struct speed_change {
        double at_s;
        double pixels_per_s;
    };
    const struct {
        const char *label;
        bool walk;
        std::vector<speed_change> changes; // the first at 0
    } cases[] = {
        {"right, then faster", false, {{0.0, 100.0}, {0.2, 2500.0}}},
        {"left, then slower", false, {{0.0, -250.0}, {0.2, -7.0}}},
        {"right, then back left past the start", false, {{0.0, 400.0}, {0.1, -900.0}}},
        {"more than a frame's width a frame, then slow", false, {{0.0, 70000.0}, {0.15, 45.0}}},
        {"right, then stopped", false, {{0.0, 200.0}, {0.2, 0.0}}},
        {"the walk while panning, both ways", true, {{0.0, 300.0}, {0.2, -520.0}}},
    };
    std::unique_ptr<radiance_frame> first(new radiance_frame), second(new radiance_frame), blend(new radiance_frame);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        auto scene = test_scene(c.walk);
        std::unique_ptr<scene_radiance> cache(new scene_radiance);
        size_t next = 0;
        const scene_rgb *first_pixels = nullptr;
        for (int n = 0; n < 12; ++n) {
            const double t = double(n) / 30.0;
            while (next < c.changes.size() && c.changes[next].at_s <= t) {
                scene_change_pan(scene.get(), c.changes[next].pixels_per_s, c.changes[next].at_s);
                ++next;
            }
            const radiance_frame &frame = scene_radiance_at(cache.get(), *scene, t);
            const int64_t offset = int64_t(std::floor(scene_pan_offset(*scene, t) + 0.5));
            ASSERT_EQ(scene_pan_pixels(*scene, t), offset) << "frame " << n;
            const radiance_frame *expected = nullptr;
            fresh_frame(*scene, t, offset, first.get(), second.get(), blend.get(), &expected);
            ASSERT_TRUE(same_pixels(frame.steady, expected->steady)) << "frame " << n << ", offset " << offset;
            ASSERT_TRUE(same_pixels(frame.lamp, expected->lamp)) << "frame " << n << ", offset " << offset;
            EXPECT_EQ(frame.lamp_frequency, expected->lamp_frequency) << "frame " << n;
            EXPECT_EQ(frame.lamp_modulation, expected->lamp_modulation) << "frame " << n;
            EXPECT_EQ(frame.steady_luma, expected->steady_luma) << "frame " << n;
            EXPECT_EQ(frame.lamp_luma, expected->lamp_luma) << "frame " << n;
            // A pan that has stopped shows one frame from then on: it is measured from its tables (the
            // walk's case never stops).
            EXPECT_EQ(frame.sorted, scene->pan_pixels_per_s == 0.0) << "frame " << n;
            // The per-pixel radiance of the references is the frame's own.
            for (const int32_t p : {0, 1951, 977 * 1952 + 1500, 1952 * 1080 - 1}) {
                scene_rgb s, l;
                scene_pixel_radiance(*scene, t, p % 1952, p / 1952, &s, &l);
                EXPECT_EQ(memcmp(&s, &frame.steady[size_t(p)], sizeof s), 0) << "frame " << n << ", pixel " << p;
                EXPECT_EQ(memcmp(&l, &frame.lamp[size_t(p)], sizeof l), 0) << "frame " << n << ", pixel " << p;
            }
            // The frame is written in place: its pixels stay where the first frame put them.
            if (!c.walk) {
                if (first_pixels == nullptr) first_pixels = frame.steady.data();
                EXPECT_EQ(frame.steady.data(), first_pixels) << "frame " << n;
            }
        }
    }
}
