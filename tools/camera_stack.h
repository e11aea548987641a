// The camera stack's half of the processing interface, as a phone's 3A layer drives it: create a
// session, init it, start the worker (process 0), then per frame hand in the histogram (set 14),
// run the AEC (process 4, the result record reused from frame to frame), program the returned
// exposure (set 12) and the defcor level (set 1), and read back what it wants (get 0, 1, 2).
// Simulator thread only.
#pragma once

#include <cstdint>
#include <string>

#include "pelkorii_proc.h"

struct camera_session {
    uint32_t handle = 0;
    bool worker = false;
    pelkorii_proc_process_t process; // the AEC command record, its result kept across frames
};

// What one frame's commands returned.
struct camera_frame_result {
    int32_t aec_result;  // process 4
    aec_result_t result; // the AEC result record after process 4
    int32_t set_exposure_result;
    uint32_t ev_ratio;      // get 1
    uint8_t merge_state;    // get 2
    pelkorii_stats_t stats; // get 0: the statistics the library holds
};

// Opens the session. keep_worker false stops the worker again at once (process 1), for a caller
// that collects the statistics itself. Returns false with a message on failure.
bool camera_session_open(camera_session *session, const aec_input_t &first_input, bool keep_worker, std::string *error);
void camera_session_frame(camera_session *session, const aec_input_t &input, const uint32_t *hist256,
                          camera_frame_result *out);
void camera_session_close(camera_session *session);

// The set-12 record for an AEC result: words 6 and 7 the long and short line counts, 8 the gain,
// 9 the long pipe's digital gain (as multiplier), 10 the short pipe's (as divisor), 11 the base
// gain 1.0, 12 the flag byte 0.
pelkorii_proc_set_t camera_exposure_command(const aec_result_t &result);
// The set-1 record: word 1 the defcor metric (gain x 100), words 13 and 14 the thresholds (gain
// 4 and 8).
pelkorii_proc_set_t camera_defcor_command(float gain);
