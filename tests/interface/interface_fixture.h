// The fixture of the processing interface tests: a reset virtual chip, the library's log captured
// with every group open, cleared spies, and helpers for records and the standard error stream.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log_group.h"
#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/log_capture.h"
#include "target_spy.h"
#include "vchip.h"

struct InterfaceTest : ::testing::Test {
    void SetUp() override {
        vchip_reset();
        log_open_all_groups();
        log_capture_start();
        spy_clear();
    }
};

inline std::string bad_handle_message(const char *entry_point) {
    return std::string(" ") + entry_point + ": pelkoriiCtrl is NULL .. Exiting";
}

// A parameter block whose every byte is known: byte i holds seed + i.
inline pelkorii_proc_params_t patterned_params(uint8_t seed) {
    pelkorii_proc_params_t p;
    auto *bytes = reinterpret_cast<uint8_t *>(&p);
    for (size_t i = 0; i < sizeof(p); ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return p;
}

inline pelkorii_proc_process_t process_record(uint32_t code, const pelkorii_proc_params_t &params) {
    pelkorii_proc_process_t cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = code;
    cmd.params = params;
    return cmd;
}

inline pelkorii_proc_set_t set_record(uint32_t type) {
    pelkorii_proc_set_t cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.type = type;
    return cmd;
}
