// Running a test's body in a process that has just loaded the library, for behaviour of its load-time
// state (the flat voting grids before the first ROI, for one). CTest runs every test in a process of
// its own, a test program run by hand runs them all in one: so the body runs in the test program
// started again for this one test, and the test fails with whatever failed in there. Test thread.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// gtest's "threadsafe" death-test style starts the program afresh (exec) with a filter naming the
// current test; the new process runs the test up to this call, then body. Its failures are written to
// its standard error stream, which the report of this test shows, and turn into its exit status.
template <typename Body> void expect_in_fresh_process(Body body) {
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
