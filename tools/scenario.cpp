// The timeline's state at an instant and the light changes it makes to the scene. Simulator thread,
// once per frame; no allocation.
#include "scenario.h"

#include <algorithm>
#include <cmath>

namespace {

// Pulse depth given to lamps a light event makes flicker when the scene's own did not: that of
// fluorescent and LED lamps on the mains, as the built-in rooms have it.
constexpr float default_lamp_depth = 0.35f;

float pulses_of(scene_light light) {
    return light == SCENE_LIGHT_LAMP_100HZ ? 100.0f : light == SCENE_LIGHT_LAMP_120HZ ? 120.0f : 0.0f;
}

bool is_lamp(scene_light light) {
    return light == SCENE_LIGHT_LAMP_100HZ || light == SCENE_LIGHT_LAMP_120HZ || light == SCENE_LIGHT_STEADY_LAMP;
}

// A value moving from `from` to `to` over [start, start + ramp]; geometric when in_ev.
struct ramp_segment {
    float from, to;
    double start, ramp;
    bool in_ev;
};

float segment_value(const ramp_segment &s, double t) {
    if (t >= s.start + s.ramp || s.ramp <= 0.0) return t >= s.start ? s.to : s.from;
    if (t <= s.start) return s.from;
    const double a = (t - s.start) / s.ramp;
    if (s.in_ev && s.from > 0.0f && s.to > 0.0f)
        return float(double(s.from) * std::pow(double(s.to) / double(s.from), a));
    return float(double(s.from) + (double(s.to) - double(s.from)) * a);
}

// The segment after an event at `at` sets a new target: it starts where the value is at that time.
void retarget(ramp_segment *s, float to, double at, double ramp) {
    const float now = segment_value(*s, at);
    *s = {now, to, at, ramp, s->in_ev};
}

} // namespace

void timeline_state_at(const sim_timeline &timeline, double t, timeline_state *out) {
    ramp_segment brightness{timeline.brightness, timeline.brightness, 0.0, 0.0, true};
    ramp_segment lamps{timeline.lamps, timeline.lamps, 0.0, 0.0, false};
    ramp_segment glare{timeline.glare, timeline.glare, 0.0, 0.0, false};
    out->lamp_frequency = 0.0f;
    out->has_light = false;
    out->light = SCENE_LIGHT_STEADY_LAMP;
    out->has_pan = out->has_antibanding = out->has_fps = false;
    out->pan_pixels_per_s = 0.0;
    out->antibanding = 0;
    out->fps_q8 = 0;
    for (const scenario_event &e : timeline.events) {
        if (e.at_s > t) break;
        if (e.has_brightness) retarget(&brightness, e.brightness, e.at_s, e.ramp_s);
        if (e.has_lamps) retarget(&lamps, e.lamps, e.at_s, e.ramp_s);
        if (e.has_glare) retarget(&glare, e.glare, e.at_s, e.ramp_s);
        if (e.has_light) {
            out->has_light = true;
            out->light = e.light;
            out->lamp_frequency = pulses_of(e.light);
        }
        if (e.has_mains) {
            // Pulsing lamps follow the mains; incandescent ones pulse on neither.
            if (!out->has_light || out->light != SCENE_LIGHT_STEADY_LAMP) {
                out->lamp_frequency = e.lamp_frequency;
                if (out->has_light)
                    out->light = e.lamp_frequency == 120.0f ? SCENE_LIGHT_LAMP_120HZ : SCENE_LIGHT_LAMP_100HZ;
            }
        }
        if (e.has_pan) {
            out->has_pan = true;
            out->pan_pixels_per_s = e.pan_pixels_per_s;
        }
        if (e.has_antibanding) {
            out->has_antibanding = true;
            out->antibanding = e.antibanding;
        }
        if (e.has_fps) {
            out->has_fps = true;
            out->fps_q8 = e.fps_q8;
        }
    }
    out->brightness = segment_value(brightness, t);
    out->lamps = segment_value(lamps, t);
    out->glare = segment_value(glare, t);
}

bool timeline_changes_light(const sim_timeline &timeline) {
    if (timeline.brightness != 1.0f || timeline.lamps != 1.0f || timeline.ambient != 0.0f) return true;
    if (timeline.glare_source.present) return true;
    for (const scenario_event &e : timeline.events)
        if (e.has_brightness || e.has_lamps || e.has_glare || e.has_mains || e.has_light) return true;
    return false;
}

void timeline_light_point(const sim_timeline &timeline, const timeline_state &state, float x, float y,
                          scene_rgb *steady, scene_rgb *lamp) {
    const float b = state.brightness, a = timeline.ambient * b, l = state.lamps * b;
    *steady = {steady->r * b + lamp->r * a, steady->g * b + lamp->g * a, steady->b * b + lamp->b * a};
    *lamp = {lamp->r * l, lamp->g * l, lamp->b * l};
    const scenario_glare &g = timeline.glare_source;
    if (g.present && state.glare > 0.0f) {
        const float r = g.radius * state.glare;
        const float drawn = std::max(r, min_glare_radius);
        const float k = r >= min_glare_radius ? 1.0f : (r * r) / (drawn * drawn);
        const float half = 0.5f * g.spacing * state.glare;
        const float dy = y - g.y, dx0 = x - (g.x - half), dx1 = x - (g.x + half);
        const bool inside =
            dx0 * dx0 + dy * dy <= drawn * drawn || (g.spacing > 0.0f && dx1 * dx1 + dy * dy <= drawn * drawn);
        if (inside) {
            steady->r += g.radiance.r * k;
            steady->g += g.radiance.g * k;
            steady->b += g.radiance.b * k;
        }
    }
}

bool timeline_same_light(const timeline_state &a, const timeline_state &b) {
    return a.brightness == b.brightness && a.lamps == b.lamps && a.glare == b.glare;
}

void timeline_light_view(const sim_timeline &timeline, const timeline_state &state, const scene_view &in,
                         scene_view *out) {
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) {
        scene_rgb s = in.steady[i], l = in.lamp[i];
        timeline_light_point(timeline, state, scene_sample_x(i), scene_sample_y(i), &s, &l);
        out->steady[i] = s;
        out->lamp[i] = l;
    }
    out->lamp_frequency = in.lamp_frequency;
    out->lamp_modulation = in.lamp_modulation;
    out->light = in.light;
    if (state.has_light) {
        // The lamps changed kind: pulsing at their mains, or steady; the white balance names them.
        out->lamp_frequency = state.lamp_frequency;
        out->lamp_modulation =
            state.lamp_frequency > 0.0f ? (in.lamp_modulation > 0.0f ? in.lamp_modulation : default_lamp_depth) : 0.0f;
        if (is_lamp(in.light)) out->light = state.light;
        return;
    }
    // A mains change moves the pulses of pulsing lamps to twice the new mains frequency.
    if (state.lamp_frequency > 0.0f && in.lamp_frequency > 0.0f) {
        out->lamp_frequency = state.lamp_frequency;
        if (in.light == SCENE_LIGHT_LAMP_100HZ || in.light == SCENE_LIGHT_LAMP_120HZ)
            out->light = state.lamp_frequency == 120.0f ? SCENE_LIGHT_LAMP_120HZ : SCENE_LIGHT_LAMP_100HZ;
    }
}
