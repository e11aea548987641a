// Scenes: the built-in ones and their lights, the walk's blend, and HDR photographs read from
// OpenEXR and Radiance files (written here with the same libraries), with their failures.
#include <OpenEXR/ImfCRgbaFile.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "scene_catalog.h"
#include "sim_test_support.h"

namespace {

// Steady and lamp light are added before averaging, so the figure is the whole brightness however
// it is split between the two, and a lamp-lit room can be compared directly with a daylight scene.
double mean_luma(const scene_view &v) {
    double sum = 0.0;
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) sum += double(scene_luma(v.steady[i])) + double(scene_luma(v.lamp[i]));
    return sum / SCENE_SAMPLES;
}

// Compares the samples bit for bit, so even a rounding difference fails it. lamp_frequency and
// light are left out, which is why the walk test checks light separately.
bool same_view(const scene_view &a, const scene_view &b) {
    return memcmp(a.steady.data(), b.steady.data(), sizeof(scene_rgb) * SCENE_SAMPLES) == 0 &&
           memcmp(a.lamp.data(), b.lamp.data(), sizeof(scene_rgb) * SCENE_SAMPLES) == 0;
}

// A 4 x 2 picture with known pixel values: the left half dark, the right half bright.
const float picture[2][4][3] = {{{1, 1, 1}, {1, 1, 1}, {9, 9, 9}, {9, 9, 9}},
                                {{1, 2, 3}, {1, 2, 3}, {9, 8, 7}, {9, 8, 7}}};

std::string write_exr(const std::string &path) {
    ImfHeader *header = ImfNewHeader();
    // The windows include both ends: 0 to 3 by 0 to 1 is 4 x 2 pixels.
    ImfHeaderSetDataWindow(header, 0, 0, 3, 1);
    ImfHeaderSetDisplayWindow(header, 0, 0, 3, 1);
    ImfOutputFile *out = ImfOpenOutputFile(path.c_str(), header, IMF_WRITE_RGBA);
    // The open file keeps its own copy of the header, so it is freed ahead of the null check and
    // neither path leaks it.
    ImfDeleteHeader(header);
    if (out == nullptr) return ImfErrorMessage();
    ImfRgba pixels[8];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            ImfFloatToHalf(picture[y][x][0], &pixels[y * 4 + x].r);
            ImfFloatToHalf(picture[y][x][1], &pixels[y * 4 + x].g);
            ImfFloatToHalf(picture[y][x][2], &pixels[y * 4 + x].b);
            ImfFloatToHalf(1.0f, &pixels[y * 4 + x].a);
        }
    // Strides count pixels, not bytes: 1 to the next column and 4 to the next row, matching the y
    // * 4 + x used to fill the buffer. The buffer must be set before the 2 scanlines are written
    // from it.
    ImfOutputSetFrameBuffer(out, pixels, 1, 4);
    ImfOutputWritePixels(out, 2);
    ImfCloseOutputFile(out);
    return "";
}

std::string write_hdr(const std::string &path) {
    // 2 rows x 4 columns x 3 channels. The array is contiguous with its top row first, the order
    // stbi_write_hdr expects.
    float data[24];
    memcpy(data, picture, sizeof data);
    return stbi_write_hdr(path.c_str(), 4, 2, 3, data) ? "" : "stbi_write_hdr failed";
}

} // namespace

TEST(Scenes, EveryBuiltInSceneBuildsAndTheSeedOnlyVariesItsTexture) {
    for (size_t i = 0; i < scene_builtin_count; ++i) {
        const char *name = scene_builtin_names[i];
        // a and b share a seed and must match exactly, so building a scene may not depend on
        // anything but its name and seed. c takes another seed: its samples must differ while its
        // mean brightness stays within 10 % of a's.
        auto a = scene_builtin(name, 1), b = scene_builtin(name, 1), c = scene_builtin(name, 2);
        ASSERT_TRUE(a && b && c) << name;
        EXPECT_TRUE(same_view(scene_at(a.get(), 0.0), scene_at(b.get(), 0.0))) << name;
        EXPECT_FALSE(same_view(scene_at(a.get(), 0.0), scene_at(c.get(), 0.0))) << name;
        EXPECT_NEAR(mean_luma(scene_at(a.get(), 0.0)) / mean_luma(scene_at(c.get(), 0.0)), 1.0, 0.1) << name;
    }
    EXPECT_EQ(scene_builtin("no-such-scene", 1), nullptr);
}

TEST(Scenes, LampLitRoomsFlickerAtTwiceTheMainsAndDaylightDoesNot) {
    struct Case {
        const char *name;
        float frequency;
        float lamp_share;
        scene_light light;
    };
    // Lamps peak twice in each mains cycle, so 50 Hz gives 100 and 60 Hz gives 120.
    const Case cases[] = {{"indoor-50hz", 100.0f, 1.0f, SCENE_LIGHT_LAMP_100HZ},
                          {"indoor-60hz", 120.0f, 1.0f, SCENE_LIGHT_LAMP_120HZ},
                          {"outdoor-backlit", 0.0f, 0.0f, SCENE_LIGHT_DAYLIGHT},
                          {"window-dark-room", 0.0f, 0.0f, SCENE_LIGHT_DAYLIGHT}};
    for (const Case &c : cases) {
        auto scene = scene_builtin(c.name, 1);
        const scene_view &v = scene_at(scene.get(), 1.0);
        EXPECT_EQ(v.lamp_frequency, c.frequency) << c.name;
        EXPECT_FLOAT_EQ(scene_lamp_share(v), c.lamp_share) << c.name;
        EXPECT_EQ(v.light, c.light) << c.name;
    }
    // Outdoors is brighter than the rooms by far more than the camera's gain range.
    auto outdoor = scene_builtin("outdoor-backlit", 1), room = scene_builtin("indoor-50hz", 1);
    EXPECT_GT(mean_luma(scene_at(outdoor.get(), 0.0)), 30.0 * mean_luma(scene_at(room.get(), 0.0)));
}

TEST(Scenes, TheWalkBlendsFromTheRoomToTheStreet) {
    auto walk = scene_builtin("indoor-to-outdoor", 1);
    // Built with the walk's seed, because the seed changes the texture and another one would break
    // the exact comparison at time 0.
    auto room = scene_builtin("indoor-50hz", 1);
    ASSERT_TRUE(walk->walk);
    EXPECT_TRUE(same_view(scene_at(walk.get(), 0.0), scene_at(room.get(), 0.0)));
    EXPECT_EQ(scene_at(walk.get(), 0.0).light, SCENE_LIGHT_LAMP_100HZ);
    const double before = mean_luma(scene_at(walk.get(), walk->walk_start_s));
    // A sudden switch instead of a blend would make the middle equal to one of the ends and fail
    // one of the two strict comparisons below.
    const double middle = mean_luma(scene_at(walk.get(), (walk->walk_start_s + walk->walk_end_s) / 2));
    const scene_view &after = scene_at(walk.get(), walk->walk_end_s + 1.0);
    EXPECT_LT(before, middle);
    EXPECT_LT(middle, mean_luma(after));
    EXPECT_EQ(after.light, SCENE_LIGHT_DAYLIGHT);
    EXPECT_FLOAT_EQ(scene_lamp_share(after), 0.0f);
}

TEST(Scenes, APanMovesTheSceneSideways) {
    auto still = scene_builtin("outdoor-backlit", 1), moving = scene_builtin("outdoor-backlit", 1);
    // The speed is in pixels per second and a zone is 244 pixels wide, so after 1.0 s the offset
    // is exactly one zone and the samples can be compared bit for bit.
    scene_set_pan(moving.get(), 244.0); // one zone per second
    EXPECT_TRUE(same_view(scene_at(still.get(), 0.0), scene_at(moving.get(), 0.0)));
    const scene_view &later = scene_at(moving.get(), 1.0);
    const scene_view &base = scene_at(still.get(), 0.0);
    // Zone 1 a second later shows what zone 2 showed at the start.
    EXPECT_EQ(memcmp(&later.steady[1 * SCENE_SAMPLES_PER_ZONE], &base.steady[2 * SCENE_SAMPLES_PER_ZONE],
                     sizeof(scene_rgb) * SCENE_SAMPLES_PER_ZONE),
              0);
}

TEST(SceneImages, OpenExrAndRadianceFilesReadAsLinearRgb) {
    struct Case {
        const char *suffix;
        std::string (*write)(const std::string &);
        float tolerance; // half floats are exact for these values; RGBE keeps about 1 %
    };
    // In the pixel (1, 2, 3) the largest channel sets an RGBE step of 4/256, so 1 is stored as 64
    // and read back as 64.5/64 = 1.0078, 0.8 % off. The tolerance is multiplied by the expected
    // value below, so it is relative.
    const Case cases[] = {{"a.exr", write_exr, 1e-6f}, {"a.hdr", write_hdr, 0.04f}};
    for (const Case &c : cases) {
        const std::string path = temp_path(c.suffix);
        ASSERT_EQ(c.write(path), "");
        scene_image image;
        std::string error;
        ASSERT_TRUE(scene_image_load(path.c_str(), &image, &error)) << error;
        unlink(path.c_str());
        ASSERT_EQ(image.width, 4);
        ASSERT_EQ(image.height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(image.rgb[size_t((y * 4 + x) * 3 + ch)], picture[y][x][ch],
                                c.tolerance * picture[y][x][ch])
                        << c.suffix << " " << x << "," << y;
    }
}

// Coordinates past any picture (a pan of 10^39 pixels a second, NaN from inf - inf) read an edge
// pixel, never memory outside the picture.
TEST(SceneImages, SamplingAtNonFiniteOrHugeCoordinatesReadsAnEdgePixel) {
    scene_image image;
    image.width = 4;
    image.height = 2;
    image.rgb.assign(picture[0][0], picture[0][0] + 24);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float u, v;
        int x, y; // the pixel it reads
    };
    // Each axis is limited on its own: NaN and values below zero give index 0, values too large
    // give the last index, so (NaN, inf) reads column 0 of row 1. The limit has to come before any
    // conversion to an integer, which C++ leaves undefined for NaN and for values out of range.
    const Case cases[] = {{nan, nan, 0, 0},      {inf, inf, 3, 1}, {-inf, -inf, 0, 0},
                          {1e38f, -1e38f, 3, 0}, {nan, inf, 0, 1}, {-1e38f, 0.0f, 0, 0}};
    for (const Case &c : cases) {
        // No picture value is negative, so a channel the sampler fails to write shows up as -1.
        float r = -1.0f, g = -1.0f, b = -1.0f;
        scene_image_sample(image, c.u, c.v, &r, &g, &b);
        EXPECT_FLOAT_EQ(r, picture[c.y][c.x][0]) << c.u << "," << c.v;
        EXPECT_FLOAT_EQ(g, picture[c.y][c.x][1]) << c.u << "," << c.v;
        EXPECT_FLOAT_EQ(b, picture[c.y][c.x][2]) << c.u << "," << c.v;
    }
}

// Radiance scanlines in each of their three forms: run-length encoded per channel (stb_image_write
// encodes widths from 8 on), flat, and flat with old-style runs repeating the previous pixel.
TEST(SceneImages, RadianceScanlinesReadInEveryEncoding) {
    constexpr int W = 300, H = 3; // wider than one 127-byte run
    std::vector<float> wide(size_t(W) * H * 3);
    // Every seventh float is 5.0 and the others climb in steps of 0.5 up to 150.25: i = 7 gives
    // 5.0 and i = 8 gives 4.25. The shared exponent therefore changes along a row.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = i % 7 == 0 ? 5.0f : 0.25f + float(i % 301) * 0.5f;
    const std::string encoded = temp_path("wide.hdr");
    ASSERT_TRUE(stbi_write_hdr(encoded.c_str(), W, H, 3, wide.data()));
    scene_image image;
    std::string error;
    ASSERT_TRUE(scene_image_load(encoded.c_str(), &image, &error)) << error;
    unlink(encoded.c_str());
    ASSERT_EQ(image.width, W);
    ASSERT_EQ(image.height, H);
    // The three channels share an exponent: each keeps its value to 1/128 of the pixel's largest.
    for (size_t p = 0; p < size_t(W) * H; ++p) {
        // The largest channel is stored as at least 128 out of 256, so one step of the shared
        // exponent is at most 1/128 of it. A small channel beside a large one has the same
        // absolute error, hence a bound taken from the pixel and not from the channel.
        const float largest = std::max({wide[3 * p], wide[3 * p + 1], wide[3 * p + 2]});
        // ASSERT stops at the first wrong value; a misread scanline could otherwise report up to
        // 2700 failures.
        for (size_t c = 0; c < 3; ++c) ASSERT_NEAR(image.rgb[3 * p + c], wide[3 * p + c], largest / 128.0f) << p;
    }

    // Old runs: pixel (128, 64, 32, 129), then (1, 1, 1, 2) repeating it twice, then one more pixel.
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 4\n";
    const std::string old_runs = temp_path("old.hdr");
    FILE *f = fopen(old_runs.c_str(), "wb");
    fputs(head.c_str(), f);
    // The run fills columns 1 and 2, so 1 + 2 + 1 pixels make up the width of 4.
    const unsigned char pixels[] = {128, 64, 32, 129, 1, 1, 1, 2, 10, 20, 30, 129};
    fwrite(pixels, 1, sizeof pixels, f);
    fclose(f);
    // image still holds the 300 x 3 picture, so this load must also replace the old size and
    // pixels.
    ASSERT_TRUE(scene_image_load(old_runs.c_str(), &image, &error)) << error;
    unlink(old_runs.c_str());
    ASSERT_EQ(image.width, 4);
    // A byte b with exponent byte e decodes as (b + 0.5) / 256 x 2^(e - 128). With e = 129, 128
    // becomes 128.5/128, about 1.004.
    const float first[3] = {128.5f / 128.0f, 64.5f / 128.0f, 32.5f / 128.0f};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(image.rgb[size_t(x * 3 + c)], first[c]) << x;
    // Index 9 is the red of column 3: the reader must carry on with the bytes right after the run.
    EXPECT_FLOAT_EQ(image.rgb[9], 10.5f / 128.0f);
}

TEST(SceneImages, UnreadableFilesAreRefusedWithTheirReason) {
    // text.exr carries a picture's suffix but not its contents, so the name alone must not get a
    // file accepted.
    const std::string text = temp_path("text.exr"), cut = temp_path("cut.exr"), full = temp_path("full.exr");
    FILE *f = fopen(text.c_str(), "w");
    fputs("not a picture\n", f);
    fclose(f);
    ASSERT_EQ(write_exr(full), "");
    // Half of a genuine file still starts like an OpenEXR picture, so this case has to be refused
    // for a later reason than the plain text is.
    const std::string bytes = read_file(full);
    f = fopen(cut.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size() / 2, f); // a header without its pixels
    fclose(f);
    struct Case {
        std::string path;
        const char *reason;
    };
    const Case cases[] = {{"/nonexistent/picture.exr", "No such file or directory"},
                          {text, "not an OpenEXR or Radiance HDR picture"},
                          {cut, ""}};
    for (const Case &c : cases) {
        scene_image image;
        std::string error;
        EXPECT_FALSE(scene_image_load(c.path.c_str(), &image, &error)) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // scene_from_file must return null and pass on the loader's reason rather than build a scene
    // without a picture.
    std::string error;
    EXPECT_EQ(scene_from_file(text.c_str(), SCENE_LIGHT_DAYLIGHT, 400.0f, &error), nullptr);
    EXPECT_NE(error.find("not an OpenEXR"), std::string::npos);
    unlink(text.c_str());
    unlink(cut.c_str());
    unlink(full.c_str());
}

TEST(SceneImages, APictureCoversTheFrameAtItsKeyRadianceUnderItsLight) {
    const std::string path = temp_path("key.exr");
    ASSERT_EQ(write_exr(path), "");
    std::string error;
    // The number is the mean brightness the picture is scaled to. The same file gives 400 here and
    // 10 below, so its pixel values set only the ratios within the frame.
    auto day = scene_from_file(path.c_str(), SCENE_LIGHT_DAYLIGHT, 400.0f, &error);
    auto lamp = scene_from_file(path.c_str(), SCENE_LIGHT_LAMP_120HZ, 10.0f, &error);
    unlink(path.c_str());
    ASSERT_TRUE(day && lamp) << error;
    EXPECT_NEAR(mean_luma(scene_at(day.get(), 0.0)), 400.0, 0.01);
    EXPECT_NEAR(mean_luma(scene_at(lamp.get(), 0.0)), 10.0, 0.001);
    EXPECT_FLOAT_EQ(scene_lamp_share(scene_at(day.get(), 0.0)), 0.0f);
    EXPECT_FLOAT_EQ(scene_lamp_share(scene_at(lamp.get(), 0.0)), 1.0f);
    EXPECT_EQ(scene_at(lamp.get(), 0.0).lamp_frequency, 120.0f);
    // The picture is scaled to cover the frame: its left half lands in the left zones.
    const scene_view &v = scene_at(day.get(), 0.0);
    // Zones run 8 to a row, so zones 0 and 7 are the left and right ends of the top row, in the
    // dark and the bright half.
    EXPECT_LT(scene_luma(v.steady[0]), scene_luma(v.steady[7 * SCENE_SAMPLES_PER_ZONE]));
}

// Without the photographs a photograph test skips on a desk, but fails in CI.
TEST(SceneImages, AMissingPhotographFailsInCiAndOnlySkipsElsewhere) {
    const char *ci = getenv("CI");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv; after this, ci is
    // only compared with null.
    const std::string saved = ci != nullptr ? ci : "";
    unsetenv("CI");
    EXPECT_FALSE(shared_scene_ready("/nonexistent/Desk.exr"));
    setenv("CI", "", 1);
    EXPECT_FALSE(shared_scene_ready("/nonexistent/Desk.exr"));
    setenv("CI", "true", 1);
    // shared_scene_ready records the failure itself. The macro catches it and checks its text, so
    // this test still passes.
    EXPECT_NONFATAL_FAILURE(shared_scene_ready("/nonexistent/Desk.exr"), "/nonexistent/Desk.exr is missing");
    EXPECT_TRUE(shared_scene_ready(PELKORII_SOURCE_DIR "/CMakeLists.txt")); // any readable file
    // The environment belongs to the whole process and the next test calls shared_scene_ready too,
    // so CI goes back to its old value, or is removed if it was not set.
    if (ci != nullptr) {
        setenv("CI", saved.c_str(), 1);
    } else {
        unsetenv("CI");
    }
}

TEST(SceneImages, TheSharedPhotographsLoad) {
    for (const char *file : {"Desk.exr", "MtTamWest.exr", "CandleGlass.exr"}) {
        const std::string path = shared_scene(file);
        // GTEST_SKIP returns from the test, so the first missing photograph also ends the checks
        // of those after it. Where shared_scene_ready has recorded a failure, googletest reports
        // the test as failed, not skipped.
        if (!shared_scene_ready(path)) GTEST_SKIP() << path << " is not there";
        std::string error;
        auto scene = scene_from_file(path.c_str(), SCENE_LIGHT_DAYLIGHT, 400.0f, &error);
        ASSERT_TRUE(scene) << error;
        EXPECT_GT(scene->image.width, 600);
        EXPECT_NEAR(mean_luma(scene_at(scene.get(), 0.0)), 400.0, 0.05);
    }
}
