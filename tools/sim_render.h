// Rendered frames of a run: the long pipe, the short pipe and the merged frame the chip would
// output, computed per pixel from the scene, the exposure and the flicker of the statistics model
// in use (the samples model's scene, or the exact statistics' radiance frame of every pixel), with
// the frame number, loop state and exposure burnt in. PNG files every N frames and an animated
// WebP of the merged frames. Simulator thread; the picture buffers are allocated when the renderer
// opens, and only the frames that are written are rendered.
#pragma once

#include <cstdint>
#include <string>

#include "scenario.h"
#include "sensor_model.h"

struct sim_render_options {
    std::string dir;       // --render DIR: PNG frames (empty: none)
    uint32_t every = 10;   // --render-every N: frames 0, N, 2N, ...
    uint32_t width = 640;  // --render-width W: width of each picture in pixels
    bool separate = false; // --render-separate: long, short and merged in files of their own
    std::string video;     // --video FILE.webp: every frame's merged picture at its time (empty: none)
};

// Fixed global tonemap and merge: the long pipe is trusted up to merge_knee of full scale and the
// short pipe (brought to the long pipe's scale) takes over linearly by merge_full. The merged
// value x, at most w (the long/short ratio), is mapped by x (1 + x / w^2) / (1 + x), so mid-tones
// keep their level and the brightest merged value lands exactly at full scale.
constexpr float merge_knee = 0.80f;
constexpr float merge_full = 0.95f;

struct scene_t;
struct sim_frame;
struct radiance_frame;

// What a frame is rendered from, as the statistics of that frame were computed.
struct sim_render_input {
    const scene_t *scene;
    const sim_timeline *timeline;
    const timeline_state *events;
    const scene_view *view; // the view the statistics came from: its lamp frequency and depth
    sensor_timing timing;
    frame_clock clock;
    const float *zone_jitter; // per zone, as the statistics had it
    int32_t merge_mode;       // the chip's merge mode while it put out this frame, 0 to 100
    // With --stats exact, the radiance of every pixel the statistics of this frame were measured
    // from (relit by the timeline already); nullptr renders from the samples model's scene.
    const radiance_frame *pixels;
};

struct sim_renderer;

// Opens a renderer for a run: makes the folder (one level) and starts the video, whose frames are
// shown at the times the run's frames started. nullptr with a message on failure.
sim_renderer *sim_render_open(const sim_render_options &options, std::string *error);
// Whether frame n is written (a PNG, or the video's next frame).
bool sim_render_wants(const sim_renderer *r, uint32_t frame);
// Renders and writes frame f. False with a message when a file cannot be written.
bool sim_render_frame(sim_renderer *r, const sim_render_input &in, const sim_frame &f, std::string *error);
// Finishes the video and frees the renderer (also on failure).
bool sim_render_close(sim_renderer *r, std::string *error);

// Height of the picture (without its text band) for a width: the zone frame's aspect.
int32_t sim_render_picture_height(int32_t width);
// Height of the text band above each picture.
int32_t sim_render_band_height(int32_t width);
// The gamma the pictures are encoded with (8-bit value = 255 * linear^(1/gamma)).
constexpr float render_gamma = 2.2f;
