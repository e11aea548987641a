// Driving the library through its C interface, one frame at a time.
#include "camera_stack.h"

#include <cstring>

namespace {

// Copies the bit pattern rather than converting the value: 1.0f becomes 0x3f800000, where a plain
// cast would give 1. memcpy does this without breaking the aliasing rules.
uint32_t float_bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Thresholds of the defcor level in the metric of camera_defcor_command: gain 4 and gain 8.
constexpr uint32_t defcor_level_0 = 400;
constexpr uint32_t defcor_level_1 = 800;

} // namespace

// The header counts the record's words from 1, so its word 6 is words[5] here. Words not set below
// stay 0 from the memset.
pelkorii_proc_set_t camera_exposure_command(const aec_result_t &result) {
    pelkorii_proc_set_t cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.type = PELKORII_PROC_SET_HDR_AEC_EXP;
    // A multiplier of zero or below counts as 1.0, because it is divided into 1 below and a
    // cleared result would otherwise send infinity. A multiplier of 0.8 goes out as the divisor
    // 1.25.
    const float short_multiplier = result.final_short_multiplier > 0.0f ? result.final_short_multiplier : 1.0f;
    cmd.words[5] = result.long_line;
    cmd.words[6] = result.short_line;
    cmd.words[7] = float_bits(result.gain);
    cmd.words[8] = float_bits(result.final_long_multiplier);
    cmd.words[9] = float_bits(1.0f / short_multiplier);
    cmd.words[10] = float_bits(1.0f);
    cmd.words[11] = 0;
    return cmd;
}

pelkorii_proc_set_t camera_defcor_command(float gain) {
    pelkorii_proc_set_t cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.type = PELKORII_PROC_SET_AEC_EXP;
    // The product is cut to a whole number: gain 4.0 gives 400, exactly the first threshold, and
    // 3.999 gives 399. Zero, negative and NaN gains give 0, since converting a negative float to
    // unsigned is undefined.
    cmd.words[0] = gain > 0.0f ? uint32_t(gain * 100.0f) : 0;
    cmd.words[12] = defcor_level_0;
    cmd.words[13] = defcor_level_1;
    return cmd;
}

bool camera_session_open(camera_session *session, const aec_input_t &first_input, bool keep_worker,
                         std::string *error) {
    // The same record serves every later command, so clearing it here gives the result that is
    // carried between frames a defined start.
    memset(&session->process, 0, sizeof session->process);
    session->process.params.aec_input = first_input;
    session->handle = pelkorii_proc_interface_create();
    if (session->handle == 0) {
        *error = "pelkorii_proc_interface_create returned no handle";
        return false;
    }
    if (pelkorii_proc_init(session->handle, &session->process.params) != 0) {
        *error = "pelkorii_proc_init failed (the device did not open)";
        pelkorii_proc_interface_destroy(session->handle);
        // Handle 0 marks the session as closed, which makes a later camera_session_close return at
        // once.
        session->handle = 0;
        return false;
    }
    session->process.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
    const int32_t launched = pelkorii_proc_process(session->handle, &session->process);
    if (launched != 0) {
        *error = "process 0 (worker start) failed with " + std::to_string(launched);
        pelkorii_proc_interface_destroy(session->handle);
        session->handle = 0;
        return false;
    }
    session->worker = true;
    if (!keep_worker) {
        session->process.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
        pelkorii_proc_process(session->handle, &session->process);
        // Keeps camera_session_close from sending a second release.
        session->worker = false;
    }
    return true;
}

void camera_session_frame(camera_session *session, const aec_input_t &input, const uint32_t *hist256,
                          camera_frame_result *out) {
    // The histogram goes in ahead of the AEC command, so the command finds this frame's. Only the
    // address travels, so the array must stay in place while the library uses it.
    pelkorii_proc_set_t hist;
    memset(&hist, 0, sizeof hist);
    hist.type = PELKORII_PROC_SET_HIST_DATA;
    const uintptr_t address = reinterpret_cast<uintptr_t>(hist256);
    hist.words[0] = uint32_t(address);
    // A 64-bit address travels as low half in word 1 and high half in word 2.
    hist.words[1] = sizeof address > 4 ? uint32_t(uint64_t(address) >> 32) : 0;
    pelkorii_proc_set_params(session->handle, &hist);

    session->process.cmd = PELKORII_PROC_CMD_AEC;
    // Just the input is replaced; process.result still holds the previous frame's record when the
    // command runs.
    session->process.params.aec_input = input;
    // The status is kept for the caller, and the steps below run whatever it is.
    out->aec_result = pelkorii_proc_process(session->handle, &session->process);
    out->result = session->process.result;

    const pelkorii_proc_set_t exposure = camera_exposure_command(out->result);
    out->set_exposure_result = pelkorii_proc_set_params(session->handle, &exposure);
    const pelkorii_proc_set_t defcor = camera_defcor_command(out->result.gain);
    pelkorii_proc_set_params(session->handle, &defcor);

    // Defined values in case a get writes nothing.
    out->ev_ratio = 0;
    out->merge_state = 0;
    pelkorii_proc_get_params(session->handle, PELKORII_PROC_GET_STATS, &out->stats);
    pelkorii_proc_get_params(session->handle, PELKORII_PROC_GET_HDR_EV_RATIO, &out->ev_ratio);
    pelkorii_proc_get_params(session->handle, PELKORII_PROC_GET_HDR_MERGE_MODE, &out->merge_state);
}

void camera_session_close(camera_session *session) {
    if (session->handle == 0) return;
    // The worker is released while the handle still exists, as the release command needs it.
    if (session->worker) {
        session->process.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
        pelkorii_proc_process(session->handle, &session->process);
        session->worker = false;
    }
    pelkorii_proc_interface_destroy(session->handle);
    session->handle = 0;
}
