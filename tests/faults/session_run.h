// A whole session as the camera stack drives it, for the fault-injection programs: create, init,
// worker start, AEC frames with exposures handed in, statistics read, worker stop, destroy. Each
// step keeps its result, so a test can tell where an injected failure stopped the run.
#pragma once

#include <cstdint>

#include "pelkorii_proc.h"

struct session_outcome {
    uint32_t handle = 0;
    int32_t init = 1;     // 1: not reached
    int32_t launch = 1;   // 1: not reached
    int32_t aec_last = 0; // result of the last AEC command, 0: none ran
    int32_t stats = 1;    // get_params type 0
    int32_t release = 1;
    bool destroyed = false;
};

// A frame the camera stack has settled on, outdoors, without flicker.
pelkorii_proc_params_t settled_outdoor_frame();

// Runs the session until a step fails; destroy always runs once create gave a handle.
session_outcome run_session(int frames);
