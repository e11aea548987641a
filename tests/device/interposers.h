// Switches of the libc and library calls this test program interposes to inject faults and observe
// the device layer: pipe, write, close, pthread_join, pthread_mutex_lock/unlock, property_get and
// pelkorii_proc_reset_aec_state. Every interposer forwards to the real call unless its switch is set.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// pipe(): fails with this errno while non-zero (PIPE_FAILS_WITHOUT_ERRNO: fails and leaves errno at 0);
// counts every call.
constexpr int PIPE_FAILS_WITHOUT_ERRNO = -1;
extern std::atomic<int> pipe_fail_errno;
extern std::atomic<int> pipe_calls;

// pthread_join(): joins for real, then reports this error number while non-zero.
extern std::atomic<int> join_reported_error;

// write(): a 4-byte write on this descriptor is done for real but reported as failed (-1, EIO).
extern std::atomic<int> write_reported_failure_fd;

// pelkorii_proc_reset_aec_state(): calls since load, and what the device context showed at the last
// call (launch resets the AEC state after its start values and before the worker exists).
extern std::atomic<int> aec_reset_calls;
struct context_at_reset {
    bool had_context;
    uint8_t start_byte;
    uint16_t start_value_32;
    int32_t thread_ready;
    bool worker_exists;
    uint32_t glace_requests; // PELKORII_SET_GLACE_CONFIG requests issued so far
};
extern context_at_reset last_aec_reset;

// Lock trace of one mutex: 'L' after each lock, 'U' before each unlock, plus whatever lock_trace_mark
// adds (the request hook marks requests with 'R'). Only the traced mutex is recorded.
void lock_trace_start(pthread_mutex_t *mutex);
void lock_trace_mark(char mark);
std::string lock_trace_stop();

// property_get(): the keys asked for while recording.
void property_keys_start();
std::vector<std::string> property_keys_stop();

// close(): the descriptors closed while recording, in call order.
void close_trace_start();
std::vector<int> close_trace_stop();
