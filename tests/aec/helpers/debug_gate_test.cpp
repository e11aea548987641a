// The exposure helpers' debug lines stay silent while the AEC debug level is 0, whatever the mask.
#include <gtest/gtest.h>

#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/log_capture.h"

TEST(HelpersDebugGate, NoDebugLineWhileTheDebugLevelIsZero) {
    log_open_all_groups();
    platform_property_set("persist.pelkorii.aec.debug", "0");
    pelkorii_proc_reset_aec_state();
    log_capture_start();
    uint32_t min = 0, average = 0, max = 0;
    pelkorii_hdr_merge_hist(&min, &average, &max);
    uint32_t long_line = 450, short_line = 56;
    float gain = 4.0f;
    pelkorii_de_flicker(&long_line, &short_line, &gain, 7680, 1000, 2, 3);
    pelkorii_set_hdr_roi_info(0, 0, 0, 0, 1);
    EXPECT_TRUE(log_capture_lines().empty());
    EXPECT_EQ(long_line, 600u); // the work itself is done
}
