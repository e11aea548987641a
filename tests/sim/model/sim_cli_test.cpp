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
        {{"--frames", "0"}, "bad value \"0\" for --frames (1 to 10000000)"},
        {{"--frames", "12x"}, "bad value \"12x\" for --frames"},
        {{"--frames", "-3"}, "bad value \"-3\" for --frames"},
        {{"--frames", "1e3"}, "bad value \"1e3\" for --frames"},
        {{"--frames", "4294967297"}, "bad value \"4294967297\" for --frames"},
        {{"--seed", "-1"}, "bad value \"-1\" for --seed"},
        {{"--seed", "18446744073709551616"}, "bad value \"18446744073709551616\" for --seed"},
        {{"--fps", "0.5"}, "bad value \"0.5\" for --fps (1 to 240 Hz)"},
        {{"--fps", "nan"}, "bad value \"nan\" for --fps"},
        {{"--fps", "inf"}, "bad value \"inf\" for --fps"},
        {{"--pan", "1e39"}, "bad value \"1e39\" for --pan (-10000 to 10000 frame pixels/s)"},
        {{"--pan", "-nan"}, "bad value \"-nan\" for --pan"},
        {{"--key", "1e39"}, "bad value \"1e39\" for --key (0.001 to 1e+06)"},
        {{"--key", "1e-50"}, "bad value \"1e-50\" for --key"},
        {{"--key", "0"}, "bad value \"0\" for --key"},
        {{"--noise", "0.5000001"}, "bad value \"0.5000001\" for --noise (0 to 0.5)"},
        {{"--noise", "-1e-300"}, "bad value \"-1e-300\" for --noise"},
        {{"--antibanding", "100"}, "(auto, off, 50, 60)"},
        {{"--sensor-ver", "256"}, "bad value \"256\" for --sensor-ver"},
        {{"--prop", "novalue"}, "(KEY=VALUE)"},
        {{"--prop", "=x"}, "(KEY=VALUE)"},
        {{"--log-level", "loud"}, "bad value \"loud\" for --log-level"},
        {{"--device", "phone"}, "(virtual, kernel)"},
        {{"--collect", "later"}, "(worker, inline)"},
        {{"--light", "moon"}, "(daylight, lamp50, lamp60, steady)"},
        {{"--seed"}, "--seed"},
        {{"--frames", "5", "--frames=6"}, "--frames is given more than once"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"stray"}, "unexpected argument \"stray\""},
    };
    for (const Case &c : cases) {
        sim_cli cli;
        std::string error;
        EXPECT_FALSE(parse(c.args, &cli, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST(SimOptions, BoundsAreAcceptedAndAReplayPlaysItsWholeCaptureUnlessTold) {
    sim_cli cli;
    std::string error;
    ASSERT_TRUE(parse({"--pan", "-10000", "--key", "1e6", "--noise", "0.5", "--fps", "240", "--seed",
                       "18446744073709551615", "--replay", "x.cap"},
                      &cli, &error))
        << error;
    EXPECT_DOUBLE_EQ(cli.run.pan_pixels_per_s, -10000.0);
    EXPECT_FLOAT_EQ(cli.run.key_radiance, 1e6f);
    EXPECT_FLOAT_EQ(cli.run.noise, 0.5f);
    EXPECT_EQ(cli.run.fps_q8, 240 * 256);
    EXPECT_EQ(cli.run.seed, UINT64_MAX);
    EXPECT_EQ(cli.run.frames, 0u);
    sim_cli told;
    ASSERT_TRUE(parse({"--replay", "x.cap", "--frames", "40"}, &told, &error)) << error;
    EXPECT_EQ(told.run.frames, 40u);
    sim_cli version;
    ASSERT_TRUE(parse({"--version", "--frames", "0"}, &version, &error));
    EXPECT_TRUE(version.version);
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
