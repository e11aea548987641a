// The fifteen driver requests: record sizes, what is logged, what a get request returns, unknown
// codes and injected failures.
#include "vchip_fixture.h"

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <vector>

namespace {

// One row per driver request, giving the record size in bytes and whether the request reads from
// the device. The tests loop over these rows instead of naming each code.
struct RequestSize {
    uint32_t code;
    uint32_t size;
    bool get;
};

// Ten rows are set requests and five are get requests. The logging test expects exactly ten
// entries, so a new set row also changes that number.
const RequestSize kTable[] = {
    {PELKORII_GET_EVENT, 16, true},
    {PELKORII_GET_LONG_GLACE_STATS, 336, true},
    {PELKORII_GET_LONG_HIST_STATS, 840, true},
    {PELKORII_GET_SHORT_GLACE_STATS, 336, true},
    {PELKORII_GET_SHORT_HIST_STATS, 840, true},
    {PELKORII_SET_CHANNEL_OFFSET, 4, false},
    {PELKORII_SET_TONEMAPPING, 4, false},
    {PELKORII_SET_DISABLE_DEFCOR, 4, false},
    {PELKORII_SET_CLS, 8, false},
    {PELKORII_SET_EXPOSURE, 22, false},
    {PELKORII_SET_HDR_METHOD, 8, false},
    {PELKORII_SET_GLACE_CONFIG, 32, false},
    {PELKORII_SET_HDR_MODE, 4, false},
    {PELKORII_SET_HDR_MERGE_MODE, 4, false},
    {PELKORII_SET_DEFCOR_LEVEL, 4, false},
};

// Byte i is seed + 7 * i modulo 256, so seed 9 gives 9, 16, 23 and so on. Because 7 is odd, values
// repeat only after 256 bytes, which makes shifted or misplaced bytes show up in a comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

TEST_F(VChip, SetRequestsAreLoggedWithTheirRecordBytes) {
    ASSERT_GE(open_device(), 0);
    // Get rows are skipped without being issued, so the expected sequence number advances once per
    // set request.
    uint64_t seq = 0;
    for (const RequestSize &r : kTable) {
        if (r.get) continue;
        std::vector<uint8_t> record = pattern(r.size, uint8_t(r.code));
        record.resize(VCHIP_RECORD_MAX + 8, 0xEE); // bytes past the record must not reach the log
        ASSERT_EQ(ioctl(fd_, r.code, record.data()), 0) << std::hex << r.code;
        vchip_request_t logged;
        ASSERT_EQ(vchip_last_of(r.code, &logged), 0);
        EXPECT_EQ(logged.seq, seq++);
        EXPECT_EQ(logged.size, r.size);
        EXPECT_EQ(logged.result, 0);
        EXPECT_EQ(logged.device_fd, fd_);
        EXPECT_EQ(memcmp(logged.bytes, record.data(), r.size), 0) << std::hex << r.code;
        // For a 4-byte request the caller's bytes from index 4 on are 0xEE, yet the log must show
        // zeros there.
        for (size_t i = r.size; i < VCHIP_RECORD_MAX; ++i)
            EXPECT_EQ(logged.bytes[i], 0) << std::hex << r.code << " byte " << i;
    }
    EXPECT_EQ(vchip_request_count(), 10u);
}

TEST_F(VChip, GetRequestsFillTheWholeRecordFromTheServedBlock) {
    ASSERT_GE(open_device(), 0);
    for (const RequestSize &r : kTable) {
        // The event request is left out because its record is not a statistics block.
        if (!r.get || r.code == PELKORII_GET_EVENT) continue;
        std::vector<uint8_t> block = pattern(r.size, uint8_t(r.code * 3));
        vchip_set_stats_block(r.code, block.data(), block.size());
        // The four extra bytes are a guard: the first of them must still be 0xCC after the
        // request.
        std::vector<uint8_t> out(r.size + 4, 0xCC);
        ASSERT_EQ(ioctl(fd_, r.code, out.data()), 0);
        EXPECT_EQ(memcmp(out.data(), block.data(), r.size), 0) << std::hex << r.code;
        EXPECT_EQ(out[r.size], 0xCC) << "wrote past the record";
        vchip_request_t logged;
        ASSERT_EQ(vchip_last_of(r.code, &logged), 0);
        // The log reports the full record size but keeps only the first VCHIP_RECORD_MAX bytes.
        // The comparison below reads that many bytes from the block, so the constant must not
        // exceed the smallest block, 336.
        EXPECT_EQ(logged.size, r.size);
        EXPECT_EQ(memcmp(logged.bytes, block.data(), VCHIP_RECORD_MAX), 0);
    }
}

TEST_F(VChip, StatsBlocksStartZeroAndShortBlocksAreZeroFilled) {
    ASSERT_GE(open_device(), 0);
    glace_stats_t glace;
    // Filling with 0xAB first means that a zero read back was written by the request and was not
    // there before.
    memset(&glace, 0xAB, sizeof glace);
    ASSERT_EQ(ioctl(fd_, PELKORII_GET_LONG_GLACE_STATS, &glace), 0);
    EXPECT_EQ(glace.GlaceStatsNbOfSaturatedPixels[5][7], 0u);
    EXPECT_EQ(glace.GlaceStatsRedMean[0][0], 0);

    uint8_t head[10];
    memset(head, 0x5A, sizeof head);
    // Only 10 of the 840 bytes are supplied; the request must still write the whole record, with
    // zeros after the supplied part.
    vchip_set_stats_block(PELKORII_GET_SHORT_HIST_STATS, head, sizeof head);
    hist_stats_t hist;
    memset(&hist, 0xAB, sizeof hist);
    ASSERT_EQ(ioctl(fd_, PELKORII_GET_SHORT_HIST_STATS, &hist), 0);
    EXPECT_EQ(memcmp(&hist, head, sizeof head), 0);
    EXPECT_EQ(hist.HistStatsBlue.HighestCount, 0u);
}

TEST_F(VChip, UnknownCodeFailsWithEnottyAndIsLoggedWithSizeZero) {
    ASSERT_GE(open_device(), 0);
    uint32_t word = 0x12345678;
    errno = 0;
    EXPECT_EQ(ioctl(fd_, 0x80047910u, &word), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The caller's word must stay untouched, since an unknown code has no known record size to
    // copy.
    EXPECT_EQ(word, 0x12345678u);
    vchip_request_t logged;
    ASSERT_EQ(vchip_request_at(0, &logged), 0);
    EXPECT_EQ(logged.code, 0x80047910u);
    EXPECT_EQ(logged.size, 0u);
    EXPECT_EQ(logged.result, -1);
}

TEST_F(VChip, NullArgumentFailsWithEfault) {
    ASSERT_GE(open_device(), 0);
    errno = 0;
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_HDR_MODE, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // The request is logged even though it had no record to read.
    EXPECT_EQ(vchip_count_of(PELKORII_SET_HDR_MODE), 1u);
}

TEST_F(VChip, FailsOnlyTheNthCallOfACode) {
    ASSERT_GE(open_device(), 0);
    // The pattern vector is a temporary that is destroyed at the end of this statement, so the
    // reads below depend on the chip having its own copy of the block.
    vchip_set_stats_block(PELKORII_GET_LONG_GLACE_STATS, pattern(336, 9).data(), 336);
    // The rule fails the second call of this code only, with -5 as the result of the ioctl.
    vchip_fail_request(PELKORII_GET_LONG_GLACE_STATS, -5, 2);
    int results[4];
    uint8_t first_byte[4];
    for (int i = 0; i < 4; ++i) {
        glace_stats_t out;
        memset(&out, 0xEE, sizeof out);
        // Clearing errno on each pass keeps a value left by an earlier call from satisfying the
        // check below.
        errno = 0;
        results[i] = ioctl(fd_, PELKORII_GET_LONG_GLACE_STATS, &out);
        if (results[i] < 0) {
            EXPECT_EQ(errno, EIO);
        }
        first_byte[i] = out.GlaceStatsRedMean[0][0];
        // Other codes are not counted against the rule.
        uint32_t word = 1;
        EXPECT_EQ(ioctl(fd_, PELKORII_SET_TONEMAPPING, &word), 0);
    }
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], -5);
    // The rule is spent after its one hit, so the third and fourth calls succeed again.
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], 0);
    EXPECT_EQ(first_byte[0], 9);
    EXPECT_EQ(first_byte[1], 0xEE) << "a failed get must not fill the record";
    vchip_request_t logged;
    // The two codes alternate, so the gets have sequence numbers 0, 2, 4 and 6, and the failed
    // second get is number 2.
    ASSERT_EQ(vchip_request_at(2, &logged), 0);
    EXPECT_EQ(logged.result, -5);
    EXPECT_EQ(logged.size, 336u);
}

TEST_F(VChip, FailsEveryCallAndEveryCodeUntilCleared) {
    ASSERT_GE(open_device(), 0);
    // A count of 0 makes the rule apply to every call of the code, where a positive count picks a
    // single call.
    vchip_fail_request(PELKORII_SET_HDR_MODE, -1, 0);
    uint32_t mode = 3;
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_HDR_MODE, &mode), -1);
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_HDR_MODE, &mode), -1);
    vchip_request_t logged;
    ASSERT_EQ(vchip_last_of(PELKORII_SET_HDR_MODE, &logged), 0);
    EXPECT_EQ(logged.bytes[0], 3) << "a failed set still shows the record it was given";

    vchip_clear_failures();
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_HDR_MODE, &mode), 0);

    // Code 0 matches any code, so set and get requests alike must return -7.
    vchip_fail_request(0, -7, 0);
    for (const RequestSize &r : kTable) {
        std::vector<uint8_t> buf(r.size);
        EXPECT_EQ(ioctl(fd_, r.code, buf.data()), -7) << std::hex << r.code;
    }
    vchip_fail_request(0, -7, 3); // re-setting a rule restarts its count
    uint32_t word = 0;
    // A rule for code 0 counts calls across codes: this is call 1, the first PELKORII_SET_CLS is
    // call 2, and the second is call 3, which fails.
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_TONEMAPPING, &word), 0);
    uint8_t cls[8] = {};
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_CLS, cls), 0);
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_CLS, cls), -7);
}

TEST_F(VChip, FailureRuleNeedsANegativeResult) {
    ASSERT_GE(open_device(), 0);
    // The refusal is reported as text on stderr, so the capture has to start before the rule is
    // set.
    testing::internal::CaptureStderr();
    vchip_fail_request(PELKORII_SET_HDR_MODE, 0, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("negative"), std::string::npos);
    uint32_t mode = 1;
    // The refused rule must not be stored, so the request succeeds as if no rule had been given.
    EXPECT_EQ(ioctl(fd_, PELKORII_SET_HDR_MODE, &mode), 0);
}

// The interposed ioctl must pass on descriptors that are not the device, even when the request
// code is one the chip knows, and must leave them out of the log.
TEST_F(VChip, RequestsOnOtherDescriptorsGoToTheKernel) {
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t word = 0;
    errno = 0;
    EXPECT_EQ(ioctl(fd, PELKORII_SET_HDR_MODE, &word), -1);
    // The kernel's answer to a code /dev/null does not know; qemu-user (armhf runs) says ENOSYS.
    EXPECT_TRUE(errno == ENOTTY || errno == ENOSYS) << errno;
    EXPECT_EQ(vchip_request_count(), 0u);
    EXPECT_EQ(close(fd), 0);
}

} // namespace
