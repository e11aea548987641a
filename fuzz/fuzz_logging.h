// Log set-up of the fuzz harnesses: every log line of the library is formatted on fuzzed values and
// then dropped. fuzz_host.cpp answers the log mask with every line open and takes the lines in
// liblog's place; the AEC debug gate is opened here, read by every AEC state reset.
#pragma once

#include "pelkorii_platform.h"

inline bool fuzz_logging_setup() {
    platform_property_set("persist.pelkorii.aec.debug", "1");
    return true;
}
