// pelkorii-sim's command line and the capture files a replay reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sim_options.h"
#include "sim_test_support.h"
#include "sim_trace.h"

namespace {

bool parse(std::vector<std::string> args, sim_cli *cli, std::string *error) {
    std::vector<char *> argv;
    std::string name = "pelkorii-sim";
    argv.push_back(&name[0]);
    for (std::string &a : args) argv.push_back(&a[0]);
    return sim_parse_options(int(argv.size()), argv.data(), cli, error);
}

} // namespace

TEST(SimOptions, ACompleteCommandLineSetsEveryField) {
    sim_cli cli;
    std::string error;
    ASSERT_TRUE(parse({"--scene",       "Desk",   "--light",      "lamp60",
                       "--frames",      "1000",   "--fps",        "24",
                       "--antibanding", "50",     "--sensor-ver", "9",
                       "--seed",        "42",     "--prop",       "persist.pelkorii.tonemap=3",
                       "--prop",        "a=b=c",  "--trace",      "t.tsv",
                       "--plot",        "p.png",  "--log-level",  "debug",
                       "--collect",     "inline", "--record",     "r.cap",
                       "--pan",         "-12.5",  "--key",        "20",
                       "--device",      "virtual"},
                      &cli, &error))
        << error;
    const sim_options &o = cli.run;
    EXPECT_EQ(o.scene, "Desk");
    EXPECT_EQ(o.light, SCENE_LIGHT_LAMP_120HZ);
    EXPECT_EQ(o.frames, 1000u);
    EXPECT_EQ(o.fps_q8, 24 * 256);
    EXPECT_EQ(o.antibanding, ANTIBANDING_100HZ);
    EXPECT_EQ(o.sensor_ver, 9);
    EXPECT_EQ(o.seed, 42u);
    ASSERT_EQ(o.properties.size(), 2u);
    EXPECT_EQ(o.properties[0].first, "persist.pelkorii.tonemap");
    EXPECT_EQ(o.properties[0].second, "3");
    EXPECT_EQ(o.properties[1].first, "a");
    EXPECT_EQ(o.properties[1].second, "b=c");
    EXPECT_EQ(cli.trace, "t.tsv");
    EXPECT_EQ(cli.plot, "p.png");
    EXPECT_EQ(o.log_priority, 3);
    EXPECT_EQ(o.collect, CHIP_COLLECT_INLINE);
    EXPECT_EQ(o.record, "r.cap");
    EXPECT_DOUBLE_EQ(o.pan_pixels_per_s, -12.5);
    EXPECT_FLOAT_EQ(o.key_radiance, 20.0f);
}

TEST(SimOptions, BadCommandLinesAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--frames", "0"}, "bad value \"0\" for --frames"},
        {{"--frames", "12x"}, "bad value \"12x\" for --frames"},
        {{"--frames", "-3"}, "bad value \"-3\" for --frames"},
        {{"--fps", "0.5"}, "bad value \"0.5\" for --fps"},
        {{"--antibanding", "100"}, "(auto, off, 50 or 60)"},
        {{"--sensor-ver", "256"}, "bad value \"256\" for --sensor-ver"},
        {{"--prop", "novalue"}, "(KEY=VALUE)"},
        {{"--prop", "=x"}, "(KEY=VALUE)"},
        {{"--log-level", "loud"}, "bad value \"loud\" for --log-level"},
        {{"--device", "phone"}, "(virtual or kernel)"},
        {{"--collect", "later"}, "(worker or inline)"},
        {{"--light", "moon"}, "(daylight, lamp50, lamp60 or steady)"},
        {{"--seed"}, "--seed needs a value"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"stray"}, "unexpected argument \"stray\""},
    };
    for (const Case &c : cases) {
        sim_cli cli;
        std::string error;
        EXPECT_FALSE(parse(c.args, &cli, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    }
}

TEST(Captures, AWrittenCaptureReadsBackFrameForFrame) {
    const std::string path = temp_path("round.cap");
    FILE *f = fopen(path.c_str(), "w");
    capture_write_header(f);
    std::vector<capture_frame> written(3);
    for (uint32_t n = 0; n < 3; ++n) {
        capture_frame &c = written[n];
        memset(&c, 0, sizeof c);
        c.input.cur_line_cnt = 100 + n;
        c.input.cur_real_gain = 1.5f;
        c.input.sensor_ver = 9;
        c.input.Flicker = 1;
        for (int i = 0; i < 256; ++i) c.hist256[i] = uint32_t(i * 1000 + n);
        c.hist256[255] = 0xffffffffu;
        c.stats.long_glace.GlaceStatsNbOfSaturatedPixels[5][7] = 43920;
        c.stats.short_hist.HistStatsBlue.HighestCount = 77 + n;
        capture_write_frame(f, n, c.input, c.hist256, c.stats);
    }
    fclose(f);
    std::vector<capture_frame> read;
    std::string error;
    ASSERT_TRUE(capture_load(path.c_str(), &read, &error)) << error;
    unlink(path.c_str());
    ASSERT_EQ(read.size(), 3u);
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(memcmp(&read[n], &written[n], sizeof(capture_frame)), 0) << n;
}

TEST(Captures, DamagedCapturesNameTheLineAtFault) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"frame\tsomething\n", "not a pelkorii-sim capture"},
        {"# pelkorii-sim capture 1\n0\tzz\n", ":2: malformed frame line"},
        {"# pelkorii-sim capture 1\n# comment only\n", "no frames"},
    };
    for (const Case &c : cases) {
        const std::string path = temp_path("bad.cap");
        FILE *f = fopen(path.c_str(), "w");
        fputs(c.text, f);
        fclose(f);
        std::vector<capture_frame> frames;
        std::string error;
        EXPECT_FALSE(capture_load(path.c_str(), &frames, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
        unlink(path.c_str());
    }
    std::vector<capture_frame> frames;
    std::string error;
    EXPECT_FALSE(capture_load("/nonexistent/x.cap", &frames, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos);
}
