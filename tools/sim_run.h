// One closed-loop run: the scene model renders each frame for the exposure the chip holds, the
// virtual chip hands the statistics to the library, the camera stack runs its 3A and the library's
// AEC and programs the result, frame after frame. Also the replay of a recorded capture, and the
// summary of a run. Simulator thread; allocation happens before the first frame only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera_3a.h"
#include "chip_link.h"
#include "pelkorii_proc.h"
#include "scenario.h"
#include "sensor_model.h"
#include "sim_render.h"

// What the chip's statistics are measured from.
enum sim_stats : uint8_t {
    SIM_STATS_SAMPLES = 0, // 16 x 16 samples per zone, each standing for 171.6 pixels (a quick look)
    SIM_STATS_EXACT = 1    // every pixel of the 1952 x 1080 frame, as the chip counts (sensor_exact.h)
};

enum sim_device : uint8_t {
    SIM_DEVICE_VIRTUAL = 0, // the virtual chip answers the driver's requests
    SIM_DEVICE_KERNEL = 1   // the corvant kernel module answers (kernel/); the scene is rendered alike
};

struct sim_options {
    std::string scene = "indoor-to-outdoor";  // built-in name, file path, or a picture's name in scene_dir
    std::string scene_dir;                    // where pictures named without a path are looked for
    scene_light light = SCENE_LIGHT_DAYLIGHT; // the light a picture was taken in
    float key_radiance = 0.0f;                // mean radiance a picture is scaled to; 0: by light
    double pan_pixels_per_s = 0.0;
    uint32_t frames = 450; // a replay plays its capture's first frames; 0: all of them
    int32_t fps_q8 = 30 * 256;
    uint32_t lines_per_frame = 1125; // frame length of the sensor mode at its top rate
    int32_t antibanding = ANTIBANDING_AUTO;
    uint8_t sensor_ver = 0;
    uint64_t seed = 1;
    float noise = 0.003f; // per-zone brightness noise (relative standard deviation)
    int32_t start_index = 120;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string replay; // recorded capture to play instead of the model
    std::string record; // where to write a capture of this run
    chip_collect collect = CHIP_COLLECT_WORKER;
    sim_stats stats = SIM_STATS_EXACT;
    uint32_t threads = 0; // threads measuring the exact statistics (row_bands.h); 0: one per core, at most 8
    // The virtual clock's hand-overs with the worker spin before they block (sim_clock.h): a run
    // through the worker keeps a second processor busy. A sweep, a process per core, turns it off.
    bool spin_handovers = true;
    sim_device device = SIM_DEVICE_VIRTUAL;
    int32_t log_priority = 5; // liblog's minimum priority (ANDROID_LOG_WARN)
    // From a scenario file (scenario_file.h): its timeline, the walk's times (-1: the scene's
    // own), and where it came from, for messages and reports.
    sim_timeline timeline;
    double walk_start_s = -1.0, walk_end_s = -1.0;
    std::string scenario_file;
    std::string scenario_name;
    std::string scenario_description;
    std::string scenario_picture_at; // FILE:LINE of its picture key
    sim_render_options render;       // rendered frames and video (sim_render.h)
};

// What the loop is doing, as the camera stack reads it from the AEC result.
enum sim_phase : uint8_t {
    SIM_PHASE_PLAIN = 0,   // the camera stack's own exposure, outdoors
    SIM_PHASE_INDOOR = 1,  // the camera stack's own exposure, indoors (anti-banded)
    SIM_PHASE_SEARCH = 2,  // the library's HDR search owns the exposure
    SIM_PHASE_HDR = 3,     // the settled HDR exposure is held
    SIM_PHASE_STEPBACK = 4 // the library steps back from HDR to the camera stack's exposure
};
const char *sim_phase_name(sim_phase phase);

struct sim_frame {
    uint32_t frame;
    double time_s;
    // The camera stack.
    int32_t camera_index;
    float camera_luma;
    camera_aec_limit camera_limit; // why the camera AEC stopped short of its target, if it did
    uint8_t camera_anti_banded;    // its exposure lasts whole lamp periods
    aec_input_t input;
    uint32_t hist256[256];
    // The library.
    int32_t aec_result;
    aec_result_t result;
    uint32_t ev_ratio;
    uint8_t merge_state;
    sim_phase phase;
    // The chip: the exposure this frame was taken with, and what arrived during its commands.
    chip_exposure exposure;
    uint32_t frame_lines; // this frame's length: nominal, or lengthened for a longer exposure
    double frame_time_s;
    uint8_t frame_extended;
    double long_exposure_s; // as applied
    double short_exposure_s;
    uint8_t exposure_sent;
    int32_t merge_mode;
    int32_t tonemap;
    int32_t defcor;
    float banding;   // of the long pipe
    float clip_long; // saturated share of the frame in the statistics the library holds
    float clip_short;
    pelkorii_stats_t stats; // the statistics of this frame
};

typedef void (*sim_frame_sink)(const sim_frame &frame, void *user);

struct sim_summary {
    uint32_t frames = 0;
    double fps = 0.0; // the run's nominal rate (a replay's is its capture's)
    bool settled = false;
    sim_phase settled_phase = SIM_PHASE_PLAIN;
    uint32_t settle_frame = 0;               // first frame of the final settled stretch
    sim_phase final_phase = SIM_PHASE_PLAIN; // the state the run ended in, settled or not
    uint32_t final_phase_frame = 0;          // first frame of the final unbroken stretch in it
    double final_phase_time_s = 0.0;         // when that stretch starts, the frames as they ran
    uint32_t final_long = 0, final_short = 0;
    float final_gain = 0.0f;
    float final_clip_long = 0.0f, final_clip_short = 0.0f; // saturated share of each pipe at the end
    double spread_ev = 0.0;                                // long/short exposure spread at the end
    // The scene's radiances at the end (none in a replay), from its darkest non-black sample to its
    // brightest, and the part of that span the pipes render between the long pipe's first code value
    // and the clip of the pipe that takes the highlights.
    bool range_measured = false;
    double scene_ev = 0.0;
    double window_ev = 0.0; // the pipes' window itself
    double covered_ev = 0.0;
    double covered_share = 0.0;     // share of the frame's samples inside the rendered window
    bool banding_measured = false;  // a replay has no scene, so no banding
    float max_banding = 0.0f;       // largest long-pipe banding over the run
    float max_banding_after = 0.0f; // largest long-pipe banding from five frames after settling
    uint32_t changes_after = 0;     // exposures sent after settling
    // The library's outdoor flag holds its power-on value until its first judgement, made on the
    // first frame with the camera's AE stable and the flicker detector ready; switches count after it.
    bool judged = false;
    uint32_t judged_frame = 0;
    uint8_t judged_outdoor = 0;
    uint32_t outdoor_switches = 0;
    uint32_t extended_frames = 0;                    // frames the sensor lengthened to hold the long exposure
    double lowest_fps = 0.0;                         // rate of the longest frame
    camera_aec_limit camera_limit = CAMERA_AEC_FREE; // the camera AEC's limit at the end
    float camera_luma = 0.0f, camera_target = 0.0f;  // its metered luminance at the end, its target
};

// Runs the loop (or the replay) and hands every frame to sink. Returns 0, or 1 with a message.
int sim_run(const sim_options &options, sim_frame_sink sink, void *user, sim_summary *summary, std::string *error);

// Finds the picture file the options name: the scene as a path, else its name (with .exr or .hdr
// added) in scene_dir, the scene folder beside the source tree and ../shared/scenes. False when none
// exists; a built-in scene has no file.
bool sim_find_scene_file(const sim_options &options, std::string *path);
