// The library-wide AEC state seen from the inside: what the worker start's reset clears and keeps, and
// the camera stack's values the setters store for it.
#include "aec_fixture.h"
#include "pelkorii_platform.h"

// The worker start's reset puts the machine back at its start: each field it clears is set away from
// its start value first, and the state it must keep (the AFD decision, the pacing counter, the saved
// exposures) is checked to stay.
TEST_F(AecInside, ResetClearsEachStartFieldAndKeepsTheSavedExposures) {
    hdr_state = prev_hdr_state = HDR_STATE_CONVERGE;
    outdoor = 0;
    hdr_merge_request = 0;
    hdr_converged = 1;
    afd_done = 1;
    search_frame_counter = 3;
    hdr_search_done = 1;
    last_final_long = 560;
    long_multiplier = 1.4f;
    platform_property_set("persist.pelkorii.aec.debug", "7");

    pelkorii_proc_reset_aec_state();
    EXPECT_EQ(hdr_state, HDR_STATE_PLAIN);
    EXPECT_EQ(prev_hdr_state, HDR_STATE_PLAIN);
    EXPECT_EQ(outdoor, 1);
    EXPECT_EQ(hdr_merge_request, 1);
    EXPECT_EQ(hdr_converged, 0);
    EXPECT_EQ(aec_debug_level, 7);

    EXPECT_EQ(afd_done, 1);
    EXPECT_EQ(search_frame_counter, 3);
    EXPECT_EQ(hdr_search_done, 1);
    EXPECT_EQ(last_final_long, 560u);
    EXPECT_FLOAT_EQ(long_multiplier, 1.4f);
    EXPECT_EQ(vchip_request_count(), 0u);
}

// Nothing in the library reads the focus value, so only the inside can see that it is kept.
TEST_F(AecInside, FocusValueIsStoredAsGiven) {
    for (uint32_t value : {123456u, 0u, UINT32_MAX}) {
        EXPECT_EQ(pelkorii_set_focus_value(value), 0);
        EXPECT_EQ(focus_value, value);
    }
}
