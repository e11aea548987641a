// Per-pixel rendering of a frame's two pipes and their merge, the burnt-in labels, and the files.
// Each output pixel takes the scene's radiance at its centre in the zone frame, the timeline's light
// changes, the flicker gain of its sensor row and its zone's noise factor, and goes through the same
// sensor clip and digital gain as the statistics' samples. Simulator thread.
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
#include "scene_catalog.h"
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

} // namespace

struct sim_renderer {
    sim_render_options options;
    int32_t width, height, band; // one picture, its text band
    int32_t panel_height;        // band + picture
    int32_t sheet_width;         // three panels side by side
    std::vector<uint8_t> panel[PANELS];
    std::vector<uint8_t> sheet;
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

void render_pictures(sim_renderer *r, const sim_render_input &in, const sim_frame &f) {
    const chip_exposure &e = f.exposure;
    const double t_long = f.long_exposure_s, t_short = f.short_exposure_s;
    const float long_scale = float(t_long) * e.long_digital_gain, short_scale = float(t_short) * e.short_digital_gain;
    const float ratio = short_scale > 0.0f ? std::max(1.0f, long_scale / short_scale) : 1.0f;
    const float m = std::min(100, std::max(0, in.merge_mode)) / 100.0f;
    const float white = 1.0f + m * (ratio - 1.0f);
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
            // The short pipe takes over where the long one nears its clip.
            const float peak = std::max(lp[0], std::max(lp[1], lp[2]));
            const float w_long = std::min(1.0f, std::max(0.0f, (merge_full - peak) / (merge_full - merge_knee)));
            uint8_t *px[PANELS];
            for (int p = 0; p < PANELS; ++p) px[p] = &r->panel[p][row_offset + size_t(ox) * 3];
            for (int c = 0; c < 3; ++c) {
                const float hdr = w_long * lp[c] + (1.0f - w_long) * sp[c] * ratio;
                const float merged = (1.0f - m) * lp[c] + m * hdr;
                px[PANEL_LONG][c] = encode(lp[c]);
                px[PANEL_SHORT][c] = encode(sp[c]);
                px[PANEL_MERGED][c] = encode(tonemap(merged, white));
            }
        }
    }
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
