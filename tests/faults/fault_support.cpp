// Descriptor count and log wait of the fault-injection tests (see fault_support.h); test thread.
#include "faults/fault_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include "support/log_capture.h"

size_t open_descriptor_count() {
    size_t n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n - 1; // the directory's own descriptor
}

bool wait_for_log_line(int priority, const std::string &text, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
        for (const captured_line &l : log_capture_lines())
            if (l.priority == priority && l.text == text) return true;
        usleep(5000);
    }
    return false;
}

namespace {
// liblog writes to the standard error stream until a logger is set; every test of these programs
// compares that stream byte for byte, so the log goes to the capture from the start.
class log_to_capture : public testing::Environment {
public:
    void SetUp() override { log_capture_start(); }
};
const testing::Environment *const log_environment = testing::AddGlobalTestEnvironment(new log_to_capture);
} // namespace
