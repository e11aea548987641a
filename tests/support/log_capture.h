// Test fixture pieces: capture of Android log lines through liblog's own logger hook, and of the
// standard error stream.
#pragma once

#include <string>
#include <vector>

struct captured_line {
    int priority;
    std::string tag;
    std::string text;
};

// Installs the capturing logger, opens every priority in liblog and clears what was captured.
void log_capture_start();
std::vector<captured_line> log_capture_lines();
// Lines whose text equals (or, with prefix = true, starts with) text.
size_t log_capture_count(const std::string &text, bool prefix = false);
bool log_capture_has(int priority, const std::string &tag, const std::string &text);
void log_capture_clear();

// Makes every library log group open (debug, info, error) and opens the AEC debug gate, through the
// host platform's properties, as a user would. Call before the first log line of the test.
void log_open_all_groups();
