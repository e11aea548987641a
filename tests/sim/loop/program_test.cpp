// pelkorii-sim as a user runs it, each run a process of its own: golden traces of two scenes, the
// same trace for the same seed, the replay of a recorded capture, the plot, properties and the log
// level, and its failures.
//
// Golden traces: tests/sim/golden/<scene>.tsv is the trace of
//   pelkorii-sim --scene <scene> --frames 150 --seed 7 --trace tests/sim/golden/<scene>.tsv
// Regenerate them (after a deliberate change of the loop's behaviour) with
//   PELKORII_UPDATE_GOLDEN=1 ctest --test-dir <build> -R Golden
// and review the difference before committing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sim_test_support.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void expect_golden(const std::string &scene) {
    const std::string trace = temp_path(scene + ".tsv");
    const program_run run = run_program({"--scene", scene, "--frames", "150", "--seed", "7", "--trace", trace});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string golden_path = std::string(PELKORII_GOLDEN_DIR) + "/" + scene + ".tsv";
    const std::string got = read_file(trace);
    unlink(trace.c_str());
    const char *update = getenv("PELKORII_UPDATE_GOLDEN");
    if (update != nullptr && strcmp(update, "1") == 0) {
        std::ofstream(golden_path, std::ios::binary) << got;
        GTEST_SKIP() << "golden trace written: " << golden_path;
    }
    const std::vector<std::string> want = lines_of(read_file(golden_path)), have = lines_of(got);
    ASSERT_FALSE(want.empty()) << golden_path << " is missing";
    ASSERT_EQ(have.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(have[i], want[i]) << "first difference at line " << i + 1 << " of " << golden_path;
}

} // namespace

TEST(Golden, OutdoorBacklitTraceMatches) { expect_golden("outdoor-backlit"); }

TEST(Golden, Indoor50HzTraceMatches) { expect_golden("indoor-50hz"); }

TEST(Program, RunsThroughTheWorkerAreTheSameRunEveryTime) {
    // The worker pauses 1 ms per pass and waits up to 500 ms: on the virtual clock both follow the
    // frames' time, so its passes fall between the same frames however the threads are scheduled.
    const std::string a = temp_path("worker_a.tsv"), b = temp_path("worker_b.tsv"), c = temp_path("inline.tsv");
    const std::vector<std::string> common = {"--scene", "outdoor-backlit", "--frames", "300", "--quiet"};
    auto with = [&](const char *collect, const std::string &trace) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--collect", collect, "--trace", trace});
        const program_run run = run_program(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return read_file(trace);
    };
    const std::string first = with("worker", a), second = with("worker", b), inline_run = with("inline", c);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    // Without IQ overrides the worker's passes send nothing, so the worker collects what the inline call does.
    EXPECT_EQ(first, inline_run);
    for (const std::string &p : {a, b, c}) unlink(p.c_str());
}

TEST(Program, BothStatisticsModelsRunTheLoopToTheSameSettledState) {
    // The quick look from 16 x 16 samples per zone and the chip counting every pixel (the default,
    // on one thread and on three): outdoors the loop settles in HDR, indoors out of it; and a run
    // through the worker on the virtual clock is the same run every time.
    struct Case {
        const char *scene;
        const char *settled;
    };
    for (const Case &c : {Case{"outdoor-backlit", "settled: hdr"}, Case{"indoor-50hz", "settled: indoor"}})
        for (const char *model : {"samples", "exact"}) {
            const std::string a = temp_path("stats_a.tsv"), b = temp_path("stats_b.tsv");
            const std::vector<std::string> args = {"--scene", c.scene, "--frames", "120", "--stats", model};
            std::vector<std::string> first = args, second = args;
            first.insert(first.end(), {"--trace", a});
            second.insert(second.end(), {"--trace", b, "--quiet", "--threads", "3"});
            const program_run run = run_program(first);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find(c.settled), std::string::npos) << c.scene << " " << model << "\n" << run.out;
            ASSERT_EQ(run_program(second).status, 0);
            EXPECT_EQ(read_file(a), read_file(b)) << c.scene << " " << model;
            unlink(a.c_str());
            unlink(b.c_str());
        }
    // A scenario's light events relight every pixel; the run takes them (measured pixel by pixel).
    const program_run relit = run_program(
        {"--scenario", std::string(PELKORII_SOURCE_DIR) + "/scenarios/lamps-on-dim-room.toml", "--frames", "20"});
    EXPECT_EQ(relit.status, 0) << relit.err;
    EXPECT_NE(relit.out.find("20 frames"), std::string::npos) << relit.out;
}

TEST(Program, TheSameSeedGivesTheSameTraceAndAnotherSeedAnother) {
    const std::string a = temp_path("a.tsv"), b = temp_path("b.tsv"), c = temp_path("c.tsv");
    const std::vector<std::string> common = {"--scene", "indoor-to-outdoor", "--frames", "260", "--quiet"};
    auto with = [&](const std::string &seed, const std::string &trace) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--seed", seed, "--trace", trace});
        return run_program(args);
    };
    ASSERT_EQ(with("5", a).status, 0);
    ASSERT_EQ(with("5", b).status, 0);
    ASSERT_EQ(with("6", c).status, 0);
    const std::string ta = read_file(a);
    EXPECT_EQ(lines_of(ta).size(), 261u);
    EXPECT_EQ(ta, read_file(b));
    EXPECT_NE(ta, read_file(c));
    unlink(a.c_str());
    unlink(b.c_str());
    unlink(c.c_str());
}

TEST(Program, AReplayedCaptureGivesTheLibraryTheSameFrames) {
    const std::string capture = temp_path("run.cap"), live = temp_path("live.tsv"), replay = temp_path("replay.tsv");
    const program_run recorded = run_program(
        {"--scene", "indoor-to-outdoor", "--frames", "300", "--record", capture, "--trace", live, "--quiet"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const program_run replayed = run_program({"--replay", capture, "--trace", replay});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_NE(replayed.out.find("300 frames"), std::string::npos) << replayed.out;
    // A replay has no scene: no banding and no dynamic range to claim.
    EXPECT_NE(replayed.out.find("banding: not measured"), std::string::npos) << replayed.out;
    EXPECT_NE(replayed.out.find("dynamic range: not measured"), std::string::npos) << replayed.out;
    EXPECT_EQ(replayed.out.find("0.0000"), std::string::npos) << replayed.out;
    trace_table a, b;
    ASSERT_TRUE(read_trace(live, &a));
    ASSERT_TRUE(read_trace(replay, &b));
    ASSERT_EQ(a.rows.size(), 300u);
    ASSERT_EQ(b.rows.size(), 300u);
    // Everything the library saw and decided, and what reached the chip, is the same.
    const char *columns[] = {"cur_line_cnt", "cur_real_gain", "aec_stable", "flicker",   "exp_sent",     "aec_ret",
                             "phase",        "long",          "short",      "gain",      "index_adjust", "is_outdoor",
                             "ev_ratio",     "chip_long",     "chip_short", "chip_gain", "merge_mode",   "tonemap",
                             "defcor",       "clip_long",     "clip_short"};
    for (const char *name : columns) {
        const size_t ca = a.column(name), cb = b.column(name);
        for (size_t i = 0; i < a.rows.size(); ++i) ASSERT_EQ(a.rows[i][ca], b.rows[i][cb]) << name << " at frame " << i;
    }
    // --frames plays the capture's first frames; more than it holds is refused.
    const program_run part = run_program({"--replay", capture, "--frames", "40", "--trace", replay});
    ASSERT_EQ(part.status, 0) << part.err;
    EXPECT_NE(part.out.find("40 frames"), std::string::npos) << part.out;
    trace_table c;
    ASSERT_TRUE(read_trace(replay, &c));
    EXPECT_EQ(c.rows.size(), 40u);
    // A replay runs at its capture's rate.
    const std::string slow = temp_path("slow.cap");
    ASSERT_EQ(run_program({"--scene", "outdoor-backlit", "--fps", "24", "--frames", "10", "--record", slow, "--quiet"})
                  .status,
              0);
    const program_run at24 = run_program({"--replay", slow});
    unlink(slow.c_str());
    EXPECT_NE(at24.out.find("10 frames at 24.00 fps"), std::string::npos) << at24.out;
    const program_run more = run_program({"--replay", capture, "--frames", "301", "--quiet"});
    EXPECT_EQ(more.status, 1);
    EXPECT_NE(more.err.find("the capture holds 300 frames, 301 were asked for"), std::string::npos) << more.err;
    unlink(capture.c_str());
    unlink(live.c_str());
    unlink(replay.c_str());
}

TEST(Program, DrawsThePlotAndPrintsTheSummary) {
    const std::string png = temp_path("plot.png");
    const program_run run = run_program({"--scene", "outdoor-backlit", "--frames", "120", "--plot", png});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = read_file(png);
    unlink(png.c_str());
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    for (const char *line : {"settled: hdr from frame ", "final exposure: long ", "clipped at the end: long pipe ",
                             "dynamic range: the scene spans ", "banding: at most 0.0000 over the run, 0.0000 from",
                             "after settling: 0 exposure change(s)", "indoor/outdoor switches: 0 after the first"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing in:\n" << run.out;
    // A run too short to settle says so, with the state it stayed in and the banding it saw.
    const program_run brief = run_program({"--scene", "indoor-50hz", "--frames", "6", "--collect", "inline"});
    ASSERT_EQ(brief.status, 0) << brief.err;
    EXPECT_NE(brief.out.find("settled: never; ended in plain, held since frame 0 (0.00 s)"), std::string::npos)
        << brief.out;
    EXPECT_NE(brief.out.find("banding: at most 0."), std::string::npos) << brief.out;
    EXPECT_NE(brief.out.find("indoor/outdoor switches: none judged"), std::string::npos) << brief.out;
    // No progress bar when the standard error stream is not a terminal.
    EXPECT_EQ(run.err.find("frame 1/"), std::string::npos);
}

TEST(Program, PropertiesAndTheLogLevelReachTheLibrary) {
    const std::vector<std::string> base = {"--scene", "outdoor-backlit", "--frames", "20", "--quiet"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(args);
    };
    // liblog's minimum priority: info lines of the library pass at info and not at error.
    const program_run info = with({"--log-level", "info"}), error = with({"--log-level", "error"}),
                      silent = with({"--log-level", "silent"});
    EXPECT_NE(info.err.find("pelkorii_init"), std::string::npos) << info.err;
    EXPECT_EQ(error.err.find("pelkorii_init"), std::string::npos) << error.err;
    EXPECT_EQ(silent.err, "");
    // The AEC debug lines need the tag's level property and the AEC debug property, both set with --prop.
    const program_run open =
        with({"--log-level", "debug", "--prop", "log.tag.Pelkor_AEC=D", "--prop", "persist.pelkorii.aec.debug=1"});
    const program_run gated =
        with({"--log-level", "debug", "--prop", "log.tag.Pelkor_AEC=D", "--prop", "persist.pelkorii.aec.debug=0"});
    ASSERT_EQ(open.status, 0);
    EXPECT_NE(open.err.find("HDR_AEC:Search mode : HDR is stable pre index = "), std::string::npos);
    EXPECT_EQ(gated.err.find("HDR_AEC:"), std::string::npos);
    EXPECT_NE(gated.err.find("pelkorii_init"), std::string::npos);
}

TEST(Program, FailuresExitNonZeroWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"--frames", "zero"}, 2, "pelkorii-sim: bad value \"zero\" for --frames"},
        {{"--scene", "no-such-place"}, 1, "unknown scene \"no-such-place\""},
        {{"--scene", "/nonexistent/dir/x.exr"}, 1, "unknown scene"},
        {{"--replay", "/nonexistent/x.cap"}, 1, "/nonexistent/x.cap: No such file or directory"},
        {{"--trace", "/nonexistent/dir/t.tsv"}, 1, "/nonexistent/dir/t.tsv: No such file or directory"},
    };
    for (const Case &c : cases) {
        const program_run run = run_program(c.args);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    const program_run help = run_program({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *text : {"Built-in scenes: outdoor-backlit", "[1 to 240 Hz; default 30]", "Exit codes:"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << " missing in:\n" << help.out;
    const program_run version = run_program({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pelkorii-sim ", 0), 0u) << version.out;
}
