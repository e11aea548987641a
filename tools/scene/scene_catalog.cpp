// Building scene views: the sample grid of the zone frame, image scenes, pans and the walk's blend.
// Runs on the simulator's thread; scene_at is on the per-frame path and allocates nothing.
#include "scene_catalog.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

float scene_sample_x(size_t sample) {
    const size_t zone = sample / SCENE_SAMPLES_PER_ZONE, cell = sample % SCENE_SAMPLES_PER_ZONE;
    const size_t col = zone % SCENE_ZONE_COLS, cx = cell % SCENE_SAMPLE_GRID;
    return float(col * SCENE_ZONE_WIDTH) + (float(cx) + 0.5f) * (float(SCENE_ZONE_WIDTH) / SCENE_SAMPLE_GRID);
}

float scene_sample_y(size_t sample) {
    const size_t zone = sample / SCENE_SAMPLES_PER_ZONE, cell = sample % SCENE_SAMPLES_PER_ZONE;
    const size_t row = zone / SCENE_ZONE_COLS, cy = cell / SCENE_SAMPLE_GRID;
    return float(row * SCENE_ZONE_HEIGHT) + (float(cy) + 0.5f) * (float(SCENE_ZONE_HEIGHT) / SCENE_SAMPLE_GRID);
}

size_t scene_sample_row(size_t sample) {
    const size_t zone = sample / SCENE_SAMPLES_PER_ZONE, cell = sample % SCENE_SAMPLES_PER_ZONE;
    return (zone / SCENE_ZONE_COLS) * SCENE_SAMPLE_GRID + cell / SCENE_SAMPLE_GRID;
}

float scene_lamp_share(const scene_view &view) {
    double steady = 0.0, lamp = 0.0;
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) {
        steady += double(scene_luma(view.steady[i]));
        lamp += double(scene_luma(view.lamp[i]));
    }
    const double total = steady + lamp;
    return total > 0.0 ? float(lamp / total) : 0.0f;
}

namespace {

float lamp_frequency_of(scene_light light) {
    switch (light) {
    case SCENE_LIGHT_LAMP_100HZ:
        return 100.0f;
    case SCENE_LIGHT_LAMP_120HZ:
        return 120.0f;
    default:
        return 0.0f;
    }
}

// Image scenes: the photograph covers the frame; its light goes to the lamp or the steady share.
void image_sampler(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const scene_t &scene = *static_cast<const scene_t *>(context);
    float u = scene.image_offset_x + x / scene.image_scale;
    const float v = scene.image_offset_y + y / scene.image_scale;
    // A pan runs back and forth over the picture (mirrored at its edges) so it never runs out.
    const float w = float(scene.image.width);
    if (w > 0.0f) {
        u = std::fmod(u, 2.0f * w);
        if (u < 0.0f) u += 2.0f * w;
        if (u >= w) u = 2.0f * w - u;
    }
    scene_rgb c;
    scene_image_sample(scene.image, u, v, &c.r, &c.g, &c.b);
    c.r *= scene.image_radiance_scale;
    c.g *= scene.image_radiance_scale;
    c.b *= scene.image_radiance_scale;
    const bool flickers = lamp_frequency_of(scene.first.light) > 0.0f;
    *steady = flickers ? scene_rgb{0.0f, 0.0f, 0.0f} : c;
    *lamp = flickers ? c : scene_rgb{0.0f, 0.0f, 0.0f};
}

scene_rgb mix(const scene_rgb &a, const scene_rgb &b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The walk's progress at time t: 0 before it starts, 1 after it ends, smooth in between.
float walk_progress(const scene_t &scene, double t) {
    if (t <= scene.walk_start_s) return 0.0f;
    if (t >= scene.walk_end_s) return 1.0f;
    const double x = (t - scene.walk_start_s) / (scene.walk_end_s - scene.walk_start_s);
    return float(x * x * (3.0 - 2.0 * x));
}

} // namespace

void scene_evaluate(const scene_part &part, double dx, scene_view *view) {
    for (size_t i = 0; i < SCENE_SAMPLES; ++i)
        part.sampler(part.context, float(double(scene_sample_x(i)) + dx), scene_sample_y(i), &view->steady[i],
                     &view->lamp[i]);
    view->lamp_frequency = lamp_frequency_of(part.light);
    view->lamp_modulation = view->lamp_frequency > 0.0f ? part.lamp_modulation : 0.0f;
    view->light = part.light;
}

void scene_set_pan(scene_t *scene, double pixels_per_second) { scene->pan_pixels_per_s = pixels_per_second; }

namespace {

double pan_offset(const scene_t &scene, double t) {
    return scene.pan_origin_px + scene.pan_pixels_per_s * (t - scene.pan_origin_s);
}

} // namespace

float scene_lamp_frequency(scene_light light) { return lamp_frequency_of(light); }

float scene_walk_progress(const scene_t &scene, double t) { return walk_progress(scene, t); }

double scene_pan_offset(const scene_t &scene, double t) { return pan_offset(scene, t); }

void scene_change_pan(scene_t *scene, double pixels_per_second, double t) {
    scene->pan_origin_px = pan_offset(*scene, t);
    scene->pan_origin_s = t;
    scene->pan_pixels_per_s = pixels_per_second;
}

void scene_pixel_at(const scene_t *scene, double t, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const float px = float(double(x) + pan_offset(*scene, t));
    scene->first.sampler(scene->first.context, px, y, steady, lamp);
    if (!scene->walk) return;
    const float a = walk_progress(*scene, t);
    if (a <= 0.0f) return;
    scene_rgb s2, l2;
    scene->second.sampler(scene->second.context, px, y, &s2, &l2);
    *steady = mix(*steady, s2, a);
    *lamp = mix(*lamp, l2, a);
}

const scene_view &scene_at(scene_t *scene, double t) {
    const double dx = pan_offset(*scene, t);
    if (!scene->walk) {
        if (scene->pan_pixels_per_s == 0.0 && scene->pan_origin_px == 0.0) return scene->first_view;
        scene_evaluate(scene->first, dx, &scene->current);
        return scene->current;
    }
    if (scene->pan_pixels_per_s != 0.0 || scene->pan_origin_px != 0.0) {
        scene_evaluate(scene->first, dx, &scene->first_view);
        scene_evaluate(scene->second, dx, &scene->second_view);
    }
    const float a = walk_progress(*scene, t);
    const scene_view &from = scene->first_view, &to = scene->second_view;
    scene_view &out = scene->current;
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) {
        out.steady[i] = mix(from.steady[i], to.steady[i], a);
        out.lamp[i] = mix(from.lamp[i], to.lamp[i], a);
    }
    // Only one of the two places has lamps in a walk; their pulse rate and depth go with them.
    const scene_view &lamps = from.lamp_frequency > 0.0f ? from : to;
    out.lamp_frequency = lamps.lamp_frequency;
    out.lamp_modulation = lamps.lamp_modulation;
    out.light = a < 0.5f ? from.light : to.light;
    return out;
}

float scene_default_key(scene_light light) {
    // Daylight scenes sit low in the exposure table (outdoor), lamp-lit rooms high (indoor), about
    // where a phone's camera puts them.
    return light == SCENE_LIGHT_DAYLIGHT ? 400.0f : 10.0f;
}

std::unique_ptr<scene_t> scene_from_file(const char *path, scene_light light, float key_radiance, std::string *error) {
    std::unique_ptr<scene_t> scene(new scene_t);
    if (!scene_image_load(path, &scene->image, error)) return nullptr;
    const scene_image &image = scene->image;
    scene->name = path;
    scene->image_scale =
        std::max(float(SCENE_FRAME_WIDTH) / float(image.width), float(SCENE_FRAME_HEIGHT) / float(image.height));
    scene->image_offset_x = (float(image.width) - float(SCENE_FRAME_WIDTH) / scene->image_scale) * 0.5f;
    scene->image_offset_y = (float(image.height) - float(SCENE_FRAME_HEIGHT) / scene->image_scale) * 0.5f;
    scene->first.sampler = image_sampler;
    scene->first.context = scene.get();
    scene->first.light = light;
    scene->first.lamp_modulation = lamp_frequency_of(light) > 0.0f ? 0.35f : 0.0f;
    // Measure the picture's mean luminance over the frame at scale 1, then set the scale.
    scene->image_radiance_scale = 1.0f;
    scene_evaluate(scene->first, 0.0, &scene->first_view);
    double sum = 0.0;
    for (size_t i = 0; i < SCENE_SAMPLES; ++i)
        sum += double(scene_luma(scene->first_view.steady[i])) + double(scene_luma(scene->first_view.lamp[i]));
    const double mean = sum / SCENE_SAMPLES;
    if (!(mean > 0.0)) {
        *error = std::string(path) + ": the picture is black";
        return nullptr;
    }
    // The scale must be a float, and leave every pixel a radiance the sensor model can multiply by
    // exposure and gain in single precision; a picture of nothing but tiny values (a Radiance file of
    // small exponents, say) would need an infinite one. 10^30 is far past any light and far below
    // the float limit.
    double brightest = 0.0;
    for (const float v : image.rgb) brightest = std::max(brightest, double(v));
    const double scale = double(key_radiance) / mean;
    if (!(scale <= double(FLT_MAX)) || !(float(scale) > 0.0f) || !(scale * brightest <= 1e30)) {
        char text[160];
        snprintf(text, sizeof text, ": the picture's values (mean %g, brightest %g) cannot be scaled to the key %g",
                 mean, brightest, double(key_radiance));
        *error = std::string(path) + text;
        return nullptr;
    }
    scene->image_radiance_scale = float(scale);
    scene_evaluate(scene->first, 0.0, &scene->first_view);
    return scene;
}
