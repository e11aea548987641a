// The exposure helpers' debug lines stay silent while the AEC debug level is 0, whatever the mask; the
// mask itself is fetched before every line all the same. __zyllog_init_mask is interposed here (the
// library reaches it through its dynamic symbol table) to count the fetches, and forwards to the
// platform's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/log_capture.h"

namespace {

// Calls with the exposure code's tag. Atomic: the interposer serves every test of this program, some of
// which log from several threads.
std::atomic<int> aec_mask_fetches{0};

} // namespace

extern "C" int __zyllog_init_mask(const char *tag, int level, unsigned char *mask) {
    using fetch_fn = int (*)(const char *, int, unsigned char *);
    static const fetch_fn real = reinterpret_cast<fetch_fn>(dlsym(RTLD_NEXT, "__zyllog_init_mask"));
    if (tag != nullptr && std::strcmp(tag, "Pelkor_AEC") == 0) ++aec_mask_fetches;
    return real(tag, level, mask);
}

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

TEST(HelpersDebugGate, MaskIsFetchedBeforeEveryLineWhateverTheDebugLevel) {
    struct Case {
        const char *debug_level;
        size_t lines;
    };
    const Case cases[] = {{"0", 0}, {"1", 1}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug_level);
        log_open_all_groups();
        platform_property_set("persist.pelkorii.aec.debug", c.debug_level);
        pelkorii_proc_reset_aec_state();
        log_capture_start();
        aec_mask_fetches = 0;
        uint32_t min = 0, average = 0, max = 0;
        pelkorii_hdr_merge_hist(&min, &average, &max); // one debug line
        EXPECT_EQ(aec_mask_fetches, 1);
        EXPECT_EQ(log_capture_lines().size(), c.lines);
    }
}
