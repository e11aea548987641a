// The camera stack's own 3A pieces, as simple as a phone's to stand in for it: a mean-luminance
// AEC that walks the exposure table toward a target within limits and holds its row once settled,
// an anti-flicker detector (AFD) that looks for mains banding, and a light-source code from the
// scene's dominant light. State per run; simulator thread.
#pragma once

#include <cstdint>

#include "camera_exposure_table.h"
#include "scene.h"

// Tuning of the mean-luminance AEC, gathered here.
struct camera_aec_tuning {
    float target_luma = 0.18f; // mean linear luminance aimed at (mid-grey)
    // Mean linear level no colour channel is driven above: on a strongly coloured picture the
    // luminance target would clip the dominant colour everywhere, so this limit holds the exposure.
    float channel_limit = 0.5f;
    float damping = 0.5f;           // share of the error corrected per frame
    int32_t max_step = 12;          // rows per frame at most
    float deadband_rows = 1.5f;     // errors this small move nothing
    float stable_enter_rows = 1.5f; // settled: the AEC has stopped moving
    float stable_leave_rows = 4.0f; // a settled AEC holds its row until the scene drifts this far
    uint32_t stable_frames = 2;     // frames within stable_enter_rows before AEC_stable
};

// Why the AEC stopped short of its luminance target, if it did.
enum camera_aec_limit : uint8_t {
    CAMERA_AEC_FREE = 0,          // on target (within its deadband) or on the way there
    CAMERA_AEC_CHANNEL_LIMIT = 1, // held below the target by the brightest colour channel
    CAMERA_AEC_TOO_DARK = 2,      // at the top of its range: the last row, or the longest time at the highest gain
    CAMERA_AEC_TOO_BRIGHT = 3     // at the bottom of its range: row 0
};
const char *camera_aec_limit_name(camera_aec_limit limit);

struct camera_aec {
    camera_aec_tuning tuning;
    camera_exposure_table table;
    camera_gain_range gains;
    int32_t index = 0;       // row applied to the current frame
    float error_rows = 0.0f; // the correction the last metered frame asks for, in rows (limits applied)
    camera_aec_limit limit = CAMERA_AEC_FREE;
    bool stable = false;
    uint32_t calm_frames = 0;
};

void camera_aec_start(camera_aec *aec, uint8_t sensor_ver, int32_t start_index);
// Takes what was metered on the current frame, the mean luminance and the mean of its brightest
// colour channel (both linear, full scale 1.0), and whether the row's brightness was reached
// (camera_exposure::reached), and decides the correction, the limit and AEC_stable for it.
void camera_aec_meter(camera_aec *aec, float mean_luma, float brightest_channel, bool reached);
// Moves the index for the next frame; a settled AEC holds it.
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
