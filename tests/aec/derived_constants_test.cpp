// Constants of the exposure code written out as numbers because C++17 cannot compute them at compile
// time, each tied here to the constant it comes from, so that a change of the source shows.
#include <gtest/gtest.h>

#include <cmath>

#include "aec/exposure_tables.h"
#include "aec/hdr_state_machine.h"

TEST(DerivedConstants, EachMatchesItsSource) {
    // One table row is a factor of 10^(1/77.9) in exposure (double precision, as the tables are built).
    EXPECT_EQ(exposure_table_build::ROW_STEP, std::pow(10.0, 1.0 / ROWS_PER_DECADE));
    // The indoor/outdoor gain step in table rows, rounded to single precision.
    EXPECT_EQ(INOUT_INDEX_ROWS, float(ROWS_PER_DECADE * std::log10(INOUT_GAIN_FACTOR)));
    EXPECT_EQ(INOUT_INDEX_ROWS, 15.900946617126465f);
}
