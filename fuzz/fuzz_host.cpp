// What the fuzz programs answer in the platform's place, so that an input costs the library's own work
// and not the host's: the log mask is stored in the library's byte as a phone stores it (every line
// open), a formatted line is dropped where liblog would take it, and the worker's pause between passes
// yields the processor instead of sleeping. Any thread (the fuzzing thread and the library's worker).
#include <sched.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Debug (0x2), info (0x4) and error (0x10) lines open, the top bit clear: later lines test the byte.
constexpr unsigned char EVERY_LINE_OPEN = 0x16;

} // namespace

extern "C" int __zyllog_init_mask(const char *tag, int level, unsigned char *mask) {
    (void)tag;
    (void)level;
    if (mask != nullptr) __atomic_store_n(mask, EVERY_LINE_OPEN, __ATOMIC_RELAXED);
    return EVERY_LINE_OPEN;
}

// The library has formatted the line on its own stack before this call; only liblog's copy is saved.
extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    (void)prio;
    (void)tag;
    (void)fmt;
    return 1;
}

// The worker pauses 1 ms after every pass, so each release of a worker cost a millisecond of
// sleeping: most of an input's time. The pause paces the worker and decides nothing, so here it
// gives the processor away and returns, and the worker's loop runs as it does on the phone.
extern "C" int usleep(useconds_t microseconds) {
    (void)microseconds;
    sched_yield();
    return 0;
}
