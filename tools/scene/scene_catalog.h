// The scenes the simulator can play: built-in synthetic ones and HDR photographs read from a file,
// each optionally moving (a horizontal pan) and, for the walk, blending from one place to another.
// Built on the simulator's thread before the run; scene_at runs once per frame on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene.h"
#include "scene_image.h"

// Radiance of the scene at frame pixel (x, y); x may run past the frame edges (pans wrap or mirror).
typedef void (*scene_sampler_fn)(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp);

struct scene_part {
    scene_sampler_fn sampler = nullptr;
    const void *context = nullptr;
    scene_light light = SCENE_LIGHT_DAYLIGHT;
    float lamp_modulation = 0.0f;
};

struct scene_t {
    std::string name;
    scene_part first;
    scene_part second; // the place a walk ends in
    bool walk = false; // blend from first to second between walk_start_s and walk_end_s
    double walk_start_s = 0.0;
    double walk_end_s = 0.0;
    double pan_pixels_per_s = 0.0; // 0: a still scene, evaluated once
    double pan_origin_px = 0.0;    // pan offset at pan_origin_s, where the current speed took over
    double pan_origin_s = 0.0;
    // Contexts the samplers point to.
    uint64_t seed = 0;
    scene_image image;
    float image_scale = 1.0f;    // frame pixels per image pixel
    float image_offset_x = 0.0f; // image x of frame x = 0
    float image_offset_y = 0.0f;
    float image_radiance_scale = 1.0f; // file values to radiance units
    // Views at pan 0, and the scratch view handed out per frame.
    scene_view first_view;
    scene_view second_view;
    scene_view current;
};

// Names of the built-in scenes, for messages and the program's help.
extern const char *const scene_builtin_names[];
extern const size_t scene_builtin_count;

// A built-in scene by name; nullptr for an unknown name. The seed varies the synthetic textures.
std::unique_ptr<scene_t> scene_builtin(const char *name, uint64_t seed);

// A scene from an HDR photograph (OpenEXR or Radiance .hdr). The picture covers the frame (scaled,
// centred and cropped) and is scaled so that its mean luminance over the frame equals key_radiance.
// light names the light the photograph was taken in. On failure returns nullptr and fills error.
std::unique_ptr<scene_t> scene_from_file(const char *path, scene_light light, float key_radiance, std::string *error);

// Mean frame luminance an image scene is scaled to when no key is given, by light.
float scene_default_key(scene_light light);

// Moves the scene horizontally by pixels_per_second frame pixels (0 stops it).
void scene_set_pan(scene_t *scene, double pixels_per_second);
// Changes the pan speed at time t; the scene keeps the offset it had reached, so it does not jump.
void scene_change_pan(scene_t *scene, double pixels_per_second, double t);

// The frame at time t (seconds from the start). The view stays valid until the next call.
const scene_view &scene_at(scene_t *scene, double t);

// Radiance at one frame pixel at time t, with the pan and the walk's blend scene_at applies to its
// samples: what a full-resolution picture of the frame shows at (x, y).
void scene_pixel_at(const scene_t *scene, double t, float x, float y, scene_rgb *steady, scene_rgb *lamp);

// Fills a view from one part at pan offset dx (frame pixels).
void scene_evaluate(const scene_part &part, double dx, scene_view *view);

// Pulse rate of a light: 100 or 120 Hz for lamps on the mains, 0 for steady light.
float scene_lamp_frequency(scene_light light);
// How far the walk has gone at time t: 0 before it starts, 1 after it ends, smooth in between.
float scene_walk_progress(const scene_t &scene, double t);
// The pan's horizontal offset at time t (frame pixels); 0 for a scene that never moved.
double scene_pan_offset(const scene_t &scene, double t);
