// Small checks shared by the fault-injection tests: open descriptors of the process, and a wait for a
// log line written by the worker thread.
#pragma once

#include <cstddef>
#include <string>

// Number of descriptors the process holds open.
size_t open_descriptor_count();
// Waits up to timeout_ms until a captured log line has exactly this priority and text.
bool wait_for_log_line(int priority, const std::string &text, int timeout_ms);
