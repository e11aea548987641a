// Fixture of the AEC cycle's inside tests (see aec_fixture.h).
#include "aec_fixture.h"

#include "device/chip_config.h"
#include "support/aec_frames.h"
#include "support/vchip_log.h"

// Gives a test a known start and a view of what a cycle did. SetUp resets the virtual chip and the
// AEC globals, creates the device context and then empties the records, so a test finds just its
// own requests and anti-banding calls. The test changes globals or the frame by hand and calls
// cycle(), whose outcome lands in result and in the same globals. Those globals outlive a test, so
// one left out of the reset carries its value into the next.
deflicker_call last_deflicker;

extern "C" void __real_pelkorii_deflicker(aec_input_t frame, aec_result_t *result);
// The linker sends calls of the plain name here. The input and the result's earlier content are
// copied before the real function runs, because it may overwrite the result; forwarding keeps the
// cycle's outcome real. With a null result, the copy from the previous call stays.
extern "C" void __wrap_pelkorii_deflicker(aec_input_t frame, aec_result_t *result) {
    ++last_deflicker.count;
    last_deflicker.frame = frame;
    if (result != nullptr) last_deflicker.before = *result;
    __real_pelkorii_deflicker(frame, result);
}

void aec_state_to_load_values() {
    hdr_state = HDR_STATE_PLAIN;
    prev_hdr_state = HDR_STATE_PLAIN;
    hdr_merge_request = 1;
    outdoor = 1;
    afd_done = 0;
    hdr_converged = 0;
    search_frame_counter = 1;
    // Neither of the values 0 and 1 that a search cycle leaves here, so a test can tell that the
    // cycle wrote it.
    hdr_search_done = -1;
    pre_aec_gain = 2.074f;
    pre_aec_long_line = 400;
    pre_aec_short_line = 100;
    pre_aec_index = 164;
    last_final_long = 400;
    last_final_short = 100;
    last_final_gain = 2.074f;
    long_multiplier = 1.0f;
    short_digital_gain_multiplier = 1.0f;
    video_hdr_long_step = 1;
    video_hdr_short_step = -1;
    video_hdr_long_step_saved = 1;
    video_hdr_short_step_saved = -1;
    video_hdr_long_done = 0;
    video_hdr_short_done = 0;
    std::memset(hist_data, 0, sizeof(hist_data));
    hist_min_threshold = hist_average = hist_max_threshold = 0;
    short_deflick_linecount = 200;
    video_hdr_search_state = 0;
    video_hdr_pre_long = video_hdr_pre_short = 0;
    video_hdr_final_long = video_hdr_final_short = 0;
    video_hdr_long_adjust = video_hdr_short_adjust = 0;
    video_hdr_long_uint = video_hdr_short_uint = 0;
    video_hdr_long_direction = video_hdr_short_direction = 0;
    video_hdr_search_multiplier_start = 1.0f;
    video_hdr_search_multiplier_end = 1.0f;
    video_hdr_search_multiplier_adjust = 0.0f;
    video_hdr_search_multiplier_dir = 0;
}

aec_snapshot aec_snapshot::take() {
    aec_snapshot s;
    std::memset(&s, 0, sizeof(s)); // padding too, for memcmp
    // The :: is needed: inside this member function the bare name would mean the snapshot's own
    // field and not the global.
    s.hdr_state = ::hdr_state;
    s.prev_hdr_state = ::prev_hdr_state;
    s.hdr_merge_request = ::hdr_merge_request;
    s.outdoor = ::outdoor;
    s.afd_done = ::afd_done;
    s.hdr_converged = ::hdr_converged;
    s.search_frame_counter = ::search_frame_counter;
    s.hdr_search_done = ::hdr_search_done;
    s.pre_aec_gain = ::pre_aec_gain;
    s.pre_aec_long_line = ::pre_aec_long_line;
    s.pre_aec_short_line = ::pre_aec_short_line;
    s.pre_aec_index = ::pre_aec_index;
    s.last_final_long = ::last_final_long;
    s.last_final_short = ::last_final_short;
    s.last_final_gain = ::last_final_gain;
    s.long_multiplier = ::long_multiplier;
    s.short_digital_gain_multiplier = ::short_digital_gain_multiplier;
    s.long_step = ::video_hdr_long_step;
    s.short_step = ::video_hdr_short_step;
    s.long_step_saved = ::video_hdr_long_step_saved;
    s.short_step_saved = ::video_hdr_short_step_saved;
    s.long_done = ::video_hdr_long_done;
    s.short_done = ::video_hdr_short_done;
    s.hist_min = ::hist_min_threshold;
    s.hist_avg = ::hist_average;
    s.hist_max = ::hist_max_threshold;
    std::memcpy(s.hist, hist_data, sizeof(s.hist));
    s.search_state = ::video_hdr_search_state;
    s.long_direction = ::video_hdr_long_direction;
    s.short_direction = ::video_hdr_short_direction;
    s.multiplier_dir = ::video_hdr_search_multiplier_dir;
    s.pre_long = ::video_hdr_pre_long;
    s.pre_short = ::video_hdr_pre_short;
    s.final_long = ::video_hdr_final_long;
    s.final_short = ::video_hdr_final_short;
    s.long_adjust = ::video_hdr_long_adjust;
    s.short_adjust = ::video_hdr_short_adjust;
    s.long_uint = ::video_hdr_long_uint;
    s.short_uint = ::video_hdr_short_uint;
    s.multiplier_start = ::video_hdr_search_multiplier_start;
    s.multiplier_end = ::video_hdr_search_multiplier_end;
    s.multiplier_adjust = ::video_hdr_search_multiplier_adjust;
    s.short_deflick = ::short_deflick_linecount;
    return s;
}

std::vector<uint32_t> sent_words(uint32_t code) { return vchip_sent_words(code); }

std::vector<std::string> logged_texts() {
    std::vector<std::string> texts;
    for (const auto &line : log_capture_lines()) texts.push_back(line.text);
    return texts;
}

void AecInside::SetUp() {
    vchip_reset();
    log_open_all_groups();
    aec_state_to_load_values();
    pelkorii_proc_reset_aec_state(); // reads the AEC debug gate opened above
    chip_config_reset_merge_mode();  // as a worker start does: the first step reaches the chip
    // A failure here ends SetUp at once, and the test body does not run without a context.
    ASSERT_EQ(pelkorii_init(), 0);
    // Comes after the init so that the requests the init itself sent do not count in a test's
    // expectations.
    vchip_clear_log();
    log_capture_start();
    last_deflicker = {};
}

void AecInside::TearDown() { pelkorii_destroy(); }

// The frame is copied into the slot at each call, so edits between two cycles take effect. The
// result is not cleared: a field the cycle leaves alone keeps the value from the test or the cycle
// before.
int AecInside::cycle() {
    slot.params.aec_input = frame;
    return pelkorii_aec_algorithm(&slot, &result);
}

aec_input_t AecInside::plain_frame() {
    aec_input_t f = aec_frame(400, 2.0f, 100);
    f.Pre_luma = 60;
    f.sensor_ver = 3;
    return f;
}
