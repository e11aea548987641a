// Interposers of the dispatch targets (see target_spy.h). The library calls them through its dynamic
// symbol table, so these definitions in the test program take their place; dlsym(RTLD_NEXT) finds
// the library's own. Runs on the test's thread (the worker calls none of them).
#include "target_spy.h"

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>

#include "pelkorii_proc.h"

namespace {

// Guards calls: the interposers append to it while the test reads or clears it, and a vector may
// not be read while it grows.
std::mutex calls_lock;
std::vector<target_call> calls;

// The braced lists passed in widen 32-bit arguments to 64 bits; pointers have to go through addr
// first, since a list of uint64_t does not accept a pointer.
void record(const char *name, std::initializer_list<uint64_t> args) {
    std::lock_guard<std::mutex> hold(calls_lock);
    calls.push_back({name, args});
}

// Finds the next definition of name after this program's own in the search order. A plain call by
// name would land in the interposer again and recurse without end. F has to spell the target's
// exact signature, because the cast checks nothing.
template <typename F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

uint64_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

void spy_clear() {
    std::lock_guard<std::mutex> hold(calls_lock);
    calls.clear();
}

// Returns a copy made under the lock, so a caller can walk it while later calls are appended.
std::vector<target_call> spy_calls() {
    std::lock_guard<std::mutex> hold(calls_lock);
    return calls;
}

#define FOURTEEN_PARAMS                                                                                             \
    uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6, uint32_t w7, uint32_t w8,         \
        uint32_t w9, uint32_t w10, uint32_t w11, uint32_t w12, uint32_t w13, uint32_t w14
#define FOURTEEN_ARGS w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14

extern "C" {

// As in the interposers below, the call is recorded before it is forwarded, so the entry is there
// whatever the library's function returns, and an outer call stands ahead of any target call it
// leads to.
int pelkorii_thread_launch(void *arg) {
    record("pelkorii_thread_launch", {addr(arg)});
    return real<int (*)(void *)>("pelkorii_thread_launch")(arg);
}

int pelkorii_thread_release(void) {
    record("pelkorii_thread_release", {});
    return real<int (*)()>("pelkorii_thread_release")();
}

int pelkorii_update_3A_params(void *slot) {
    record("pelkorii_update_3A_params", {addr(slot)});
    return real<int (*)(void *)>("pelkorii_update_3A_params")(slot);
}

int pelkorii_aec_algorithm(pelkorii_proc_ctrl_t *slot, aec_result_t *result) {
    record("pelkorii_aec_algorithm", {addr(slot), addr(result)});
    return real<int (*)(pelkorii_proc_ctrl_t *, aec_result_t *)>("pelkorii_aec_algorithm")(slot, result);
}

int pelkorii_set_aec_exp(FOURTEEN_PARAMS) {
    record("pelkorii_set_aec_exp", {FOURTEEN_ARGS});
    using fn = int (*)(FOURTEEN_PARAMS);
    return real<fn>("pelkorii_set_aec_exp")(FOURTEEN_ARGS);
}

int pelkorii_set_hdr_aec_exp(FOURTEEN_PARAMS) {
    record("pelkorii_set_hdr_aec_exp", {FOURTEEN_ARGS});
    using fn = int (*)(FOURTEEN_PARAMS);
    return real<fn>("pelkorii_set_hdr_aec_exp")(FOURTEEN_ARGS);
}

int pelkorii_set_awb_gain_info(uint32_t arg) {
    record("pelkorii_set_awb_gain_info", {arg});
    return real<int (*)(uint32_t)>("pelkorii_set_awb_gain_info")(arg);
}

int pelkorii_set_sensor_info(uint32_t arg) {
    record("pelkorii_set_sensor_info", {arg});
    return real<int (*)(uint32_t)>("pelkorii_set_sensor_info")(arg);
}

int pelkorii_set_color_temp_info(uint32_t arg) {
    record("pelkorii_set_color_temp_info", {arg});
    return real<int (*)(uint32_t)>("pelkorii_set_color_temp_info")(arg);
}

// Records the address alone; the words behind it are not copied and have to be read while the
// caller's buffer lives.
int pelkorii_set_hist_data(const uint32_t *hist256) {
    record("pelkorii_set_hist_data", {addr(hist256)});
    return real<int (*)(const uint32_t *)>("pelkorii_set_hist_data")(hist256);
}

int pelkorii_set_focus_value(uint32_t value) {
    record("pelkorii_set_focus_value", {value});
    return real<int (*)(uint32_t)>("pelkorii_set_focus_value")(value);
}

} // extern "C"
