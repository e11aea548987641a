// The log-mask convention, implemented once for the three log groups of the library.
#include "common/log_group.h"

#include <android/log.h>
#include <cstdarg>
#include <cstdio>

extern "C" int __zyllog_init_mask(const char *tag, int level, unsigned char *mask);

uint8_t aec_log_mask = 0x80;
int32_t aec_debug_level = 0;

namespace {

uint8_t device_log_mask = 0x80;    // written only by __zyllog_init_mask, if it caches
uint8_t interface_log_mask = 0x80; // likewise

const log_group device_group{"PelkorII_proc", &device_log_mask};
const log_group interface_group{"Pelkor_AEC", &interface_log_mask};
const log_group aec_group{"Pelkor_AEC", &aec_log_mask};

int priority_bit(int prio) {
    switch (prio) {
    case LOG_PRIO_DEBUG:
        return 0x2;
    case LOG_PRIO_INFO:
        return 0x4;
    case LOG_PRIO_ERROR:
        return 0x10;
    default:
        return 0;
    }
}

// Lines reach the log through __android_log_print, the phone's own call, so that a platform or a test
// that interposes it sees every line. Formatted on the stack: no allocation on any thread.
enum { LOG_LINE_MAX = 1024 };
void emit(int prio, const char *tag, const char *fmt, va_list ap) {
    char line[LOG_LINE_MAX];
    // Every caller has started the list; the analyser loses track of it across the call.
    std::vsnprintf(line, sizeof(line), fmt, ap); // NOLINT(clang-analyzer-valist.Uninitialized)
    __android_log_print(prio, tag, "%s", line);
}

void vprint(const log_group &group, int prio, const char *fmt, va_list ap) {
    if (log_group_open(group, prio)) emit(prio, group.tag, fmt, ap);
}

} // namespace

bool log_group_open(const log_group &group, int prio) {
    int mask = __atomic_load_n(group.mask, __ATOMIC_RELAXED);
    if (mask & 0x80) mask = __zyllog_init_mask(group.tag, -1, group.mask);
    return (mask & priority_bit(prio)) != 0;
}

void device_log(int prio, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint(device_group, prio, fmt, ap);
    va_end(ap);
}

void interface_log(int prio, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint(interface_group, prio, fmt, ap);
    va_end(ap);
}

bool aec_log_open(int prio) {
    // The mask is fetched before every line, also while the debug level keeps debug lines shut.
    const bool open = log_group_open(aec_group, prio);
    if (prio == LOG_PRIO_DEBUG && __atomic_load_n(&aec_debug_level, __ATOMIC_RELAXED) <= 0) return false;
    return open;
}

void aec_log(int prio, const char *fmt, ...) {
    if (!aec_log_open(prio)) return;
    va_list ap;
    va_start(ap, fmt);
    emit(prio, aec_group.tag, fmt, ap);
    va_end(ap);
}
