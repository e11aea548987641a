// Null pointers at every exported entry point that takes a record or an output: each refuses with its
// failure value (-1; 0 for the two search helpers and the line-ratio bound; nothing for void ones)
// and changes nothing: not the AEC state, the device context, pelkorStats, a session slot, the metering
// grids or the chip, nor the records passed beside the null one. One table over all of them.
// Built with the library's sources (this program) so that the whole internal state can be compared.
#include <climits>

#include "aec/helpers/metering_weights.h"
#include "aec_fixture.h"
#include "interface/sessions.h"

namespace {

// It differs from the failure values -1 and 0, so a void case cannot be mistaken for one that
// reports. The lambda returns it itself, so for these cases the real test is the comparison of the
// state and the records afterwards.
constexpr int NO_RESULT = INT_MIN; // what a case of a void entry point gives

// The valid records handed in beside a null one, filled with a pattern that must survive.
struct partners {
    // The cases borrow whichever members they need as valid arguments. The struct is later
    // compared as raw bytes, so a write to any member shows up, including an output filled before
    // the null one was noticed.
    aec_result_t result;
    pelkorii_proc_ctrl_t slot;
    uint32_t a, b, c;
    float gain;
    uint8_t byte;
    pelkorii_stats_t stats;
    uint8_t green[PELKORII_ZONES];
    uint32_t saturated[PELKORII_ZONES];
    double quantity[PELKORII_ZONES];
};

// What a refused call must leave as it was, beyond the AEC variables.
struct world {
    // The addresses are kept beside the contents, so a call that freed and rebuilt the context or
    // the statistics buffer is caught even if the new bytes are equal.
    aec_snapshot aec;
    pelkorii_ctrl_t *ctrl_address;
    pelkorii_stats_t *stats_address;
    std::vector<uint8_t> ctrl, scratch, session;
    uint8_t long_grid[PELKORII_ZONES], short_grid[PELKORII_ZONES];
    size_t requests;

    // It reads straight through pelkoriiCtrl, pelkorStats and the looked-up slot, so it may only
    // be called while the interface exists and the handle is live.
    static world take(uint32_t handle) {
        world w;
        w.aec = aec_snapshot::take();
        w.ctrl_address = pelkoriiCtrl;
        w.stats_address = pelkorStats;
        // The records are copied as raw bytes, so a field added to one of them later is compared
        // without a change here.
        const auto *ctrl = reinterpret_cast<const uint8_t *>(pelkoriiCtrl);
        w.ctrl.assign(ctrl, ctrl + sizeof(pelkorii_ctrl_t));
        const auto *scratch = reinterpret_cast<const uint8_t *>(pelkorStats);
        w.scratch.assign(scratch, scratch + sizeof(pelkorii_stats_t));
        const auto *session = reinterpret_cast<const uint8_t *>(pelkorii_proc_lookup(handle));
        w.session.assign(session, session + sizeof(pelkorii_proc_ctrl_t));
        metering_weights_copy(PIPE_LONG, w.long_grid);
        metering_weights_copy(PIPE_SHORT, w.short_grid);
        // The count is taken with the state, so clearing the request log between two snapshots
        // would spoil their comparison.
        w.requests = vchip_request_count();
        return w;
    }
    // The vectors compare by content, but the two grids are plain arrays, for which == would
    // compare addresses; hence memcmp.
    bool operator==(const world &o) const {
        return aec == o.aec && ctrl_address == o.ctrl_address && stats_address == o.stats_address && ctrl == o.ctrl &&
               scratch == o.scratch && session == o.session &&
               std::memcmp(long_grid, o.long_grid, sizeof(long_grid)) == 0 &&
               std::memcmp(short_grid, o.short_grid, sizeof(short_grid)) == 0 && requests == o.requests;
    }
};

// The call is a plain function pointer, so the lambdas in the table cannot capture anything and
// get all they need from p and the handle. Its return type must be exactly int, which the int(...)
// casts ensure.
struct null_case {
    const char *name;
    int (*call)(partners &p, uint32_t handle);
    int expected;
};

// Returns a copy of the frame the test put into p, which has usable values, so that the null
// pointer is the only reason to refuse.
aec_input_t frame_of(const partners &p) { return p.slot.params.aec_input; }

// Each case passes exactly one null pointer. Functions with several pointers get a case for each,
// since a function that checked only its first argument would pass the first case and fail the
// others.
const null_case cases[] = {
    // Processing interface.
    {"pelkorii_proc_init(init NULL)", [](partners &, uint32_t h) { return int(pelkorii_proc_init(h, nullptr)); }, -1},
    {"pelkorii_proc_process(cmd NULL)", [](partners &, uint32_t h) { return int(pelkorii_proc_process(h, nullptr)); },
     -1},
    {"pelkorii_proc_get_params(0, out NULL)",
     [](partners &, uint32_t h) { return int(pelkorii_proc_get_params(h, PELKORII_PROC_GET_STATS, nullptr)); }, -1},
    {"pelkorii_proc_get_params(1, out NULL)",
     [](partners &, uint32_t h) { return int(pelkorii_proc_get_params(h, PELKORII_PROC_GET_HDR_EV_RATIO, nullptr)); },
     -1},
    {"pelkorii_proc_get_params(2, out NULL)",
     [](partners &, uint32_t h) { return int(pelkorii_proc_get_params(h, PELKORII_PROC_GET_HDR_MERGE_MODE, nullptr)); },
     -1},
    {"pelkorii_proc_set_params(cmd NULL)",
     [](partners &, uint32_t h) { return int(pelkorii_proc_set_params(h, nullptr)); }, -1},
    {"set type 14 with a null address",
     [](partners &, uint32_t h) {
         // The command record itself is valid here and the null is inside it: the histogram's
         // address travels in the first two words, low half first, and both are 0.
         const pelkorii_proc_set_t set = {PELKORII_PROC_SET_HIST_DATA, {0}};
         return int(pelkorii_proc_set_params(h, &set));
     },
     -1},
    {"pelkorii_proc_get_hdr_ev_ratio(out NULL)",
     [](partners &p, uint32_t) { return pelkorii_proc_get_hdr_ev_ratio(nullptr, &p.slot); }, -1},
    {"pelkorii_proc_get_hdr_ev_ratio(slot NULL)",
     [](partners &p, uint32_t) { return pelkorii_proc_get_hdr_ev_ratio(&p.a, nullptr); }, -1},
    {"pelkorii_proc_get_hdr_merge_mode(out NULL)",
     [](partners &, uint32_t) { return pelkorii_proc_get_hdr_merge_mode(nullptr); }, -1},
    {"pelkorii_proc_get_stats(out NULL)", [](partners &, uint32_t) { return pelkorii_proc_get_stats(nullptr); }, -1},
    // Exposure control.
    {"pelkorii_aec_algorithm(slot NULL)",
     [](partners &p, uint32_t) { return pelkorii_aec_algorithm(nullptr, &p.result); }, -1},
    {"pelkorii_aec_algorithm(result NULL)",
     [](partners &p, uint32_t) { return pelkorii_aec_algorithm(&p.slot, nullptr); }, -1},
    {"pelkorii_aec_adjust(NULL)",
     [](partners &, uint32_t) {
         pelkorii_aec_adjust(nullptr);
         return NO_RESULT;
     },
     NO_RESULT},
    {"zyl_fuzzy_gain_control(gain NULL)",
     [](partners &p, uint32_t) {
         zyl_fuzzy_gain_control(nullptr, &p.result, &p.a, 4.0f, 0.2f);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_aec_init(NULL)",
     [](partners &, uint32_t) {
         pelkorii_aec_init(nullptr);
         return NO_RESULT;
     },
     NO_RESULT},
    {"zyl_algo_hdr_exposure_control(NULL)", [](partners &, uint32_t) { return zyl_algo_hdr_exposure_control(nullptr); },
     0},
    {"pelkorii_de_flicker(long NULL)",
     [](partners &p, uint32_t) {
         // The three cases take turns to leave out one of the outputs. The other two must keep
         // their pattern, so the function has to check all three before it writes the first.
         pelkorii_de_flicker(nullptr, &p.b, &p.gain, 7680, 1000, 2, 3);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_de_flicker(short NULL)",
     [](partners &p, uint32_t) {
         pelkorii_de_flicker(&p.a, nullptr, &p.gain, 7680, 1000, 2, 3);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_de_flicker(gain NULL)",
     [](partners &p, uint32_t) {
         pelkorii_de_flicker(&p.a, &p.b, nullptr, 7680, 1000, 2, 3);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_deflicker(result NULL)",
     [](partners &p, uint32_t) {
         pelkorii_deflicker(frame_of(p), nullptr);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_check_bound_cap(gain NULL)",
     [](partners &p, uint32_t) {
         pelkorii_check_bound_cap(nullptr, &p.result, &p.a, frame_of(p));
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_check_bound_cap(result NULL)",
     [](partners &p, uint32_t) {
         pelkorii_check_bound_cap(&p.gain, nullptr, &p.a, frame_of(p));
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_check_bound_cap(short NULL)",
     [](partners &p, uint32_t) {
         pelkorii_check_bound_cap(&p.gain, &p.result, nullptr, frame_of(p));
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_new_aec_algorithm_op(result NULL)",
     [](partners &p, uint32_t) {
         pelkorii_new_aec_algorithm_op(frame_of(p), nullptr);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_check_line_ratio_bound(result NULL)",
     [](partners &p, uint32_t) { return pelkorii_check_line_ratio_bound(nullptr, &p.a); }, 0},
    {"pelkorii_check_line_ratio_bound(short NULL)",
     [](partners &p, uint32_t) { return pelkorii_check_line_ratio_bound(&p.result, nullptr); }, 0},
    {"pelkorii_set_hist_data(NULL)", [](partners &, uint32_t) { return pelkorii_set_hist_data(nullptr); }, -1},
    {"pelkorii_hdr_merge_hist(min NULL)",
     [](partners &p, uint32_t) {
         // All three arguments are outputs, so a partial result written to the remaining two would
         // change p and fail the case.
         pelkorii_hdr_merge_hist(nullptr, &p.b, &p.c);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_hdr_merge_hist(average NULL)",
     [](partners &p, uint32_t) {
         pelkorii_hdr_merge_hist(&p.a, nullptr, &p.c);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_hdr_merge_hist(max NULL)",
     [](partners &p, uint32_t) {
         pelkorii_hdr_merge_hist(&p.a, &p.b, nullptr);
         return NO_RESULT;
     },
     NO_RESULT},
    // Diagnostics.
    {"dump_long_hist(NULL)",
     [](partners &, uint32_t) {
         dump_long_hist(nullptr);
         return NO_RESULT;
     },
     NO_RESULT},
    {"dump_short_hist(NULL)",
     [](partners &, uint32_t) {
         dump_short_hist(nullptr);
         return NO_RESULT;
     },
     NO_RESULT},
    {"pelkorii_dump_glace_stats(green NULL)",
     [](partners &p, uint32_t) { return pelkorii_dump_glace_stats(nullptr, p.saturated, p.quantity, PIPE_LONG); }, -1},
    {"pelkorii_dump_glace_stats(saturated NULL)",
     [](partners &p, uint32_t) { return pelkorii_dump_glace_stats(p.green, nullptr, p.quantity, PIPE_SHORT); }, -1},
    {"pelkorii_dump_glace_stats(quantity NULL)",
     [](partners &p, uint32_t) { return pelkorii_dump_glace_stats(p.green, p.saturated, nullptr, PIPE_LONG); }, -1},
};

} // namespace

// One prepared state serves the whole table. As each refused call must leave it untouched, the
// cases do not depend on their order, and no restart is needed between them.
TEST_F(AecInside, EveryEntryPointRefusesANullRecordAndChangesNothing) {
    const uint32_t handle = pelkorii_proc_interface_create();
    ASSERT_NE(handle, 0u);
    // State worth keeping: a few cycles into the search, a histogram, an ROI and live statistics.
    uint32_t hist[256] = {};
    // Two filled bins away from the ends make the stored histogram different from an empty one, so
    // a call that cleared it could not go unnoticed.
    hist[40] = 500;
    hist[200] = 300;
    ASSERT_EQ(pelkorii_set_hist_data(hist), 0);
    ASSERT_EQ(pelkorii_set_hdr_roi_info(300, 900, 200, 600, 1), 1);
    // Three cycles move the AEC variables away from their start values; otherwise a call that
    // wrongly reset them might compare equal.
    for (int i = 0; i < 3; ++i) cycle();
    video_hdr_long_done = 1; // a search whose long pipe has finished
    // The pattern keeps the live statistics from being all zero, and the call below then copies
    // them into pelkorStats, so clearing either buffer would be seen.
    std::memset(&pelkoriiCtrl->stats, 0x5A, sizeof(pelkoriiCtrl->stats));
    ASSERT_EQ(pelkorii_proc_get_stats(pelkorStats), 0);

    for (const null_case &c : cases) {
        SCOPED_TRACE(c.name);
        partners p;
        // The fill must come first, because the next two lines put usable numbers over part of it.
        // Left as the pattern, the gain would read as about -2.9e-16, a negative gain, and a call
        // might refuse it for that and not for the null pointer.
        std::memset(&p, 0xA5, sizeof(p));
        p.slot.params.aec_input = plain_frame();
        p.gain = 3.0f;
        // Taken after the last change to p, so that only the call can make the two differ.
        const partners partners_before = p;
        // The log is emptied before the snapshot, which therefore records a count of 0; a single
        // request by the call makes the snapshots unequal.
        vchip_clear_log();
        log_capture_clear();
        const world before = world::take(handle);

        // The call must come before the second snapshot and the check of p, as both look for what
        // it left behind. These are EXPECT checks, so one failing case does not keep the rest from
        // running.
        EXPECT_EQ(c.call(p, handle), c.expected);
        EXPECT_TRUE(world::take(handle) == before);
        EXPECT_EQ(std::memcmp(&p, &partners_before, sizeof(p)), 0);
    }
    pelkorii_proc_interface_destroy(handle);
}
