// Session handles: create, init and destroy of a session, the handle lookup every entry point uses,
// and the two getters behind get-parameters types 1 and 2. Runs on the camera stack's threads; the
// getters take stats_lock, nothing else here locks (the caller serialises these calls).
#include "interface/sessions.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log_group.h"
#include "pelkorii_proc.h"

namespace {

// Eight entries, of which only 0 to 6 are ever filled: a handle's low byte above 6 is never valid.
constexpr uint32_t TABLE_ENTRIES = 8;
constexpr uint32_t USABLE_ENTRIES = 7;

// Written by create (fills an entry) and destroy (empties it); read by every lookup.
pelkorii_proc_ctrl_t *session_table[TABLE_ENTRIES] = {};

// Counts every created session and wraps modulo 2^32; its low 24 bits form a handle's upper part.
uint32_t session_counter = 0;

int32_t first_empty_entry() {
    for (uint32_t i = 0; i < USABLE_ENTRIES; ++i)
        if (session_table[i] == nullptr) return static_cast<int32_t>(i);
    return -1;
}

} // namespace

pelkorii_proc_ctrl_t *pelkorii_proc_lookup(uint32_t handle) {
    const uint32_t index = handle & 0xFFu;
    if (index >= USABLE_ENTRIES) return nullptr;
    pelkorii_proc_ctrl_t *slot = session_table[index];
    if (slot == nullptr || slot->handle != handle) return nullptr;
    return slot;
}

void report_bad_handle(const char *entry_point) {
    std::fprintf(stderr, " %s: pelkoriiCtrl is NULL .. Exiting", entry_point);
}

// Takes the first empty entry of session slots 0 to 6, allocates and zero-fills its slot and gives it the
// next handle (session counter * 256 + entry). Returns the handle, or 0 when all seven entries are taken
// or the allocation fails (the counter then stays). Camera stack's thread, serialised by the caller.
extern "C" uint32_t pelkorii_proc_interface_create(void) {
    interface_log(LOG_PRIO_INFO, "%s\n", "pelkorii_proc_interface_create");
    const int32_t index = first_empty_entry();
    if (index < 0) return 0;

    pelkorii_proc_ctrl_t *slot = static_cast<pelkorii_proc_ctrl_t *>(std::malloc(sizeof(pelkorii_proc_ctrl_t)));
    if (slot == nullptr) {
        std::fprintf(stderr, "malloc pelkorii_procCtrl failed\n");
        return 0;
    }
    std::memset(slot, 0, sizeof(*slot));

    const session_number number = next_session_number(session_counter, static_cast<uint32_t>(index));
    session_counter = number.counter;
    slot->handle = number.handle;
    session_table[index] = slot;
    return slot->handle;
}

// Copies the 56-byte init record into the session's slot and creates the device context with pelkorii_init,
// which opens /dev/corvant0. Returns pelkorii_init's 0 or -1; -1 for a bad handle (message on the standard
// error stream) or a null record (silent, device untouched). Camera stack's thread.
extern "C" int32_t pelkorii_proc_init(uint32_t handle, const pelkorii_proc_params_t *init) {
    pelkorii_proc_ctrl_t *slot = pelkorii_proc_lookup(handle);
    interface_log(LOG_PRIO_DEBUG, "sss,pelkorii_proc_init");
    if (slot == nullptr) {
        report_bad_handle("pelkorii_proc_init");
        return -1;
    }
    // No record: nothing to copy, and the device is left as it is.
    if (init == nullptr) return -1;
    interface_log(LOG_PRIO_INFO, "%s\n", "pelkorii_proc_init");
    std::memcpy(&slot->params, init, sizeof(slot->params));
    return pelkorii_init();
}

// Tears down the one device context of all sessions (pelkorii_destroy: worker stopped, device closed,
// pelkoriiCtrl and pelkorStats freed), then frees this session's slot and empties its entry. A bad handle
// does nothing beyond the log line. No result. Camera stack's thread, serialised by the caller.
extern "C" void pelkorii_proc_interface_destroy(uint32_t handle) {
    pelkorii_proc_ctrl_t *slot = pelkorii_proc_lookup(handle);
    interface_log(LOG_PRIO_INFO, "%s\n", "pelkorii_proc_interface_destroy");
    if (slot == nullptr) return;
    // The one device context goes for every session, not only this one: all sessions share it.
    (void)pelkorii_destroy();
    session_table[handle & 0xFFu] = nullptr;
    std::free(slot);
}

// Get type 1: stores the slot's hdr_ev_ratio (long / short of the last AEC result) in *out, read under
// stats_lock. Returns 0, or -1 without a device context, output or slot. Camera stack's thread, while the
// AEC cycle may write the ratio.
extern "C" int pelkorii_proc_get_hdr_ev_ratio(uint32_t *out, pelkorii_proc_ctrl_t *slot) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr || out == nullptr || slot == nullptr) return -1;
    pthread_mutex_lock(&ctrl->stats_lock);
    // The AEC cycle writes the ratio without this lock, hence the atomic read.
    *out = __atomic_load_n(&slot->hdr_ev_ratio, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&ctrl->stats_lock);
    return 0;
}

// Get type 2: stores the context's hdr_merge_state byte (1 once the merge mode stepped down to 0, 0 once it
// stepped up to 100) in *out, read under stats_lock. Returns 0, or -1 without a device context or output.
// Camera stack's thread, while the AEC cycle may write the byte.
extern "C" int pelkorii_proc_get_hdr_merge_mode(uint8_t *out) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr || out == nullptr) return -1;
    pthread_mutex_lock(&ctrl->stats_lock);
    // The merge-mode step writes the byte without this lock, hence the atomic read.
    *out = __atomic_load_n(&ctrl->hdr_merge_state, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&ctrl->stats_lock);
    return 0;
}
