// Sampling the scene at every pixel and sorting it into runs for the exact statistics. Runs on the
// simulator's thread (the per-pixel loops in the row bands' threads); preparing a frame sorts about 21
// million keys and takes a fraction of a second, once per still frame. A panning frame is the window
// of a canvas of columns (pan_canvas.h); moving frames write into buffers allocated on the first frame.
#include "radiance_frame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "row_bands.h"

namespace {

scene_rgb clean(const scene_rgb &c) { return {radiance_clean(c.r), radiance_clean(c.g), radiance_clean(c.b)}; }

scene_rgb mix(const scene_rgb &a, const scene_rgb &b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A frame about to get new pixels: room for all of them, and its sorted tables no longer hold.
void begin_pixels(radiance_frame *frame) {
    frame->steady.resize(FRAME_PIXELS);
    frame->lamp.resize(FRAME_PIXELS);
    ++frame->version;
    radiance_frame_drop_tables(frame);
}

// The lamps' pulse rate and depth of a frame sampled from one part of a scene.
void light_of_part(radiance_frame *frame, const scene_part &part) {
    frame->lamp_frequency = scene_lamp_frequency(part.light);
    frame->lamp_modulation = frame->lamp_frequency > 0.0f ? part.lamp_modulation : 0.0f;
}

// The frame's pulse and the lamps' share of its luminance, once its pixels are in.
void finish_light(radiance_frame *frame, double steady, double lamp) {
    frame->flickers = frame->lamp_frequency > 0.0f && frame->lamp_modulation > 0.0f;
    frame->steady_luma = steady;
    frame->lamp_luma = lamp;
    frame->lamp_share = steady + lamp > 0.0 ? float(lamp / (steady + lamp)) : 0.0f;
}

// The two kinds of light's luminance summed band by band of rows, each band in pixel order into
// its own slot, the slots added in band order: the same sums on any number of threads. Not
// instrumented by ThreadSanitizer, like the other bands of this file.
struct light_sums_job {
    const radiance_frame *frame;
    double steady[ROW_BANDS], lamp[ROW_BANDS];
};

__attribute__((no_sanitize("thread"))) void light_sums_band(void *user, int32_t band) {
    light_sums_job &job = *static_cast<light_sums_job *>(user);
    const size_t first = size_t(band) * ROW_BAND_ROWS * SCENE_FRAME_WIDTH;
    const size_t last = first + size_t(ROW_BAND_ROWS) * SCENE_FRAME_WIDTH;
    double steady = 0.0, lamp = 0.0;
    for (size_t i = first; i < last; ++i) {
        steady += double(scene_luma(job.frame->steady[i]));
        lamp += double(scene_luma(job.frame->lamp[i]));
    }
    job.steady[band] = steady;
    job.lamp[band] = lamp;
}

void finish_light(radiance_frame *frame) {
    light_sums_job job;
    job.frame = frame;
    row_bands_run(light_sums_band, &job);
    double steady = 0.0, lamp = 0.0;
    for (int32_t b = 0; b < ROW_BANDS; ++b) {
        steady += job.steady[b];
        lamp += job.lamp[b];
    }
    finish_light(frame, steady, lamp);
}

float walk_share(const scene_t &scene, double t) { return scene.walk ? scene_walk_progress(scene, t) : 0.0f; }

} // namespace

float radiance_clean(float v) {
    if (!(v > 0.0f)) return 0.0f; // NaN, zero and negative
    return v > FLT_MAX ? FLT_MAX : v;
}

namespace {

// The per-pixel loops below (sampling, a pan's window, the walk's blend, relighting) run over bands of
// rows (row_bands.h), each band writing its own rows only. Left out of ThreadSanitizer's
// instrumentation like the pixel-by-pixel measurement: the bands' hand-over (row_bands_run) is
// instrumented, and checked loads and stores on every pixel would make a moving frame cost a second.
struct sample_job {
    radiance_frame *frame;
    const scene_part *part;
    double dx;
};

__attribute__((no_sanitize("thread"))) void sample_band(void *user, int32_t band) {
    const sample_job &job = *static_cast<const sample_job *>(user);
    for (int32_t y = band * ROW_BAND_ROWS; y < (band + 1) * ROW_BAND_ROWS; ++y)
        for (int32_t x = 0; x < SCENE_FRAME_WIDTH; ++x) {
            const size_t i = size_t(y) * SCENE_FRAME_WIDTH + size_t(x);
            scene_rgb s, l;
            job.part->sampler(job.part->context, float(double(x) + 0.5 + job.dx), float(y) + 0.5f, &s, &l);
            job.frame->steady[i] = clean(s);
            job.frame->lamp[i] = clean(l);
        }
}

struct window_job {
    radiance_frame *frame;
    const pan_canvas *canvas;
};

__attribute__((no_sanitize("thread"))) void window_band(void *user, int32_t band) {
    const window_job &job = *static_cast<const window_job *>(user);
    for (int32_t y = band * ROW_BAND_ROWS; y < (band + 1) * ROW_BAND_ROWS; ++y)
        pan_canvas_copy_row(*job.canvas, y, job.frame->steady.data() + size_t(y) * SCENE_FRAME_WIDTH,
                            job.frame->lamp.data() + size_t(y) * SCENE_FRAME_WIDTH);
}

struct blend_job {
    radiance_frame *frame;
    const radiance_frame *from, *to;
    float a;
};

// One band of rows of the blend. Not instrumented by ThreadSanitizer, like the pixel-by-pixel
// measurement (sensor_exact_pixels.cpp): each band writes its own rows of a frame that only the
// simulator's thread reads, after row_bands_run has handed the rows back.
__attribute__((no_sanitize("thread"))) void blend_band(void *user, int32_t band) {
    const blend_job &job = *static_cast<const blend_job *>(user);
    const size_t first = size_t(band) * ROW_BAND_ROWS * SCENE_FRAME_WIDTH;
    const size_t last = first + size_t(ROW_BAND_ROWS) * SCENE_FRAME_WIDTH;
    for (size_t i = first; i < last; ++i) {
        job.frame->steady[i] = mix(job.from->steady[i], job.to->steady[i], job.a);
        job.frame->lamp[i] = mix(job.from->lamp[i], job.to->lamp[i], job.a);
    }
}

struct relight_job {
    radiance_frame *frame;
    const radiance_frame *base;
    pixel_relight_fn relight;
    const void *user;
};

__attribute__((no_sanitize("thread"))) void relight_band(void *user, int32_t band) {
    const relight_job &job = *static_cast<const relight_job *>(user);
    for (int32_t y = band * ROW_BAND_ROWS; y < (band + 1) * ROW_BAND_ROWS; ++y)
        for (int32_t x = 0; x < SCENE_FRAME_WIDTH; ++x) {
            const size_t i = size_t(y) * SCENE_FRAME_WIDTH + size_t(x);
            scene_rgb s = job.base->steady[i], l = job.base->lamp[i];
            job.relight(job.user, float(x) + 0.5f, float(y) + 0.5f, &s, &l);
            job.frame->steady[i] = clean(s);
            job.frame->lamp[i] = clean(l);
        }
}

} // namespace

void radiance_frame_sample(radiance_frame *frame, const scene_part &part, double dx) {
    begin_pixels(frame);
    sample_job job{frame, &part, dx};
    row_bands_run(sample_band, &job);
    light_of_part(frame, part);
    finish_light(frame);
}

void radiance_frame_window(radiance_frame *frame, const pan_canvas &canvas, const scene_part &part) {
    begin_pixels(frame);
    window_job job{frame, &canvas};
    row_bands_run(window_band, &job);
    light_of_part(frame, part);
    finish_light(frame);
}

void radiance_frame_blend(radiance_frame *frame, const radiance_frame &from, const radiance_frame &to, float a) {
    begin_pixels(frame);
    blend_job job{frame, &from, &to, a};
    row_bands_run(blend_band, &job);
    // Only one of the two places has lamps in a walk; their pulse rate and depth go with them.
    const radiance_frame &lamps = from.lamp_frequency > 0.0f ? from : to;
    frame->lamp_frequency = lamps.lamp_frequency;
    frame->lamp_modulation = lamps.lamp_modulation;
    // Luminance is linear in the light, so the blend's sums are the blend of the two frames' sums.
    finish_light(frame, from.steady_luma + (to.steady_luma - from.steady_luma) * double(a),
                 from.lamp_luma + (to.lamp_luma - from.lamp_luma) * double(a));
}

void radiance_frame_relight(radiance_frame *frame, const radiance_frame &base, pixel_relight_fn relight,
                            const void *user, float lamp_frequency, float lamp_modulation) {
    begin_pixels(frame);
    relight_job job{frame, &base, relight, user};
    row_bands_run(relight_band, &job);
    frame->lamp_frequency = lamp_frequency;
    frame->lamp_modulation = lamp_modulation;
    finish_light(frame);
}

int64_t scene_pan_pixels(const scene_t &scene, double t) {
    if (scene.pan_pixels_per_s == 0.0 && scene.pan_origin_px == 0.0) return 0;
    return int64_t(std::floor(scene_pan_offset(scene, t) + 0.5));
}

void scene_pixel_radiance(const scene_t &scene, double t, int32_t x, int32_t y, scene_rgb *steady, scene_rgb *lamp) {
    // As the frame is built: each place's light made safe, then blended (radiance_frame_blend).
    const float px = float(double(int64_t(x) + scene_pan_pixels(scene, t)) + 0.5), py = float(y) + 0.5f;
    scene_rgb s, l;
    scene.first.sampler(scene.first.context, px, py, &s, &l);
    *steady = clean(s);
    *lamp = clean(l);
    const float a = walk_share(scene, t);
    if (a <= 0.0f) return;
    scene.second.sampler(scene.second.context, px, py, &s, &l);
    if (a >= 1.0f) {
        *steady = clean(s);
        *lamp = clean(l);
        return;
    }
    *steady = mix(*steady, clean(s), a);
    *lamp = mix(*lamp, clean(l), a);
}

const radiance_frame &scene_radiance_at(scene_radiance *cache, const scene_t &scene, double t) {
    const bool pans = scene.pan_pixels_per_s != 0.0 || scene.pan_origin_px != 0.0;
    const int64_t offset = scene_pan_pixels(scene, t);
    if (!cache->built || offset != cache->held) {
        if (pans) {
            // Only the columns that came into view are sampled; the frame is the canvas's window.
            pan_canvas_move(&cache->first_canvas, scene.first, offset);
            radiance_frame_window(&cache->first, cache->first_canvas, scene.first);
            if (scene.walk) {
                pan_canvas_move(&cache->second_canvas, scene.second, offset);
                radiance_frame_window(&cache->second, cache->second_canvas, scene.second);
            }
        } else {
            radiance_frame_sample(&cache->first, scene.first, 0.0);
            if (scene.walk) radiance_frame_sample(&cache->second, scene.second, 0.0);
        }
        cache->built = true;
        cache->held = offset;
        cache->prepared = false;
    }
    // A scene that stands still (never panned, or its pan stopped) shows the same pixels until it
    // moves again, so it is worth its tables; a moving one is measured pixel by pixel.
    if (!cache->prepared && scene.pan_pixels_per_s == 0.0) {
        radiance_frame_prepare(&cache->first);
        if (scene.walk) radiance_frame_prepare(&cache->second);
        cache->prepared = true;
    }
    if (!scene.walk) return cache->first;
    const float a = walk_share(scene, t);
    if (a <= 0.0f) return cache->first;
    if (a >= 1.0f) return cache->second;
    radiance_frame_blend(&cache->current, cache->first, cache->second, a);
    return cache->current;
}
