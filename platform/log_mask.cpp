/*
 * The maker's per-tag log mask on the host: derived from the log level properties "log.tag.<TAG>"
 * and "persist.log.tag.<TAG>" each time it is asked. Called from any thread before a log line.
 */
#include "pelkorii_platform.h"

#include <android/log.h>

#include <cstdio>

namespace {

enum : int {
    MASK_DEBUG = 0x2,
    MASK_INFO = 0x4,
    MASK_ERROR = 0x10,
};

// The mask for a level letter; anything else (unset, unknown) leaves info and error lines on.
int mask_for_level(char level) {
    switch (level) {
    case 'V':
    case 'D':
        return MASK_DEBUG | MASK_INFO | MASK_ERROR;
    case 'I':
        return MASK_INFO | MASK_ERROR;
    case 'W':
    case 'E':
        return MASK_ERROR;
    case 'S':
        return 0;
    default:
        return MASK_INFO | MASK_ERROR;
    }
}

// On the phone a tag's level property also makes liblog pass that tag's lines. On the host liblog
// knows no properties and drops everything below its minimum priority (info by default), so a tag
// whose property opens debug lines lowers that minimum to debug; a minimum already lower is kept.
int with_liblog_opened(int mask) {
    if (mask & MASK_DEBUG) {
        int minimum = __android_log_get_minimum_priority();
        if (minimum == ANDROID_LOG_DEFAULT || minimum > ANDROID_LOG_DEBUG)
            __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    }
    return mask;
}

} // namespace

// The mask byte is deliberately left untouched: its top bit stays set, so the caller asks again
// before every line and a level property changed at run time takes effect on the next line. It
// also keeps the byte free of writes from several threads.
extern "C" int __zyllog_init_mask(const char *tag, int level, unsigned char *mask) {
    (void)level;
    (void)mask;
    if (tag == nullptr) return mask_for_level('\0');
    char key[PLATFORM_PROP_VALUE_MAX + 32];
    char value[PLATFORM_PROP_VALUE_MAX];
    static const char *const prefixes[] = {"log.tag.", "persist.log.tag."};
    for (const char *prefix : prefixes) {
        int n = snprintf(key, sizeof key, "%s%s", prefix, tag);
        if (n < 0 || size_t(n) >= sizeof key) continue; // a tag this long has no property
        if (property_get(key, value, "") > 0) return with_liblog_opened(mask_for_level(value[0]));
    }
    return mask_for_level('\0');
}
