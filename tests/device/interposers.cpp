// Interposed calls of the device tests. The library reaches these names through its dynamic symbol
// table, so a definition in the test program takes their place; each forwards to the next definition
// (libc, the platform library, the device library) unless a test has set its switch.
#include "interposers.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <mutex>

#include "pelkorii_proc.h"
#include "vchip.h"

std::atomic<int> pipe_fail_errno{0};
std::atomic<int> pipe_calls{0};
std::atomic<int> join_reported_error{0};
std::atomic<int> write_reported_failure_fd{-1};
std::atomic<int> aec_reset_calls{0};
context_at_reset last_aec_reset{};

// glibc's own names of pipe and write, which are not interposed here.
extern "C" int __pipe(int fds[2]);
extern "C" ssize_t __write(int fd, const void *buf, size_t count);

namespace {

template <typename F> F next_of(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

std::atomic<pthread_mutex_t *> traced_mutex{nullptr};
// Appended only by the holder of the traced mutex, so the mutex itself orders the appends.
char trace[4096];
std::atomic<size_t> trace_length{0};

void append(char c) {
    const size_t n = trace_length.load();
    if (n < sizeof(trace)) {
        trace[n] = c;
        trace_length.store(n + 1);
    }
}

std::mutex closes_lock;
bool recording_closes = false;
std::vector<int> closes;

std::mutex keys_lock;
bool recording_keys = false;
std::vector<std::string> keys;

} // namespace

// The real mutex calls, looked up on first use without a guarded static: the lookup must not itself
// wait on a lock that comes back here.
using mutex_call = int (*)(pthread_mutex_t *);
std::atomic<mutex_call> real_lock{nullptr};
std::atomic<mutex_call> real_unlock{nullptr};

mutex_call resolved(std::atomic<mutex_call> &slot, const char *name) {
    mutex_call f = slot.load();
    if (f == nullptr) {
        f = next_of<mutex_call>(name);
        slot.store(f);
    }
    return f;
}

extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex) {
    const int result = resolved(real_lock, "pthread_mutex_lock")(mutex);
    if (result == 0 && mutex == traced_mutex.load()) append('L');
    return result;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t *mutex) {
    if (mutex == traced_mutex.load()) append('U');
    return resolved(real_unlock, "pthread_mutex_unlock")(mutex);
}

extern "C" int pipe(int fds[2]) {
    pipe_calls.fetch_add(1);
    if (const int err = pipe_fail_errno.load()) {
        errno = err == PIPE_FAILS_WITHOUT_ERRNO ? 0 : err;
        return -1;
    }
    return __pipe(fds);
}

extern "C" ssize_t write(int fd, const void *buf, size_t count) {
    const ssize_t result = __write(fd, buf, count);
    if (count == 4 && fd >= 0 && fd == write_reported_failure_fd.load()) {
        errno = EIO;
        return -1;
    }
    return result;
}

extern "C" int close(int fd) {
    static const auto real = next_of<int (*)(int)>("close");
    {
        std::lock_guard<std::mutex> hold(closes_lock);
        if (recording_closes) closes.push_back(fd);
    }
    return real(fd);
}

extern "C" int pthread_join(pthread_t thread, void **value) {
    static const auto real = next_of<int (*)(pthread_t, void **)>("pthread_join");
    const int result = real(thread, value);
    if (const int err = join_reported_error.load()) return err;
    return result;
}

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    static const auto real = next_of<int (*)(const char *, char *, const char *)>("property_get");
    {
        std::lock_guard<std::mutex> hold(keys_lock);
        if (recording_keys) keys.emplace_back(key);
    }
    return real(key, value, default_value);
}

extern "C" void pelkorii_proc_reset_aec_state(void) {
    static const auto real = next_of<void (*)(void)>("pelkorii_proc_reset_aec_state");
    aec_reset_calls.fetch_add(1);
    if (const pelkorii_ctrl_t *ctrl = pelkoriiCtrl) {
        last_aec_reset = {true,
                          ctrl->start_byte,
                          ctrl->start_values.v32,
                          ctrl->thread_ready,
                          !pthread_equal(ctrl->thread, static_cast<pthread_t>(-1)),
                          static_cast<uint32_t>(vchip_count_of(PELKORII_SET_GLACE_CONFIG))};
    } else {
        last_aec_reset = {};
    }
    real();
}

void lock_trace_start(pthread_mutex_t *mutex) {
    trace_length.store(0);
    traced_mutex.store(mutex);
}

void lock_trace_mark(char mark) {
    if (traced_mutex.load() != nullptr) append(mark);
}

std::string lock_trace_stop() {
    traced_mutex.store(nullptr);
    return std::string(trace, trace_length.load());
}

void property_keys_start() {
    std::lock_guard<std::mutex> hold(keys_lock);
    keys.clear();
    recording_keys = true;
}

std::vector<std::string> property_keys_stop() {
    std::lock_guard<std::mutex> hold(keys_lock);
    recording_keys = false;
    return keys;
}

void close_trace_start() {
    std::lock_guard<std::mutex> hold(closes_lock);
    closes.clear();
    recording_closes = true;
}

std::vector<int> close_trace_stop() {
    std::lock_guard<std::mutex> hold(closes_lock);
    recording_closes = false;
    return closes;
}
