// Rendered frames against the statistics the chip reported for the same frames: each zone's mean
// of the rendered long and short pipes (decoded back to linear light) matches the Glace zone means
// of the capture, and the share of clipped pixels per zone matches the saturated-pixel counts, for
// pictures rendered from the samples model and from the exact statistics' every pixel. A banded
// room (antibanding off) and a backlit scene with a clipped sky, so a renderer that missed the
// flicker rows, the clip, the exposure or the gains would fail here. The merged picture and
// the video are checked for what a user sees: the sky the long pipe clips comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "image_files.h"
#include "sim_render.h"
#include "sim_test_support.h"
#include "sim_trace.h"

namespace {

struct zone_picture {
    double mean[PELKORII_ZONES][3]; // linear, full scale 1
    double clipped[PELKORII_ZONES]; // share of pixels with a channel at 255
};

bool read_zones(const std::string &path, int32_t width, zone_picture *out) {
    std::string rgb, error;
    int32_t w = 0, h = 0;
    if (!png_read_rgb(path, &rgb, &w, &h, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    const int32_t pic_h = sim_render_picture_height(width);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, pic_h + sim_render_band_height(width));
    double sum[PELKORII_ZONES][3] = {}, clip[PELKORII_ZONES] = {}, n[PELKORII_ZONES] = {};
    for (int32_t y = 0; y < pic_h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double fx = (x + 0.5) * PELKORII_ZONE_COLS / w, fy = (y + 0.5) * PELKORII_ZONE_ROWS / pic_h;
            const int zone = int(fy) * PELKORII_ZONE_COLS + int(fx);
            const unsigned char *p = reinterpret_cast<const unsigned char *>(&rgb[(size_t(h - pic_h + y) * w + x) * 3]);
            for (int c = 0; c < 3; ++c) sum[zone][c] += std::pow(p[c] / 255.0, double(render_gamma));
            clip[zone] += (p[0] == 255 || p[1] == 255 || p[2] == 255) ? 1.0 : 0.0;
            n[zone] += 1.0;
        }
    for (int z = 0; z < PELKORII_ZONES; ++z) {
        for (int c = 0; c < 3; ++c) out->mean[z][c] = sum[z][c] / n[z];
        out->clipped[z] = clip[z] / n[z];
    }
    return true;
}

// How long each frame of an animated WebP is shown (ms), walking its RIFF chunks: fourcc,
// little-endian size, data padded to an even length; an ANMF frame holds its duration in bytes 12-14.
std::vector<uint32_t> webp_durations(const std::string &webp, bool *animated) {
    std::vector<uint32_t> out;
    *animated = false;
    const auto u24 = [&](size_t at) {
        const unsigned char *z = reinterpret_cast<const unsigned char *>(&webp[at]);
        return uint32_t(z[0]) | uint32_t(z[1]) << 8 | uint32_t(z[2]) << 16;
    };
    for (size_t at = 12; at + 8 <= webp.size();) {
        const std::string fourcc = webp.substr(at, 4);
        const size_t size = size_t(u24(at + 4)) | size_t(static_cast<unsigned char>(webp[at + 7])) << 24;
        if (fourcc == "ANMF" && at + 8 + 16 <= webp.size()) out.push_back(u24(at + 8 + 12));
        *animated = *animated || fourcc == "ANIM";
        at += 8 + size + (size & 1);
    }
    return out;
}

struct agreement {
    // Largest zone-mean difference, full scale 1, less what the zone's clipped pixels may add to it
    // (clip_allowance x the zone's saturated share).
    double worst_mean = 0.0;
    double worst_clip = 0.0; // largest difference of clipped shares
    double spread = 0.0;     // largest minus smallest zone mean of the statistics (the test has contrast)
};

void compare(const zone_picture &picture, const glace_stats_t &g, double clip_allowance, agreement *a) {
    double lo = 1.0, hi = 0.0;
    for (int z = 0; z < PELKORII_ZONES; ++z) {
        const int r = z / PELKORII_ZONE_COLS, c = z % PELKORII_ZONE_COLS;
        const double stats[3] = {g.GlaceStatsRedMean[r][c] / 255.0, g.GlaceStatsGreenMean[r][c] / 255.0,
                                 g.GlaceStatsBlueMean[r][c] / 255.0};
        const double saturated = double(g.GlaceStatsNbOfSaturatedPixels[r][c]) / PELKORII_ZONE_PIXELS;
        for (int k = 0; k < 3; ++k)
            a->worst_mean =
                std::max(a->worst_mean, std::fabs(picture.mean[z][k] - stats[k]) - clip_allowance * saturated);
        a->worst_clip = std::max(a->worst_clip, std::fabs(picture.clipped[z] - saturated));
        lo = std::min(lo, stats[1]);
        hi = std::max(hi, stats[1]);
    }
    a->spread = std::max(a->spread, hi - lo);
}

// The statistics models the pictures are rendered from, each at a width where the zone borders fall
// on output pixel borders (61 x 45 and 80 x 59 pixels a zone), so that the test's zones are the
// chip's. The exact model is checked at the default 640, where an output pixel averages 3.05 x 3.05
// frame pixels, most of them in part.
enum stats_model : int { STATS_SAMPLES = 0, STATS_EXACT = 1, STATS_MODELS };
struct stats_case {
    const char *label;
    const char *option; // --stats
    int32_t width;      // --render-width
    // The run's last frame; frames 0, 30, 60, ... are compared. A frame relit by a scenario's events
    // costs about 80 ms from every pixel (a second and more under the sanitizers), so the exact
    // model's runs stop at frame 60, once the loop has settled.
    uint32_t last_frame;
    // Largest difference of a zone's clipped share. The samples' pictures sample the scene apart from
    // the statistics' 256 samples (measured up to 0.023). The exact pictures average the very pixels
    // the chip counts, but an output pixel on the edge of a clipped area shows full scale only when
    // nearly all of the pixels it covers clip, so the picture's share falls short by up to the edge's
    // band of output pixels: measured up to 0.019 around the backlit scene's sun, 0.013 around the
    // headlights, 0.010 around the room's lamps.
    double clip_tolerance;
    // How much a zone's mean may differ per unit of its saturated share. The exact model's noise
    // factor scales a zone's Glace mean, while the picture keeps a clipped pixel at full scale (it is
    // clipped whatever the zone's accumulator reads), so a clipped zone differs by the factor's
    // distance from 1: at most 4 standard deviations of the default noise (0.003), 0.012. The
    // samples' tolerance is measured with their clipping in it.
    double clip_allowance;
};
const stats_case stats_cases[STATS_MODELS] = {{"Samples", "samples", 488, 120, 0.06, 0.0},
                                              {"Exact", "exact", 640, 60, 0.03, 4 * 0.003}};

// The exact pictures' zone means differ from the Glace means by the rounding of each: half a code of
// the Glace mean (0.5 / 255 = 0.0020) and, over a zone at one level, up to half a code of the 8-bit
// picture where its gamma codes are coarsest, at full scale (2.2 / 255 / 2 = 0.0043): 0.0063 in all
// (measured 0.0020, the Glace code's rounding: over the zones' textures the picture's codes round
// both ways). A row gain out of place, a missed clip or gain moves a zone further (the room at
// 120 fps without the lamps' row gains: 0.019).
constexpr double exact_mean_tolerance = 0.0065;

struct render_case {
    const char *label;
    std::vector<std::string> args;
    // A scenario of the case's own (TOML), written to a file and run with --scenario; null for none.
    const char *scenario;
    // Largest zone-mean difference allowed from the samples, full scale 1. Per-pixel pictures against
    // 256 samples a zone: textures and the edges of the sun and the glare leave a few codes (measured
    // 0.007 in the rooms, 0.009 at night, 0.023 under the sun).
    double samples_tolerance;
};

struct render_param {
    render_case scene;
    stats_model model;
};

void PrintTo(const render_param &c, std::ostream *os) { *os << c.scene.label << stats_cases[c.model].label; }

class RenderedFrames : public testing::TestWithParam<render_param> {};

std::string label_of(const testing::TestParamInfo<render_param> &info) {
    return std::string(info.param.scene.label) + "_" + stats_cases[info.param.model].label;
}

} // namespace

TEST_P(RenderedFrames, ZoneMeansAndClippingAgreeWithTheStatisticsOfTheFrame) {
    const render_case &c = GetParam().scene;
    const stats_model model = GetParam().model;
    const stats_case &stats = stats_cases[model];
    const std::string dir = temp_path("render"), capture = temp_path("render.cap");
    std::vector<std::string> args = c.args;
    const std::string scenario = temp_path("render.toml");
    if (c.scenario != nullptr) {
        FILE *f = fopen(scenario.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.scenario, f);
        fclose(f);
        args.insert(args.end(), {"--scenario", scenario});
    }
    for (const char *a : {"--render-every", "30", "--render-separate", "--quiet"}) args.push_back(a);
    args.insert(args.end(), {"--stats", stats.option, "--render-width", std::to_string(stats.width), "--frames",
                             std::to_string(stats.last_frame + 1)});
    args.insert(args.end(), {"--render", dir, "--record", capture});
    const program_run run = run_program(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<capture_frame> frames;
    std::string error;
    ASSERT_TRUE(capture_load(capture.c_str(), &frames, &error)) << error;
    ASSERT_EQ(frames.size(), size_t(stats.last_frame) + 1);
    agreement long_pipe, short_pipe;
    for (uint32_t n = 0; n <= stats.last_frame; n += 30) {
        char name[64];
        zone_picture picture;
        snprintf(name, sizeof name, "/frame-%05u-long.png", n);
        ASSERT_TRUE(read_zones(dir + name, stats.width, &picture));
        compare(picture, frames[n].stats.long_glace, stats.clip_allowance, &long_pipe);
        snprintf(name, sizeof name, "/frame-%05u-short.png", n);
        ASSERT_TRUE(read_zones(dir + name, stats.width, &picture));
        compare(picture, frames[n].stats.short_glace, stats.clip_allowance, &short_pipe);
        for (const char *pipe : {"long", "short", "merged"}) {
            snprintf(name, sizeof name, "/frame-%05u-%s.png", n, pipe);
            remove((dir + name).c_str());
        }
    }
    remove(capture.c_str());
    remove(scenario.c_str());
    rmdir(dir.c_str());
    printf("%s %s: worst zone mean %.4f long, %.4f short; clipped share %.4f long, %.4f short\n", c.label, stats.label,
           long_pipe.worst_mean, short_pipe.worst_mean, long_pipe.worst_clip, short_pipe.worst_clip);
    const double mean_tolerance = model == STATS_EXACT ? exact_mean_tolerance : c.samples_tolerance;
    EXPECT_LT(long_pipe.worst_mean, mean_tolerance) << c.label;
    EXPECT_LT(short_pipe.worst_mean, mean_tolerance) << c.label;
    EXPECT_LT(long_pipe.worst_clip, stats.clip_tolerance) << c.label;
    EXPECT_LT(short_pipe.worst_clip, stats.clip_tolerance) << c.label;
    EXPECT_GT(long_pipe.spread, 0.1) << c.label;
}

const render_case render_scenes[] = {
    {"BandedRoom", {"--scene", "indoor-50hz", "--antibanding", "off"}, nullptr, 0.015},
    // At 120 fps a zone's 180 rows span 1.3 ms of a 10 ms flicker period, so each zone row shows its
    // own part of the stripes and a row gain out of place moves the zone means.
    {"BandedRoomAt120Fps", {"--scene", "indoor-50hz", "--antibanding", "off", "--fps", "120"}, nullptr, 0.015},
    {"BacklitSky", {"--scene", "outdoor-backlit"}, nullptr, 0.035},
    // The dim room of scenarios/lamps-on-dim-room.toml with its lamps switched on at 0.9 s rather than
    // 5 s, so that the pictures compared (every 30th frame up to frame 60) show the room dim, in the
    // ramp (0.9 to 1.1 s) and lit.
    {"LampsComingOn",
     {"--seed", "3"},
     "builtin = \"indoor-50hz\"\nlamps = 0.0\nambient = 0.1\n[[event]]\nat = 0.9\nlamps = 1.0\nramp = 0.2\n",
     0.015},
    {"HeadlightsAtNight", {"--scene", "headlights-night-street"}, nullptr, 0.02},
};

std::vector<render_param> render_params() {
    std::vector<render_param> out;
    for (const render_case &c : render_scenes)
        for (int m = 0; m < STATS_MODELS; ++m) out.push_back({c, stats_model(m)});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scenes, RenderedFrames, testing::ValuesIn(render_params()), label_of);

TEST(RenderedFrames, TheMergedFrameBringsBackTheSkyTheLongPipeClipsAndTheVideoHasEveryFrame) {
    const std::string dir = temp_path("merged"), video = temp_path("run.webp");
    const program_run run =
        run_program({"--scene", "outdoor-backlit", "--frames", "61", "--render", dir, "--render-every", "60",
                     "--render-width", "244", "--render-separate", "--video", video, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    zone_picture long_pipe, merged;
    ASSERT_TRUE(read_zones(dir + "/frame-00060-long.png", 244, &long_pipe));
    ASSERT_TRUE(read_zones(dir + "/frame-00060-merged.png", 244, &merged));
    // The sun's zone row (the sky): the long pipe clips much of it, the merged frame little.
    double long_clip = 0.0, merged_clip = 0.0;
    for (int z = 8; z < 16; ++z) {
        long_clip += long_pipe.clipped[z];
        merged_clip += merged.clipped[z];
    }
    EXPECT_GT(long_clip, 4.0 * merged_clip + 0.05);
    const std::string webp = read_file(video);
    ASSERT_GT(webp.size(), 20u);
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8, 4), "WEBP");
    // One frame of the animation per frame of the run, each shown for its frame time.
    bool animated = false;
    const std::vector<uint32_t> shown = webp_durations(webp, &animated);
    EXPECT_TRUE(animated);
    ASSERT_EQ(shown.size(), 61u);
    uint32_t total = 0;
    for (uint32_t ms : shown) {
        EXPECT_TRUE(ms == 33 || ms == 34) << ms;
        total += ms;
    }
    EXPECT_EQ(total, 2033u); // 61 frames at 30 fps
    for (const char *pipe : {"long", "short", "merged"})
        for (const char *n : {"00000", "00060"}) remove((dir + "/frame-" + n + "-" + pipe + ".png").c_str());
    rmdir(dir.c_str());
    remove(video.c_str());
}

TEST(RenderedFrames, TheVideoShowsEachFrameForTheTimeItTookAfterARateChange) {
    const std::string video = temp_path("rate.webp");
    const program_run run =
        run_program({"--scene", "video-24fps", "--frames", "200", "--video", video, "--render-width", "64", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    bool animated = false;
    const std::vector<uint32_t> shown = webp_durations(read_file(video), &animated);
    ASSERT_EQ(shown.size(), 200u);
    // 30 fps until 6 s (frame 180), 24 fps after.
    for (size_t n : {10, 100, 170}) EXPECT_NEAR(shown[n], 1000.0 / 30.0, 1.0) << n;
    for (size_t n : {185, 199}) EXPECT_NEAR(shown[n], 1000.0 / 24.0, 1.0) << n;
    remove(video.c_str());
}

TEST(RenderedFrames, TheSideBySideSheetHoldsTheThreePicturesInOrder) {
    const std::string sheet_dir = temp_path("sheet"), parts_dir = temp_path("parts");
    for (const auto &dir : {sheet_dir, parts_dir}) {
        // Collected inline, so that both runs are the same run.
        std::vector<std::string> args = {"--scene", "outdoor-backlit", "--frames", "21",       "--collect",
                                         "inline",  "--render-every",  "20",       "--render", dir,
                                         "--quiet"};
        if (dir == parts_dir) args.push_back("--render-separate");
        const program_run run = run_program(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::string sheet, error;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(png_read_rgb(sheet_dir + "/frame-00020.png", &sheet, &w, &h, &error)) << error;
    // Three 640-pixel pictures with 4-pixel gaps, each under its 40-row band.
    EXPECT_EQ(w, 3 * 640 + 2 * 4);
    EXPECT_EQ(h, sim_render_picture_height(640) + sim_render_band_height(640));
    int p = 0;
    for (const char *pipe : {"long", "short", "merged"}) {
        std::string part;
        int32_t pw = 0, ph = 0;
        ASSERT_TRUE(png_read_rgb(parts_dir + "/frame-00020-" + pipe + ".png", &part, &pw, &ph, &error)) << error;
        ASSERT_EQ(pw, 640);
        ASSERT_EQ(ph, h);
        size_t differing = 0;
        for (int32_t y = 0; y < h; ++y)
            differing +=
                memcmp(&sheet[(size_t(y) * w + size_t(p) * (640 + 4)) * 3], &part[size_t(y) * 640 * 3], 640 * 3) != 0;
        EXPECT_EQ(differing, 0u) << pipe;
        ++p;
    }
    for (const char *n : {"00000", "00020"}) {
        remove((sheet_dir + "/frame-" + n + ".png").c_str());
        for (const char *pipe : {"long", "short", "merged"})
            remove((parts_dir + "/frame-" + n + "-" + pipe + ".png").c_str());
    }
    rmdir(sheet_dir.c_str());
    rmdir(parts_dir.c_str());
}

TEST(RenderedFrames, APictureFromEveryPixelIsTheSameOnOneThreadAsOnSeveral) {
    // Bands of output rows run on the row bands' threads; at 640 wide a frame row lies under two
    // bands at each band border, and each band works it out for itself.
    std::string sheets[2];
    const char *const threads[2] = {"1", "4"};
    for (int t = 0; t < 2; ++t) {
        const std::string dir = temp_path(std::string("threads-") + threads[t]);
        const program_run run = run_program({"--scene", "indoor-50hz", "--antibanding", "off", "--stats", "exact",
                                             "--frames", "11", "--collect", "inline", "--render-every", "10",
                                             "--render", dir, "--threads", threads[t], "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        sheets[t] = read_file(dir + "/frame-00010.png");
        for (const char *n : {"00000", "00010"}) remove((dir + "/frame-" + n + ".png").c_str());
        rmdir(dir.c_str());
    }
    ASSERT_GT(sheets[0].size(), 1000u);
    EXPECT_TRUE(sheets[0] == sheets[1]);
}

TEST(RenderedFrames, BadRenderTargetsAreRefused) {
    const program_run replay = run_program({"--replay", "/dev/null", "--render", temp_path("x")});
    EXPECT_NE(replay.status, 0);
    const program_run missing = run_program({"--frames", "3", "--render", "/nonexistent/dir/frames"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/dir/frames: No such file or directory"), std::string::npos) << missing.err;
    const program_run width = run_program({"--render-width", "10"});
    EXPECT_EQ(width.status, 2);
    EXPECT_NE(width.err.find("bad value \"10\" for --render-width"), std::string::npos) << width.err;
}
