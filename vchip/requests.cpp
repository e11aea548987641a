/*
 * The virtual chip's answers to the fifteen driver requests, the failures injected into them, the
 * served statistics blocks and the request log with its waiters. Requests arrive on the library's
 * worker and caller threads at once; the controls and the log are read on the test's thread.
 */
#include "pelkorii_proc.h"
#include "vchip_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

namespace vchip {
namespace {

// The kind picks the branch in answer_locked: an event request pops the queue, a get copies out a
// served block, and a set only has its record logged.
enum request_kind { REQUEST_EVENT, REQUEST_GET, REQUEST_SET };

// The driver table: every code with the size of the record its argument points to.
struct request_info {
    uint32_t code;
    uint32_t size;
    request_kind kind;
};

// Request number 1 becomes REQUEST_EVENT whatever its dir column says, since it consumes queue
// state; other rows paste dir onto REQUEST_, so dir has to be GET or SET.
#define VCHIP_REQUEST_(nr, name, code, size, dir) {code, size, (nr) == 0x01 ? REQUEST_EVENT : REQUEST_##dir},
constexpr request_info kRequests[] = {CORVANT_REQUEST_TABLE(VCHIP_REQUEST_)};
#undef VCHIP_REQUEST_

// The shared table against the library's own codes and records.
static_assert(CORVANT_REQUEST_TABLE_WELL_FORMED, "request numbers 1, 2, ... in their codes");
#define VCHIP_CODE_MATCHES_(nr, name, code, size, dir) static_assert((code) == PELKORII_##name, #name);
CORVANT_REQUEST_TABLE(VCHIP_CODE_MATCHES_)
#undef VCHIP_CODE_MATCHES_
static_assert(CORVANT_SIZE_GET_EVENT == sizeof(pelkorii_event_t) &&
                  CORVANT_SIZE_GET_LONG_GLACE_STATS == sizeof(glace_stats_t) &&
                  CORVANT_SIZE_GET_SHORT_GLACE_STATS == sizeof(glace_stats_t) &&
                  CORVANT_SIZE_GET_LONG_HIST_STATS == sizeof(hist_stats_t) &&
                  CORVANT_SIZE_GET_SHORT_HIST_STATS == sizeof(hist_stats_t),
              "read records of the driver table");
static_assert(CORVANT_SIZE_SET_EXPOSURE == sizeof(aec_exp_info_t) && CORVANT_SIZE_SET_CLS == sizeof(cls_config_t) &&
                  CORVANT_SIZE_SET_HDR_METHOD == sizeof(hdr_method_config_t) &&
                  CORVANT_SIZE_SET_GLACE_CONFIG == 2 * sizeof(glace_config_t),
              "set records of the driver table");
static_assert(int(CORVANT_SIZE_SET_GLACE_CONFIG) <= int(VCHIP_RECORD_MAX), "every set record fits the log entry");

// Null means the driver table has no such code, which claim_ioctl answers with ENOTTY.
const request_info *find_request(uint32_t code) {
    for (const request_info &r : kRequests) {
        if (r.code == code) return &r;
    }
    return nullptr;
}

// The served block of a GET_*_STATS code, or null.
uint8_t *stats_block_locked(uint32_t code) {
    switch (code) {
    case PELKORII_GET_LONG_GLACE_STATS:
        return chip.long_glace;
    case PELKORII_GET_SHORT_GLACE_STATS:
        return chip.short_glace;
    case PELKORII_GET_LONG_HIST_STATS:
        return chip.long_hist;
    case PELKORII_GET_SHORT_HIST_STATS:
        return chip.short_hist;
    // answer_locked copies from the returned pointer unchecked, so a get row added to the driver
    // table needs its own case above.
    default:
        return nullptr;
    }
}

// Counts this call against every matching rule; returns the injected result when one fires, else 0.
// A rule for the code itself wins over a rule for every code when both fire.
int32_t injected_failure_locked(uint32_t code) {
    int32_t result = 0;
    bool exact = false;
    for (size_t i = 0; i < chip.failure_count; ++i) {
        failure_rule &rule = chip.failures[i];
        if (rule.code != 0 && rule.code != code) continue;
        // Each matching rule counts the call, even when another rule supplies the result. The cap
        // keeps the counter from wrapping to 0, after which an nth rule would fire a second time.
        if (rule.seen < UINT32_MAX) rule.seen += 1;
        bool fires = rule.nth == 0 || rule.seen == rule.nth;
        // Results are negative, so 0 here means that no rule has fired yet. With rules {0, -1} and
        // {code, -5} the answer is -5 in either order: the exact rule replaces the general one,
        // and a general rule never replaces an earlier result.
        if (fires && (result == 0 || (rule.code != 0 && !exact))) {
            result = rule.result;
            exact = rule.code != 0;
        }
    }
    return result;
}

// The slot of chip.code_count for a driver code, or -1 for any other code.
int code_slot(uint32_t code) {
    uint32_t nr = code & 0xffu;
    // The low byte is the request number and the upper 24 bits must equal those of GET_EVENT.
    // Numbers start at 1, so slot 0 of code_count stays unused.
    return (code & ~0xffu) == (PELKORII_GET_EVENT & ~0xffu) && nr >= 1 && nr <= CORVANT_REQUEST_COUNT ? int(nr) : -1;
}

// The oldest seq still in the ring.
size_t first_held_locked() {
    // With 65546 requests logged this gives 10, as seqs 0 to 9 have been overwritten. The
    // comparison comes first because the unsigned subtraction would wrap on a log that is not yet
    // full.
    return chip.log_count > size_t(VCHIP_LOG_CAPACITY) ? chip.log_count - size_t(VCHIP_LOG_CAPACITY) : 0;
}

// Callers check the range first: seq 0 and seq 65536 share slot 0, so an overwritten seq would
// silently yield a newer entry.
vchip_request_t &log_entry_locked(size_t seq) { return chip.log[seq % size_t(VCHIP_LOG_CAPACITY)]; }

// The seq is written into the caller's entry too, so the hook that claim_ioctl runs later sees it.
void append_log_locked(vchip_request_t *entry) {
    entry->seq = chip.log_count;
    log_entry_locked(chip.log_count++) = *entry;
    int slot = code_slot(entry->code);
    if (slot >= 0) chip.code_count[slot] += 1;
    // Waiters may want different codes and counts, so all of them are woken to recount; waking one
    // could pick a thread whose condition still fails.
    pthread_cond_broadcast(&chip.logged);
}

// Answers one request on a device descriptor. Returns the result and sets *err for a failure.
int32_t answer_locked(const request_info *info, void *arg, vchip_request_t *entry, int *err) {
    // A statistics block of 336 or 840 bytes is logged by its first 32 bytes only.
    uint32_t logged = info->size < uint32_t(VCHIP_RECORD_MAX) ? info->size : uint32_t(VCHIP_RECORD_MAX);
    // Runs before the null check, so a call with a null arg still counts against the rules, and an
    // injected failure wins over EFAULT.
    int32_t failure = injected_failure_locked(info->code);
    if (failure < 0) {
        // A set request's record was still handed over; a failed get fills nothing.
        if (info->kind == REQUEST_SET && arg != nullptr) memcpy(entry->bytes, arg, logged);
        *err = EIO;
        // Leaving before the switch keeps a pending event queued with its byte in the pipe, so the
        // device stays readable and a later GET_EVENT can still take the event.
        return failure;
    }
    if (arg == nullptr) {
        *err = EFAULT;
        return -1;
    }
    switch (info->kind) {
    case REQUEST_EVENT: {
        // With nothing queued the caller gets a zeroed record and result 0, not an error.
        pelkorii_event_t event = {};
        if (chip.event_count > 0) {
            event.ready_mask = chip.events[chip.event_head];
            chip.event_head = (chip.event_head + 1) % kMaxEvents;
            chip.event_count -= 1;
            uint8_t byte;
            // Takes one byte for the one event removed, keeping the pipe readable exactly as long
            // as events remain. The bytes sit in the last opened device's pipe, whichever
            // descriptor the request came in on.
            if (chip.device_count > 0 && read(chip.devices[chip.device_count - 1].read_fd, &byte, 1) != 1)
                fprintf(stderr, "vchip: readiness byte missing for event 0x%x\n", unsigned(event.ready_mask));
        }
        memcpy(arg, &event, sizeof event);
        break;
    }
    case REQUEST_GET:
        memcpy(arg, stats_block_locked(info->code), info->size);
        break;
    case REQUEST_SET:
        break;
    }
    // Placed after the switch so that a get logs what was just written to arg, while a set logs
    // its untouched input.
    memcpy(entry->bytes, arg, logged);
    return 0;
}

} // namespace

// On false, *result is left unset and the caller forwards the call to libc.
bool claim_ioctl(int fd, unsigned long request, void *arg, int *result) {
    if (open_devices.load(std::memory_order_acquire) == 0 || inside_chip()) return false;
    lock_chip();
    // The check above ran without the lock, so the descriptor is looked up again here; it may
    // belong to another file or have been closed meanwhile.
    if (device_index_locked(fd) < 0) {
        unlock_chip();
        return false;
    }
    // The kernel takes the request as a 32-bit number, whatever width the caller passed.
    uint32_t code = uint32_t(request);
    vchip_request_t entry = {};
    entry.code = code;
    entry.device_fd = fd;
    int err = 0;
    const request_info *info = find_request(code);
    if (info == nullptr) {
        // Unknown codes are logged with size 0 and zero bytes. They skip the failure rules, so a
        // rule for code 0 neither counts nor fails them.
        entry.result = -1;
        err = ENOTTY;
    } else {
        entry.size = info->size;
        entry.result = answer_locked(info, arg, &entry, &err);
    }
    append_log_locked(&entry);
    // Copied as a pair under the lock and called after it is released, so the hook may itself call
    // vchip functions that take the lock.
    vchip_request_hook_t hook = chip.hook;
    void *user = chip.hook_user;
    unlock_chip();
    if (hook != nullptr) hook(&entry, user);
    *result = entry.result;
    // Set last, because the hook or other calls on the way may change errno.
    if (err != 0) errno = err;
    return true;
}

} // namespace vchip

using namespace vchip;

extern "C" void vchip_reset(void) {
    lock_chip();
    chip.passthrough = 0;
    chip.absent_errno = 0;
    chip.open_count = 0;
    drop_events_locked();
    poll_revents_override.store(-1, std::memory_order_release);
    poll_fail_errno.store(0, std::memory_order_release);
    poll_failures.store(0, std::memory_order_release);
    chip.failure_count = 0;
    // Zeroing the count is enough to empty the ring: the old entries stay in memory but fall
    // outside the range that readers accept.
    chip.log_count = 0;
    memset(chip.code_count, 0, sizeof chip.code_count);
    memset(chip.long_glace, 0, sizeof chip.long_glace);
    memset(chip.short_glace, 0, sizeof chip.short_glace);
    memset(chip.long_hist, 0, sizeof chip.long_hist);
    memset(chip.short_hist, 0, sizeof chip.short_hist);
    chip.hook = nullptr;
    chip.hook_user = nullptr;
    unlock_chip();
}

extern "C" void vchip_set_stats_block(uint32_t get_request, const void *block, size_t size) {
    lock_chip();
    uint8_t *dst = stats_block_locked(get_request);
    if (dst != nullptr) {
        size_t full = find_request(get_request)->size;
        // A short block is padded with zeros, a long one is cut, and null clears everything: 100
        // bytes for a 336-byte block copies 100 and zeroes 236.
        size_t n = block == nullptr ? 0 : (size < full ? size : full);
        if (n > 0) memcpy(dst, block, n);
        memset(dst + n, 0, full - n);
    }
    unlock_chip();
    if (dst == nullptr) fprintf(stderr, "vchip: 0x%x is not a statistics request\n", unsigned(get_request));
}

extern "C" void vchip_fail_request(uint32_t code, int32_t result, uint32_t nth) {
    // Zero is how injected_failure_locked reports that no rule fired, so such a result could not
    // be injected.
    if (result >= 0) {
        fprintf(stderr, "vchip: vchip_fail_request needs a negative result, got %d\n", int(result));
        return;
    }
    lock_chip();
    size_t i = 0;
    while (i < chip.failure_count && chip.failures[i].code != code) ++i;
    // A code that already has a rule gets it replaced in place with seen back at 0, even when the
    // table is full; only a new code needs a free slot.
    bool room = i < kMaxFailures;
    if (room) {
        chip.failures[i] = failure_rule{code, result, nth, 0};
        if (i == chip.failure_count) chip.failure_count += 1;
    }
    unlock_chip();
    if (!room) fprintf(stderr, "vchip: too many failure rules, 0x%x not failed\n", unsigned(code));
}

extern "C" void vchip_clear_failures(void) {
    lock_chip();
    chip.failure_count = 0;
    unlock_chip();
}

extern "C" size_t vchip_request_count(void) {
    return read_locked([]() -> size_t { return chip.log_count; });
}

extern "C" size_t vchip_first_held(void) {
    return read_locked([]() -> size_t { return first_held_locked(); });
}

extern "C" int vchip_request_at(size_t index, vchip_request_t *out) {
    lock_chip();
    bool found = index >= first_held_locked() && index < chip.log_count;
    // Copied under the lock, so a concurrent request cannot overwrite the slot halfway. A null out
    // just tests whether the entry is held.
    if (found && out != nullptr) *out = log_entry_locked(index);
    unlock_chip();
    return found ? 0 : -1;
}

namespace {

size_t count_of_locked(uint32_t code) {
    if (code == 0) return chip.log_count;
    int slot = code_slot(code);
    // Running totals include entries the ring has overwritten. The scan below sees held entries
    // only, so the count of another code can drop as the ring moves on.
    if (slot >= 0) return chip.code_count[slot];
    size_t count = 0;
    for (size_t i = first_held_locked(); i < chip.log_count; ++i) count += log_entry_locked(i).code == code;
    return count;
}

} // namespace

extern "C" size_t vchip_count_of(uint32_t code) {
    return read_locked([&]() -> size_t { return count_of_locked(code); });
}

extern "C" int vchip_last_of(uint32_t code, vchip_request_t *out) {
    lock_chip();
    const size_t first = first_held_locked();
    // i stays one past the candidate, so the unsigned index never goes below zero. With seqs 0 to
    // 4 held and the code last at 2, i runs 5, 4, 3 and entry 2 is returned; code 0 stops at once
    // on the newest.
    size_t i = chip.log_count;
    while (i > first && code != 0 && log_entry_locked(i - 1).code != code) --i;
    bool found = i > first;
    if (found && out != nullptr) *out = log_entry_locked(i - 1);
    unlock_chip();
    return found ? 0 : -1;
}

extern "C" void vchip_clear_log(void) {
    lock_chip();
    chip.log_count = 0;
    // Must be cleared together with log_count, or vchip_count_of would report requests from before
    // the clear. A thread in vchip_wait_for then counts from zero again.
    memset(chip.code_count, 0, sizeof chip.code_count);
    unlock_chip();
}

extern "C" int vchip_wait_for(uint32_t code, size_t count, int timeout_ms) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    int ms = timeout_ms < 0 ? 0 : timeout_ms;
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    // Carries into seconds, since tv_nsec must stay below one second: 1500 ms added to 700000000
    // ns gives 1200000000, which becomes 2 s more and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    lock_chip();
    bool reached = count_of_locked(code) >= count;
    while (!reached) {
        // Releases chip.lock while asleep, which lets requests be logged. The clock must be the
        // one the deadline was read from.
        int rc = pthread_cond_clockwait(&chip.logged, &chip.lock, CLOCK_MONOTONIC, &deadline);
        // Recounted before the timeout is looked at, so a request logged right at the deadline
        // still counts; a spurious wakeup just loops.
        reached = count_of_locked(code) >= count;
        if (rc == ETIMEDOUT) break;
    }
    unlock_chip();
    return reached ? 1 : 0;
}

// A request that copied the previous pair before this call can still run that hook afterwards, so
// the old user data has to outlive such requests.
extern "C" void vchip_set_request_hook(vchip_request_hook_t hook, void *user) {
    lock_chip();
    chip.hook = hook;
    chip.hook_user = user;
    unlock_chip();
}
