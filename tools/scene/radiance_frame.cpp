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

bool lit(const scene_rgb &c) { return c.r > 0.0f || c.g > 0.0f || c.b > 0.0f; }

scene_rgb clean(const scene_rgb &c) { return {radiance_clean(c.r), radiance_clean(c.g), radiance_clean(c.b)}; }

scene_rgb mix(const scene_rgb &a, const scene_rgb &b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void keys_of(const scene_rgb &c, float out[KEY_KINDS]) {
    out[KEY_RED] = c.r;
    out[KEY_GREEN] = c.g;
    out[KEY_BLUE] = c.b;
    out[KEY_MAX] = std::max(c.r, std::max(c.g, c.b));
    out[KEY_LUMA] = scene_luma(c);
}

// Collects runs of pixels: add_run takes the pixels one at a time, end_run sorts and sums them.
uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// The edge index of one sorted run of keys.
void index_edges(const float *keys, uint32_t n, edge_index *index, uint16_t *cell_start) {
    uint32_t zeros = 0;
    while (zeros < n && keys[zeros] == 0.0f) ++zeros;
    index->base = zeros < n ? bits_of(keys[zeros]) : 0;
    const uint32_t span = zeros < n ? bits_of(keys[n - 1]) - index->base : 0;
    index->shift = 0;
    while (index->shift < 31 && (span >> index->shift) >= EDGE_CELLS) ++index->shift;
    uint32_t k = zeros;
    for (uint32_t c = 0; c <= EDGE_CELLS; ++c) {
        const uint64_t limit = uint64_t(index->base) + (uint64_t(c) << index->shift);
        while (k < n && bits_of(keys[k]) < limit) ++k;
        cell_start[c] = uint16_t(c == 0 ? zeros : k);
    }
}

// Sorts non-negative keys ascending. Their bit patterns order as their values, so long runs are
// sorted by their bits, 11 at a time from the lowest (three passes), which beats comparison sorting
// on the frame-wide runs; short runs are sorted by comparison.
void sort_keys(float *keys, uint32_t n, std::vector<uint32_t> *scratch) {
    if (n < 4096) {
        std::sort(keys, keys + n);
        return;
    }
    scratch->resize(size_t(n) * 2);
    uint32_t *a = scratch->data(), *b = a + n;
    memcpy(a, keys, size_t(n) * sizeof *a);
    for (int pass = 0; pass < 3; ++pass) {
        const int shift = 11 * pass;
        uint32_t count[2049] = {};
        for (uint32_t i = 0; i < n; ++i) ++count[((a[i] >> shift) & 2047u) + 1];
        for (int d = 0; d < 2048; ++d) count[d + 1] += count[d];
        for (uint32_t i = 0; i < n; ++i) b[count[(a[i] >> shift) & 2047u]++] = a[i];
        std::swap(a, b);
    }
    memcpy(keys, a, size_t(n) * sizeof *a);
}

struct run_builder {
    key_runs *runs;
    bool index = false; // build the edge index of short runs
    key_run open{};
    uint16_t cells[EDGE_CELLS + 1] = {};
    std::vector<uint32_t> scratch;

    void start(uint8_t zone, uint16_t row, uint8_t lamp) {
        open = key_run{uint32_t(runs->keys[0].size()), 0, row, lamp, zone};
    }
    void add(const scene_rgb &c) {
        float k[KEY_KINDS];
        keys_of(c, k);
        for (int i = 0; i < KEY_KINDS; ++i) runs->keys[i].push_back(k[i]);
        ++open.count;
    }
    void finish() {
        if (open.count == 0) return;
        for (int i = 0; i < KEY_KINDS; ++i) {
            std::vector<float> &keys = runs->keys[i];
            sort_keys(keys.data() + open.first, open.count, &scratch);
            // The next run starts on a block boundary: pad with keys that no run reads.
            while (keys.size() % KEY_BLOCK != 0) keys.push_back(0.0f);
        }
        for (int i = 0; i < KEY_SUMMED; ++i) {
            const std::vector<float> &keys = runs->keys[i];
            std::vector<double> &sums = runs->block_sums[i];
            double sum = 0.0;
            for (uint32_t k = 0; k < open.count; ++k) {
                if (k % KEY_BLOCK == 0) sums.push_back(sum);
                sum += double(keys[open.first + k]);
            }
            runs->totals[i].push_back(sum);
        }
        if (index)
            for (int i = 0; i < KEY_SUMMED; ++i) {
                edge_index e{0, 32};
                memset(cells, 0, sizeof cells);
                if (open.count <= EDGE_INDEXED_RUN)
                    index_edges(runs->keys[i].data() + open.first, open.count, &e, cells);
                runs->edges[i].push_back(e);
                runs->cell_start[i].insert(runs->cell_start[i].end(), cells, cells + EDGE_CELLS + 1);
            }
        runs->runs.push_back(open);
    }
};

void clear_runs(key_runs *r) {
    r->runs.clear();
    for (auto &k : r->keys) k.clear();
    for (auto &s : r->block_sums) s.clear();
    for (auto &t : r->totals) t.clear();
    for (auto &e : r->edges) e.clear();
    for (auto &c : r->cell_start) c.clear();
}

void reserve_runs(key_runs *r, size_t runs) {
    r->runs.reserve(runs);
    // Padding adds at most one block per run.
    for (auto &k : r->keys) k.reserve(FRAME_PIXELS + runs * KEY_BLOCK);
    for (auto &s : r->block_sums) s.reserve(FRAME_PIXELS / KEY_BLOCK + runs + 1);
}

void release_tables(radiance_frame *frame) {
    frame->sorted = false;
    clear_runs(&frame->zone_runs);
    clear_runs(&frame->hist_runs);
}

// A frame about to get new pixels: room for all of them, and its sorted tables no longer hold.
void begin_pixels(radiance_frame *frame) {
    frame->steady.resize(FRAME_PIXELS);
    frame->lamp.resize(FRAME_PIXELS);
    ++frame->version;
    release_tables(frame);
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

void finish_light(radiance_frame *frame) {
    double steady = 0.0, lamp = 0.0;
    for (size_t i = 0; i < FRAME_PIXELS; ++i) {
        steady += double(scene_luma(frame->steady[i]));
        lamp += double(scene_luma(frame->lamp[i]));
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

void radiance_frame_prepare(radiance_frame *frame) {
    release_tables(frame);
    bool any_lamp = false;
    for (size_t i = 0; i < FRAME_PIXELS; ++i) {
        const bool s = lit(frame->steady[i]), l = lit(frame->lamp[i]);
        if (s && l) return; // mixed light: measured pixel by pixel
        any_lamp |= l;
    }
    const bool by_row = any_lamp && frame->flickers;
    // A pixel's key is its one kind of light (the other is zero); dark pixels go with the steady.
    const auto light_of = [&](size_t i, bool *lamp) {
        *lamp = lit(frame->lamp[i]);
        return *lamp ? frame->lamp[i] : frame->steady[i];
    };

    // Zone runs: all of a zone's steady light in one run; lamp light per pixel row when it pulses.
    key_runs &zr = frame->zone_runs;
    reserve_runs(&zr, by_row ? SCENE_ZONES * (SCENE_ZONE_HEIGHT + 1) : SCENE_ZONES);
    run_builder zb{&zr, false, {}, {}, {}};
    for (int32_t z = 0; z < SCENE_ZONES; ++z) {
        frame->zone_first_run[z] = uint32_t(zr.runs.size());
        const int32_t x0 = (z % SCENE_ZONE_COLS) * SCENE_ZONE_WIDTH, y0 = (z / SCENE_ZONE_COLS) * SCENE_ZONE_HEIGHT;
        zb.start(uint8_t(z), 0, 0);
        for (int32_t y = y0; y < y0 + SCENE_ZONE_HEIGHT; ++y)
            for (int32_t x = x0; x < x0 + SCENE_ZONE_WIDTH; ++x) {
                bool lamp;
                const size_t i = size_t(y) * SCENE_FRAME_WIDTH + size_t(x);
                const scene_rgb c = light_of(i, &lamp);
                if (!lamp || !by_row) zb.add(c);
            }
        zb.finish();
        if (!by_row) continue;
        for (int32_t y = y0; y < y0 + SCENE_ZONE_HEIGHT; ++y) {
            zb.start(uint8_t(z), uint16_t(y), 1);
            for (int32_t x = x0; x < x0 + SCENE_ZONE_WIDTH; ++x) {
                bool lamp;
                const scene_rgb c = light_of(size_t(y) * SCENE_FRAME_WIDTH + size_t(x), &lamp);
                if (lamp) zb.add(c);
            }
            zb.finish();
        }
    }
    frame->zone_first_run[SCENE_ZONES] = uint32_t(zr.runs.size());

    // Histogram runs: the whole frame's steady light in one run, lamp light per pixel row.
    key_runs &hr = frame->hist_runs;
    reserve_runs(&hr, by_row ? SCENE_FRAME_HEIGHT + 1 : 1);
    run_builder hb{&hr, true, {}, {}, {}};
    hb.start(0, 0, 0);
    for (size_t i = 0; i < FRAME_PIXELS; ++i) {
        bool lamp;
        const scene_rgb c = light_of(i, &lamp);
        if (!lamp || !by_row) hb.add(c);
    }
    hb.finish();
    if (by_row)
        for (int32_t y = 0; y < SCENE_FRAME_HEIGHT; ++y) {
            hb.start(0, uint16_t(y), 1);
            for (int32_t x = 0; x < SCENE_FRAME_WIDTH; ++x) {
                bool lamp;
                const scene_rgb c = light_of(size_t(y) * SCENE_FRAME_WIDTH + size_t(x), &lamp);
                if (lamp) hb.add(c);
            }
            hb.finish();
        }
    frame->sorted = true;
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
