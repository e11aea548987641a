// The request log across threads, waiting on it, the request hook and the reset.
#include "vchip_fixture.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

// Each thread uses its own request code, so a log entry can be traced back to the thread that
// issued it. The merged log must have no gap or duplicate in its sequence numbers, whatever way
// the two threads interleave.
TEST_F(VChip, RequestsFromTwoThreadsAreAllLoggedInOneOrder) {
    ASSERT_GE(open_device(), 0);
    constexpr uint32_t kPerThread = 2000;
    // A failed ASSERT_EQ returns from the lambda only, so it ends that thread's loop and not the
    // test; the count check after the joins then decides how the test goes on.
    auto issue = [this](uint32_t code, uint32_t base) {
        for (uint32_t i = 0; i < kPerThread; ++i) {
            uint32_t word = base + i;
            ASSERT_EQ(ioctl(fd_, code, &word), 0);
        }
    };
    // The word ranges do not overlap: this thread sends 0 to 1999 and the other 100000 to 101999,
    // so each word also tells its place in its thread's run.
    std::thread worker(issue, PELKORII_SET_TONEMAPPING, 0u);
    std::thread caller(issue, PELKORII_SET_DEFCOR_LEVEL, 100000u);
    // Both joins come before the first look at the log, so the count is final when it is compared.
    worker.join();
    caller.join();
    ASSERT_EQ(vchip_request_count(), 2 * kPerThread);
    uint32_t next_tone = 0, next_defcor = 100000;
    for (size_t i = 0; i < 2 * kPerThread; ++i) {
        vchip_request_t r;
        ASSERT_EQ(vchip_request_at(i, &r), 0);
        ASSERT_EQ(r.seq, i);
        uint32_t word;
        memcpy(&word, r.bytes, 4);
        // Each thread's requests keep their own order inside the merged log.
        if (r.code == PELKORII_SET_TONEMAPPING)
            ASSERT_EQ(word, next_tone++);
        else
            ASSERT_EQ(word, next_defcor++);
    }
    EXPECT_EQ(vchip_count_of(PELKORII_SET_TONEMAPPING), kPerThread);
    // Code 0 stands for requests of any code.
    EXPECT_EQ(vchip_count_of(0), 2 * kPerThread);
    vchip_request_t past;
    // Valid sequence numbers run from 0 to 3999, so 4000 is the first one that must be refused.
    EXPECT_EQ(vchip_request_at(2 * kPerThread, &past), -1);
}

TEST_F(VChip, WaitForReturnsOnceTheRequestsArrive) {
    ASSERT_GE(open_device(), 0);
    std::atomic<bool> go{false};
    std::thread issuer([&] {
        while (!go) std::this_thread::yield();
        uint32_t word = 1;
        for (int i = 0; i < 3; ++i) ioctl(fd_, PELKORII_SET_HDR_MERGE_MODE, &word);
    });
    // The issuer spins until this store, so the wait below may begin before, between or after the
    // three requests; it must return 1 in each case.
    go = true;
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_HDR_MERGE_MODE, 3, 30000), 1);
    issuer.join();
    // With a timeout of 0 the call answers from what is already logged, and code 0 counts the
    // three requests whatever their code.
    EXPECT_EQ(vchip_wait_for(0, 3, 0), 1);
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_HDR_MERGE_MODE, 4, 20), 0) << "never reached: times out";
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_CLS, 1, 0), 0);
}

// Both vectors grow once per hook call, so index i in each belongs to the same request.
struct HookSeen {
    std::vector<vchip_request_t> requests;
    std::vector<size_t> log_size_inside;
};

// Copies the request so that the test can inspect it after the hook has returned. The user pointer
// must lead to a HookSeen that lives as long as the hook is installed.
void record_hook(const vchip_request_t *r, void *user) {
    auto *seen = static_cast<HookSeen *>(user);
    seen->requests.push_back(*r);
    // The hook runs outside the chip's lock: it may call back into the chip.
    seen->log_size_inside.push_back(vchip_request_count());
    // An exposure request makes the hook supply the next statistics block, the way a simulated
    // sensor would answer new exposure settings.
    if (r->code == PELKORII_SET_EXPOSURE) {
        glace_stats_t block = {};
        block.GlaceStatsRedMean[0][0] = 77;
        vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, &block, sizeof block);
    }
}

TEST_F(VChip, HookSeesEachAnsweredRequestAndMayCallTheChip) {
    ASSERT_GE(open_device(), 0);
    HookSeen seen;
    vchip_set_request_hook(record_hook, &seen);
    aec_exp_info_t exposure = {};
    // A non-zero fill makes the last of the 22 record bytes, index 21, show whether the whole
    // record reached the hook.
    memset(&exposure, 0x11, sizeof exposure);
    ASSERT_EQ(ioctl(fd_, PELKORII_SET_EXPOSURE, &exposure), 0);
    glace_stats_t out = {};
    // The value 77 can only come from the hook run of the exposure request, so that run must have
    // finished before this read is answered. The hook then sees the same 77 in the get request's
    // own bytes.
    ASSERT_EQ(ioctl(fd_, PELKORII_GET_LONG_GLACE_STATS, &out), 0);
    EXPECT_EQ(out.GlaceStatsRedMean[0][0], 77) << "the hook rendered the block before the read";
    ASSERT_EQ(seen.requests.size(), 2u);
    EXPECT_EQ(seen.requests[0].code, PELKORII_SET_EXPOSURE);
    EXPECT_EQ(seen.requests[0].bytes[21], 0x11);
    EXPECT_EQ(seen.requests[1].bytes[0], 77);
    EXPECT_EQ(seen.log_size_inside[0], 1u) << "called after the request is logged";
    EXPECT_EQ(seen.log_size_inside[1], 2u);

    // With the hook removed, the next request must leave the vectors at two entries.
    vchip_set_request_hook(nullptr, nullptr);
    ASSERT_EQ(ioctl(fd_, PELKORII_SET_EXPOSURE, &exposure), 0);
    EXPECT_EQ(seen.requests.size(), 2u);
}

TEST_F(VChip, ResetReturnsToLoadStateButKeepsAHeldDescriptor) {
    ASSERT_GE(open_device(), 0);
    uint8_t block[336];
    memset(block, 3, sizeof block);
    // From here to the ioctl each kind of state is made non-default: a block, a pending event, a
    // failure rule, absence and a log entry. The checks after the reset look at them one by one.
    vchip_set_stats_block(PELKORII_GET_SHORT_GLACE_STATS, block, sizeof block);
    vchip_raise_event(0x100);
    // Code 0 with count 0 makes every request fail, so the ioctl below is only there to leave a
    // log entry and its result is not checked.
    vchip_fail_request(0, -1, 0);
    vchip_set_absent(ENOENT);
    uint32_t word = 0;
    ioctl(fd_, PELKORII_SET_HDR_MODE, &word);

    vchip_reset();
    EXPECT_EQ(vchip_request_count(), 0u);
    EXPECT_EQ(vchip_pending_events(), 0u);
    // The open count drops to 0 although fd_ has not been closed.
    EXPECT_EQ(vchip_open_count(), 0);
    struct pollfd p = {fd_, POLLIN | POLLRDNORM, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the dropped event no longer makes the device readable";
    // The descriptor the library still holds keeps working as the device.
    EXPECT_EQ(vchip_device_fd(), fd_);
    glace_stats_t out;
    // The 0xFF fill ensures that a zero read back was written by the request.
    memset(&out, 0xFF, sizeof out);
    EXPECT_EQ(ioctl(fd_, PELKORII_GET_SHORT_GLACE_STATS, &out), 0) << "no failure rules left";
    EXPECT_EQ(out.GlaceStatsRedMean[0][0], 0) << "blocks are zero again";
    // The get above is the first request since the reset, so it must carry sequence number 0.
    vchip_request_t first;
    ASSERT_EQ(vchip_request_at(0, &first), 0);
    EXPECT_EQ(first.seq, 0u);
    int second = open("/dev/corvant0", O_RDWR);
    EXPECT_GE(second, 0) << "present again";
    close(second);
}

TEST_F(VChip, ClearLogRestartsTheSequence) {
    ASSERT_GE(open_device(), 0);
    uint32_t word = 0;
    ioctl(fd_, PELKORII_SET_HDR_MODE, &word);
    ioctl(fd_, PELKORII_SET_HDR_MODE, &word);
    vchip_clear_log();
    EXPECT_EQ(vchip_request_count(), 0u);
    vchip_request_t last;
    // A code that was logged twice before the clear must no longer be found.
    EXPECT_EQ(vchip_last_of(PELKORII_SET_HDR_MODE, &last), -1);
    uint8_t cls[8] = {};
    ioctl(fd_, PELKORII_SET_CLS, cls);
    ASSERT_EQ(vchip_last_of(0, &last), 0);
    EXPECT_EQ(last.seq, 0u);
    EXPECT_EQ(last.code, PELKORII_SET_CLS);
}

// The log is a ring: past its capacity the oldest entries are overwritten, while sequence numbers,
// counts and the newest entries stay exact and no memory is added.
TEST_F(VChip, LogBeyondItsCapacityKeepsTheNewestEntriesAndTheCounts) {
    ASSERT_GE(open_device(), 0);
    constexpr size_t kExtra = 100;
    // Sequence numbers run from 0 to kTotal - 1, and the first kExtra of them are overwritten,
    // which leaves 100 as the oldest one held.
    constexpr size_t kTotal = VCHIP_LOG_CAPACITY + kExtra;
    for (size_t i = 0; i < kTotal; ++i) {
        // The word equals the sequence number the request will get, so the payload later proves
        // which request an entry belongs to.
        uint32_t word = uint32_t(i);
        ASSERT_EQ(ioctl(fd_, i % 2 == 0 ? PELKORII_SET_TONEMAPPING : PELKORII_SET_DEFCOR_LEVEL, &word), 0);
    }
    EXPECT_EQ(vchip_request_count(), kTotal);
    EXPECT_EQ(vchip_first_held(), kExtra);
    // Even sequence numbers carry this code and odd ones the other, so the half is exact only
    // while kTotal is even.
    EXPECT_EQ(vchip_count_of(PELKORII_SET_TONEMAPPING), kTotal / 2) << "counts cover the overwritten ones";
    EXPECT_EQ(vchip_count_of(0), kTotal);

    struct Case {
        size_t seq;
        int found;
    };
    // The cases sit on both sides of each edge: 99 is the last overwritten entry and 100 the
    // oldest held, kTotal - 1 is the newest and kTotal was never issued.
    const Case cases[] = {{0, -1}, {kExtra - 1, -1}, {kExtra, 0}, {kTotal - 1, 0}, {kTotal, -1}};
    for (const Case &c : cases) {
        vchip_request_t r = {};
        ASSERT_EQ(vchip_request_at(c.seq, &r), c.found) << c.seq;
        if (c.found != 0) continue;
        uint32_t word;
        memcpy(&word, r.bytes, 4);
        EXPECT_EQ(r.seq, c.seq);
        EXPECT_EQ(word, uint32_t(c.seq)) << "the entry of this seq, not an older one in its slot";
    }

    vchip_request_t last;
    ASSERT_EQ(vchip_last_of(PELKORII_SET_TONEMAPPING, &last), 0);
    // The newest entry, kTotal - 1, is odd and has the other code, so the latest tone mapping
    // request is one before it.
    EXPECT_EQ(last.seq, kTotal - 2);
    ASSERT_EQ(vchip_last_of(0, &last), 0);
    EXPECT_EQ(last.seq, kTotal - 1);
    EXPECT_EQ(vchip_last_of(PELKORII_SET_CLS, &last), -1) << "none held";
    // Reaching kTotal / 2 needs the overwritten requests to be counted, since fewer than that many
    // of this code are still held.
    EXPECT_EQ(vchip_wait_for(PELKORII_SET_DEFCOR_LEVEL, kTotal / 2, 0), 1);

    vchip_clear_log();
    EXPECT_EQ(vchip_request_count(), 0u);
    EXPECT_EQ(vchip_first_held(), 0u);
    // Entry kExtra was held until the clear, so a lookup that only checked the slot's old contents
    // would still find it.
    EXPECT_EQ(vchip_request_at(kExtra, &last), -1) << "nothing of the old run is held after a clear";
    uint32_t word = 7;
    ioctl(fd_, PELKORII_SET_HDR_MODE, &word);
    ASSERT_EQ(vchip_request_at(0, &last), 0);
    EXPECT_EQ(last.code, PELKORII_SET_HDR_MODE);
}

} // namespace
