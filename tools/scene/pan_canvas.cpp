// Sampling a panning scene column by column into a ring as wide as the frame. Runs on the simulator's
// thread, once per panning frame; the ring is allocated on the first move only.
#include "pan_canvas.h"

#include <cstring>

#include "radiance_frame.h"
#include "row_bands.h"

namespace {

// Ring slot of scene column c; columns run negative when a pan goes left of its start.
uint32_t slot_of(int64_t c) {
    const int64_t w = SCENE_FRAME_WIDTH, s = c % w;
    return uint32_t(s < 0 ? s + w : s);
}

// Samples scene columns [c0, c1), at most a frame's width of them, into their slots, one band of
// rows per call (row_bands.h); a band writes its own rows only. Left out of ThreadSanitizer's
// instrumentation like the frame's other per-pixel loops (radiance_frame.cpp).
struct column_job {
    pan_canvas *canvas;
    const scene_part *part;
    int64_t c0, c1;
};

__attribute__((no_sanitize("thread"))) void sample_band(void *user, int32_t band) {
    const column_job &job = *static_cast<const column_job *>(user);
    for (int32_t y = band * ROW_BAND_ROWS; y < (band + 1) * ROW_BAND_ROWS; ++y) {
        scene_rgb *steady = job.canvas->steady.data() + size_t(y) * SCENE_FRAME_WIDTH;
        scene_rgb *lamp = job.canvas->lamp.data() + size_t(y) * SCENE_FRAME_WIDTH;
        const float cy = float(y) + 0.5f;
        for (int64_t c = job.c0; c < job.c1; ++c) {
            scene_rgb s, l;
            job.part->sampler(job.part->context, float(double(c) + 0.5), cy, &s, &l);
            const uint32_t i = slot_of(c);
            steady[i] = {radiance_clean(s.r), radiance_clean(s.g), radiance_clean(s.b)};
            lamp[i] = {radiance_clean(l.r), radiance_clean(l.g), radiance_clean(l.b)};
        }
    }
}

void sample_columns(pan_canvas *canvas, const scene_part &part, int64_t c0, int64_t c1) {
    column_job job{canvas, &part, c0, c1};
    row_bands_run(sample_band, &job);
}

} // namespace

void pan_canvas_move(pan_canvas *canvas, const scene_part &part, int64_t left) {
    const int64_t w = SCENE_FRAME_WIDTH;
    if (!canvas->filled) {
        canvas->steady.resize(FRAME_PIXELS);
        canvas->lamp.resize(FRAME_PIXELS);
    }
    const int64_t step = left - canvas->left;
    if (!canvas->filled || step >= w || step <= -w)
        sample_columns(canvas, part, left, left + w);
    else if (step > 0)
        sample_columns(canvas, part, canvas->left + w, left + w); // columns coming in on the right
    else if (step < 0)
        sample_columns(canvas, part, left, canvas->left); // on the left
    canvas->left = left;
    canvas->filled = true;
}

void pan_canvas_copy_row(const pan_canvas &canvas, int32_t y, scene_rgb *steady, scene_rgb *lamp) {
    // The window's first pixel sits at slot left mod width; the row wraps round the ring's end.
    const size_t first = slot_of(canvas.left), tail = SCENE_FRAME_WIDTH - first;
    const scene_rgb *s = canvas.steady.data() + size_t(y) * SCENE_FRAME_WIDTH;
    const scene_rgb *l = canvas.lamp.data() + size_t(y) * SCENE_FRAME_WIDTH;
    memcpy(steady, s + first, tail * sizeof *s);
    memcpy(steady + tail, s, first * sizeof *s);
    memcpy(lamp, l + first, tail * sizeof *l);
    memcpy(lamp + tail, l, first * sizeof *l);
}
