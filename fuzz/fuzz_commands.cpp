// Fuzzes the command interface on the virtual chip: an input is a sequence of operations (create,
// init, destroy, process, get and set with arbitrary handles, codes and words, chip events and
// driver failures). Every session is destroyed at the end of an input, so each input starts with no
// device context and no worker. Runs on the fuzzing thread (and the library's worker).
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "fuzz_logging.h"
#include "pelkorii_proc.h"
#include "vchip.h"

namespace {

[[maybe_unused]] const bool logging_ready = fuzz_logging_setup();

// Every create of an input is kept, so that the clean-up destroys every session it made.
enum { MAX_OPS = 48, MAX_HANDLES = MAX_OPS };

struct harness_state {
    uint32_t handles[MAX_HANDLES];
    size_t handle_count;
};

// A handle from the ones created so far (low selector values) or an arbitrary word.
uint32_t pick_handle(fuzz_input &in, const harness_state &st) {
    const uint8_t sel = in.u8();
    if (sel < 0xc0 && st.handle_count > 0) return st.handles[sel % st.handle_count];
    return in.u32();
}

pelkorii_proc_params_t read_params(fuzz_input &in) {
    pelkorii_proc_params_t p;
    in.bytes(&p, sizeof(p));
    return p;
}

// The camera stack's histogram for set type 14: the library keeps no address, it copies 256 words.
uint32_t camera_hist[PELKORII_CAMERA_HIST_BINS];

void set_command(fuzz_input &in, uint32_t handle) {
    pelkorii_proc_set_t cmd;
    in.bytes(&cmd, sizeof(cmd));
    // Type 14 carries an address. An arbitrary word is no address the caller could hand in, so the
    // input only chooses between the caller's histogram and a null address.
    if (cmd.type == PELKORII_PROC_SET_HIST_DATA) {
        const uintptr_t address = (cmd.words[0] & 1u) != 0 ? uintptr_t(camera_hist) : 0;
        in.bytes(camera_hist, sizeof(camera_hist) / 8);
        cmd.words[0] = uint32_t(address);
        cmd.words[1] = uint32_t(uint64_t(address) >> 32);
    }
    pelkorii_proc_set_params(handle, &cmd);
}

const uint32_t request_codes[] = {
    0,
    PELKORII_GET_EVENT,
    PELKORII_GET_LONG_GLACE_STATS,
    PELKORII_GET_LONG_HIST_STATS,
    PELKORII_GET_SHORT_GLACE_STATS,
    PELKORII_GET_SHORT_HIST_STATS,
    PELKORII_SET_TONEMAPPING,
    PELKORII_SET_EXPOSURE,
    PELKORII_SET_GLACE_CONFIG,
    PELKORII_SET_HDR_MERGE_MODE,
    PELKORII_SET_DEFCOR_LEVEL,
};

void run_operation(fuzz_input &in, harness_state &st) {
    static pelkorii_stats_t stats_out;
    const uint8_t op = in.u8() % 9;
    switch (op) {
    case 0: {
        const uint32_t h = pelkorii_proc_interface_create();
        if (h != 0 && st.handle_count < MAX_HANDLES) st.handles[st.handle_count++] = h;
        break;
    }
    case 1: {
        const uint32_t h = pick_handle(in, st);
        const pelkorii_proc_params_t p = read_params(in);
        pelkorii_proc_init(h, &p);
        break;
    }
    case 2:
        pelkorii_proc_interface_destroy(pick_handle(in, st));
        break;
    case 3: {
        const uint32_t h = pick_handle(in, st);
        pelkorii_proc_process_t cmd;
        in.bytes(&cmd, sizeof(cmd));
        // Mostly the four known commands, sometimes any code.
        const uint8_t which = in.u8();
        if (which < 0xf0) cmd.cmd = which % 5;
        pelkorii_proc_process(h, &cmd);
        break;
    }
    case 4: {
        const uint32_t h = pick_handle(in, st);
        const uint8_t which = in.u8();
        const uint32_t type = which < 0xf0 ? which % 4u : in.u32();
        pelkorii_proc_get_params(h, type, &stats_out); // the largest output any type writes
        break;
    }
    case 5:
        set_command(in, pick_handle(in, st));
        break;
    case 6:
        vchip_raise_event(in.u32());
        break;
    case 7: {
        const uint32_t code = request_codes[in.u8() % (sizeof(request_codes) / sizeof(request_codes[0]))];
        vchip_fail_request(code, -1, in.u8() % 4);
        break;
    }
    case 8: {
        uint8_t block[sizeof(hist_stats_t)];
        const uint32_t code = PELKORII_GET_LONG_GLACE_STATS + (in.u8() % 4);
        const size_t size = (code == PELKORII_GET_LONG_GLACE_STATS || code == PELKORII_GET_SHORT_GLACE_STATS)
                                ? sizeof(glace_stats_t)
                                : sizeof(hist_stats_t);
        in.bytes(block, 64);
        for (size_t i = 64; i < size; ++i) block[i] = block[i % 64];
        vchip_set_stats_block(code, block, size);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_input in{data, size};
    harness_state st{};
    vchip_reset();
    for (int i = 0; i < MAX_OPS && !in.empty(); ++i) run_operation(in, st);
    // Destroying every session stops the worker and frees the device context and all slots.
    vchip_clear_failures();
    for (size_t i = 0; i < st.handle_count; ++i) pelkorii_proc_interface_destroy(st.handles[i]);
    return 0;
}
