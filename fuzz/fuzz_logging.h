// Log set-up of the fuzz harnesses: every log group of the library open, so that each log line's
// formatting runs on fuzzed values, and the lines themselves dropped instead of written to the
// standard error stream, which would slow fuzzing down to the speed of the terminal.
#pragma once

#include <android/log.h>

#include "pelkorii_platform.h"

inline void fuzz_discard_line(const struct __android_logger_data *, const char *) {}

inline bool fuzz_logging_setup() {
    __android_log_set_logger(fuzz_discard_line);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    platform_property_set("log.tag.PelkorII_proc", "V");
    platform_property_set("log.tag.Pelkor_AEC", "V");
    platform_property_set("persist.pelkorii.aec.debug", "1");
    return true;
}
