// The library driven through its handles against the corvant kernel module, as a camera stack would:
// requests reach the real driver in order with their bytes, statistics travel from injected events
// through the worker into get-parameters type 0, release stops a worker asleep in poll, and a stress
// of launch/release cycles and 100,000 events. Runs inside the virtual machine.
#include "driver_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "pelkorii_proc.h"

namespace {

uint32_t word_of(float f)
{
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

uint16_t mantissa(float gain)
{
    return uint16_t(int32_t(gain * 256.0f));
}

uint32_t u32_at(const uint8_t *bytes)
{
    uint32_t v;
    memcpy(&v, bytes, sizeof v);
    return v;
}

// A statistics record whose four blocks all differ from each other and from zero.
pelkorii_stats_t make_stats(uint8_t seed)
{
    pelkorii_stats_t s;
    auto *bytes = reinterpret_cast<uint8_t *>(&s);
    for (size_t i = 0; i < sizeof s; ++i)
        bytes[i] = uint8_t(seed + i * 13 + i / 251);
    return s;
}

void load_stats(int ctl, const pelkorii_stats_t &s)
{
    ASSERT_EQ(corvant_load_stats(ctl, CORVANT_GET_LONG_GLACE_STATS, &s.long_glace, 336), 0);
    ASSERT_EQ(corvant_load_stats(ctl, CORVANT_GET_LONG_HIST_STATS, &s.long_hist, 840), 0);
    ASSERT_EQ(corvant_load_stats(ctl, CORVANT_GET_SHORT_GLACE_STATS, &s.short_glace, 336), 0);
    ASSERT_EQ(corvant_load_stats(ctl, CORVANT_GET_SHORT_HIST_STATS, &s.short_hist, 840), 0);
}

constexpr uint32_t kAllBlocks = CORVANT_READY_LONG_GLACE | CORVANT_READY_LONG_HIST |
                                CORVANT_READY_SHORT_GLACE | CORVANT_READY_SHORT_HIST;

struct Library : CorvantFixture {
    uint32_t handle = 0;
    uint32_t caller = uint32_t(gettid());

    void SetUp() override
    {
        CorvantFixture::SetUp();
        handle = pelkorii_proc_interface_create();
        ASSERT_NE(handle, 0u);
        pelkorii_proc_params_t params = frame_params();
        ASSERT_EQ(pelkorii_proc_init(handle, &params), 0) << "the library opens " PELKORII_DEVICE_PATH;
    }
    void TearDown() override
    {
        if (handle != 0)
            pelkorii_proc_interface_destroy(handle);
        CorvantFixture::TearDown();
    }

    static pelkorii_proc_params_t frame_params()
    {
        pelkorii_proc_params_t p{};
        p.aec_input.cur_line_cnt = 1000;
        p.aec_input.cur_real_gain = 2.0f;
        p.aec_input.AEC_stable = 1;
        p.aec_input.fps = 30 * 256;
        p.aec_input.linesPerFrame = 1100;
        p.aec_input.exp_index = 200;
        p.aec_input.afd_ready = 1;
        return p;
    }

    int32_t process(uint32_t command)
    {
        pelkorii_proc_process_t cmd{};
        cmd.cmd = command;
        cmd.params = frame_params();
        return pelkorii_proc_process(handle, &cmd);
    }

    int32_t set(uint32_t type, std::initializer_list<std::pair<int, uint32_t>> words)
    {
        pelkorii_proc_set_t cmd{};
        cmd.type = type;
        for (auto [n, v] : words)
            cmd.words[n - 1] = v;
        return pelkorii_proc_set_params(handle, &cmd);
    }

    void launch()
    {
        uint64_t glace = read_status(ctl).requests[_IOC_NR(CORVANT_SET_GLACE_CONFIG)];
        ASSERT_EQ(process(PELKORII_PROC_CMD_THREAD_LAUNCH), 0);
        // The worker has started and sent the Glace configuration.
        ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS_OF, _IOC_NR(CORVANT_SET_GLACE_CONFIG),
                                   glace + 1, 10000),
                  0);
    }

    // Returns once the worker has entered poll again and, after a short settle, sleeps in it: an idle
    // worker spends its whole 500 ms poll limit there and about 1 ms in each pass.
    void wait_worker_asleep_in_poll()
    {
        uint64_t polls = read_status(ctl).polls;
        ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_POLLS, 0, polls + 1, 10000), 0);
        usleep(50000);
    }

    pelkorii_stats_t get_stats()
    {
        pelkorii_stats_t out;
        memset(&out, 0xee, sizeof out);
        EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_STATS, &out), 0);
        return out;
    }
};

// One frame's exposure as set type 12 hands it in, and the 22-byte record the chip must receive.
struct frame_exposure {
    uint32_t lines_0, lines_1;
    float gain, mul, div, base;
    uint8_t metric;

    std::vector<uint8_t> record() const
    {
        const uint16_t g0 = mantissa(gain), g1 = mantissa(base / div), g2 = mantissa(base * mul);
        const uint16_t words[11] = {uint16_t(lines_0), uint16_t(lines_1), g0, g0, g0, g1, g1, g1, g2, g2, g2};
        std::vector<uint8_t> out(22);
        memcpy(out.data(), words, sizeof words);
        return out;
    }
};

TEST_F(Library, RequestsReachTheDriverInOrderWithTheirBytes)
{
    EXPECT_EQ(read_status(ctl).opens, 1u);
    launch();

    // Statistics: all four blocks, then the long histogram alone.
    pelkorii_stats_t first = make_stats(1);
    load_stats(ctl, first);
    ASSERT_EQ(corvant_inject_events(ctl, kAllBlocks, 1, nullptr), 0);
    ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS_OF, 5, 1, 10000), 0);
    pelkorii_stats_t got = get_stats();
    EXPECT_EQ(0, memcmp(&got, &first, sizeof got)) << "get type 0 returns the blocks the driver served";

    pelkorii_stats_t second = make_stats(99);
    ASSERT_EQ(corvant_load_stats(ctl, CORVANT_GET_LONG_HIST_STATS, &second.long_hist, 840), 0);
    ASSERT_EQ(corvant_inject_events(ctl, CORVANT_READY_LONG_HIST, 1, nullptr), 0);
    ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS_OF, 3, 2, 10000), 0);
    pelkorii_stats_t want = first;
    want.long_hist = second.long_hist;
    got = get_stats();
    EXPECT_EQ(0, memcmp(&got, &want, sizeof got)) << "only the block the mask names is read again";

    // Frames as a camera stack drives them.
    std::vector<uint32_t> histogram(256);
    for (size_t i = 0; i < histogram.size(); ++i)
        histogram[i] = uint32_t(i % 17 + 1);
    const uintptr_t hist_address = reinterpret_cast<uintptr_t>(histogram.data());
    const frame_exposure frames[] = {
        {1000, 250, 1.5f, 2.0f, 4.0f, 3.0f, 5},   {1037, 261, 1.75f, 2.0f, 4.0f, 4.0f, 15},
        {1074, 272, 2.0f, 1.5f, 2.0f, 5.0f, 25},  {70000, 65537, 3.3f, 1.0f, 1.0f, 1.0f, 25},
        {1148, 294, 8.0f, 1.0f, 3.0f, 7.0f, 15},  {1185, 305, 1.0f, 1.0f, 1.0f, 1.0f, 5},
    };
    for (const auto &f : frames) {
        ASSERT_EQ(set(PELKORII_PROC_SET_HIST_DATA,
                      {{1, uint32_t(hist_address)}, {2, uint32_t(uint64_t(hist_address) >> 32)}}),
                  0);
        int32_t aec = process(PELKORII_PROC_CMD_AEC);
        EXPECT_TRUE(aec == 3 || aec == 1 || aec == -1) << aec;
        // The same exposure twice: the first call stores it, the second sends it.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(set(PELKORII_PROC_SET_HDR_AEC_EXP,
                          {{6, f.lines_0}, {7, f.lines_1}, {8, word_of(f.gain)}, {9, word_of(f.mul)},
                           {10, word_of(f.div)}, {11, word_of(f.base)}, {12, 0}}),
                      0);
        }
        ASSERT_EQ(set(PELKORII_PROC_SET_AEC_EXP, {{1, f.metric}, {13, 10}, {14, 20}}), 0);
    }
    uint32_t ratio = 0;
    uint8_t merge_mode = 0xff;
    EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_EV_RATIO, &ratio), 0);
    EXPECT_EQ(pelkorii_proc_get_params(handle, PELKORII_PROC_GET_HDR_MERGE_MODE, &merge_mode), 0);
    EXPECT_LE(merge_mode, 1);

    // Release while the worker sleeps in poll, then destroy.
    wait_worker_asleep_in_poll();
    EXPECT_EQ(process(PELKORII_PROC_CMD_THREAD_RELEASE), 0);
    pelkorii_proc_interface_destroy(handle);
    handle = 0;
    auto st = read_status(ctl);
    EXPECT_EQ(st.opens, 0u) << "destroy closes the device";
    EXPECT_EQ(st.events_taken, 2u);

    // What the driver saw, per thread.
    std::vector<corvant_log_entry> worker, from_caller;
    for (const auto &e : read_log(ctl)) {
        EXPECT_EQ(e.result, 0) << std::hex << e.code;
        (e.tid == caller ? from_caller : worker).push_back(e);
    }
    const uint32_t worker_codes[] = {
        CORVANT_SET_GLACE_CONFIG,     CORVANT_GET_EVENT,           CORVANT_GET_LONG_GLACE_STATS,
        CORVANT_GET_LONG_HIST_STATS,  CORVANT_GET_SHORT_GLACE_STATS, CORVANT_GET_SHORT_HIST_STATS,
        CORVANT_GET_EVENT,            CORVANT_GET_LONG_HIST_STATS,
    };
    ASSERT_EQ(worker.size(), std::size(worker_codes));
    for (size_t i = 0; i < worker.size(); ++i)
        EXPECT_EQ(worker[i].code, worker_codes[i]) << "worker request " << i;
    uint8_t glace_pair[32];
    memcpy(glace_pair, &ZylLongGlaceConfig, 16);
    memcpy(glace_pair + 16, &ZylShortGlaceConfig, 16);
    EXPECT_EQ(worker[0].size, 32u);
    EXPECT_EQ(0, memcmp(worker[0].bytes, glace_pair, 32));
    EXPECT_EQ(u32_at(worker[1].bytes), kAllBlocks) << "the event record as the worker received it";

    // The caller's thread: the AEC cycle's merge-mode and tonemapping requests wherever the cycle
    // chose to send them, and exactly the exposures and defcor levels handed in.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> want_caller;
    int32_t level_sent = -1;
    for (const auto &f : frames) {
        want_caller.push_back({CORVANT_SET_EXPOSURE, f.record()});
        int32_t level = f.metric <= 10 ? 0 : f.metric <= 20 ? 1 : 2;
        if (level != level_sent) {
            std::vector<uint8_t> rec(4);
            memcpy(rec.data(), &level, 4);
            want_caller.push_back({CORVANT_SET_DEFCOR_LEVEL, rec});
            level_sent = level;
        }
    }
    size_t next = 0;
    for (const auto &e : from_caller) {
        if (e.code == CORVANT_SET_HDR_MERGE_MODE || e.code == CORVANT_SET_TONEMAPPING) {
            EXPECT_EQ(e.size, 4u);
            if (e.code == CORVANT_SET_HDR_MERGE_MODE) {
                EXPECT_LE(u32_at(e.bytes), 100u);
            }
            continue;
        }
        ASSERT_LT(next, want_caller.size()) << "unexpected request " << std::hex << e.code;
        EXPECT_EQ(e.code, want_caller[next].first) << "caller request " << next;
        EXPECT_EQ(e.size, want_caller[next].second.size());
        EXPECT_EQ(0, memcmp(e.bytes, want_caller[next].second.data(), want_caller[next].second.size()))
            << "record of caller request " << next;
        ++next;
    }
    EXPECT_EQ(next, want_caller.size());
}

// The debugging overrides, read from the host's property file before the library's first property
// read, as a user would set them.
struct LibraryWithOverrides : Library {
    void SetUp() override
    {
        const char *path = "/tmp/corvant-overrides.prop";
        FILE *f = fopen(path, "w");
        ASSERT_NE(f, nullptr);
        fputs("persist.pelkorii.enable_debug=1\n"
              "persist.pelkorii.channeloffset=12\n"
              "persist.pelkorii.tonemap=33\n"
              "persist.pelkorii.disable_defcor=1\n"
              "persist.pelkorii.cls_enable=0\n"
              "persist.pelkorii.cls_colortemp=4000\n"
              "persist.pelkorii.hdr_method=2\n"
              "persist.pelkorii.hdr_code=3\n"
              "persist.pelkorii.hdr_mode=4\n",
              f);
        fclose(f);
        setenv("PELKORII_PROPERTIES", path, 1);
        Library::SetUp();
    }
};

TEST_F(LibraryWithOverrides, WorkerSendsEachChangedOverrideOnceWithItsRecord)
{
    launch();
    // Two more passes after the one that sent the overrides: nothing is sent again.
    wait_worker_asleep_in_poll();
    ASSERT_EQ(corvant_inject_events(ctl, 0, 2, nullptr), 0);
    ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_EVENTS_TAKEN, 0, 2, 10000), 0);
    wait_worker_asleep_in_poll();
    ASSERT_EQ(process(PELKORII_PROC_CMD_THREAD_RELEASE), 0);

    struct want {
        uint32_t code;
        uint32_t size;
        uint32_t words[2];
    };
    const want sent[] = {
        {CORVANT_SET_GLACE_CONFIG, 32, {}},
        {CORVANT_SET_CHANNEL_OFFSET, 4, {12}},
        {CORVANT_SET_DISABLE_DEFCOR, 4, {1}},
        {CORVANT_SET_TONEMAPPING, 4, {33}},
        {CORVANT_SET_CLS, 8, {0, 4000}},
        {CORVANT_SET_HDR_METHOD, 8, {2, 3}},
        {CORVANT_SET_HDR_MODE, 4, {4}},
    };
    std::vector<corvant_log_entry> sets;
    for (const auto &e : read_log(ctl)) {
        if (e.code != CORVANT_GET_EVENT) {
            EXPECT_NE(e.tid, caller) << "the overrides come from the worker";
            sets.push_back(e);
        }
    }
    ASSERT_EQ(sets.size(), std::size(sent));
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sets[i].code, sent[i].code);
        EXPECT_EQ(sets[i].size, sent[i].size);
        if (sent[i].code != CORVANT_SET_GLACE_CONFIG) {
            EXPECT_EQ(0, memcmp(sets[i].bytes, sent[i].words, sent[i].size));
        }
    }
}

TEST_F(Library, ReleaseStopsAWorkerAsleepInPoll)
{
    launch();
    wait_worker_asleep_in_poll();
    ASSERT_EQ(process(PELKORII_PROC_CMD_THREAD_RELEASE), 0);

    // Nobody takes an event now, for longer than the worker's own poll limit.
    ASSERT_EQ(corvant_inject_events(ctl, kAllBlocks, 1, nullptr), 0);
    EXPECT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_EVENTS_TAKEN, 0, 1, 1200), -ETIMEDOUT);
    EXPECT_EQ(read_status(ctl).events_pending, 1u);

    // A new worker takes it.
    launch();
    EXPECT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_EVENTS_TAKEN, 0, 1, 10000), 0);
    EXPECT_EQ(process(PELKORII_PROC_CMD_THREAD_RELEASE), 0);
    EXPECT_EQ(read_status(ctl).requests[_IOC_NR(CORVANT_SET_GLACE_CONFIG)], 2u);
}

TEST_F(Library, ThousandLaunchReleaseCycles)
{
    constexpr uint32_t kCycles = 1000;
    for (uint32_t i = 0; i < kCycles; ++i) {
        ASSERT_EQ(process(PELKORII_PROC_CMD_THREAD_LAUNCH), 0) << "cycle " << i;
        // An event now and then, so that some releases meet a worker busy with statistics.
        if (i % 3 == 0) {
            ASSERT_EQ(corvant_inject_events(ctl, kAllBlocks, 1, nullptr), 0);
        }
        ASSERT_EQ(process(PELKORII_PROC_CMD_THREAD_RELEASE), 0) << "cycle " << i;
    }
    auto st = read_status(ctl);
    EXPECT_EQ(st.requests[_IOC_NR(CORVANT_SET_GLACE_CONFIG)], kCycles) << "every worker started";
    EXPECT_EQ(st.events_taken + st.events_pending, st.events_injected);
    EXPECT_EQ(st.requests[_IOC_NR(CORVANT_GET_EVENT)], st.events_taken)
        << "the worker asks for an event only when poll reports one";
    EXPECT_EQ(st.opens, 1u);
    for (const auto &e : read_log(ctl)) {
        EXPECT_EQ(e.result, 0);
    }
}

// Every event is handed over while the worker sleeps in poll, so each one needs a wake-up; a lost one
// would cost the worker's whole poll limit and a lost event would leave the counts short.
TEST_F(Library, HundredThousandEventsReachTheWorker)
{
    // CORVANT_STRESS_EVENTS shortens the run when measuring the pace by hand.
    const char *override_events = getenv("CORVANT_STRESS_EVENTS");
    const uint64_t kEvents = override_events ? strtoull(override_events, nullptr, 10) : 100000;
    launch();
    load_stats(ctl, make_stats(7));
    for (uint64_t i = 1; i <= kEvents; ++i) {
        ASSERT_EQ(corvant_inject_events(ctl, kAllBlocks, 1, nullptr), 0);
        ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_EVENTS_TAKEN, 0, i, 10000), 0)
            << "event " << i << " not taken";
        // The next event goes in once the worker, done with the blocks and its 1 ms pause, is back
        // in poll.
        uint64_t polls = read_status(ctl).polls_at_take;
        ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_POLLS, 0, polls + 1, 10000), 0);
    }
    ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS_OF, 5, kEvents, 10000), 0);

    pelkorii_stats_t last = make_stats(200);
    load_stats(ctl, last);
    ASSERT_EQ(corvant_inject_events(ctl, kAllBlocks, 1, nullptr), 0);
    ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS_OF, 5, kEvents + 1, 10000), 0);
    pelkorii_stats_t got = get_stats();
    EXPECT_EQ(0, memcmp(&got, &last, sizeof got));
    EXPECT_EQ(process(PELKORII_PROC_CMD_THREAD_RELEASE), 0);

    auto st = read_status(ctl);
    EXPECT_EQ(st.events_injected, kEvents + 1);
    EXPECT_EQ(st.events_taken, kEvents + 1);
    EXPECT_EQ(st.events_pending, 0u);
    EXPECT_EQ(st.requests[_IOC_NR(CORVANT_GET_EVENT)], kEvents + 1);
    for (int nr = 2; nr <= 5; ++nr)
        EXPECT_EQ(st.requests[nr], kEvents + 1) << "block read " << nr;
}

} // namespace
