// The session driver of the fault-injection programs (see session_run.h); runs on the test's thread.
#include "faults/session_run.h"

#include <cstring>

pelkorii_proc_params_t settled_outdoor_frame() {
    pelkorii_proc_params_t p;
    std::memset(&p, 0, sizeof(p));
    p.aec_input.cur_line_cnt = 400;
    p.aec_input.cur_real_gain = 2.0f;
    p.aec_input.AEC_stable = 1;
    p.aec_input.fps = 30 * 256;
    p.aec_input.linesPerFrame = 1000;
    p.aec_input.antibanding = 2;
    p.aec_input.exp_index = 80;
    p.aec_input.light_code = 1;
    p.aec_input.afd_ready = 1;
    return p;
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
                out.aec_last = pelkorii_proc_process(out.handle, &cmd);
                // The camera stack hands the exposure back in, as it does every frame.
                pelkorii_proc_set_t set;
                std::memset(&set, 0, sizeof(set));
                set.type = PELKORII_PROC_SET_HDR_AEC_EXP;
                set.words[5] = cmd.result.long_line;
                set.words[6] = cmd.result.short_line;
                std::memcpy(&set.words[7], &cmd.result.gain, sizeof(float));
                pelkorii_proc_set_params(out.handle, &set);
            }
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
