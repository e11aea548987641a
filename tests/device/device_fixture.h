// The fixture of the device tests: a reset virtual chip, every log group open and captured, and
// helpers that read the driver's request log, the process's descriptors and threads.
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/log_group.h"
#include "interposers.h"
#include "pelkorii_platform.h"
#include "pelkorii_proc.h"
#include "support/log_capture.h"
#include "vchip.h"

// Upper bound of every wait on the worker; reaching it is a failure, never a measurement.
constexpr int WORKER_WAIT_MS = 10000;

inline std::vector<vchip_request_t> logged_requests() {
    std::vector<vchip_request_t> out;
    vchip_request_t r;
    for (size_t i = 0; vchip_request_at(i, &r) == 0; ++i) out.push_back(r);
    return out;
}

inline std::vector<uint32_t> logged_codes() {
    std::vector<uint32_t> out;
    for (const auto &r : logged_requests()) out.push_back(r.code);
    return out;
}

template <typename T> T record_of(const vchip_request_t &r) {
    T value;
    std::memcpy(&value, r.bytes, sizeof(T));
    return value;
}

inline uint32_t word_of(const vchip_request_t &r) { return record_of<uint32_t>(r); }

inline uint32_t last_word_of(uint32_t code) {
    vchip_request_t r{};
    EXPECT_EQ(vchip_last_of(code, &r), 0) << std::hex << code;
    return word_of(r);
}

inline uint32_t float_word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof(w));
    return w;
}

// The request log since it was last cleared holds exactly one request, of code and carrying word, or
// nothing at all when word is negative.
inline void expect_one_word_or_nothing(uint32_t code, int64_t word) {
    if (word < 0) {
        EXPECT_EQ(vchip_request_count(), 0u);
        return;
    }
    ASSERT_EQ(vchip_request_count(), 1u);
    EXPECT_EQ(last_word_of(code), uint32_t(word));
}

inline size_t directory_entries(const char *path) {
    size_t n = 0;
    if (DIR *dir = opendir(path)) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n; // includes the descriptor of the open directory itself for /proc/self/fd
}
inline size_t open_descriptors() { return directory_entries("/proc/self/fd"); }
inline size_t live_threads() { return directory_entries("/proc/self/task"); }

// A joined thread leaves /proc/self/task a moment after pthread_join returns; waits (bounded) for the
// count to come down to expected and returns the last count seen.
inline size_t live_threads_settled(size_t expected) {
    size_t n = live_threads();
    for (int i = 0; i < 2000 && n > expected; ++i) {
        usleep(1000);
        n = live_threads();
    }
    return n;
}

inline bool has_pthread(pthread_t t) { return !pthread_equal(t, static_cast<pthread_t>(-1)); }

struct DeviceTest : ::testing::Test {
    void SetUp() override {
        // A thread started and joined first: a sanitizer's helper thread, which some start along with
        // the first thread of the process, is then already in every thread-count baseline.
        std::thread([] {}).join();
        vchip_reset();
        log_open_all_groups();
        log_capture_start();
    }
    void TearDown() override {
        pipe_fail_errno = 0;
        join_reported_error = 0;
        write_reported_failure_fd = -1;
        vchip_set_request_hook(nullptr, nullptr);
        if (pelkoriiCtrl != nullptr) pelkorii_destroy();
    }
    // A fresh, opened device context with an empty request log.
    void init_device() {
        ASSERT_EQ(pelkorii_init(), 0);
        vchip_clear_log();
    }
};
