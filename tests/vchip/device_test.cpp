// The device node: the open variants, absence, pass-through, close, events and the readiness a real
// poll() sees on the handed-out descriptor, the revents override and injected poll failures.
#include "vchip_fixture.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

// The entry points that fortified C library headers call in place of open, openat and poll. They
// are declared here so that the tests can call them directly, whatever the build's fortify
// setting.
extern "C" int __open_2(const char *path, int flags);
extern "C" int __open64_2(const char *path, int flags);
extern "C" int __openat_2(int dirfd, const char *path, int flags);
extern "C" int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen);

namespace {

// Returns the revents and, if asked, poll's own result. A limit of 0 checks the state as it is
// now; a longer one is used where readiness is expected.
short poll_device(int fd, int timeout_ms, int *result = nullptr) {
    struct pollfd p = {fd, POLLIN | POLLRDNORM, 0};
    int rc = poll(&p, 1, timeout_ms);
    if (result != nullptr) *result = rc;
    return p.revents;
}

uint32_t get_event(int fd, int *result = nullptr) {
    pelkorii_event_t event;
    // Filled with ones first, so the zero words checked below can only come from the device's
    // answer.
    memset(&event, 0xFF, sizeof event);
    int rc = ioctl(fd, PELKORII_GET_EVENT, &event);
    if (result != nullptr) *result = rc;
    EXPECT_EQ(event.unused[0], 0u);
    EXPECT_EQ(event.unused[2], 0u);
    return event.ready_mask;
}

// F_GETFD changes nothing and fails on a number that is not open, which makes it a harmless probe.
bool is_open_descriptor(int fd) { return fcntl(fd, F_GETFD) >= 0; }

TEST_F(VChip, EveryOpenVariantReachesTheDevice) {
    struct Variant {
        const char *name;
        int (*open_fn)();
    } variants[] = {
        {"open", [] { return open("/dev/corvant0", O_RDWR); }},
        {"open64", [] { return open64("/dev/corvant0", O_RDWR); }},
        {"openat", [] { return openat(AT_FDCWD, "/dev/corvant0", O_RDWR); }},
        {"openat, other dirfd", [] { return openat(12345, "/dev/corvant0", O_RDWR); }},
        {"openat64", [] { return openat64(AT_FDCWD, "/dev/corvant0", O_RDWR); }},
        {"__open_2", [] { return __open_2("/dev/corvant0", O_RDWR); }},
        {"__open64_2", [] { return __open64_2("/dev/corvant0", O_RDWR); }},
        {"__openat_2", [] { return __openat_2(AT_FDCWD, "/dev/corvant0", O_RDWR); }},
    };
    int count = 0;
    for (const Variant &v : variants) {
        int fd = v.open_fn();
        ASSERT_GE(fd, 0) << v.name;
        EXPECT_EQ(vchip_device_fd(), fd) << v.name;
        // The count covers all opens so far and does not fall on close: 1 after the first variant,
        // 8 after the last.
        EXPECT_EQ(vchip_open_count(), ++count) << v.name;
        uint32_t word = 5;
        EXPECT_EQ(ioctl(fd, PELKORII_SET_HDR_MODE, &word), 0) << v.name;
        EXPECT_EQ(close(fd), 0) << v.name;
        EXPECT_EQ(vchip_is_open(), 0) << v.name;
    }
    // One request per variant, so all eight descriptors were recognised as the device.
    EXPECT_EQ(vchip_count_of(PELKORII_SET_HDR_MODE), 8u);
}

TEST_F(VChip, DescriptorIsCloseOnExecAndNonBlocking) {
    ASSERT_GE(open_device(), 0);
    // The two flags live in different sets: close-on-exec belongs to the descriptor (F_GETFD),
    // non-blocking to the open file (F_GETFL).
    EXPECT_NE(fcntl(fd_, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fd_, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(VChip, CloseReleasesThePipeAndMarksTheDeviceClosed) {
    // open returns the lowest free number, so this records which one is free before the device
    // takes its descriptors.
    int before = open("/dev/null", O_RDONLY);
    ASSERT_GE(before, 0);
    close(before);
    int fd = open("/dev/corvant0", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vchip_is_open(), 1);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(vchip_is_open(), 0);
    EXPECT_EQ(vchip_device_fd(), -1);
    EXPECT_FALSE(is_open_descriptor(fd));
    // Both ends are gone: the lowest free descriptor is the one free before the open.
    int after = open("/dev/null", O_RDONLY);
    EXPECT_EQ(after, before);
    close(after);
    // The closed number is an ordinary descriptor again.
    errno = 0;
    // Closing again must reach the C library and fail there, with no trace of the device left on
    // the number.
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(VChip, AbsentDeviceFailsOpenWithTheChosenErrno) {
    for (int err : {ENOENT, EACCES, ENODEV}) {
        // The argument is both the switch and the errno that open reports; 0 brings the device
        // back.
        vchip_set_absent(err);
        errno = 0;
        EXPECT_EQ(open("/dev/corvant0", O_RDWR), -1);
        EXPECT_EQ(errno, err);
    }
    // Failed opens are not counted.
    EXPECT_EQ(vchip_open_count(), 0);
    EXPECT_EQ(vchip_is_open(), 0);
    vchip_set_absent(0);
    EXPECT_GE(open_device(), 0);
}

TEST_F(VChip, OtherPathsAndPassThroughGoToLibc) {
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    EXPECT_EQ(close(fd), 0);
    // Only the exact path is the device.
    errno = 0;
    // The device's path is a prefix of this one, so comparing only the beginning would wrongly
    // match.
    EXPECT_EQ(open("/dev/corvant01", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    vchip_set_passthrough(1);
    errno = 0;
    // With pass-through on, even the device's own path goes to the C library, and such an open is
    // not counted.
    EXPECT_EQ(open("/dev/corvant0", O_RDWR), -1) << "the host has no such node";
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vchip_open_count(), 0);
    vchip_set_passthrough(0);
    EXPECT_GE(open_device(), 0);
}

TEST_F(VChip, CreatingOpenStillPassesTheMode) {
    char name[] = "/tmp/vchip_mode_XXXXXX";
    int tmp = mkstemp(name);
    ASSERT_GE(tmp, 0);
    close(tmp);
    // mkstemp is used only to find an unused name. The file has to go, because O_EXCL fails on one
    // that exists.
    unlink(name);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // The umask may take bits away, so the mode is not compared for equality: no bit outside 0640
    // may be set, and at least one of the owner's must be. A stray mode of 0755 would leave 0115
    // here and fail.
    EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u);
    EXPECT_NE(st.st_mode & 0600, 0u);
    close(fd);
    unlink(name);
}

TEST_F(VChip, EventsMakeTheDeviceReadableAndArePoppedInOrder) {
    ASSERT_GE(open_device(), 0);
    int rc;
    EXPECT_EQ(poll_device(fd_, 0, &rc), 0);
    EXPECT_EQ(rc, 0);
    // Starts at a value ioctl does not return, so the 0 below must come from the call.
    int result = -2;
    EXPECT_EQ(get_event(fd_, &result), 0u) << "no event pending: word 0 stays 0";
    EXPECT_EQ(result, 0);

    // Two bits raised together are one event and are popped together, so the two calls here leave
    // two events pending, not three.
    vchip_raise_event(PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST);
    vchip_raise_event(PELKORII_READY_SHORT_GLACE);
    EXPECT_EQ(vchip_pending_events(), 2u);
    EXPECT_EQ(poll_device(fd_, 1000, &rc), POLLIN | POLLRDNORM);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(get_event(fd_), uint32_t(PELKORII_READY_LONG_GLACE | PELKORII_READY_LONG_HIST));
    EXPECT_EQ(poll_device(fd_, 1000), POLLIN | POLLRDNORM) << "one event still pending";
    EXPECT_EQ(get_event(fd_), uint32_t(PELKORII_READY_SHORT_GLACE));
    EXPECT_EQ(vchip_pending_events(), 0u);
    // The second event was the last one, so popping it must also take the readiness away.
    EXPECT_EQ(poll_device(fd_, 0, &rc), 0);
    EXPECT_EQ(rc, 0);

    vchip_request_t logged;
    ASSERT_EQ(vchip_last_of(PELKORII_GET_EVENT, &logged), 0);
    uint32_t mask;
    // The log holds the answer, not the request as sent: its first word is the mask just handed
    // out. The size is that of the whole event, four words of 4 bytes.
    memcpy(&mask, logged.bytes, 4);
    EXPECT_EQ(mask, uint32_t(PELKORII_READY_SHORT_GLACE));
    EXPECT_EQ(logged.size, 16u);
}

TEST_F(VChip, PollWakesWhenAnEventIsRaisedFromAnotherThread) {
    ASSERT_GE(open_device(), 0);
    std::thread raiser([] { vchip_raise_event(PELKORII_READY_SHORT_HIST); });
    int rc;
    // No time limit: the test holds whether the event is raised before the poll or during it, and
    // a lost wake-up shows as a hang.
    short revents = poll_device(fd_, -1, &rc);
    raiser.join();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(revents, POLLIN | POLLRDNORM);
    EXPECT_EQ(get_event(fd_), uint32_t(PELKORII_READY_SHORT_HIST));
}

TEST_F(VChip, FailedEventRequestLeavesTheEventQueued) {
    ASSERT_GE(open_device(), 0);
    vchip_raise_event(PELKORII_READY_LONG_HIST);
    // Only one request fails; the get_event at the end of the test succeeds without the failure
    // being switched off.
    vchip_fail_request(PELKORII_GET_EVENT, -1, 1);
    pelkorii_event_t event = {};
    errno = 0;
    EXPECT_EQ(ioctl(fd_, PELKORII_GET_EVENT, &event), -1);
    EXPECT_EQ(errno, EIO);
    // The failed call must leave the caller's event as it was and the queue at one entry, so that
    // a retry finds the same event.
    EXPECT_EQ(event.ready_mask, 0u);
    EXPECT_EQ(vchip_pending_events(), 1u);
    EXPECT_EQ(poll_device(fd_, 1000), POLLIN | POLLRDNORM);
    EXPECT_EQ(get_event(fd_), uint32_t(PELKORII_READY_LONG_HIST));
}

TEST_F(VChip, EventsRaisedWhileClosedAreReadyOnTheNextOpen) {
    // Raised with no descriptor to signal, the event waits in the queue, and the open has to make
    // the new descriptor ready for it.
    vchip_raise_event(PELKORII_READY_LONG_GLACE);
    ASSERT_GE(open_device(), 0);
    EXPECT_EQ(poll_device(fd_, 1000), POLLIN | POLLRDNORM);
    EXPECT_EQ(get_event(fd_), uint32_t(PELKORII_READY_LONG_GLACE));
}

TEST_F(VChip, SecondOpenGetsAFreshDescriptorThatCarriesTheEvents) {
    int first = open("/dev/corvant0", O_RDWR);
    ASSERT_GE(first, 0);
    vchip_raise_event(0x100);
    int second = open("/dev/corvant0", O_RDWR);
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    // The newest descriptor becomes the current one, and only that one shows readiness. Requests
    // are accepted on both.
    EXPECT_EQ(vchip_device_fd(), second);
    EXPECT_EQ(vchip_open_count(), 2);
    EXPECT_EQ(poll_device(first, 0), 0) << "only the current descriptor reads ready";
    EXPECT_EQ(poll_device(second, 0), POLLIN | POLLRDNORM);
    // Both descriptors are the device.
    uint32_t word = 1;
    EXPECT_EQ(ioctl(first, PELKORII_SET_TONEMAPPING, &word), 0);
    // Closing the current descriptor hands its role back to the older one, together with the
    // pending event. The device counts as closed only when the last one is gone.
    EXPECT_EQ(close(second), 0);
    EXPECT_EQ(vchip_is_open(), 1);
    EXPECT_EQ(vchip_device_fd(), first);
    EXPECT_EQ(poll_device(first, 0), POLLIN | POLLRDNORM) << "the event moves back";
    EXPECT_EQ(get_event(first), 0x100u);
    EXPECT_EQ(close(first), 0);
    EXPECT_EQ(vchip_is_open(), 0);
}

// The override decides what the device entry reports, so a test can show a device that sets POLLIN
// alone; the other entries of the set are polled as usual.
TEST_F(VChip, ReventsOverrideReplacesTheDeviceEntry) {
    ASSERT_GE(open_device(), 0);
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    struct Case {
        // An override of -1 means none, so the device reports its real state. Any other value
        // replaces it: 0 silences a device that has an event, and POLLIN makes an idle one look
        // ready.
        int override_value;
        bool event_pending;
        bool other_ready;
        // The number of ready entries in the whole set. A silenced device does not count: override
        // 0 with the pipe ready gives 1, and POLLIN with the pipe ready gives 2.
        int expected_rc;
        short expected_device;
    } cases[] = {
        {POLLIN, false, false, 1, POLLIN},
        {POLLRDNORM, true, false, 1, POLLRDNORM},
        {POLLIN, false, true, 2, POLLIN},
        {0, true, false, 0, 0},
        {0, true, true, 1, 0},
        {-1, true, false, 1, POLLIN | POLLRDNORM},
        {-1, false, false, 0, 0},
    };
    for (const Case &c : cases) {
        // Drops the event and the override of the previous case, while fd_ stays open and usable.
        vchip_reset();
        if (c.event_pending) vchip_raise_event(0x200);
        if (c.other_ready) {
            ASSERT_EQ(write(other[1], "w", 1), 1);
        }
        vchip_set_device_revents(c.override_value);
        struct pollfd set[2] = {{fd_, POLLIN | POLLRDNORM, 0}, {other[0], POLLIN, 0}};
        // A long time limit would show up as a hang: an override that reports readiness returns at once.
        int timeout = c.expected_rc > 0 ? 10000 : 0;
        int rc = poll(set, 2, timeout);
        EXPECT_EQ(rc, c.expected_rc) << "override " << c.override_value;
        EXPECT_EQ(set[0].revents, c.expected_device) << "override " << c.override_value;
        EXPECT_EQ(set[0].fd, fd_) << "the caller's set is left as it was given";
        EXPECT_EQ(set[1].revents, c.other_ready ? POLLIN : 0) << "override " << c.override_value;
        char drain;
        // The byte is taken out again, or the pipe would still be ready in the next case.
        if (c.other_ready) {
            ASSERT_EQ(read(other[0], &drain, 1), 1);
        }
    }
    close(other[0]);
    close(other[1]);
}

// A device kept silent by the override and closed while the caller waits: the caller's set still
// holds the number it was given when poll returns.
TEST_F(VChip, SilencedEntryIsGivenBackEvenWhenTheDeviceClosesDuringPoll) {
    // A descriptor of the test's own rather than fd_, because the thread below closes it.
    int fd = open("/dev/corvant0", O_RDWR);
    ASSERT_GE(fd, 0);
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    vchip_raise_event(0x100);
    // The event is pending but silenced, so the device cannot end the poll; the byte written to
    // the pipe does.
    vchip_set_device_revents(0);
    struct pollfd set[2] = {{fd, POLLIN | POLLRDNORM, 0}, {other[0], POLLIN, 0}};
    std::thread closer([&] {
        // The pause only makes it likely that the close falls inside the poll; the result below
        // holds in either order.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(fd);
        // Written after the close, so the wake-up comes when the device is already gone.
        ASSERT_EQ(write(other[1], "w", 1), 1);
    });
    int rc = poll(set, 2, 30000);
    closer.join();
    // At least 1 for the pipe. The exact number is left open, as a close that comes first may make
    // the device's entry count too.
    EXPECT_GE(rc, 1);
    EXPECT_EQ(set[0].fd, fd);
    close(other[0]);
    close(other[1]);
}

TEST_F(VChip, FortifiedAndSignalMaskPollSeeTheSameDevice) {
    ASSERT_GE(open_device(), 0);
    vchip_raise_event(0x100);
    struct pollfd p = {fd_, POLLIN | POLLRDNORM, 0};
    // The last argument is the size of the array in bytes, which the fortified call checks against
    // the number of entries.
    EXPECT_EQ(__poll_chk(&p, 1, 1000, sizeof p), 1);
    EXPECT_EQ(p.revents, POLLIN | POLLRDNORM);
    // Cleared before each call, so that a result left by the one before cannot pass for a new one.
    p.revents = 0;
    struct timespec limit = {1, 0};
    EXPECT_EQ(ppoll(&p, 1, &limit, nullptr), 1);
    EXPECT_EQ(p.revents, POLLIN | POLLRDNORM);
    // The override must reach these variants as well: the event is still pending, yet only POLLIN
    // may be reported.
    vchip_set_device_revents(POLLIN);
    p.revents = 0;
    EXPECT_EQ(ppoll(&p, 1, &limit, nullptr), 1);
    EXPECT_EQ(p.revents, POLLIN);
    p.revents = 0;
    EXPECT_EQ(__poll_chk(&p, 1, 1000, sizeof p), 1);
    EXPECT_EQ(p.revents, POLLIN);
}

// Every poll variant fails at once on a set holding the device, with the chosen errno and the entries
// untouched, even with the device ready; a set without the device still polls. Reset ends it.
TEST_F(VChip, InjectedPollFailureFailsEverySetWithTheDeviceAndOnlyThose) {
    ASSERT_GE(open_device(), 0);
    vchip_raise_event(0x100);
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    // The byte is never read, so the pipe stays ready throughout. Without the injected failure
    // each of these polls would succeed.
    ASSERT_EQ(write(other[1], "x", 1), 1);
    const struct timespec limit = {1, 0};
    for (int err : {ENOMEM, EINTR}) {
        vchip_fail_poll(err);
        const size_t failed_before = vchip_failed_polls();
        // The device stands second, so the whole set has to be searched for it, not just the first
        // entry.
        struct pollfd set[2] = {{other[0], POLLIN, 0}, {fd_, POLLIN | POLLRDNORM, 0}};
        errno = 0;
        EXPECT_EQ(poll(set, 2, 1000), -1);
        EXPECT_EQ(errno, err);
        errno = 0;
        EXPECT_EQ(__poll_chk(set, 2, 1000, sizeof set), -1);
        EXPECT_EQ(errno, err);
        errno = 0;
        EXPECT_EQ(ppoll(set, 2, &limit, nullptr), -1);
        EXPECT_EQ(errno, err);
        // Both entries were ready, but a failed poll must not report that.
        EXPECT_EQ(set[0].revents, 0);
        EXPECT_EQ(set[1].revents, 0);
        // One for each variant: poll, __poll_chk and ppoll.
        EXPECT_EQ(vchip_failed_polls(), failed_before + 3);

        // The failure is still armed here; this set does not hold the device and must not be
        // touched by it.
        struct pollfd alone = {other[0], POLLIN, 0};
        EXPECT_EQ(poll(&alone, 1, 1000), 1);
        EXPECT_EQ(alone.revents, POLLIN);
    }
    // 0 disarms the failure, and the event raised at the start is still there.
    vchip_fail_poll(0);
    EXPECT_EQ(poll_device(fd_, 1000), POLLIN | POLLRDNORM);
    vchip_fail_poll(ENOMEM);
    vchip_reset();
    EXPECT_EQ(vchip_failed_polls(), 0u);
    int rc = 0;
    poll_device(fd_, 0, &rc);
    // Only the absence of a failure matters here, not whether the device is ready after the reset.
    EXPECT_GE(rc, 0);
    close(other[0]);
    close(other[1]);
}

} // namespace
