/*
 * Collects what is logged through liblog in one list that tests can copy, count, search and clear.
 * The installed hook appends lines from whichever thread logs, so every access to the list takes
 * the same mutex. A test starts the capture first and then queries it.
 */
#include "support/log_capture.h"

#include <android/log.h>

#include <mutex>

#include "pelkorii_platform.h"

namespace {
std::mutex lines_lock;
std::vector<captured_line> lines;

void capture(const struct __android_logger_data *data, const char *message) {
    std::lock_guard<std::mutex> hold(lines_lock);
    // Strings are copied because the pointers belong to the logging call; a null tag or message
    // becomes an empty string.
    lines.push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
}
} // namespace

void log_capture_start() {
    __android_log_set_logger(capture);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    // Cleared last, so nothing logged during the set-up stays.
    log_capture_clear();
}

std::vector<captured_line> log_capture_lines() {
    std::lock_guard<std::mutex> hold(lines_lock);
    return lines;
}

size_t log_capture_count(const std::string &text, bool prefix) {
    std::lock_guard<std::mutex> hold(lines_lock);
    size_t n = 0;
    for (const auto &l : lines)
        if (prefix ? l.text.rfind(text, 0) == 0 : l.text == text) ++n;
    return n;
}

bool log_capture_has(int priority, const std::string &tag, const std::string &text) {
    std::lock_guard<std::mutex> hold(lines_lock);
    for (const auto &l : lines)
        if (l.priority == priority && l.tag == tag && l.text == text) return true;
    return false;
}

void log_capture_clear() {
    std::lock_guard<std::mutex> hold(lines_lock);
    lines.clear();
}

void log_open_all_groups() {
    platform_property_set("log.tag.PelkorII_proc", "V");
    platform_property_set("log.tag.Pelkor_AEC", "V");
    platform_property_set("persist.pelkorii.aec.debug", "1");
}
