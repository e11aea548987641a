// Running a test's body on a freshly loaded library, for behaviour of its load-time state (the flat
// voting grids before the first ROI, for one). Under CTest every test has a program run of its own and
// the body runs in place; when other tests have run before it in this program (a test program run by
// hand), the body runs in the program started again for this one test, and the test fails with
// whatever failed in there. Test thread.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// True while no other test of this program has started: the library is still as loaded.
inline bool first_test_of_program() {
    const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
    const testing::TestInfo *current = unit.current_test_info();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite *suite = unit.GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const testing::TestInfo *info = suite->GetTestInfo(t);
            if (info != current && info->result()->start_timestamp() != 0) return false;
        }
    }
    return true;
}

// gtest's "threadsafe" death-test style starts the program afresh (exec) with a filter naming the
// current test; the new process runs the test up to this call, then body. Its failures are written to
// its standard error stream, which the report of this test shows, and turn into its exit status. The
// first test of a program needs none of that, which also keeps it working where a program cannot
// start itself again (under qemu-arm without binfmt_misc).
template <typename Body> void expect_in_fresh_process(Body body) {
    if (first_test_of_program() && GTEST_FLAG_GET(internal_run_death_test).empty()) {
        body();
        return;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::TestPartResultArray results;
            {
                testing::ScopedFakeTestPartResultReporter intercept(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                body();
            }
            bool failed = false;
            for (int i = 0; i < results.size(); ++i) {
                const testing::TestPartResult &r = results.GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
                failed = failed || r.failed();
            }
            std::exit(failed ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}
