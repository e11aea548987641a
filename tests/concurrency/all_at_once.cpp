// Everything that may run at once, at once: the worker reading statistics the chip keeps raising, an
// AEC cycle and an exposure per frame with worker restarts in between on the camera stack's thread,
// statistics copies from a second thread, histogram, region-of-interest, focus and defcor setters and IQ
// override properties from a third. Run under ThreadSanitizer, any unguarded access fails the test;
// in every build, each copy must show whole blocks only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "aec/hdr_state_machine.h"
#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/aec_frames.h"
#include "vchip.h"

namespace {

// The chip's blocks: every byte of a block holds the same value, which changes with each event, so a
// copy that caught a block half-written would show two values in it.
void serve_blocks(uint8_t value) {
    static glace_stats_t glace;
    static hist_stats_t hist;
    std::memset(&glace, value, sizeof(glace));
    std::memset(&hist, value, sizeof(hist));
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &glace, sizeof(glace));
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, &glace, sizeof(glace));
    vchip_set_stats_block(PELKORII_GET_LONG_HIST_STATS, &hist, sizeof(hist));
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, &hist, sizeof(hist));
}

bool blocks_are_whole(const pelkorii_stats_t &s) {
    const struct {
        size_t offset, size;
    } blocks[] = {{offsetof(pelkorii_stats_t, long_glace), sizeof(glace_stats_t)},
                  {offsetof(pelkorii_stats_t, short_glace), sizeof(glace_stats_t)},
                  {offsetof(pelkorii_stats_t, long_hist), sizeof(hist_stats_t)},
                  {offsetof(pelkorii_stats_t, short_hist), sizeof(hist_stats_t)}};
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&s);
    for (const auto &b : blocks)
        for (size_t i = 1; i < b.size; ++i)
            if (bytes[b.offset + i] != bytes[b.offset]) return false;
    return true;
}

pelkorii_proc_params_t frame_params(int frame) {
    // Outdoor first, then indoor (with anti-banding), then outdoor again.
    aec_input_t f = aec_frame(400, 2.0f, (frame / 300) % 2 == 0 ? 80 : 200);
    // Settled most of the time, so the machine walks through search, converge and step-back.
    f.AEC_stable = (frame % 60) < 50;
    f.light_code = 1;
    return aec_params(f);
}

struct shared_run {
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> copies{0};
    std::atomic<uint32_t> torn_copies{0};
    std::atomic<uint32_t> failed_copies{0};
    std::atomic<uint32_t> failed_sets{0};
};

void copy_statistics(uint32_t handle, shared_run &run) {
    static pelkorii_stats_t copy; // one reader thread
    while (!run.stop.load()) {
        if (pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &copy) != 0) ++run.failed_copies;
        if (!blocks_are_whole(copy)) ++run.torn_copies;
        // The long/short ratio and the merge state, which the AEC thread writes meanwhile.
        uint32_t ratio = 0;
        uint8_t merge_state = 0;
        if (pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_EV_RATIO, &ratio) != 0) ++run.failed_copies;
        if (pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_MERGE_MODE, &merge_state) != 0 || merge_state > 1)
            ++run.failed_copies;
        ++run.copies;
    }
}

void set_histogram_roi_focus(uint32_t handle, shared_run &run) {
    static uint32_t hist[PELKORII_CAMERA_HIST_BINS];
    for (uint32_t round = 0; !run.stop.load(); ++round) {
        for (uint32_t i = 0; i < PELKORII_CAMERA_HIST_BINS; ++i) hist[i] = (i * 7 + round) % 1000;
        pelkorii_proc_set_t set{};
        set.type = PELKORII_PROC_SET_HIST_DATA;
        set.words[0] = uint32_t(uintptr_t(hist));
        set.words[1] = uint32_t(uint64_t(uintptr_t(hist)) >> 32);
        pelkorii_proc_set_params(handle, &set);
        const uint32_t x = (round * 97) % 1952, y = (round * 31) % 1080;
        pelkorii_set_hdr_roi_info(x, x + (round % 2) * 400, y, y + (round % 2) * 300, uint8_t(round % 3 != 0));
        // A user flips the IQ overrides meanwhile: the worker then sends the tonemapping strength
        // that the AEC thread sends too.
        platform_property_set("persist.pelkorii.enable_debug", round % 2 != 0 ? "1" : "0");
        platform_property_set("persist.pelkorii.tonemap", std::to_string(round % 7).c_str());
        set.type = PELKORII_PROC_SET_FOCUS_VALUE;
        set.words[0] = round;
        pelkorii_proc_set_params(handle, &set);
        // The defcor level, which may come from any thread: beside the AEC thread's set 12, both under
        // exp_lock.
        set = {};
        set.type = PELKORII_PROC_SET_AEC_EXP;
        set.words[0] = (round * 53) % 1000;
        set.words[12] = 400;
        set.words[13] = 800;
        if (pelkorii_proc_set_params(handle, &set) != 0) ++run.failed_sets;
    }
}

void play_chip(shared_run &run) {
    for (uint32_t n = 1; !run.stop.load(); ++n) {
        // A few events in flight at most: the worker drains one per pass.
        while (vchip_pending_events() >= 4 && !run.stop.load()) std::this_thread::yield();
        serve_blocks(uint8_t(n));
        vchip_raise_event(PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST | PELKORII_READY_SHORT_GLACE |
                          PELKORII_READY_SHORT_HIST);
        std::this_thread::yield();
    }
}

} // namespace

TEST(Concurrency, WorkerCycleGettersSettersAndRestartsAllAtOnce) {
    vchip_reset();
    const uint32_t handle = pelkorii_proc_interface_create();
    ASSERT_NE(handle, 0u);
    pelkorii_proc_process_t cmd{};
    cmd.params = frame_params(0);
    ASSERT_EQ(pelkorii_proc_init(handle, &cmd.params), 0);
    cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
    ASSERT_EQ(pelkorii_proc_process(handle, &cmd), 0);

    shared_run run;
    std::thread chip(play_chip, std::ref(run));
    std::thread reader(copy_statistics, handle, std::ref(run));
    std::thread setter(set_histogram_roi_focus, handle, std::ref(run));

    int launches = 1;
    int bad_results = 0, bad_restarts = 0;
    for (int frame = 0; frame < 2400; ++frame) {
        // Worker restarts happen between frames, on the thread that issues the frames, as the camera
        // stack serialises its commands; the other threads keep going meanwhile.
        if (frame % 120 == 119) {
            cmd.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
            if (pelkorii_proc_process(handle, &cmd) != 0) ++bad_restarts;
            cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
            if (pelkorii_proc_process(handle, &cmd) != 0) ++bad_restarts;
            ++launches;
        }
        cmd.params = frame_params(frame);
        cmd.cmd = PELKORII_PROC_CMD_AEC;
        const int32_t r = pelkorii_proc_process(handle, &cmd);
        if (r != AEC_RESULT_HELD && r != AEC_RESULT_NEW_EXPOSURE) ++bad_results;
        const pelkorii_proc_set_t set = hdr_exposure_set(cmd.result.long_line, cmd.result.short_line, cmd.result.gain);
        pelkorii_proc_set_params(handle, &set);
    }
    // Let the worker read a few more events before everything stops.
    const size_t reads = vchip_count_of(PELKORII_GET_SHORT_HIST_STATS);
    vchip_wait_for(PELKORII_GET_SHORT_HIST_STATS, reads + 3, 5000);
    run.stop.store(true);
    chip.join();
    reader.join();
    setter.join();

    cmd.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
    EXPECT_EQ(pelkorii_proc_process(handle, &cmd), 0);
    EXPECT_EQ(bad_results, 0);
    EXPECT_EQ(bad_restarts, 0);
    EXPECT_GT(run.copies.load(), 0u);
    EXPECT_EQ(run.failed_copies.load(), 0u);
    EXPECT_EQ(run.torn_copies.load(), 0u) << "a copy showed a block half-written";
    EXPECT_EQ(run.failed_sets.load(), 0u);
    EXPECT_GT(vchip_count_of(PELKORII_SET_DEFCOR_LEVEL), 0u) << "the defcor level reached the chip";
    EXPECT_GT(vchip_count_of(PELKORII_GET_LONG_GLACE_STATS), 0u) << "the worker read statistics";
    EXPECT_EQ(vchip_count_of(PELKORII_SET_GLACE_CONFIG), size_t(launches)) << "each worker configured the chip";
    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(vchip_is_open(), 0);
}

TEST(Concurrency, QuickRestartsWhileEventsArriveLeaveNoWorkerBehind) {
    // Release right after launch: each worker still starts, configures the chip once and is joined.
    vchip_reset();
    const uint32_t handle = pelkorii_proc_interface_create();
    pelkorii_proc_process_t cmd{};
    ASSERT_EQ(pelkorii_proc_init(handle, &cmd.params), 0);
    shared_run run;
    std::thread chip(play_chip, std::ref(run));
    std::thread reader(copy_statistics, handle, std::ref(run));
    int failures = 0;
    const int cycles = 200;
    for (int i = 0; i < cycles; ++i) {
        cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
        if (pelkorii_proc_process(handle, &cmd) != 0) ++failures;
        cmd.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
        if (pelkorii_proc_process(handle, &cmd) != 0) ++failures;
    }
    run.stop.store(true);
    chip.join();
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(run.torn_copies.load(), 0u);
    EXPECT_EQ(vchip_count_of(PELKORII_SET_GLACE_CONFIG), size_t(cycles));
    EXPECT_TRUE(pthread_equal(pelkoriiCtrl->thread, static_cast<pthread_t>(-1)));
    // Destroy with the worker already stopped: it only closes and frees.
    pelkorii_proc_interface_destroy(handle);
    EXPECT_EQ(vchip_is_open(), 0);
}
