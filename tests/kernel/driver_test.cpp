// The corvant module seen from user space, without the library: the fifteen requests with the record
// sizes of the driver table, poll readiness and wake-ups, bad requests, failures on demand, the log
// and a concurrent stress. Runs inside the virtual machine; the test threads are its only callers.
#include "driver_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>

#include "pelkorii_proc.h"
#include "stalled_page.h"

// The module's codes are the library's codes.
static_assert(CORVANT_GET_EVENT == PELKORII_GET_EVENT, "GET_EVENT");
static_assert(CORVANT_GET_LONG_GLACE_STATS == PELKORII_GET_LONG_GLACE_STATS, "LONG_GLACE");
static_assert(CORVANT_GET_LONG_HIST_STATS == PELKORII_GET_LONG_HIST_STATS, "LONG_HIST");
static_assert(CORVANT_GET_SHORT_GLACE_STATS == PELKORII_GET_SHORT_GLACE_STATS, "SHORT_GLACE");
static_assert(CORVANT_GET_SHORT_HIST_STATS == PELKORII_GET_SHORT_HIST_STATS, "SHORT_HIST");
static_assert(CORVANT_SET_CHANNEL_OFFSET == PELKORII_SET_CHANNEL_OFFSET, "CHANNEL_OFFSET");
static_assert(CORVANT_SET_TONEMAPPING == PELKORII_SET_TONEMAPPING, "TONEMAPPING");
static_assert(CORVANT_SET_DISABLE_DEFCOR == PELKORII_SET_DISABLE_DEFCOR, "DISABLE_DEFCOR");
static_assert(CORVANT_SET_CLS == PELKORII_SET_CLS, "CLS");
static_assert(CORVANT_SET_EXPOSURE == PELKORII_SET_EXPOSURE, "EXPOSURE");
static_assert(CORVANT_SET_HDR_METHOD == PELKORII_SET_HDR_METHOD, "HDR_METHOD");
static_assert(CORVANT_SET_GLACE_CONFIG == PELKORII_SET_GLACE_CONFIG, "GLACE_CONFIG");
static_assert(CORVANT_SET_HDR_MODE == PELKORII_SET_HDR_MODE, "HDR_MODE");
static_assert(CORVANT_SET_HDR_MERGE_MODE == PELKORII_SET_HDR_MERGE_MODE, "HDR_MERGE_MODE");
static_assert(CORVANT_SET_DEFCOR_LEVEL == PELKORII_SET_DEFCOR_LEVEL, "DEFCOR_LEVEL");
static_assert(CORVANT_GLACE_SIZE == sizeof(glace_stats_t) && CORVANT_HIST_SIZE == sizeof(hist_stats_t),
              "block sizes");

namespace {

// One request code and the number of bytes the module must copy for it, no more and no less.
struct request_case {
    uint32_t code;
    uint32_t size;
};

// The sizes are literal numbers, so a changed struct or constant cannot move the expectation along
// with it. GET_EVENT is absent because its record comes from the event queue and not from a block
// loaded with corvant_load_stats.
constexpr request_case kGetRequests[] = {
    {CORVANT_GET_LONG_GLACE_STATS, 336},
    {CORVANT_GET_LONG_HIST_STATS, 840},
    {CORVANT_GET_SHORT_GLACE_STATS, 336},
    {CORVANT_GET_SHORT_HIST_STATS, 840},
};

// The order counts: the log test issues the requests in this order and compares log entry i with
// row i. The 22 bytes of SET_EXPOSURE are not a multiple of four, so a size rounded up to whole
// words would show.
constexpr request_case kSetRequests[] = {
    {CORVANT_SET_CHANNEL_OFFSET, 4}, {CORVANT_SET_TONEMAPPING, 4},   {CORVANT_SET_DISABLE_DEFCOR, 4},
    {CORVANT_SET_CLS, 8},            {CORVANT_SET_EXPOSURE, 22},     {CORVANT_SET_HDR_METHOD, 8},
    {CORVANT_SET_GLACE_CONFIG, 32},  {CORVANT_SET_HDR_MODE, 4},      {CORVANT_SET_HDR_MERGE_MODE, 4},
    {CORVANT_SET_DEFCOR_LEVEL, 4},
};

// Byte i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15 and so on. As 7 is odd, the values
// repeat only after 256 bytes, so a record copied from a slightly wrong offset does not compare
// equal.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

struct Driver : CorvantFixture {
    int chip = -1;

    void SetUp() override
    {
        CorvantFixture::SetUp();
        chip = open(PELKORII_DEVICE_PATH, O_RDWR);
        ASSERT_GE(chip, 0) << strerror(errno);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, and chip is then still -1.
        if (chip >= 0)
            close(chip);
        CorvantFixture::TearDown();
    }

    // A time limit of 0 makes poll look once without sleeping; the result is 0 when nothing is
    // ready.
    short poll_now()
    {
        pollfd p{chip, POLLIN | POLLRDNORM, 0};
        EXPECT_GE(poll(&p, 1, 0), 0);
        return p.revents;
    }

    pelkorii_event_t get_event()
    {
        pelkorii_event_t ev;
        // The filler makes a field the driver leaves unwritten visible. With zeros here, the
        // all-zero record of an empty queue would pass even if nothing had been copied.
        memset(&ev, 0xee, sizeof ev);
        EXPECT_EQ(ioctl(chip, CORVANT_GET_EVENT, &ev), 0) << strerror(errno);
        return ev;
    }
};

// A page that can be read and written, followed by one that cannot.
struct guarded_page {
    uint8_t *base = nullptr;
    size_t page = size_t(sysconf(_SC_PAGESIZE));

    guarded_page()
    {
        // Both pages come from one mapping, which is what makes them adjacent. If it fails, base
        // stays null, and the tests check for that before using the page.
        void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            base = static_cast<uint8_t *>(p);
            // The second page stays mapped without access rights, so touching it faults and no
            // other mapping can settle there meanwhile.
            mprotect(base + page, page, PROT_NONE);
        }
    }
    ~guarded_page()
    {
        if (base != nullptr)
            munmap(base, 2 * page);
    }
    // The first address that faults: a record of n bytes at end() - n just fits, and one byte
    // further on it no longer does.
    uint8_t *end() const { return base + page; }
};

TEST_F(Driver, ReadRequestsFillExactlyTheirRecord)
{
    for (const auto &c : kGetRequests) {
        SCOPED_TRACE(c.code);
        // The seed is the low byte of the code, which holds the request number, so the four blocks
        // differ and a read answered with another request's block is noticed.
        auto block = pattern(c.size, uint8_t(c.code));
        ASSERT_EQ(corvant_load_stats(ctl, c.code, block.data(), c.size), 0);
        // Larger than the longest record of 840 bytes, so there is room behind it in which a write
        // past the end can be seen.
        std::vector<uint8_t> out(1024, 0xee);
        ASSERT_EQ(ioctl(chip, c.code, out.data()), 0) << strerror(errno);
        EXPECT_EQ(0, memcmp(out.data(), block.data(), c.size));
        for (size_t i = c.size; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xee) << "byte " << i << " written past the record";
    }
}

TEST_F(Driver, EventRecordCarriesMaskSequenceAndBacklog)
{
    uint32_t queued = 0;
    ASSERT_EQ(corvant_inject_events(ctl, 0x10300, 2, &queued), 0);
    EXPECT_EQ(queued, 2u);

    uint8_t out[32];
    memset(out, 0xee, sizeof out);
    ASSERT_EQ(ioctl(chip, CORVANT_GET_EVENT, out), 0);
    // The mask, sequence number 1, one event still queued behind this one, and a zero word.
    const uint32_t want[4] = {0x10300, 1, 1, 0};
    EXPECT_EQ(0, memcmp(out, want, sizeof want));
    for (size_t i = 16; i < sizeof out; ++i)
        ASSERT_EQ(out[i], 0xee) << "byte " << i << " written past the event";

    pelkorii_event_t second = get_event();
    EXPECT_EQ(second.ready_mask, 0x10300u);
    EXPECT_EQ(second.unused[0], 2u);
    EXPECT_EQ(second.unused[1], 0u);

    // Nothing queued: a zero record and success, never a block.
    pelkorii_event_t none = get_event();
    // A mask of 0 can also belong to a real event. The sequence number tells the two apart: events
    // count from 1, so 0 there means that nothing was queued.
    EXPECT_EQ(none.ready_mask, 0u);
    EXPECT_EQ(none.unused[0], 0u);
    auto st = read_status(ctl);
    EXPECT_EQ(st.events_taken, 2u);
    // Index 1 is the request number of GET_EVENT. The call that found the queue empty counts as a
    // request but not as an event taken, hence 3 against 2.
    EXPECT_EQ(st.requests[1], 3u);
}

TEST_F(Driver, SetRequestsAreLoggedWithExactlyTheirRecord)
{
    uint32_t caller = uint32_t(gettid());
    for (const auto &c : kSetRequests) {
        // The 64 bytes exceed the longest set record, 32 bytes, and the bytes behind the record
        // are those of the pattern. A module that copied too much would therefore leave them in
        // the log entry, where zeros are expected.
        auto record = pattern(64, uint8_t(c.code * 3));
        ASSERT_EQ(ioctl(chip, c.code, record.data()), 0) << std::hex << c.code;
    }
    auto log = read_log(ctl);
    ASSERT_EQ(log.size(), std::size(kSetRequests));
    for (size_t i = 0; i < log.size(); ++i) {
        const auto &c = kSetRequests[i];
        const auto &e = log[i];
        SCOPED_TRACE(c.code);
        // The reset in the fixture's SetUp starts the sequence numbers at 0 again, so they match
        // the index here.
        EXPECT_EQ(e.seq, i);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.tid, caller);
        auto record = pattern(64, uint8_t(c.code * 3));
        EXPECT_EQ(0, memcmp(e.bytes, record.data(), c.size));
        for (size_t b = c.size; b < sizeof e.bytes; ++b)
            ASSERT_EQ(e.bytes[b], 0) << "byte " << b << " copied past the record";
    }
}

TEST_F(Driver, UnknownCodesGetEnottyAndAreLogged)
{
    // An ioctl code packs direction, type, number and argument size. The entries vary one or more
    // of these parts, so a module that looked at the request number alone would accept some of
    // them.
    const uint32_t codes[] = {
        CORVANT_CHIP_REQ(0),
        CORVANT_CHIP_REQ(16),
        _IOR(0x78, 1, uint32_t),         // another type
        _IOW(0x79, 1, uint32_t),         // another direction
        _IOWR(0x79, 7, uint32_t),
        _IO(0x79, 7),
        _IOR(0x79, 2, glace_stats_t),    // the record's true size is not the code
        _IOR(0x79, 10, uint64_t),
        CORVANT_CTL_RESET,               // a control request on the chip node
        0,
        0xffffffffu,
    };
    uint8_t buf[1024] = {};
    for (uint32_t code : codes) {
        errno = 0;
        EXPECT_EQ(ioctl(chip, code, buf), -1) << std::hex << code;
        EXPECT_EQ(errno, ENOTTY) << std::hex << code;
    }
    auto log = read_log(ctl);
    ASSERT_EQ(log.size(), std::size(codes));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].code, codes[i]);
        // Without a known request there is no record size, so nothing is taken from the caller's
        // buffer and the entry shows 0.
        EXPECT_EQ(log[i].size, 0u);
        EXPECT_EQ(log[i].result, -ENOTTY);
    }
    // Unknown codes are counted together under index 0, whatever number they carry themselves.
    EXPECT_EQ(read_status(ctl).requests[0], std::size(codes));

    errno = 0;
    EXPECT_EQ(ioctl(ctl, CORVANT_GET_EVENT, buf), -1);
    EXPECT_EQ(errno, ENOTTY) << "a chip request on the control node";
}

TEST_F(Driver, RecordsThatReachAnUnmappedPageGetEfault)
{
    guarded_page g;
    ASSERT_NE(g.base, nullptr);
    std::vector<request_case> all(std::begin(kGetRequests), std::end(kGetRequests));
    all.insert(all.end(), std::begin(kSetRequests), std::end(kSetRequests));
    // Completes the fifteen requests. The event queue is empty in this test, yet the request still
    // has to copy out its zero record, so a bad address must fail here too.
    all.push_back({CORVANT_GET_EVENT, 16});
    for (const auto &c : all) {
        SCOPED_TRACE(c.code);
        errno = 0;
        EXPECT_EQ(ioctl(chip, c.code, nullptr), -1);
        EXPECT_EQ(errno, EFAULT);
        // An address in the kernel's half is refused, never dereferenced for the caller.
        errno = 0;
        EXPECT_EQ(ioctl(chip, c.code, reinterpret_cast<void *>(0xffff888000000000ull)), -1);
        EXPECT_EQ(errno, EFAULT);
        // One byte of the record on the unmapped page: the whole record is copied, so it faults.
        errno = 0;
        // For a record of 8 bytes this starts 7 bytes before the page end: seven bytes are
        // accessible and the eighth is not.
        EXPECT_EQ(ioctl(chip, c.code, g.end() - c.size + 1), -1);
        EXPECT_EQ(errno, EFAULT);
        // The record ending right at the page end fits.
        EXPECT_EQ(ioctl(chip, c.code, g.end() - c.size), 0) << strerror(errno);
    }
    for (const auto &e : read_log(ctl)) {
        EXPECT_TRUE(e.result == 0 || e.result == -EFAULT) << e.result;
    }
}

TEST_F(Driver, EventIsKeptWhenItsRecordCannotBeDelivered)
{
    guarded_page g;
    ASSERT_NE(g.base, nullptr);
    ASSERT_EQ(corvant_inject_events(ctl, CORVANT_READY_LONG_GLACE, 1, nullptr), 0);
    errno = 0;
    // Half of the 16-byte record fits, so the copy starts well and fails midway, after the module
    // has already picked the event to deliver.
    EXPECT_EQ(ioctl(chip, CORVANT_GET_EVENT, g.end() - 8), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(poll_now(), POLLIN | POLLRDNORM);
    EXPECT_EQ(read_status(ctl).events_taken, 0u);

    pelkorii_event_t ev = get_event();
    EXPECT_EQ(ev.ready_mask, CORVANT_READY_LONG_GLACE);
    // Still number 1: the event kept its place and was not queued anew under a later number.
    EXPECT_EQ(ev.unused[0], 1u);
}

// One caller's copy stalls on its page; every other request, on both nodes, is served meanwhile.
TEST_F(Driver, RequestsAreServedWhileAnotherCallersCopyStalls)
{
    // Each issue function returns 0 or a negative error number, so plain ioctl calls and the
    // client functions can be compared alike.
    struct stalled_call {
        const char *what;
        int (*issue)(int chip, int ctl, uint8_t *page);
    };
    // The rows cover copies to the caller and from the caller, on the chip node and on the control
    // node, since a lock held across any of these copies would block other callers.
    const stalled_call calls[] = {
        {"statistics read",
         [](int chip, int, uint8_t *p) { return ioctl(chip, CORVANT_GET_LONG_HIST_STATS, p) == 0 ? 0 : -errno; }},
        {"event read", [](int chip, int, uint8_t *p) { return ioctl(chip, CORVANT_GET_EVENT, p) == 0 ? 0 : -errno; }},
        {"set request",
         [](int chip, int, uint8_t *p) { return ioctl(chip, CORVANT_SET_GLACE_CONFIG, p) == 0 ? 0 : -errno; }},
        {"log read",
         [](int, int ctl, uint8_t *p) {
             // These two live on the thread's own stack. Only the entry buffer is on the stalled
             // page, so that is the copy which hangs.
             uint64_t from = 0;
             uint32_t count = 0;
             return corvant_read_log(ctl, &from, reinterpret_cast<corvant_log_entry *>(p), 4, &count);
         }},
        {"status", [](int, int ctl, uint8_t *p) { return corvant_get_status(ctl, reinterpret_cast<corvant_ctl_status *>(p)); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.what);
        // The previous round left events and log entries behind; each round starts from the same
        // state.
        ASSERT_EQ(corvant_reset(ctl), 0);
        // Two events: the stalled event read may hold one of them, and the event read issued
        // beside it must still find another.
        ASSERT_EQ(corvant_inject_events(ctl, CORVANT_READY_SHORT_GLACE, 2, nullptr), 0);
        uint32_t word = 3;
        ASSERT_EQ(ioctl(chip, CORVANT_SET_HDR_MODE, &word), 0); // something for the log to hold
        stalled_page page;
        ASSERT_TRUE(page.ready()) << "userfaultfd: " << strerror(page.error);

        std::atomic<bool> returned{false};
        // Starts at 1, which is neither success nor a negative error number, so a call that has
        // not returned is recognisable in the failure message.
        std::atomic<int> result{1};
        uint8_t *p = page.base;
        std::thread stalled([&] {
            result = c.issue(chip, ctl, p);
            returned = true;
        });
        // Kept in a variable and checked after the joins. A fatal assertion here would leave the
        // function with a running std::thread, whose destructor ends the whole program.
        bool faulted = page.wait_for_fault(10000);

        // If the other requests wait for the stalled one, the page is failed after ten seconds to
        // end the test instead of hanging it.
        std::atomic<bool> others_done{false};
        std::atomic<bool> rescued{false};
        std::thread guard([&] {
            for (int i = 0; i < 10000 && !others_done; ++i)
                usleep(1000);
            if (!others_done) {
                rescued = true;
                page.fail();
            }
        });
        corvant_ctl_status st{};
        uint8_t block[CORVANT_GLACE_SIZE];
        pelkorii_event_t ev{};
        corvant_log_entry entries[4];
        uint64_t from = 0;
        uint32_t count = 0;
        // The elements of a braced list are evaluated from left to right, so the requests are
        // issued one after the other in this order while the first caller is still stuck in its
        // copy.
        int other[] = {
            corvant_get_status(ctl, &st),
            ioctl(chip, CORVANT_SET_DEFCOR_LEVEL, &word) == 0 ? 0 : -errno,
            ioctl(chip, CORVANT_GET_SHORT_GLACE_STATS, block) == 0 ? 0 : -errno,
            ioctl(chip, CORVANT_GET_EVENT, &ev) == 0 ? 0 : -errno,
            corvant_read_log(ctl, &from, entries, 4, &count),
            corvant_inject_events(ctl, CORVANT_READY_SHORT_HIST, 1, nullptr),
        };
        // Has to be read before the page is failed, because from then on the stalled call is free
        // to return.
        bool still_stalled = !returned;
        // Releases the guard thread within about a millisecond; otherwise the join would take the
        // full ten seconds and the page would count as rescued.
        others_done = true;
        guard.join();
        page.fail();
        stalled.join();

        EXPECT_TRUE(faulted) << "the copy never reached the page";
        EXPECT_FALSE(rescued) << "the other requests waited for the stalled copy";
        EXPECT_TRUE(still_stalled) << "the stalled call returned early: " << result.load();
        for (size_t i = 0; i < std::size(other); ++i)
            EXPECT_EQ(other[i], 0) << "request " << i;
        // Failing the page turns the pending fault into a failed copy, which the caller sees as
        // EFAULT.
        EXPECT_EQ(result.load(), -EFAULT);
        EXPECT_NE(ev.ready_mask, 0u) << "the event read beside the stalled one found no event";
    }
}

TEST_F(Driver, PollIsReadableExactlyWhileAnEventIsQueued)
{
    EXPECT_EQ(poll_now(), 0);
    ASSERT_EQ(corvant_inject_events(ctl, 0, 2, nullptr), 0); // a mask of 0 is still an event
    EXPECT_EQ(poll_now(), POLLIN | POLLRDNORM);
    get_event();
    // Two events were queued, so taking one must leave the node readable; a driver that cleared
    // its readiness on each read would fail here.
    EXPECT_EQ(poll_now(), POLLIN | POLLRDNORM);
    get_event();
    EXPECT_EQ(poll_now(), 0);

    ASSERT_EQ(corvant_inject_events(ctl, CORVANT_READY_SHORT_HIST, 1, nullptr), 0);
    ASSERT_EQ(corvant_reset(ctl), 0);
    EXPECT_EQ(poll_now(), 0) << "a reset drops queued events";
}

// A thread blocked in poll without a time limit can only come back through a wake-up (or through
// the signal that ends a failed test).
void on_wake_signal(int) {}

void install_wake_signal()
{
    // The handler does nothing but has to exist, as the default action of SIGUSR1 ends the
    // process. The setting applies to the whole process and stays in place after the test.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_wake_signal; // no SA_RESTART: poll returns EINTR
    sigaction(SIGUSR1, &sa, nullptr);
}

// Waits up to ten seconds for flag; a hang guard, not a measure of speed.
bool wait_flag(const std::atomic<bool> &flag)
{
    for (int i = 0; i < 10000 && !flag; ++i)
        usleep(1000);
    // Reads the flag once more, so one that was set during the last sleep still counts.
    return flag;
}

TEST_F(Driver, InjectionWakesAPollerBlockedWithoutTimeLimit)
{
    install_wake_signal();
    std::atomic<int> revents{-1};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        pollfd p{chip, POLLIN | POLLRDNORM, 0};
        int n = poll(&p, 1, -1);
        // Holds either the events reported or a negative error number, so a poll ended by the
        // signal shows as -EINTR and cannot pass for a wake-up.
        revents = n == 1 ? p.revents : -errno;
        returned = true;
    });
    // The waiter has entered the driver's poll at least once.
    ASSERT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_POLLS, 0, 1, 20000), 0);
    // Injecting before the waiter reached the driver could let its first look find the event, and
    // no wake-up would be tested.
    ASSERT_EQ(corvant_inject_events(ctl, CORVANT_READY_LONG_HIST, 1, nullptr), 0);
    // Sending the signal only after the flag failed to appear lets a broken wake-up end in a
    // failed check and not in a join that hangs.
    bool woken = wait_flag(returned);
    if (!woken)
        pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    EXPECT_TRUE(woken) << "the injected event did not wake the poller";
    EXPECT_EQ(revents.load(), POLLIN | POLLRDNORM);
}

// The caller's record sits on a page whose fault stalls: the event's record is on its way out when
// a poller looks, and the copy then fails. The poller, asleep without a time limit, must find the
// event queued: at once, or through a wake-up once the event is back.
TEST_F(Driver, PollerFindsTheEventWhileItsRecordFailsToArrive)
{
    install_wake_signal();
    stalled_page page;
    ASSERT_TRUE(page.ready()) << "userfaultfd: " << strerror(page.error);
    ASSERT_EQ(corvant_inject_events(ctl, CORVANT_READY_LONG_GLACE, 1, nullptr), 0);

    std::atomic<int> get_errno{-1};
    uint8_t *record = page.base;
    // errno belongs to the thread that made the call, so it is picked up here and handed over
    // through the atomic.
    std::thread taker([&] { get_errno = ioctl(chip, CORVANT_GET_EVENT, record) == 0 ? 0 : errno; });
    bool stalled = page.wait_for_fault(10000);

    std::atomic<int> revents{-1};
    std::atomic<bool> returned{false};
    std::thread poller([&] {
        pollfd p{chip, POLLIN | POLLRDNORM, 0};
        int n = poll(&p, 1, -1);
        revents = n == 1 ? p.revents : -errno;
        returned = true;
    });
    // Makes sure the poller has looked while the record is still on its way out. The result is
    // checked after the joins, since both threads are running.
    int entered = corvant_wait_for(ctl, CORVANT_WAIT_POLLS, 0, 1, 10000);
    page.fail();
    taker.join();
    bool woken = wait_flag(returned);
    if (!woken)
        pthread_kill(poller.native_handle(), SIGUSR1);
    poller.join();

    EXPECT_TRUE(stalled) << "the event's copy never reached the page";
    EXPECT_EQ(entered, 0);
    EXPECT_EQ(get_errno.load(), EFAULT);
    EXPECT_TRUE(woken) << "the poller slept on with an event queued";
    EXPECT_EQ(revents.load(), POLLIN | POLLRDNORM);
    auto st = read_status(ctl);
    EXPECT_EQ(st.events_taken, 0u);
    // One pending and none taken: the failed delivery put the event back exactly once.
    EXPECT_EQ(st.events_pending, 1u);
    EXPECT_EQ(get_event().ready_mask, CORVANT_READY_LONG_GLACE);
}

TEST_F(Driver, QueueHoldsItsCapacityInOrder)
{
    uint32_t queued = 0;
    // Fills all places but one with mask 1. The next call asks for five more with mask 2, and just
    // one of them finds room.
    ASSERT_EQ(corvant_inject_events(ctl, 1, CORVANT_EVENT_QUEUE_MAX - 1, &queued), 0);
    ASSERT_EQ(corvant_inject_events(ctl, 2, 5, &queued), 0);
    EXPECT_EQ(queued, 1u) << "only the room left is filled";
    EXPECT_EQ(corvant_inject_events(ctl, 3, 1, &queued), -ENOSPC);
    auto st = read_status(ctl);
    EXPECT_EQ(st.events_pending, uint32_t(CORVANT_EVENT_QUEUE_MAX));
    EXPECT_EQ(st.events_injected, uint64_t(CORVANT_EVENT_QUEUE_MAX));

    for (uint32_t i = 1; i <= CORVANT_EVENT_QUEUE_MAX; ++i) {
        pelkorii_event_t ev = get_event();
        // The single event with mask 2 went in last and must come out last.
        ASSERT_EQ(ev.ready_mask, i == CORVANT_EVENT_QUEUE_MAX ? 2u : 1u);
        ASSERT_EQ(ev.unused[0], i);
        // The backlog counts the events left behind this one, so it falls from
        // CORVANT_EVENT_QUEUE_MAX - 1 at the first read to 0 at the last.
        ASSERT_EQ(ev.unused[1], CORVANT_EVENT_QUEUE_MAX - i);
    }
    EXPECT_EQ(poll_now(), 0);
}

TEST_F(Driver, EachEventReachesExactlyOneOfTwoTakers)
{
    constexpr uint32_t kEvents = 3000;
    std::atomic<bool> injected_all{false};
    std::vector<uint32_t> seen[2];
    auto take = [&](std::vector<uint32_t> &out) {
        // Each taker has a descriptor of its own, so the test also shows that the queue belongs to
        // the device and not to an open file.
        int fd = open(PELKORII_DEVICE_PATH, O_RDWR);
        for (;;) {
            // The flag must be read before the request. Read after an empty answer, it could have
            // been set together with a last injection in between, and the taker would leave with
            // events still queued. In this order, an empty answer after a true flag is final.
            bool last_round = injected_all;
            pelkorii_event_t ev{};
            if (ioctl(fd, CORVANT_GET_EVENT, &ev) == 0 && ev.unused[0] != 0) {
                out.push_back(ev.unused[0]);
                continue;
            }
            if (last_round)
                break; // the queue was empty after the last injection
        }
        close(fd);
    };
    std::thread a(take, std::ref(seen[0]));
    std::thread b(take, std::ref(seen[1]));
    uint32_t queued = 0;
    // Advances by what was really queued, which may be less than asked for. When the queue is full
    // the call fails, queued is set to 0, and the loop tries again until the takers have made
    // room.
    for (uint32_t n = 0; n < kEvents; n += queued) {
        if (corvant_inject_events(ctl, 0x100, std::min(100u, kEvents - n), &queued) != 0)
            queued = 0;
    }
    injected_all = true;
    a.join();
    b.join();

    // Sequence numbers run from 1, so both takers' lists merged and sorted must read 1 to 3000
    // without a gap or a repeat.
    std::vector<uint32_t> all(seen[0]);
    all.insert(all.end(), seen[1].begin(), seen[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kEvents)) << seen[0].size() << " + " << seen[1].size();
    for (uint32_t i = 0; i < kEvents; ++i)
        ASSERT_EQ(all[i], i + 1) << "an event was delivered twice or not at all";
    // Events leave the queue in order, so the numbers seen by one taker rise even though the other
    // takes some from between them.
    for (const auto &one : seen)
        EXPECT_TRUE(std::is_sorted(one.begin(), one.end())) << "a taker got its events out of order";
    EXPECT_EQ(read_status(ctl).events_taken, uint64_t(kEvents));
}

TEST_F(Driver, FailuresOnDemandHitTheChosenCalls)
{
    uint32_t word = 7;
    // The count of 2 is used up by the next two calls with this code, and the third succeeds
    // again.
    ASSERT_EQ(corvant_fail_requests(ctl, CORVANT_SET_TONEMAPPING, -EIO, 2), 0);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(ioctl(chip, CORVANT_SET_TONEMAPPING, &word), -1);
        EXPECT_EQ(errno, EIO);
    }
    EXPECT_EQ(ioctl(chip, CORVANT_SET_TONEMAPPING, &word), 0);
    EXPECT_EQ(ioctl(chip, CORVANT_SET_HDR_MODE, &word), 0) << "other codes are not touched";

    // A failed GET_EVENT leaves the event queued.
    ASSERT_EQ(corvant_inject_events(ctl, 0x100, 1, nullptr), 0);
    // Code 0 stands for any request, and CORVANT_FAIL_ALWAYS keeps the failure on until the call
    // with three zeros below removes it.
    ASSERT_EQ(corvant_fail_requests(ctl, 0, -EAGAIN, CORVANT_FAIL_ALWAYS), 0);
    pelkorii_event_t ev{};
    EXPECT_EQ(ioctl(chip, CORVANT_GET_EVENT, &ev), -1);
    EXPECT_EQ(ioctl(chip, CORVANT_SET_DEFCOR_LEVEL, &word), -1);
    ASSERT_EQ(corvant_fail_requests(ctl, 0, 0, 0), 0);
    EXPECT_EQ(get_event().ready_mask, 0x100u);

    auto log = read_log(ctl);
    // Three tone mapping calls, one HDR mode call, the failed event read, the failed defect
    // correction call and the final event read make seven. Requests on the control node do not
    // appear in this log.
    ASSERT_EQ(log.size(), 7u);
    const int32_t results[] = {-EIO, -EIO, 0, 0, -EAGAIN, -EAGAIN, 0};
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].result, results[i]) << i;
    EXPECT_EQ(log[1].bytes[0], 7) << "a failed set request is still logged with its record";
}

TEST_F(Driver, InjectedFailuresReachTheCallerWithTheirNumber)
{
    uint32_t word = 1;
    // Both ends of the range of error numbers that can be injected; 512 and above are refused, as
    // the control request test checks.
    for (int error : {1, 511}) {
        ASSERT_EQ(corvant_fail_requests(ctl, CORVANT_SET_CLS, -error, 1), 0) << error;
        errno = 0;
        EXPECT_EQ(ioctl(chip, CORVANT_SET_CLS, &word), -1);
        EXPECT_EQ(errno, error);
    }
    // Index 9 is the request number of SET_CLS. Calls that were made to fail are counted like
    // others.
    EXPECT_EQ(read_status(ctl).requests[0x09], 2u);
}

TEST_F(Driver, NeitherNodeSeeks)
{
    for (int fd : {chip, ctl}) {
        errno = 0;
        EXPECT_EQ(lseek(fd, 0, SEEK_SET), -1);
        EXPECT_EQ(errno, ESPIPE);
    }
}

TEST_F(Driver, LogNamesTheCallerAsItsPidNamespaceSeesIt)
{
    // A child in a PID namespace of its own: its first process is thread 1 there.
    int ids[2];
    ASSERT_EQ(pipe(ids), 0);
    pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        // Unsharing does not move the calling process; only children forked afterwards live in the
        // new namespace. That is why a second fork follows.
        if (unshare(CLONE_NEWPID) != 0)
            _exit(10);
        pid_t inner = fork();
        if (inner == 0) {
            uint32_t word = 5;
            int32_t tid = int32_t(gettid());
            int ok = ioctl(chip, CORVANT_SET_HDR_MODE, &word) == 0 &&
                     write(ids[1], &tid, sizeof tid) == ssize_t(sizeof tid);
            // Leaves without running the exit handlers and stream buffers inherited from the test
            // program. Codes 10, 11 and 12 tell apart a failed unshare, a failed request or write,
            // and a failed second fork or wait; the outer child passes the inner one's code on.
            _exit(ok ? 0 : 11);
        }
        int status = 0;
        _exit(inner > 0 && waitpid(inner, &status, 0) == inner && WIFEXITED(status) ? WEXITSTATUS(status) : 12);
    }
    int status = 0;
    // The status is checked before the pipe is read. This process holds the write end open too, so
    // a read would block for good if the inner child had sent nothing. Its four bytes fit in the
    // pipe's buffer, so the child never waits for a reader.
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    int32_t inner_tid = 0;
    ASSERT_EQ(read(ids[0], &inner_tid, sizeof inner_tid), ssize_t(sizeof inner_tid));
    close(ids[0]);
    close(ids[1]);
    EXPECT_EQ(inner_tid, 1);

    auto log = read_log(ctl);
    ASSERT_EQ(log.size(), 1u);
    // The log must show 1, the number the caller has in its own namespace, and not the one this
    // process knows it by.
    EXPECT_EQ(int32_t(log[0].tid), inner_tid);
}

TEST_F(Driver, ControlRequestsRejectWhatTheyCannotServe)
{
    uint8_t block[840] = {};
    // The calls run while the array is built, from top to bottom, and the checks follow afterwards
    // against want, row by row. A new row needs its value at the same position there.
    struct {
        const char *what;
        int result;
    } cases[] = {
        {"stats for a set code", corvant_load_stats(ctl, CORVANT_SET_CLS, block, 336)},
        {"Glace block of histogram size", corvant_load_stats(ctl, CORVANT_GET_LONG_GLACE_STATS, block, 840)},
        {"stats from a null address", corvant_load_stats(ctl, CORVANT_GET_SHORT_HIST_STATS, nullptr, 840)},
        {"wait on nothing", corvant_wait_for(ctl, 9, 0, 1, 0)},
        {"wait on request 16", corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS_OF, 16, 1, 0)},
        {"failure with a positive error", corvant_fail_requests(ctl, CORVANT_SET_CLS, 5, 1)},
        {"failure of an unknown code", corvant_fail_requests(ctl, 0x1234, -EIO, 1)},
        // From 512 on, error numbers are the kernel's own (ERESTARTSYS, ENOIOCTLCMD, ...).
        {"failure with error 512", corvant_fail_requests(ctl, CORVANT_SET_CLS, -512, 1)},
        {"failure with error 529", corvant_fail_requests(ctl, 0, -529, 1)},
        {"failure with error 4095", corvant_fail_requests(ctl, CORVANT_SET_CLS, -4095, 1)},
        {"unmet wait", corvant_wait_for(ctl, CORVANT_WAIT_EVENTS_TAKEN, 0, 1, 20)},
    };
    const int want[] = {-EINVAL, -EINVAL, -EFAULT, -EINVAL, -EINVAL, -EINVAL, -EINVAL,
                        -EINVAL, -EINVAL, -EINVAL, -ETIMEDOUT};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result, want[i]) << cases[i].what;
    // Waiting for a total of 0 requests is met from the start, so even a time limit of 0 must not
    // give a timeout.
    EXPECT_EQ(corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS, 0, 0, 0), 0) << "a met wait returns at once";
    errno = 0;
    EXPECT_EQ(ioctl(ctl, CORVANT_CTL_STATUS, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(ioctl(ctl, _IO(CORVANT_CTL_TYPE, 99), nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(Driver, LogKeepsTheNewestEntriesAndReadsFromASequenceNumber)
{
    uint32_t word = 0;
    const uint32_t total = CORVANT_LOG_MAX + 10;
    for (uint32_t i = 0; i < total; ++i) {
        // Entry n carries the value n, so the check further down shows that the bytes belong to
        // the sequence number they are stored with.
        word = i;
        ASSERT_EQ(ioctl(chip, CORVANT_SET_HDR_MODE, &word), 0);
    }
    auto st = read_status(ctl);
    EXPECT_EQ(st.log_next, total);
    // Numbers 0 to 9 have been pushed out by the ten entries beyond the capacity.
    EXPECT_EQ(st.log_first, 10u);

    // Starting at 0, which is no longer kept, the read begins at the oldest entry still there.
    auto log = read_log(ctl, 0);
    ASSERT_EQ(log.size(), size_t(CORVANT_LOG_MAX));
    EXPECT_EQ(log.front().seq, 10u);
    uint32_t first_word;
    memcpy(&first_word, log.front().bytes, 4);
    EXPECT_EQ(first_word, 10u);

    // Three before the next number to be given leaves total - 3, total - 2 and total - 1.
    auto tail = read_log(ctl, total - 3);
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail[2].seq, total - 1);
    EXPECT_TRUE(read_log(ctl, total).empty());
}

TEST_F(Driver, ConcurrentCallersAreAllServedAndCounted)
{
    constexpr int kThreads = 6;
    constexpr int kCalls = 3000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int fd = open(PELKORII_DEVICE_PATH, O_RDWR);
            if (fd < 0) {
                failures++;
                return;
            }
            uint8_t buf[840];
            for (int i = 0; i < kCalls; ++i) {
                // Odd threads send set requests and even threads read statistics: three of each
                // kind with 3000 calls, so 9000 per group in the sums below.
                const auto &c = (t % 2) ? kSetRequests[i % std::size(kSetRequests)]
                                        : kGetRequests[i % std::size(kGetRequests)];
                memset(buf, t, sizeof buf);
                if (ioctl(fd, c.code, buf) != 0)
                    failures++;
                // True for i = 0, 97 and so on up to 2910, which is 31 events per thread and 186
                // in all.
                if (i % 97 == 0 && corvant_inject_events(ctl, 0x200, 1, nullptr) != 0)
                    failures++;
            }
            close(fd);
        });
    }
    // Meanwhile one more caller takes events through poll.
    std::atomic<bool> done{false};
    std::thread taker([&] {
        while (!done) {
            pollfd p{chip, POLLIN | POLLRDNORM, 0};
            // The limit of 5 milliseconds lets the loop look at done again even when no more
            // events come.
            if (poll(&p, 1, 5) == 1) {
                pelkorii_event_t ev;
                ioctl(chip, CORVANT_GET_EVENT, &ev);
            }
        }
    });
    for (auto &th : threads)
        th.join();
    done = true;
    taker.join();

    EXPECT_EQ(failures.load(), 0);
    auto st = read_status(ctl);
    uint64_t stats_reads = 0;
    uint64_t sets = 0;
    // Numbers 2 to 5 are the statistics reads and those from 6 on the set requests. Number 1 is
    // left out, because how often the taker calls GET_EVENT depends on timing.
    for (int nr = 2; nr <= 5; ++nr)
        stats_reads += st.requests[nr];
    for (int nr = 6; nr <= CORVANT_CHIP_NR_MAX; ++nr)
        sets += st.requests[nr];
    EXPECT_EQ(stats_reads, uint64_t(kThreads / 2) * kCalls);
    EXPECT_EQ(sets, uint64_t(kThreads / 2) * kCalls);
    // The taker may stop with events still queued, so neither count is fixed, but their sum shows
    // that none was lost or doubled.
    EXPECT_EQ(st.events_taken + st.events_pending, st.events_injected);
    EXPECT_EQ(st.opens, 1u) << "only the fixture's descriptor is still open";
}

// 100,000 events, each handed to a consumer that sleeps in poll without a time limit;
// the producer waits for every batch to be taken. A lost wake-up leaves an event queued while the
// consumer sleeps, and the producer's wait runs out.
uint32_t stress_mask(uint32_t seq)
{
    // Bit 0x100 keeps the mask from being 0, and three more bits follow the sequence number: 511
    // gives 0x100, 512 gives 0x300 and 65536 gives 0x10100. A record with the mask of another
    // event can thus be noticed.
    return 0x100 | (seq & 0x30200);
}

TEST_F(Driver, HundredThousandEventsWithoutALostWakeUp)
{
    constexpr uint32_t kEvents = 100000;
    install_wake_signal();
    std::atomic<uint32_t> consumed{0};
    std::atomic<uint32_t> out_of_order{0};
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        uint32_t expect_seq = 1;
        while (!stop && expect_seq <= kEvents) {
            pollfd p{chip, POLLIN | POLLRDNORM, 0};
            if (poll(&p, 1, -1) != 1)
                continue; // the signal after a failure
            pelkorii_event_t ev{};
            if (ioctl(chip, CORVANT_GET_EVENT, &ev) != 0 || ev.unused[0] == 0)
                continue; // nothing was queued after all
            if (ev.unused[0] != expect_seq || ev.ready_mask != stress_mask(expect_seq))
                out_of_order++;
            // Moves on after a mismatch too, so the loop still ends after the expected number of
            // events and the error is reported through out_of_order.
            expect_seq++;
            consumed++;
        }
    });

    uint32_t injected = 0;
    uint32_t batch = 1;
    bool lost = false;
    while (injected < kEvents && !lost) {
        uint32_t n = std::min(batch, kEvents - injected);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t seq = injected + i + 1;
            // One event per call, so every event has a wake-up of its own to deliver.
            ASSERT_EQ(corvant_inject_events(ctl, stress_mask(seq), 1, nullptr), 0);
        }
        injected += n;
        // Batch sizes run 1, 2, 3, 4, 5 and then 1 again, so the consumer meets both a single
        // event and a short backlog.
        batch = batch % 5 + 1;
        // Waits until the total taken reaches the total injected. The queue is then empty, and the
        // consumer goes back to sleep or is about to when the next batch arrives, which is the
        // moment a wake-up could be missed.
        if (corvant_wait_for(ctl, CORVANT_WAIT_EVENTS_TAKEN, 0, injected, 10000) != 0)
            lost = true;
    }
    // Taken before the consumer is signalled, so the message shows the counts as they stood when
    // the wait ran out.
    auto st = read_status(ctl);
    // Must come before the signal: the interrupted consumer goes back to its loop condition and
    // would sleep again if stop were not set yet. Without a loss it ends by itself after the last
    // event.
    stop = true;
    if (lost)
        pthread_kill(consumer.native_handle(), SIGUSR1);
    consumer.join();
    EXPECT_FALSE(lost) << "a consumer asleep in poll missed its wake-up: " << st.events_pending
                       << " queued after " << st.events_taken << " taken";
    EXPECT_EQ(consumed.load(), kEvents);
    EXPECT_EQ(out_of_order.load(), 0u);
    EXPECT_EQ(st.events_injected, uint64_t(kEvents));
    EXPECT_EQ(st.events_taken, uint64_t(kEvents));
}

} // namespace
