// A scenario's timeline: events at given times that change the light of the scene (brightness,
// lamps on or off, the mains the lamps run on, a glare source such as headlights), the pan speed,
// the camera stack's antibanding setting and its frame rate. The state at an instant is computed
// from the events on the simulator's thread, once per frame; nothing here allocates per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "scene.h"

// One event of the timeline. Each has_* flag says the event sets that value. Brightness, lamps and
// glare move to their new value over ramp_s seconds (0: at once); the others change at at_s.
struct scenario_event {
    double at_s = 0.0;
    double ramp_s = 0.0;
    bool has_brightness = false, has_lamps = false, has_glare = false, has_mains = false;
    bool has_pan = false, has_antibanding = false, has_fps = false, has_light = false;
    float brightness = 1.0f;     // factor on the whole scene's radiance (ramps are even steps in EV)
    float lamps = 1.0f;          // lamp light level: 0 off, 1 as the scene has it
    float glare = 0.0f;          // glare source level: 0 absent, 1 at its full size
    float lamp_frequency = 0.0f; // 100 or 120: pulses of lamps on 50 or 60 Hz mains
    // The kind of the scene's lamps from now on: SCENE_LIGHT_STEADY_LAMP (incandescent, no pulses) or
    // SCENE_LIGHT_LAMP_100HZ / _120HZ (fluorescent or LED on 50 or 60 Hz mains).
    scene_light light = SCENE_LIGHT_STEADY_LAMP;
    double pan_pixels_per_s = 0.0;
    int32_t antibanding = 0; // ANTIBANDING_* of camera_3a.h
    int32_t fps_q8 = 0;
    uint32_t line = 0;     // where the event stands in its file, for messages
    uint32_t fps_line = 0; // the line of its fps key
};

// Steady light sources in the frame coming closer, such as a car's headlights: one disc, or two
// `spacing` apart, of a fixed radiance (a source's radiance does not change with its distance).
// The level is how near they are: at level L the discs and their spacing appear L times their full
// size, as perspective shrinks a far car. A disc smaller than min_glare_radius pixels is drawn at
// that radius with its radiance scaled down by the area, since the optics spread a far point over
// about a pixel and its light must not vanish between samples. Frame pixel coordinates; radiance in
// the scene's units.
constexpr float min_glare_radius = 1.5f;

struct scenario_glare {
    bool present = false;
    float x = 0.0f, y = 0.0f, radius = 0.0f;
    float spacing = 0.0f; // between the two discs' centres at full size; 0: one disc
    scene_rgb radiance = {0.0f, 0.0f, 0.0f};
};

struct sim_timeline {
    std::vector<scenario_event> events; // in order of at_s
    float brightness = 1.0f;            // the values at t = 0
    float lamps = 1.0f;
    float glare = 0.0f;
    // Steady light (dusk through the curtains) in the pattern of the lamp light, as a share of the
    // lamp light at full level: what is left of a lamp-lit room when its lamps are off.
    float ambient = 0.0f;
    scenario_glare glare_source;
};

// The values in force at one instant.
struct timeline_state {
    float brightness;
    float lamps;
    float glare;
    float lamp_frequency; // 0: the scene's own
    bool has_light;       // a light event has changed the kind of the scene's lamps to `light`
    scene_light light;
    bool has_pan, has_antibanding, has_fps;
    double pan_pixels_per_s;
    int32_t antibanding;
    int32_t fps_q8;
};

// The state at time t (seconds from the start).
void timeline_state_at(const sim_timeline &timeline, double t, timeline_state *out);

// Whether the timeline changes the scene's light at all (otherwise views pass through untouched).
bool timeline_changes_light(const sim_timeline &timeline);

// The radiance of one point after the timeline's light changes: brightness, lamp level, ambient
// light and the glare disc. Used on the statistics' samples and on rendered pixels alike.
void timeline_light_point(const sim_timeline &timeline, const timeline_state &state, float x, float y,
                          scene_rgb *steady, scene_rgb *lamp);

// Whether two states light every point alike: the values timeline_light_point reads are equal.
bool timeline_same_light(const timeline_state &a, const timeline_state &b);

// The view after the timeline's light changes, written to out (which the caller owns).
void timeline_light_view(const sim_timeline &timeline, const timeline_state &state, const scene_view &in,
                         scene_view *out);
