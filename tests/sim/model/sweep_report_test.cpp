// The sweep's comparison with a baseline at the edges of its tolerances, and its summary table read
// back as the next sweep's baseline.
#include <gtest/gtest.h>

#include <cstdio>

#include "sim_test_support.h"
#include "sweep_report.h"

namespace {

sweep_row settled_row(const char *name) {
    sweep_row r;
    r.name = name;
    r.status = 0;
    r.settled = true;
    r.state = "hdr";
    r.settle_frame = 20;
    r.final_long = 8;
    r.final_short = 1;
    r.final_gain = 1.5f;
    r.banding = 0.001f;
    r.changes = 1;
    r.clip_long = 0.05f;
    r.clip_short = 0.01f;
    return r;
}

} // namespace

TEST(SweepCompare, AScenarioIsWorseOnlyBeyondItsTolerance) {
    const sweep_tolerances tol; // 10 frames, 0.005 banding, 2 changes, 0.02 clipped
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(sweep_row *);
        bool differs, worse;
        const char *field;
    };
    // Whole-number fields are tried exactly at the limit and one past it: 10 later frames pass, 11
    // fail. The float fields keep clear of the limit (0.004 and 0.02 against 0.005), so rounding
    // cannot decide a case. A change of exposure differs without being worse.
    const Case cases[] = {
        {"unchanged", [](sweep_row *) {}, false, false, ""},
        {"settles 10 frames later", [](sweep_row *r) { r->settle_frame += 10; }, true, false, "settle_frame"},
        {"settles 11 frames later", [](sweep_row *r) { r->settle_frame += 11; }, true, true, "settle_frame"},
        {"settles earlier", [](sweep_row *r) { r->settle_frame -= 15; }, true, false, "settle_frame"},
        {"more banding within", [](sweep_row *r) { r->banding += 0.004f; }, true, false, "banding"},
        {"more banding beyond", [](sweep_row *r) { r->banding += 0.02f; }, true, true, "banding"},
        {"two more changes", [](sweep_row *r) { r->changes += 2; }, true, false, "changes"},
        {"three more changes", [](sweep_row *r) { r->changes += 3; }, true, true, "changes"},
        {"clips 3% more", [](sweep_row *r) { r->clip_long += 0.03f; }, true, true, "clip_long"},
        {"short clips 3% more", [](sweep_row *r) { r->clip_short += 0.03f; }, true, true, "clip_short"},
        {"clips less", [](sweep_row *r) { r->clip_long -= 0.04f; }, true, false, "clip_long"},
        {"another exposure", [](sweep_row *r) { r->final_long = 16; }, true, false, "exposure"},
        {"settles indoors", [](sweep_row *r) { r->state = "indoor"; }, true, true, "state"},
        {"no longer settles", [](sweep_row *r) { r->settled = false; }, true, true, "state"},
        {"the run fails", [](sweep_row *r) { r->status = 1; }, true, true, "status"},
    };
    for (const Case &c : cases) {
        // A fresh row each time, so that one case's change does not carry into the next.
        sweep_row now = settled_row("a");
        c.change(&now);
        const std::vector<sweep_comparison> out = sweep_compare({settled_row("a")}, {now}, tol);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].worse, c.worse) << c.what;
        EXPECT_EQ(!out[0].differences.empty(), c.differs) << c.what;
        // A case that expects no difference starts as named, since its field is empty. Otherwise
        // at least one difference must carry the expected field; further ones are allowed.
        bool named = !c.differs;
        for (const sweep_difference &d : out[0].differences) named = named || d.field == c.field;
        EXPECT_TRUE(named) << c.what;
    }
}

TEST(SweepCompare, NewAndMissingScenariosAreListedButDoNotFail) {
    // Rows are matched by name, so old, kept and new give three results, with kept counted once.
    const std::vector<sweep_comparison> out =
        sweep_compare({settled_row("old"), settled_row("kept")}, {settled_row("kept"), settled_row("new")}, {});
    ASSERT_EQ(out.size(), 3u);
    for (const sweep_comparison &c : out) {
        EXPECT_FALSE(c.worse) << c.name;
        EXPECT_EQ(c.in_sweep, c.name != "old") << c.name;
        EXPECT_EQ(c.in_baseline, c.name != "new") << c.name;
    }
}

TEST(SweepCompare, TheSummaryTableReadsBackAsABaseline) {
    sweep_row a = settled_row("a");
    // A raw tab would split the cell and a raw newline the row, so both must come back as spaces.
    a.description = "tabs\tand\nlines become spaces";
    a.title = "A";
    sweep_row b = settled_row("b");
    b.status = 1;
    b.settled = false;
    b.error = "x.toml:2: picture: broken";
    const std::string path = temp_path("summary.tsv");
    std::string error;
    ASSERT_TRUE(sweep_table_write(path, {a, b}, &error)) << error;
    std::vector<sweep_row> back;
    ASSERT_TRUE(sweep_table_read(path, &back, &error)) << error;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].description, "tabs and lines become spaces");
    EXPECT_EQ(back[1].error, b.error);
    // The untouched rows serve as the baseline for those read back. The description of a did
    // change on the way, so the empty list also shows that the description is not compared.
    EXPECT_TRUE(sweep_compare({a, b}, back, {})[0].differences.empty());
    EXPECT_TRUE(sweep_compare({a, b}, back, {})[1].differences.empty());
    FILE *f = fopen(path.c_str(), "w");
    fputs("frames\tname\n", f);
    fclose(f);
    EXPECT_FALSE(sweep_table_read(path, &back, &error));
    EXPECT_NE(error.find(":1: not a sweep's summary"), std::string::npos) << error;
    remove(path.c_str());
}
