// The session driver of the fault-injection programs (see session_run.h); runs on the test's thread.
#include "faults/session_run.h"

#include <cstring>

#include "support/aec_frames.h"

// Plays one camera session from create to destroy for tests that inject failures. run_session
// feeds the frame built here to init and to each AEC command, and records the results in its
// outcome. A failed init or launch skips the steps nested under it, whose fields keep their
// initial values.
pelkorii_proc_params_t settled_outdoor_frame() {
    aec_input_t frame = aec_frame(400, 2.0f, 80);
    frame.light_code = 1;
    return aec_params(frame);
}

session_outcome run_session(int frames) {
    session_outcome out;
    out.handle = pelkorii_proc_interface_create();
    if (out.handle == 0) return out;

    const pelkorii_proc_params_t params = settled_outdoor_frame();
    out.init = pelkorii_proc_init(out.handle, &params);
    if (out.init == 0) {
        pelkorii_proc_process_t cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.params = params;
        cmd.cmd = PELKORII_PROC_CMD_THREAD_LAUNCH;
        out.launch = pelkorii_proc_process(out.handle, &cmd);
        if (out.launch == 0) {
            for (int i = 0; i < frames; ++i) {
                cmd.cmd = PELKORII_PROC_CMD_AEC;
                // A failed AEC command does not end the loop, and the next frame overwrites its
                // result.
                out.aec_last = pelkorii_proc_process(out.handle, &cmd);
                // The camera stack hands the exposure back in, as it does every frame.
                const pelkorii_proc_set_t set =
                    hdr_exposure_set(cmd.result.long_line, cmd.result.short_line, cmd.result.gain);
                pelkorii_proc_set_params(out.handle, &set);
            }
            // Static keeps the statistics record off the stack; runs share it, and only the call's
            // result is returned.
            static pelkorii_stats_t copy;
            out.stats = pelkorii_proc_get_params(out.handle, PELKORII_PROC_GET_STATS, &copy);
            cmd.cmd = PELKORII_PROC_CMD_THREAD_RELEASE;
            out.release = pelkorii_proc_process(out.handle, &cmd);
        }
    }
    pelkorii_proc_interface_destroy(out.handle);
    out.destroyed = true;
    return out;
}
