// A page whose first touch stalls until the test lets it go: an anonymous page registered with
// userfaultfd for missing-page faults, which nobody serves. A request that copies to or from it
// sleeps inside the copy; fail() then unmaps the page and wakes it, so the copy ends with -EFAULT.
// Used by the driver tests and the stress program inside the virtual machine; any thread may wait
// for the fault or fail the page.
#pragma once

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

struct stalled_page {
    int uffd = -1;
    uint8_t *base = nullptr;
    size_t size = size_t(sysconf(_SC_PAGESIZE));
    int error = 0; // errno of the step that failed while setting up, 0 when ready

    stalled_page()
    {
        uffd = int(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
        if (uffd < 0) {
            error = errno;
            return;
        }
        uffdio_api api{};
        api.api = UFFD_API;
        if (ioctl(uffd, UFFDIO_API, &api) != 0) {
            error = errno;
            return;
        }
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            error = errno;
            return;
        }
        base = static_cast<uint8_t *>(p);
        uffdio_register reg{};
        reg.range.start = uint64_t(uintptr_t(base));
        reg.range.len = size;
        reg.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (ioctl(uffd, UFFDIO_REGISTER, &reg) != 0)
            error = errno;
    }
    ~stalled_page() { fail(); }
    stalled_page(const stalled_page &) = delete;
    stalled_page &operator=(const stalled_page &) = delete;

    bool ready() const { return error == 0; }

    // Waits up to timeout_ms for a copy to stall on the page; true when one did.
    bool wait_for_fault(int timeout_ms)
    {
        pollfd p{uffd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return false;
        uffd_msg msg{};
        return read(uffd, &msg, sizeof msg) == ssize_t(sizeof msg) && msg.event == UFFD_EVENT_PAGEFAULT;
    }

    // Unmaps the page, then closes the descriptor, which wakes the stalled copy: its retry finds no
    // mapping and fails. Safe to call twice.
    void fail()
    {
        if (base != nullptr) {
            munmap(base, size);
            base = nullptr;
        }
        if (uffd >= 0) {
            close(uffd);
            uffd = -1;
        }
    }
};
