// The camera stack's own 3A pieces, as simple as a phone's to stand in for it: a mean-luminance
// AEC that walks the exposure table, an anti-flicker detector (AFD) that looks for mains banding,
// and a light-source code from the scene's dominant light. State per run; simulator thread.
#pragma once

#include <cstdint>

#include "camera_exposure_table.h"
#include "scene.h"

// Tuning of the mean-luminance AEC, gathered here.
struct camera_aec_tuning {
    float target_luma = 0.18f;      // mean linear luminance aimed at (mid-grey)
    float damping = 0.5f;           // share of the error corrected per frame
    int32_t max_step = 12;          // rows per frame at most
    float deadband_rows = 1.5f;     // errors this small move nothing
    float stable_enter_rows = 1.5f; // settled: the AEC has stopped moving
    float stable_leave_rows = 4.0f;
    uint32_t stable_frames = 2; // frames within stable_enter_rows before AEC_stable
};

struct camera_aec {
    camera_aec_tuning tuning;
    camera_exposure_table table;
    int32_t index = 0;       // row applied to the current frame
    float error_rows = 0.0f; // how far the last metered frame was from the target, in rows
    bool stable = false;
    uint32_t calm_frames = 0;
};

void camera_aec_start(camera_aec *aec, uint8_t sensor_ver, int32_t start_index);
// Takes the mean luminance metered on the current frame and decides AEC_stable for it.
void camera_aec_meter(camera_aec *aec, float mean_luma);
// Moves the index for the next frame.
void camera_aec_step(camera_aec *aec);

enum : int32_t {
    ANTIBANDING_AUTO = -1, // follow the detector
    ANTIBANDING_OFF = 0,
    ANTIBANDING_120HZ = 1, // the library's codes: 1 for 60 Hz mains, 2 for 50 Hz
    ANTIBANDING_100HZ = 2
};

// Anti-flicker detection over a sliding window of frames: a frame votes for flicker when a short
// probe exposure (1 ms, far from any whole period) would band by more than the threshold.
enum : uint32_t { CAMERA_AFD_WINDOW = 8 };

struct camera_afd {
    int32_t mode = ANTIBANDING_AUTO;
    uint8_t votes[CAMERA_AFD_WINDOW] = {};
    uint32_t frames = 0;
    uint8_t flicker = 0;                   // the AEC input's Flicker
    uint8_t ready = 0;                     // the AEC input's afd_ready: the window has filled once
    int32_t antibanding = ANTIBANDING_OFF; // the AEC input's antibanding code
};

void camera_afd_update(camera_afd *afd, const scene_view &view);

// The light code of a scene's dominant light: 1 daylight, 2 incandescent, 3 fluorescent lamps.
uint32_t camera_light_code(scene_light light);
