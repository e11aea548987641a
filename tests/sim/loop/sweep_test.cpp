// pelkorii-sim sweep as a CI job runs it: a folder of scenarios, each in its own process, the
// report's files, and a second sweep against the first as its baseline with one scenario made
// worse, which must fail naming it and mark it in the reports. Short runs (60 frames).
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "sim_test_support.h"

namespace {

// Only the input folders are made here, because the tests must write scenario files into them
// before a sweep starts. Output folders are passed to the sweep as bare temp_path names.
std::string make_dir(const std::string &name) {
    const std::string dir = temp_path(name);
    mkdir(dir.c_str(), 0777);
    return dir;
}

// Removes a test's folders when it ends.
struct scratch {
    std::vector<std::string> dirs;
    // A destructor also runs when an ASSERT returns from the test early, so a failed test still
    // clears its folders, provided the object is declared before the first ASSERT.
    ~scratch() {
        // FTW_DEPTH visits a folder's contents before the folder itself, which remove() needs
        // because it deletes only empty directories. FTW_PHYS keeps the walk from following
        // symbolic links out of the tree. A nonzero result from the callback ends the walk.
        for (const std::string &d : dirs)
            nftw(
                d.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
};

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next run_program starts. An existing file is replaced, which the later steps use to change a
// scenario under the same name.
void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// An empty file counts as missing, so a result that was created but never filled fails the check.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Ends in a newline so that a test can append another key as a line of its own.
const char *const room = "description = \"room under 50 Hz lamps\"\nbuiltin = \"indoor-50hz\"\n";
const char *const sky = "description = \"backlit\"\nbuiltin = \"outdoor-backlit\"\n";

} // namespace

TEST(Sweep, AFolderOfScenariosLeavesEveryRunsFilesAndTheReports) {
    const std::string in = make_dir("sweep-in"), out = temp_path("sweep-out");
    const scratch cleanup{{in, out}};
    write(in + "/room.toml", room);
    write(in + "/sky.toml", sky);
    // At 30 fps the 60 frames last 2 s, so a walk from 0.5 to 1.5 s begins and ends within the
    // run.
    write(in + "/walk.toml",
          "description = \"walk\"\nbuiltin = \"indoor-to-outdoor\"\n[walk]\nstart = 0.5\nend = 1.5\n");
    const program_run run =
        run_program({"sweep", in, "-j", "3", "--out", out, "--frames", "60", "--thumbnail-every", "30"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("sweep: 3/3 scenarios done, 0 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("sweep: 3 scenarios in"), std::string::npos) << run.out;
    // With a thumbnail every 30 frames, a run of frames 0 to 59 leaves pictures 0 and 30.
    for (const char *name : {"room", "sky", "walk"}) {
        const std::string dir = out + "/" + name;
        for (const char *file : {"/trace.tsv", "/plot.png", "/summary.tsv", "/frames/frame-00000-merged.png",
                                 "/frames/frame-00030-merged.png"})
            EXPECT_TRUE(exists(dir + file)) << dir + file;
        trace_table trace;
        ASSERT_TRUE(read_trace(dir + "/trace.tsv", &trace));
        EXPECT_EQ(trace.rows.size(), 60u) << name;
    }
    trace_table table;
    ASSERT_TRUE(read_trace(out + "/summary.tsv", &table));
    ASSERT_EQ(table.rows.size(), 3u);
    const size_t name = table.column("name"), state = table.column("state"), status = table.column("status");
    // Rows are checked by position: the table has to be in name order, whichever of the parallel
    // runs finishes first.
    EXPECT_EQ(table.rows[0][name], "room");
    EXPECT_EQ(table.rows[0][state], "indoor");
    EXPECT_EQ(table.rows[1][name], "sky");
    EXPECT_EQ(table.rows[1][state], "hdr");
    for (const auto &row : table.rows) EXPECT_EQ(row[status], "0");
    const std::string md = read_file(out + "/summary.md"), html = read_file(out + "/index.html");
    EXPECT_NE(md.find("| room | ok | indoor |"), std::string::npos) << md;
    EXPECT_EQ(count(html, "<section class=\"scenario\""), 3u);
    EXPECT_NE(html.find("src=\"sky/plot.png\""), std::string::npos);
    EXPECT_NE(html.find("src=\"walk/frames/frame-00030-merged.png\""), std::string::npos);
    // Each scenario's file as it ran, copied beside its results and shown on the page.
    EXPECT_EQ(read_file(out + "/room/scenario.toml"), room);
    // The quotes must arrive escaped, since the scenario's text is placed inside HTML.
    EXPECT_NE(html.find("<pre>description = &quot;room under 50 Hz lamps&quot;"), std::string::npos);
}

TEST(Sweep, AScenarioMadeWorseThanTheBaselineFailsTheSweepAndIsMarked) {
    const std::string in = make_dir("base-in"), base = temp_path("base-out"), next = temp_path("next-out");
    const scratch cleanup{{in, base, next}};
    write(in + "/room.toml", room);
    write(in + "/sky.toml", sky);
    const program_run first = run_program({"sweep", in, "--out", base, "--frames", "60"});
    // Everything below compares against this sweep's results, so the test stops here if it failed.
    ASSERT_EQ(first.status, 0) << first.err;
    // The same sweep again is no worse.
    const program_run same = run_program({"sweep", in, "--out", next, "--frames", "60", "--baseline", base});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("0 worse than"), std::string::npos) << same.out;
    // The room's camera stack loses its antibanding: the exposure no longer fits the flicker.
    write(in + "/room.toml", std::string(room) + "antibanding = \"off\"\n");
    // The file keeps its name, so the run is matched with the baseline's room; the untouched sky
    // is the control that must stay "same".
    const program_run worse = run_program({"sweep", in, "--out", next, "--frames", "60", "--baseline", base});
    EXPECT_EQ(worse.status, 1);
    EXPECT_NE(worse.err.find("pelkorii-sim sweep: room got worse: banding"), std::string::npos) << worse.err;
    EXPECT_EQ(worse.err.find("sky got worse"), std::string::npos) << worse.err;
    EXPECT_NE(worse.out.find("1 worse than"), std::string::npos) << worse.out;
    const std::string md = read_file(next + "/summary.md"), html = read_file(next + "/index.html");
    EXPECT_NE(md.find("| room | **worse** |"), std::string::npos) << md;
    // The text stops after "0.0", so any earlier value below 0.1 matches and the check doesn't
    // depend on its exact digits.
    EXPECT_NE(md.find("**(worse; was 0.0"), std::string::npos) << md;
    EXPECT_NE(md.find("| sky | same |"), std::string::npos) << md;
    EXPECT_NE(html.find("<tr class=\"worse\"><td><a href=\"#room\">"), std::string::npos);
    EXPECT_NE(html.find("class=\"diff bad\""), std::string::npos);
    EXPECT_NE(html.find("1 worse, 0 failed"), std::string::npos);
}

TEST(Sweep, BadInputsAreRefusedAndAFailedRunIsReported) {
    const std::string in = make_dir("bad-in"), out = temp_path("bad-out");
    const scratch cleanup{{in, out}};
    write(in + "/typo.toml", "builtin = \"indoor-50hz\"\nframs = 30\n");
    const program_run typo = run_program({"sweep", in, "--out", out});
    // Status 2 means the sweep refused its input; status 1, expected further down, means it ran
    // and a scenario failed or got worse.
    EXPECT_EQ(typo.status, 2);
    EXPECT_NE(typo.err.find(in + "/typo.toml:2: frams: unknown key"), std::string::npos) << typo.err;
    EXPECT_EQ(run_program({"sweep", in}).status, 2);           // no --out
    EXPECT_EQ(run_program({"sweep", "--out", out}).status, 2); // no scenarios
    const program_run no_baseline = run_program({"sweep", in + "/typo.toml", "--out", out, "--baseline", in});
    EXPECT_EQ(no_baseline.status, 2);
    // The added "/." spells the same folder differently, so comparing the two options as plain
    // strings would not catch it.
    const program_run over_itself = run_program({"sweep", in + "/typo.toml", "--out", in, "--baseline", in + "/."});
    EXPECT_EQ(over_itself.status, 2);
    EXPECT_NE(over_itself.err.find("--out and --baseline are the same folder"), std::string::npos) << over_itself.err;

    // A picture that exists but does not load: the sweep runs the rest and fails, naming it.
    write(in + "/typo.toml", room);
    write(in + "/broken.exr", "not a picture");
    write(in + "/picture.toml", "picture = \"broken.exr\"\n");
    const program_run run = run_program({"sweep", in, "--out", out, "--frames", "30"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pelkorii-sim sweep: picture failed: " + in + "/picture.toml:1: picture: "),
              std::string::npos)
        << run.err;
    // The report is still written after a failure, with the failed scenario and the good one each
    // in its own row.
    EXPECT_NE(read_file(out + "/summary.md").find("| picture | **failed** |"), std::string::npos);
    EXPECT_NE(read_file(out + "/summary.md").find("| typo | ok |"), std::string::npos);
}
