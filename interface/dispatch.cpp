// Command dispatch: pelkorii_proc_process, pelkorii_proc_get_params and pelkorii_proc_set_params look
// the handle up and pass the command on through one table each. Runs on the camera stack's threads;
// the AEC command runs the AEC cycle on the calling thread. Nothing here logs.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "interface/sessions.h"
#include "pelkorii_proc.h"

namespace {

// Commands marked needs_device reach the device context; without an open device (before init, after
// an init that failed, after destroy) they are refused with -1 here, whatever their target would do.
// An init that failed at the open leaves a context with a negative descriptor: every request would
// fail, so the commands fail at once and clearly instead.
bool device_missing() {
    const pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    return ctrl == nullptr || __atomic_load_n(&ctrl->fd, __ATOMIC_RELAXED) < 0;
}

// --- process -------------------------------------------------------------------------------------

using process_target = int32_t (*)(pelkorii_proc_ctrl_t *slot, pelkorii_proc_process_t *cmd);

struct process_entry {
    uint32_t code;
    bool needs_device;
    process_target run;
};

constexpr process_entry process_table[] = {
    {PELKORII_PROC_CMD_THREAD_LAUNCH, true,
     [](pelkorii_proc_ctrl_t *slot, pelkorii_proc_process_t *) -> int32_t { return pelkorii_thread_launch(slot); }},
    {PELKORII_PROC_CMD_THREAD_RELEASE, true,
     [](pelkorii_proc_ctrl_t *, pelkorii_proc_process_t *) -> int32_t { return pelkorii_thread_release(); }},
    {PELKORII_PROC_CMD_UPDATE_3A, false,
     [](pelkorii_proc_ctrl_t *slot, pelkorii_proc_process_t *) -> int32_t {
         pelkorii_update_3A_params(slot);
         return 0;
     }},
    {PELKORII_PROC_CMD_AEC, true,
     [](pelkorii_proc_ctrl_t *slot, pelkorii_proc_process_t *cmd) -> int32_t {
         return pelkorii_aec_algorithm(slot, &cmd->result);
     }},
};

// --- get -----------------------------------------------------------------------------------------

using get_target = int32_t (*)(pelkorii_proc_ctrl_t *slot, void *out);

struct get_entry {
    uint32_t type;
    get_target run;
};

// Every getter takes stats_lock of the device context and refuses a missing context or buffer.
constexpr get_entry get_table[] = {
    {PELKORII_PROC_GET_STATS,
     [](pelkorii_proc_ctrl_t *, void *out) -> int32_t {
         return pelkorii_proc_get_stats(static_cast<pelkorii_stats_t *>(out));
     }},
    {PELKORII_PROC_GET_HDR_EV_RATIO,
     [](pelkorii_proc_ctrl_t *slot, void *out) -> int32_t {
         return pelkorii_proc_get_hdr_ev_ratio(static_cast<uint32_t *>(out), slot);
     }},
    {PELKORII_PROC_GET_HDR_MERGE_MODE,
     [](pelkorii_proc_ctrl_t *, void *out) -> int32_t {
         return pelkorii_proc_get_hdr_merge_mode(static_cast<uint8_t *>(out));
     }},
};

// --- set -----------------------------------------------------------------------------------------

using set_target = int32_t (*)(const uint32_t *words);

struct set_entry {
    uint32_t type;
    bool needs_device;
    set_target run; // words[0] is argument word 1
};

// The caller's histogram: on 32-bit builds word 1 is the address, and the record may end after it;
// where addresses are 64 bits wide, word 1 carries the low half and word 2 the high half.
const uint32_t *histogram_address(const uint32_t *words) {
    uint64_t address = words[0];
    if constexpr (sizeof(uintptr_t) > sizeof(uint32_t)) address |= uint64_t(words[1]) << 32;
    return reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(address)); // NOLINT(performance-no-int-to-ptr)
}

// Two set types the camera stack sends that have no target: accepted with 0, reading nothing.
enum : uint32_t { SET_TYPE_NO_TARGET_6 = 6, SET_TYPE_NO_TARGET_13 = 13 };

constexpr set_entry set_table[] = {
    {PELKORII_PROC_SET_AEC_EXP, true,
     [](const uint32_t *w) -> int32_t {
         return pelkorii_set_aec_exp(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12],
                                     w[13]);
     }},
    {PELKORII_PROC_SET_AWB_GAIN_INFO, false,
     [](const uint32_t *w) -> int32_t {
         pelkorii_set_awb_gain_info(w[0]);
         return 0;
     }},
    {SET_TYPE_NO_TARGET_6, false, [](const uint32_t *) -> int32_t { return 0; }},
    {PELKORII_PROC_SET_SENSOR_INFO, false,
     [](const uint32_t *w) -> int32_t {
         pelkorii_set_sensor_info(w[0]);
         return 0;
     }},
    {PELKORII_PROC_SET_COLOR_TEMP_INFO, false,
     [](const uint32_t *w) -> int32_t {
         pelkorii_set_color_temp_info(w[0]);
         return 0;
     }},
    {PELKORII_PROC_SET_HDR_AEC_EXP, true,
     [](const uint32_t *w) -> int32_t {
         return pelkorii_set_hdr_aec_exp(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                         w[12], w[13]);
     }},
    {SET_TYPE_NO_TARGET_13, false, [](const uint32_t *) -> int32_t { return 0; }},
    {PELKORII_PROC_SET_HIST_DATA, false,
     [](const uint32_t *w) -> int32_t {
         // A null address is refused and the stored histogram stays as it was.
         const uint32_t *histogram = histogram_address(w);
         if (histogram == nullptr) return -1;
         pelkorii_set_hist_data(histogram);
         return 0;
     }},
    {PELKORII_PROC_SET_FOCUS_VALUE, false,
     [](const uint32_t *w) -> int32_t {
         pelkorii_set_focus_value(w[0]);
         return 0;
     }},
};

} // namespace

// Copies the record's parameter block into the session's slot (also for a refused command), then runs
// command 0 (launch the worker), 1 (release it), 2 (nothing) or 4 (one AEC cycle on cmd->result) and
// returns its result. -1 for a bad handle (with a message), a null record, any other code, or 0, 1 and 4
// without an open device. The caller's thread, which also runs the AEC cycle.
extern "C" int32_t pelkorii_proc_process(uint32_t handle, pelkorii_proc_process_t *cmd) {
    pelkorii_proc_ctrl_t *slot = pelkorii_proc_lookup(handle);
    if (slot == nullptr) {
        report_bad_handle("pelkorii_proc_process");
        return -1;
    }
    if (cmd == nullptr) return -1;
    // Before the code is examined: a refused command still replaces the session parameters.
    std::memcpy(&slot->params, &cmd->params, sizeof(slot->params));

    for (const process_entry &entry : process_table) {
        if (entry.code != cmd->cmd) continue;
        if (entry.needs_device && device_missing()) return -1;
        return entry.run(slot, cmd);
    }
    return -1;
}

// Copies type 0 (the statistics record, 2352 bytes), 1 (the HDR EV ratio, u32) or 2 (the merge state,
// one byte) into *out and returns the getter's 0. -1 for a bad handle (with a message), without an open
// device or output, or for another type (with "Invalid PELKORII_PROC Get Param Type"). Camera stack's thread.
extern "C" int32_t pelkorii_proc_get_params(uint32_t handle, uint32_t type, void *out) {
    pelkorii_proc_ctrl_t *slot = pelkorii_proc_lookup(handle);
    if (slot == nullptr) {
        report_bad_handle("pelkorii_proc_get_params");
        return -1;
    }
    for (const get_entry &entry : get_table) {
        if (entry.type != type) continue;
        if (device_missing() || out == nullptr) return -1;
        return entry.run(slot, out);
    }
    std::fprintf(stderr, "Invalid PELKORII_PROC Get Param Type");
    return -1;
}

// Hands argument words 1 to 14 to the target of cmd->type: 1 defcor level, 12 exposure, 14 histogram, 15
// focus value; 2, 10 and 11 ignored; 6 and 13 nothing. Returns the target's result for 1 and 12, else 0
// (-1 for a null histogram); -1 for a bad handle (with a message), a null record, an unknown type, or 1 and
// 12 without an open device. Camera stack's thread.
extern "C" int32_t pelkorii_proc_set_params(uint32_t handle, const pelkorii_proc_set_t *cmd) {
    pelkorii_proc_ctrl_t *slot = pelkorii_proc_lookup(handle);
    if (slot == nullptr) {
        report_bad_handle("pelkorii_proc_set_params");
        return -1;
    }
    if (cmd == nullptr) return -1;
    for (const set_entry &entry : set_table) {
        if (entry.type != cmd->type) continue;
        if (entry.needs_device && device_missing()) return -1;
        return entry.run(cmd->words);
    }
    return -1;
}
