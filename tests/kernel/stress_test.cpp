// Stress of the corvant module from several processes with several threads each, on both nodes at
// once: openers, pollers that take events, injectors that also load blocks, fail requests and
// reset, callers of random codes with random pointers, readers of the log and the counters, and
// copies stalled on userfaultfd pages. It asserts what user space can see (only expected error
// numbers, never a kernel-internal one; the module still serves correctly afterwards); the kernel
// log, checked by vm-tests.sh, shows what lockdep, KASAN, KFENCE, UBSAN and kmemleak found.
// Runs inside the virtual machine.
#include "driver_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "stalled_page.h"

namespace {

constexpr int kProcesses = 3;
constexpr int kCalls = 3000;       // per thread and kind
constexpr int kStalledCopies = 12; // per process

// The fifteen codes, and codes near them that are not ours.
uint32_t random_code(std::mt19937 &rng)
{
    uint32_t nr = rng() % 17; // 0 and 16 are not chip requests
    switch (rng() % 6) {
    case 0:
        return rng();
    case 1:
        return _IOC(rng() % 4, 0x79, nr, rng() % 1024);
    case 2:
        return _IOC(_IOC_READ, CORVANT_CTL_TYPE, rng() % 10, rng() % 256);
    default:
        return CORVANT_CHIP_REQ(nr);
    }
}

// Pointers for random requests: good ones, and bad ones that can never land on memory of this
// process (a read request writes its record wherever it points, and in a 32-bit process a random
// address often is mapped).
struct pointers {
    size_t size = size_t(sysconf(_SC_PAGESIZE));
    uint8_t *page = nullptr;             // readable and writable, followed by an unmapped page
    uint8_t *none = nullptr;             // kNonePages pages that cannot be touched
    static constexpr size_t kNonePages = 16;

    pointers()
    {
        void *p = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            page = static_cast<uint8_t *>(p);
            munmap(page + size, size);
        }
        p = mmap(nullptr, kNonePages * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            none = static_cast<uint8_t *>(p);
    }
    ~pointers()
    {
        if (page != nullptr)
            munmap(page, size);
        if (none != nullptr)
            munmap(none, kNonePages * size);
    }
    bool ready() const { return page != nullptr && none != nullptr; }

    void *pick(std::mt19937 &rng) const
    {
        switch (rng() % 7) {
        case 0:
            return nullptr;
        case 1:
            if (sizeof(void *) == 8)
                return reinterpret_cast<void *>(uintptr_t(0xffff888000000000ull)); // the kernel's half
            return none + rng() % size;
        case 2:
            return page + size - rng() % 64;                      // runs off the page
        case 3:
            return page + 1 + rng() % 3;                          // misaligned
        case 4:
            return none + rng() % (kNonePages * size);            // anywhere in the untouchable pages
        default:
            return page;
        }
    }
};

// Chip requests fail with EFAULT, ENOTTY, an injected number (1 to 511), ENOMEM or are interrupted
// (EINTR); nothing else, and never one of the kernel's own numbers from 512 on.
bool chip_errno_allowed(int e)
{
    return e > 0 && e < 512;
}

struct counters {
    std::atomic<int> bad{0};
    std::atomic<int> last_errno{0};

    void check(bool ok, int e)
    {
        if (!ok) {
            bad++;
            last_errno = e;
        }
    }
};

void opener(counters &c, std::mt19937 rng)
{
    for (int i = 0; i < kCalls; ++i) {
        int fd = open(i % 2 ? CORVANT_CTL_NODE : CORVANT_CHIP_NODE, O_RDWR | O_CLOEXEC);
        c.check(fd >= 0, errno);
        if (fd < 0)
            continue;
        if (rng() % 4 == 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 0);
        }
        close(fd);
    }
}

void poller(counters &c, int chip)
{
    for (int i = 0; i < kCalls; ++i) {
        pollfd p{chip, POLLIN | POLLRDNORM, 0};
        int n = poll(&p, 1, 2);
        c.check(n >= 0, errno);
        if (n == 1) {
            uint32_t ev[4];
            if (ioctl(chip, CORVANT_GET_EVENT, ev) != 0)
                c.check(chip_errno_allowed(errno), errno);
        }
    }
}

void injector(counters &c, int ctl, std::mt19937 rng)
{
    std::vector<uint8_t> block(CORVANT_HIST_SIZE);
    const uint32_t stats[] = {CORVANT_GET_LONG_GLACE_STATS, CORVANT_GET_LONG_HIST_STATS,
                              CORVANT_GET_SHORT_GLACE_STATS, CORVANT_GET_SHORT_HIST_STATS};
    for (int i = 0; i < kCalls; ++i) {
        int r = 0;
        switch (rng() % 8) {
        case 0: {
            uint32_t code = stats[rng() % 4];
            uint32_t size = (code == stats[1] || code == stats[3]) ? CORVANT_HIST_SIZE : CORVANT_GLACE_SIZE;
            for (auto &b : block)
                b = uint8_t(rng());
            r = corvant_load_stats(ctl, code, block.data(), size);
            break;
        }
        case 1:
            r = corvant_fail_requests(ctl, rng() % 3 ? CORVANT_CHIP_REQ(1 + rng() % CORVANT_REQUEST_COUNT) : 0,
                                      -int32_t(1 + rng() % 511), rng() % 3);
            break;
        case 2:
            if (rng() % 50 == 0)
                r = corvant_reset(ctl);
            break;
        default:
            r = corvant_inject_events(ctl, rng(), 1 + rng() % 8, nullptr);
            if (r == -ENOSPC)
                r = 0;
            break;
        }
        c.check(r == 0 || r == -EINTR, -r);
    }
}

void random_caller(counters &c, int chip, int ctl, std::mt19937 rng)
{
    pointers ptrs;
    c.check(ptrs.ready(), errno);
    for (int i = 0; ptrs.ready() && i < kCalls; ++i) {
        int fd = rng() % 8 ? chip : ctl;
        uint32_t code = random_code(rng);
        void *arg = ptrs.pick(rng);
        if (fd == ctl && _IOC_TYPE(code) == CORVANT_CTL_TYPE)
            continue; // real control requests with random records would reset or fill the chip at random
        if (ioctl(fd, code, arg) != 0)
            c.check(chip_errno_allowed(errno), errno);
    }
}

void reader(counters &c, int ctl, std::mt19937 rng)
{
    std::vector<corvant_log_entry> entries(64);
    for (int i = 0; i < kCalls; ++i) {
        int r = 0;
        switch (rng() % 3) {
        case 0: {
            corvant_ctl_status st;
            r = corvant_get_status(ctl, &st);
            break;
        }
        case 1: {
            uint64_t from = rng() % 8192;
            uint32_t count = 0;
            r = corvant_read_log(ctl, &from, entries.data(), uint32_t(rng() % entries.size()), &count);
            break;
        }
        default:
            r = corvant_wait_for(ctl, CORVANT_WAIT_REQUESTS_OF, rng() % 16, rng() % 100, 1);
            if (r == -ETIMEDOUT)
                r = 0;
            break;
        }
        c.check(r == 0 || r == -EINTR, -r);
    }
}

// Requests whose copy stalls on a userfaultfd page for a moment and then fails.
void staller(counters &c, int chip, int ctl, std::mt19937 rng)
{
    for (int i = 0; i < kStalledCopies; ++i) {
        stalled_page page;
        if (!page.ready()) {
            c.check(false, page.error);
            return;
        }
        uint8_t *p = page.base;
        std::atomic<int> result{0};
        uint32_t kind = rng() % 5;
        std::thread t([&] {
            switch (kind) {
            case 0:
                result = ioctl(chip, CORVANT_GET_EVENT, p) == 0 ? 0 : -errno;
                break;
            case 1:
                result = ioctl(chip, CORVANT_GET_SHORT_HIST_STATS, p) == 0 ? 0 : -errno;
                break;
            case 2:
                result = ioctl(chip, CORVANT_SET_EXPOSURE, p) == 0 ? 0 : -errno;
                break;
            case 3: {
                uint64_t from = 0;
                uint32_t count = 0;
                result = corvant_read_log(ctl, &from, reinterpret_cast<corvant_log_entry *>(p), 8, &count);
                break;
            }
            default:
                result = corvant_get_status(ctl, reinterpret_cast<corvant_ctl_status *>(p));
                break;
            }
        });
        // A failure on demand or an empty log can end the call before it touches the page.
        page.wait_for_fault(200);
        usleep(20000);
        page.fail();
        t.join();
        c.check(result == 0 || (-result > 0 && -result < 512), -result);
    }
}

// One process's share: a thread of every kind on descriptors of its own.
int run_process(unsigned seed)
{
    int chip = open(CORVANT_CHIP_NODE, O_RDWR | O_CLOEXEC);
    int ctl = corvant_open_ctl();
    if (chip < 0 || ctl < 0)
        return 20;
    counters c;
    std::mt19937 rng(seed);
    std::vector<std::thread> threads;
    threads.emplace_back(opener, std::ref(c), std::mt19937(rng()));
    threads.emplace_back(poller, std::ref(c), chip);
    threads.emplace_back(poller, std::ref(c), chip);
    threads.emplace_back(injector, std::ref(c), ctl, std::mt19937(rng()));
    threads.emplace_back(random_caller, std::ref(c), chip, ctl, std::mt19937(rng()));
    threads.emplace_back(reader, std::ref(c), ctl, std::mt19937(rng()));
    threads.emplace_back(staller, std::ref(c), chip, ctl, std::mt19937(rng()));
    for (auto &t : threads)
        t.join();
    close(chip);
    close(ctl);
    if (c.bad) {
        fprintf(stderr, "stress process (seed %u): %d unexpected results, the last errno %d\n", seed,
                c.bad.load(), c.last_errno.load());
        return 21;
    }
    return 0;
}

TEST_F(CorvantFixture, ManyCallersOfEveryKindOnBothNodes)
{
    const unsigned base_seed = unsigned(getpid());
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(run_process(base_seed * 31 + unsigned(i)));
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "process " << pid << " (seeds from " << base_seed << "): status " << status;
    }

    // Afterwards the module serves as on the first day.
    ASSERT_EQ(corvant_reset(ctl), 0);
    int chip = open(CORVANT_CHIP_NODE, O_RDWR | O_CLOEXEC);
    ASSERT_GE(chip, 0);
    ASSERT_EQ(corvant_inject_events(ctl, 0x300, 1, nullptr), 0);
    uint32_t ev[4] = {};
    EXPECT_EQ(ioctl(chip, CORVANT_GET_EVENT, ev), 0);
    EXPECT_EQ(ev[0], 0x300u);
    EXPECT_EQ(ev[1], 1u);
    auto st = read_status(ctl);
    EXPECT_EQ(st.opens, 1u) << "every descriptor of the stress is closed again";
    EXPECT_EQ(st.opens_total, 1u);
    EXPECT_EQ(st.log_next, 1u);
    close(chip);
}

} // namespace
