// The scene's radiance at every pixel of the 1952 x 1080 frame (steady and lamp light apart), and
// the tables that let the sensor model measure a still frame exactly without visiting each pixel:
// per run of pixels, their radiances sorted per channel with running sums. An exposure only scales
// radiance, so a threshold on the pixel value is a position in a sorted run, found by search.
// Built on the simulator's thread before the frames that use it; read per frame, never written then.
#pragma once

#include <cstdint>
#include <vector>

#include "pan_canvas.h"
#include "scene.h"
#include "scene_catalog.h"

enum : uint32_t {
    FRAME_PIXELS = uint32_t(SCENE_FRAME_WIDTH) * uint32_t(SCENE_FRAME_HEIGHT),
    KEY_BLOCK = 16 // running sums are kept at every 16th key; a sum adds at most 15 keys to one
};

// What a sorted run holds per pixel: the radiance of each channel, the largest of the three (a
// pixel saturates when its brightest channel does) and the luminance (the camera stack's view).
enum key_kind : uint8_t { KEY_RED = 0, KEY_GREEN, KEY_BLUE, KEY_LUMA, KEY_MAX, KEY_KINDS };
enum : uint8_t { KEY_SUMMED = 4 }; // the first four (red, green, blue, luma) carry running sums

// Pixels sharing one gain in every frame: the steady light of a zone, or the lamp light of one pixel
// row of a zone (rows start their exposure one line apart, so lamps give each row its own gain).
struct key_run {
    uint32_t first; // index of its first key, a multiple of KEY_BLOCK
    uint32_t count;
    uint16_t row; // pixel row of a lamp run
    uint8_t lamp; // 1: lamp light, scaled by its row's gain
    uint8_t zone; // Glace zone (zone runs), 0 for histogram runs
};

// A short run's index of where its keys lie: the run's range of positive keys cut into EDGE_CELLS
// cells by the keys' bit patterns (which order positive floats as their values do, and step evenly
// in their logarithm), each with the number of keys before it. A threshold's cell then leaves a few
// keys to search.
enum : uint32_t { EDGE_CELLS = 1024, EDGE_INDEXED_RUN = 8192 };
struct edge_index {
    uint32_t base;  // bit pattern of the run's smallest positive key
    uint32_t shift; // a cell spans 2^shift bit patterns
};

struct key_runs {
    std::vector<key_run> runs;
    std::vector<float> keys[KEY_KINDS];         // sorted ascending within each run
    std::vector<double> block_sums[KEY_SUMMED]; // [i / KEY_BLOCK]: sum of the run's keys before key i
    std::vector<double> totals[KEY_SUMMED];     // per run: the sum of all its keys
    // Runs of at most EDGE_INDEXED_RUN keys (histogram runs only), per summed kind:
    std::vector<edge_index> edges[KEY_SUMMED];    // per run
    std::vector<uint16_t> cell_start[KEY_SUMMED]; // per run, EDGE_CELLS + 1 counts of keys before each cell
};

struct radiance_frame {
    std::vector<scene_rgb> steady; // FRAME_PIXELS, row by row from the top
    std::vector<scene_rgb> lamp;
    // Counts the times the pixels were written (sampled, blended, relit, copied from a pan's canvas),
    // so that a frame made from this one can tell whether it still holds.
    uint64_t version = 0;
    float lamp_frequency = 0.0f;
    float lamp_modulation = 0.0f;
    double steady_luma = 0.0, lamp_luma = 0.0; // sums of the two kinds of light's luminance
    float lamp_share = 0.0f;                   // lamp light's share of the frame's luminance
    // Lamp light that pulses: rows then differ in gain, and the tables split lamp light by row.
    bool flickers = false;
    // The tables below are built: every pixel is lit by one kind of light only. A pixel mixing steady
    // and lamp light (a walk between two places, in progress) is measured pixel by pixel instead.
    bool sorted = false;
    key_runs zone_runs; // grouped by zone, in zone order
    uint32_t zone_first_run[SCENE_ZONES + 1] = {};
    key_runs hist_runs; // the whole frame, for the histograms
};

// Light of one pixel made safe to compute with: NaN and negative values become 0 (no light),
// +infinity the largest finite value (it saturates any exposure).
float radiance_clean(float v);

// Fills the pixels from a part of a scene at horizontal offset dx (frame pixels), sampling each
// pixel at its centre, and drops the tables (sorted = false). Allocates on the first call only.
void radiance_frame_sample(radiance_frame *frame, const scene_part &part, double dx);

// Fills the pixels with the window of a pan's canvas (pan_canvas_move has brought it to its place):
// the same pixels radiance_frame_sample gives at dx = canvas.left. Drops the tables.
void radiance_frame_window(radiance_frame *frame, const pan_canvas &canvas, const scene_part &part);

// The walk's blend of two sampled frames, a in [0, 1] of the way from `from` to `to`, as the sample
// views blend (scene_at). Drops the tables.
void radiance_frame_blend(radiance_frame *frame, const radiance_frame &from, const radiance_frame &to, float a);

// A frame's light changed point by point (a scenario's light events): each pixel of `base` taken
// through relight at its centre, with the lamps' pulse rate and depth given. Drops the tables.
typedef void (*pixel_relight_fn)(const void *user, float x, float y, scene_rgb *steady, scene_rgb *lamp);
void radiance_frame_relight(radiance_frame *frame, const radiance_frame &base, pixel_relight_fn relight,
                            const void *user, float lamp_frequency, float lamp_modulation);

// Builds the sorted tables when every pixel has one kind of light (radiance_tables.cpp). Once per
// still frame, on the simulator's thread with the row bands' threads.
void radiance_frame_prepare(radiance_frame *frame);
// Drops the tables (sorted = false), for a frame about to get new pixels.
void radiance_frame_drop_tables(radiance_frame *frame);

// The pan's offset at time t in whole frame pixels, as the exact statistics see it: the frame's pixel x
// is scene column x + offset, sampled at its centre. The pan's offset rounded to the nearest whole
// pixel, halves up (floor(dx + 0.5)), so that the rounding is the same wherever the pan stands and
// whichever way it moves; each pixel's centre is then at most half a pixel from where the pan has
// got to. 0 for a scene that never moved.
int64_t scene_pan_pixels(const scene_t &scene, double t);

// Radiance of frame pixel (x, y) of the scene at time t, as the statistics see it: the pan at whole
// pixels (scene_pan_pixels) and the walk's blend applied, NaN and infinite values made safe. What
// scene_radiance_at's frame holds at (x, y); for per-pixel renderings and references of the frame.
void scene_pixel_radiance(const scene_t &scene, double t, int32_t x, int32_t y, scene_rgb *steady, scene_rgb *lamp);

// The radiance the sensor sees at time t: the scene's frame at the pan's whole-pixel offset, with its
// tables while the pan stands still (never moved, or stopped), otherwise the window of a canvas of
// columns that samples only the columns coming into view; the walk blends two such frames. Builds
// what it needs on the first call, and allocates nothing after the first panning frame.
struct scene_radiance {
    radiance_frame first;
    radiance_frame second;                  // the walk's end
    radiance_frame current;                 // the walk's blend, refreshed per frame
    pan_canvas first_canvas, second_canvas; // while the scene pans
    bool built = false;                     // first (and second) hold the frame at offset `held`
    bool prepared = false;                  // and their tables are built
    int64_t held = 0;
};
const radiance_frame &scene_radiance_at(scene_radiance *cache, const scene_t &scene, double t);
