// Per-pixel rendering of a frame's two pipes and their merge, the burnt-in labels, and the files.
// From the samples model, each output pixel takes the scene's radiance at its centre in the zone
// frame, the timeline's light changes, the flicker gain of its sensor row and its zone's noise
// factor, and goes through the same sensor clip and digital gain as the statistics' samples. From
// the exact statistics, every pixel of the frame goes through the exact model (its row's lamp gain,
// both clips) and an output pixel is the average of the frame pixels it covers. Simulator thread.
#include "sim_render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "burnt_text.h"
#include "image_files.h"
#include "row_bands.h"
#include "scene_catalog.h"
#include "sensor_exact.h"
#include "sim_run.h"

namespace {

// Gap between the pictures of a side-by-side sheet, in pixels.
constexpr int32_t sheet_gap = 4;

enum : int { PANEL_LONG = 0, PANEL_SHORT = 1, PANEL_MERGED = 2, PANELS = 3 };
const char *const panel_names[PANELS] = {"long", "short", "merged"};

// Linear [0, 1] (in 1/4096 steps) to the 8-bit gamma-encoded value.
struct gamma_table {
    uint8_t code[4097];
    gamma_table() {
        for (int i = 0; i <= 4096; ++i)
            code[i] = uint8_t(std::lround(255.0 * std::pow(double(i) / 4096.0, 1.0 / double(render_gamma))));
    }
};
const gamma_table gamma_codes;

uint8_t encode(float linear) {
    const float v = std::min(1.0f, std::max(0.0f, linear));
    return gamma_codes.code[int(v * 4096.0f + 0.5f)];
}

float tonemap(float x, float white) {
    if (white <= 1.0f) return x;
    return x * (1.0f + x / (white * white)) / (1.0f + x);
}

// How a frame's two pipes are merged: the long/short brightness ratio, the merge mode as a share
// and the largest merged value, which the tonemap brings to full scale.
struct merge_setting {
    float ratio;
    float m;
    float white;
};

// The merged and tonemapped value of one pixel from its long and short pipe values. Not
// instrumented by ThreadSanitizer: it runs in render_pixels_band's bands for every frame pixel.
__attribute__((no_sanitize("thread"))) void merge_pixel(const float lp[3], const float sp[3], const merge_setting &ms,
                                                        float out[3]) {
    // The short pipe takes over where the long one nears its clip.
    const float peak = std::max(lp[0], std::max(lp[1], lp[2]));
    const float w_long = std::min(1.0f, std::max(0.0f, (merge_full - peak) / (merge_full - merge_knee)));
    for (int c = 0; c < 3; ++c) {
        const float hdr = w_long * lp[c] + (1.0f - w_long) * sp[c] * ms.ratio;
        const float merged = (1.0f - ms.m) * lp[c] + ms.m * hdr;
        out[c] = tonemap(merged, ms.white);
    }
}

// Per frame pixel and per output pixel: the linear value of each panel's three channels.
constexpr size_t PIXEL_VALUES = size_t(PANELS) * 3;

// A picture rendered from every pixel is cut into this many bands of output rows, each a task of the
// row bands' threads (row_bands.h): enough for eight threads to share out evenly.
constexpr int32_t RENDER_BANDS = 32;

// The frame pixels output pixel o covers along an axis of `scale` frame pixels per output pixel:
// [o x scale, (o + 1) x scale), from *first for *count pixels, of `limit` in all.
void frame_span(int32_t o, double scale, int32_t limit, int32_t *first, int32_t *count) {
    const double lo = double(o) * scale, hi = double(o + 1) * scale;
    *first = std::min(limit - 1, int32_t(lo));
    *count = std::max(1, std::min(limit, int32_t(std::ceil(hi))) - *first);
}

// The share of output pixel o's span that frame pixel i covers.
float frame_weight(int32_t o, double scale, int32_t i) {
    const double lo = std::max(double(o) * scale, double(i)), hi = std::min(double(o + 1) * scale, double(i + 1));
    return float(std::max(0.0, hi - lo) / scale);
}

// The frame columns one output column averages, with their weights in column_weights from `weights`.
struct column_span {
    int32_t first;
    int32_t count;
    size_t weights;
};

} // namespace

struct sim_renderer {
    sim_render_options options;
    int32_t width, height, band; // one picture, its text band
    int32_t panel_height;        // band + picture
    int32_t sheet_width;         // three panels side by side
    std::vector<uint8_t> panel[PANELS];
    std::vector<uint8_t> sheet;
    // Rendering from every pixel, per band of output rows (row_bands.h): one frame row's panel values
    // (SCENE_FRAME_WIDTH x PIXEL_VALUES) and which frame row they hold (-1: none yet this frame), and
    // one output row's sums (width x PIXEL_VALUES).
    struct band_rows {
        std::vector<float> frame_row;
        int32_t frame_row_y;
        std::vector<float> output_row;
    } bands[RENDER_BANDS];
    std::vector<column_span> columns; // per output column
    std::vector<float> column_weights;
    webp_animation *video;
    double video_end_s; // when the last frame added ends
};

int32_t sim_render_picture_height(int32_t width) {
    return std::max<int32_t>(1, int32_t(std::lround(double(width) * SCENE_FRAME_HEIGHT / SCENE_FRAME_WIDTH)));
}

int32_t sim_render_band_height(int32_t width) { return (width >= 480 ? 2 : 1) * 20; }

sim_renderer *sim_render_open(const sim_render_options &options, std::string *error) {
    if (!options.dir.empty() && mkdir(options.dir.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = options.dir + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (!options.dir.empty() && (stat(options.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        *error = options.dir + ": not a folder";
        return nullptr;
    }
    sim_renderer *r = new sim_renderer;
    r->options = options;
    r->width = int32_t(options.width);
    r->height = sim_render_picture_height(r->width);
    r->band = sim_render_band_height(r->width);
    r->panel_height = r->band + r->height;
    r->sheet_width = PANELS * r->width + (PANELS - 1) * sheet_gap;
    for (auto &p : r->panel) p.assign(size_t(r->width) * size_t(r->panel_height) * 3, 0);
    if (!options.dir.empty() && !options.separate)
        r->sheet.assign(size_t(r->sheet_width) * size_t(r->panel_height) * 3, 0);
    for (sim_renderer::band_rows &b : r->bands) {
        b.frame_row.assign(size_t(SCENE_FRAME_WIDTH) * PIXEL_VALUES, 0.0f);
        b.frame_row_y = -1;
        b.output_row.assign(size_t(r->width) * PIXEL_VALUES, 0.0f);
    }
    const double sx = double(SCENE_FRAME_WIDTH) / r->width;
    r->columns.resize(size_t(r->width));
    for (int32_t ox = 0; ox < r->width; ++ox) {
        column_span &c = r->columns[size_t(ox)];
        frame_span(ox, sx, SCENE_FRAME_WIDTH, &c.first, &c.count);
        c.weights = r->column_weights.size();
        for (int32_t x = c.first; x < c.first + c.count; ++x) r->column_weights.push_back(frame_weight(ox, sx, x));
    }
    r->video = nullptr;
    r->video_end_s = 0.0;
    if (!options.video.empty()) {
        r->video = webp_animation_open(options.video, r->width, r->panel_height, error);
        if (r->video == nullptr) {
            delete r;
            return nullptr;
        }
    }
    return r;
}

bool sim_render_wants(const sim_renderer *r, uint32_t frame) {
    return r->video != nullptr || (!r->options.dir.empty() && frame % r->options.every == 0);
}

namespace {

merge_setting merge_setting_of(const sim_render_input &in, const sim_frame &f) {
    const chip_exposure &e = f.exposure;
    const float long_scale = float(f.long_exposure_s) * e.long_digital_gain,
                short_scale = float(f.short_exposure_s) * e.short_digital_gain;
    const float ratio = short_scale > 0.0f ? std::max(1.0f, long_scale / short_scale) : 1.0f;
    const float m = std::min(100, std::max(0, in.merge_mode)) / 100.0f;
    return {ratio, m, 1.0f + m * (ratio - 1.0f)};
}

// From the samples model: one sample of the scene at each output pixel's centre.
void render_from_samples(sim_renderer *r, const sim_render_input &in, const sim_frame &f) {
    const chip_exposure &e = f.exposure;
    const double t_long = f.long_exposure_s, t_short = f.short_exposure_s;
    const merge_setting ms = merge_setting_of(in, f);
    const bool relight = timeline_changes_light(*in.timeline);
    const double sx = double(SCENE_FRAME_WIDTH) / r->width, sy = double(SCENE_FRAME_HEIGHT) / r->height;
    for (int32_t oy = 0; oy < r->height; ++oy) {
        const float y = float((oy + 0.5) * sy);
        const float rg_long = sensor_row_gain_at(*in.view, in.timing, in.clock, t_long, y);
        const float rg_short = sensor_row_gain_at(*in.view, in.timing, in.clock, t_short, y);
        const int32_t zone_row = std::min<int32_t>(SCENE_ZONE_ROWS - 1, int32_t(y / SCENE_ZONE_HEIGHT));
        const size_t row_offset = (size_t(r->band + oy) * size_t(r->width)) * 3;
        for (int32_t ox = 0; ox < r->width; ++ox) {
            const float x = float((ox + 0.5) * sx);
            const int32_t zone_col = std::min<int32_t>(SCENE_ZONE_COLS - 1, int32_t(x / SCENE_ZONE_WIDTH));
            const float jitter = in.zone_jitter[zone_row * SCENE_ZONE_COLS + zone_col];
            scene_rgb s, l;
            scene_pixel_at(in.scene, f.time_s, x, y, &s, &l);
            if (relight) timeline_light_point(*in.timeline, *in.events, x, y, &s, &l);
            const float radiance_long[3] = {s.r + l.r * rg_long, s.g + l.g * rg_long, s.b + l.b * rg_long};
            const float radiance_short[3] = {s.r + l.r * rg_short, s.g + l.g * rg_short, s.b + l.b * rg_short};
            const float k_long = float(t_long) * e.analog_gain * jitter;
            const float k_short = float(t_short) * e.analog_gain * jitter;
            float lp[3], sp[3];
            uint32_t clipped = 0;
            for (int c = 0; c < 3; ++c) {
                lp[c] = sensor_pixel_channel(radiance_long[c], k_long, e.long_digital_gain, &clipped);
                sp[c] = sensor_pixel_channel(radiance_short[c], k_short, e.short_digital_gain, &clipped);
            }
            float merged[3];
            merge_pixel(lp, sp, ms, merged);
            uint8_t *px[PANELS];
            for (int p = 0; p < PANELS; ++p) px[p] = &r->panel[p][row_offset + size_t(ox) * 3];
            for (int c = 0; c < 3; ++c) {
                px[PANEL_LONG][c] = encode(lp[c]);
                px[PANEL_SHORT][c] = encode(sp[c]);
                px[PANEL_MERGED][c] = encode(merged[c]);
            }
        }
    }
}

// One pipe as the exact statistics measure it: exposure x analogue gain, the digital gain and each
// frame row's lamp gain.
struct exact_pipe {
    double k;
    double dg;
    double row_gain[SCENE_FRAME_HEIGHT];
};

void exact_pipe_of(const sim_render_input &in, double exposure_s, float analog_gain, float digital_gain,
                   exact_pipe *out) {
    out->k = exposure_s * double(analog_gain);
    out->dg = double(digital_gain);
    sensor_row_gains(*in.pixels, in.timing, in.clock, exposure_s, out->row_gain);
}

// One channel of a frame pixel in a pipe. The zone's noise factor brightens or darkens the value as
// it does the zone's mean; a channel that clipped stays at its clip, as the statistics count it
// saturated whatever the noise.
float exact_channel(const exact_pipe &p, double kl, float steady, float lamp, double jitter) {
    const double raw = sensor_raw(p.k, kl, steady, lamp);
    const double v = sensor_value(raw, p.dg);
    return float(sensor_saturates(raw, p.dg) ? v : std::min(1.0, v * jitter));
}

// What the bands of one picture rendered from every pixel share, read only.
struct pixels_job {
    sim_renderer *r;
    const sim_render_input *in;
    exact_pipe long_pipe;
    exact_pipe short_pipe;
    merge_setting ms;
};

// The three panels' values of every pixel of frame row y, into the band's frame row. Not
// instrumented by ThreadSanitizer, as render_pixels_band.
__attribute__((no_sanitize("thread"))) void exact_frame_row(const pixels_job &job, sim_renderer::band_rows *band,
                                                            int32_t y) {
    const sim_render_input &in = *job.in;
    const radiance_frame &frame = *in.pixels;
    const scene_rgb *steady = frame.steady.data() + size_t(y) * SCENE_FRAME_WIDTH;
    const scene_rgb *lamp = frame.lamp.data() + size_t(y) * SCENE_FRAME_WIDTH;
    const double kl_long = job.long_pipe.k * job.long_pipe.row_gain[y],
                 kl_short = job.short_pipe.k * job.short_pipe.row_gain[y];
    const float *zone_jitter = in.zone_jitter + size_t(y / SCENE_ZONE_HEIGHT) * SCENE_ZONE_COLS;
    for (int32_t x = 0; x < SCENE_FRAME_WIDTH; ++x) {
        const float j = zone_jitter[x / SCENE_ZONE_WIDTH];
        const double jitter = j > 0.0f ? double(j) : 0.0; // NaN and negative factors read as 0, as in the means
        const float s[3] = {steady[x].r, steady[x].g, steady[x].b}, l[3] = {lamp[x].r, lamp[x].g, lamp[x].b};
        float *out = &band->frame_row[size_t(x) * PIXEL_VALUES];
        for (int c = 0; c < 3; ++c) {
            out[PANEL_LONG * 3 + c] = exact_channel(job.long_pipe, kl_long, s[c], l[c], jitter);
            out[PANEL_SHORT * 3 + c] = exact_channel(job.short_pipe, kl_short, s[c], l[c], jitter);
        }
        merge_pixel(&out[PANEL_LONG * 3], &out[PANEL_SHORT * 3], job.ms, &out[PANEL_MERGED * 3]);
    }
    band->frame_row_y = y;
}

// One band's share of the picture's output rows, each the average of the frame pixels under it.
// A frame row under two output rows of one band is computed once; under two bands, once in each.
// Left out of ThreadSanitizer's instrumentation with the per-pixel work it calls, as the exact
// statistics' bands are (sensor_exact_pixels.cpp): each band reads the frame, which nothing writes
// while it is rendered, and writes its own scratch rows and output rows, which the simulator's
// thread reads only after row_bands_run_tasks has handed them back through the bands' lock (instrumented).
// Checked, the 2 million pixels of a picture cost more than a second there.
__attribute__((no_sanitize("thread"))) void render_pixels_band(void *user, int32_t b) {
    const pixels_job &job = *static_cast<const pixels_job *>(user);
    sim_renderer *r = job.r;
    sim_renderer::band_rows &band = r->bands[b];
    band.frame_row_y = -1;
    const double sy = double(SCENE_FRAME_HEIGHT) / r->height;
    const int32_t first = int32_t(int64_t(r->height) * b / RENDER_BANDS),
                  end = int32_t(int64_t(r->height) * (b + 1) / RENDER_BANDS);
    for (int32_t oy = first; oy < end; ++oy) {
        std::fill(band.output_row.begin(), band.output_row.end(), 0.0f);
        int32_t y0, rows;
        frame_span(oy, sy, SCENE_FRAME_HEIGHT, &y0, &rows);
        for (int32_t y = y0; y < y0 + rows; ++y) {
            const float wy = frame_weight(oy, sy, y);
            if (wy <= 0.0f) continue;
            if (band.frame_row_y != y) exact_frame_row(job, &band, y);
            for (int32_t ox = 0; ox < r->width; ++ox) {
                const column_span &span = r->columns[size_t(ox)];
                const float *wx = &r->column_weights[span.weights];
                float *sum = &band.output_row[size_t(ox) * PIXEL_VALUES];
                for (int32_t i = 0; i < span.count; ++i) {
                    const float w = wy * wx[i];
                    const float *v = &band.frame_row[size_t(span.first + i) * PIXEL_VALUES];
                    for (size_t k = 0; k < PIXEL_VALUES; ++k) sum[k] += w * v[k];
                }
            }
        }
        const size_t row_offset = (size_t(r->band + oy) * size_t(r->width)) * 3;
        for (int32_t ox = 0; ox < r->width; ++ox) {
            const float *sum = &band.output_row[size_t(ox) * PIXEL_VALUES];
            for (int p = 0; p < PANELS; ++p)
                for (int c = 0; c < 3; ++c)
                    r->panel[p][row_offset + size_t(ox) * 3 + size_t(c)] = encode(sum[p * 3 + c]);
        }
    }
}

// From the exact statistics: each output pixel is the average of the frame pixels it covers (in
// part at its edges, by the area they share), so that a zone's rendered mean stays the mean of the
// pixel values the Glace block averages. Bands of output rows run on the row bands' threads; each
// output pixel is computed by one band alone, so the picture does not depend on how many threads.
void render_from_pixels(sim_renderer *r, const sim_render_input &in, const sim_frame &f) {
    const chip_exposure &e = f.exposure;
    pixels_job job;
    job.r = r;
    job.in = &in;
    job.ms = merge_setting_of(in, f);
    exact_pipe_of(in, f.long_exposure_s, e.analog_gain, e.long_digital_gain, &job.long_pipe);
    exact_pipe_of(in, f.short_exposure_s, e.analog_gain, e.short_digital_gain, &job.short_pipe);
    row_bands_run_tasks(render_pixels_band, &job, RENDER_BANDS);
}

void render_pictures(sim_renderer *r, const sim_render_input &in, const sim_frame &f) {
    if (in.pixels != nullptr)
        render_from_pixels(r, in, f);
    else
        render_from_samples(r, in, f);
}

void draw_bands(sim_renderer *r, const sim_render_input &in, const sim_frame &f) {
    const int32_t scale = r->band / 20;
    const uint8_t white[3] = {255, 255, 255}, grey[3] = {170, 170, 170};
    char line[160];
    const double exposure_ms[PANELS] = {f.long_exposure_s * 1e3, f.short_exposure_s * 1e3, 0.0};
    const float dgain[PANELS] = {f.exposure.long_digital_gain, f.exposure.short_digital_gain, 1.0f};
    for (int p = 0; p < PANELS; ++p) {
        std::vector<uint8_t> &pic = r->panel[p];
        std::fill(pic.begin(), pic.begin() + size_t(r->band) * size_t(r->width) * 3, uint8_t(24));
        if (p == PANEL_MERGED)
            snprintf(line, sizeof line, "merged  mode %d", in.merge_mode);
        else
            snprintf(line, sizeof line, "%s %.2fms x%.2f", panel_names[p], exposure_ms[p],
                     double(f.exposure.analog_gain * dgain[p]));
        burnt_text_draw(pic.data(), r->width, r->panel_height, 2 * scale, 2 * scale, line, scale, white);
        snprintf(line, sizeof line, "frame %u  %.2fs  %s", f.frame, f.time_s, sim_phase_name(f.phase));
        burnt_text_draw(pic.data(), r->width, r->panel_height, 2 * scale, 11 * scale, line, scale, grey);
    }
}

} // namespace

bool sim_render_frame(sim_renderer *r, const sim_render_input &in, const sim_frame &f, std::string *error) {
    render_pictures(r, in, f);
    draw_bands(r, in, f);
    if (r->video != nullptr) {
        if (!webp_animation_add(r->video, r->panel[PANEL_MERGED].data(), f.time_s, error)) return false;
        r->video_end_s = f.time_s + f.frame_time_s;
    }
    if (r->options.dir.empty() || f.frame % r->options.every != 0) return true;
    char name[64];
    if (r->options.separate) {
        for (int p = 0; p < PANELS; ++p) {
            snprintf(name, sizeof name, "/frame-%05u-%s.png", f.frame, panel_names[p]);
            if (!png_write_rgb(r->options.dir + name, r->panel[p].data(), r->width, r->panel_height, error))
                return false;
        }
        return true;
    }
    const size_t panel_row = size_t(r->width) * 3, sheet_row = size_t(r->sheet_width) * 3;
    for (int32_t y = 0; y < r->panel_height; ++y)
        for (int p = 0; p < PANELS; ++p)
            memcpy(&r->sheet[size_t(y) * sheet_row + size_t(p) * size_t(r->width + sheet_gap) * 3],
                   &r->panel[p][size_t(y) * panel_row], panel_row);
    snprintf(name, sizeof name, "/frame-%05u.png", f.frame);
    return png_write_rgb(r->options.dir + name, r->sheet.data(), r->sheet_width, r->panel_height, error);
}

bool sim_render_close(sim_renderer *r, std::string *error) {
    bool ok = true;
    if (r->video != nullptr) ok = webp_animation_close(r->video, r->video_end_s, error);
    delete r;
    return ok;
}
