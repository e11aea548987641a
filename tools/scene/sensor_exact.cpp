// Exact statistics from every pixel. A still frame is measured from its sorted tables: each
// threshold on the pixel value (saturation, clipping, a histogram bin's edge) is a position in a
// sorted run, found by search with the same per-pixel test a pixel-by-pixel count applies, so the
// counts are exact; sums come from the runs' running sums. A frame without tables (it moves, or
// mixes steady and lamp light in a pixel) is measured pixel by pixel. Simulator thread; the
// per-frame path allocates nothing.
#include "sensor_exact.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double zone_pixels = double(PELKORII_ZONE_PIXELS);
constexpr double frame_pixels = double(FRAME_PIXELS);

// First index of keys[0, n) whose pixel saturates at scale k: the keys are sorted and the test
// grows with the key, so the saturated pixels are a tail of the run.
uint32_t first_saturated(const float *keys, uint32_t n, double k, double dg) {
    if (n == 0 || !sensor_saturates(k * double(keys[n - 1]), dg)) return n;
    uint32_t lo = 0, hi = n - 1; // keys[hi] saturates
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (sensor_saturates(k * double(keys[mid]), dg))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Sum of the run's first `count` keys of one kind, from the running sum of its block.
double run_sum(const key_runs &runs, const key_run &run, int kind, uint32_t count) {
    if (count == 0) return 0.0;
    if (count == run.count) return runs.totals[kind][size_t(&run - runs.runs.data())];
    // The block holding the last key summed: blocks never span two runs.
    const uint32_t end = run.first + count;
    const uint32_t block = (end - 1) / KEY_BLOCK;
    double sum = runs.block_sums[kind][block];
    const float *keys = runs.keys[kind].data();
    for (uint32_t i = block * KEY_BLOCK; i < end; ++i) sum += double(keys[i]);
    return sum;
}

// Adds the pixels of sorted keys[0, n) to counts by bin. bin(key) never falls as the key grows, so
// each bin present is a stretch of the run: its end is found by galloping from its start, then by
// halving, with the bin function itself, so the counts are those of a pixel-by-pixel count.
template <typename Bin> void count_bins(const float *keys, uint32_t n, Bin bin, uint32_t *counts) {
    uint32_t i = 0;
    while (i < n) {
        const int b = bin(keys[i]);
        uint32_t lo = i, hi = n, step = 1; // bin(keys[lo]) == b; keys[hi] is past the stretch
        for (;;) {
            const uint32_t probe = lo + step;
            if (probe >= n) break;
            if (bin(keys[probe]) > b) {
                hi = probe;
                break;
            }
            lo = probe;
            step *= 2;
        }
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (bin(keys[mid]) > b)
                hi = mid;
            else
                lo = mid;
        }
        counts[b] += hi - i;
        i = hi;
    }
}

// The same for a short run (a pixel row under lamps): each bin edge inside the run's range is
// looked for where its threshold lies in key units, edge(b) (a key at or near the first with bin
// b): its cell of the run's edge index, then a search among the cell's few keys; then moved to
// the exact edge with the bin function itself.
template <typename Bin, typename Edge>
void count_bins_by_edge(const key_runs &runs, size_t r, int kind, Bin bin, Edge edge, uint32_t *counts) {
    const key_run &run = runs.runs[r];
    const uint32_t n = run.count;
    if (n == 0) return;
    const float *keys = runs.keys[kind].data() + run.first;
    const edge_index &index = runs.edges[kind][r];
    const uint16_t *cell_start = runs.cell_start[kind].data() + r * (EDGE_CELLS + 1);
    const int lo = bin(keys[0]), hi = bin(keys[n - 1]);
    uint32_t start = 0; // first key of bin b
    for (int b = lo + 1; b <= hi; ++b) {
        const float e = edge(b);
        uint32_t e_bits;
        memcpy(&e_bits, &e, sizeof e_bits);
        uint32_t p;
        if (!(e > 0.0f) || e_bits < index.base) {
            p = cell_start[0];
        } else {
            const uint32_t cell = (e_bits - index.base) >> index.shift;
            if (cell >= EDGE_CELLS) {
                p = n;
            } else {
                const float *first = keys + std::max<uint32_t>(start, cell_start[cell]);
                const float *last = keys + std::max<uint32_t>(start, cell_start[cell + 1]);
                p = uint32_t(std::lower_bound(first, last, e) - keys);
            }
        }
        p = std::max(p, start);
        while (p > start && bin(keys[p - 1]) >= b) --p;
        while (p < n && bin(keys[p]) < b) ++p;
        counts[b - 1] += p - start;
        start = p;
    }
    counts[hi] += n - start;
}

// First luminance code (of 4096) in each bin of the camera's gamma histogram.
struct gamma_edges {
    std::array<uint16_t, 257> first;
    gamma_edges() {
        size_t q = 0;
        for (int b = 0; b <= 256; ++b) {
            while (q < sensor_gamma_table().size() && sensor_gamma_table()[q] < b) ++q;
            first[size_t(b)] = uint16_t(q);
        }
    }
};

struct pipe_sums {
    double sum[SCENE_ZONES][3];
    uint32_t saturated[SCENE_ZONES];
    uint32_t bins[3][PELKORII_HIST_BINS];
};

void measure_sorted(const radiance_frame &frame, double k, double dg, const double *row_gain, pipe_sums *out) {
    const double clipped_value = std::min(dg, 1.0);
    const key_runs &zr = frame.zone_runs;
    for (int32_t z = 0; z < SCENE_ZONES; ++z) {
        for (uint32_t r = frame.zone_first_run[z]; r < frame.zone_first_run[z + 1]; ++r) {
            const key_run &run = zr.runs[r];
            const double kr = run.lamp ? k * row_gain[run.row] : k;
            const float *max_keys = zr.keys[KEY_MAX].data() + run.first;
            const uint32_t unsat = first_saturated(max_keys, run.count, kr, dg);
            out->saturated[z] += run.count - unsat;
            for (int c = 0; c < 3; ++c) {
                // Nothing saturates in the run: its brightest channel does not, so no channel does.
                const uint32_t below =
                    unsat == run.count ? run.count : first_saturated(zr.keys[c].data() + run.first, run.count, kr, dg);
                out->sum[z][c] += kr * dg * run_sum(zr, run, c, below) + clipped_value * double(run.count - below);
            }
        }
    }
    const key_runs &hr = frame.hist_runs;
    for (const key_run &run : hr.runs) {
        const double kr = run.lamp ? k * row_gain[run.row] : k;
        const auto bin = [kr, dg](float key) { return sensor_bin64(sensor_value(kr * double(key), dg)); };
        // Bin b begins where raw x dg reaches b / 64.
        const auto edge = [kr, dg](int b) { return float(double(b) / (double(PELKORII_HIST_BINS) * dg * kr)); };
        const size_t r = size_t(&run - hr.runs.data());
        for (int c = 0; c < 3; ++c) {
            if (run.count > EDGE_INDEXED_RUN || !(kr * dg > 0.0))
                count_bins(hr.keys[c].data() + run.first, run.count, bin, out->bins[c]);
            else
                count_bins_by_edge(hr, r, c, bin, edge, out->bins[c]);
        }
    }
}

// What the camera stack's view adds up.
struct camera_sums {
    double rgb[3];
    uint64_t clipped;
    uint32_t hist[256];
};

// Scales of one measurement of the frame: exposure x gain, the digital gain, the rows' lamp gains.
struct measure_scale {
    double k;
    double dg;
    const double *row_gain;
};

// Measures a frame without tables pixel by pixel: up to two pipes and the camera view in one pass,
// so that each pixel is read once. Left out of ThreadSanitizer's instrumentation: it reads a frame
// and writes sums that only the simulator's thread ever touches, and forty checked loads and stores
// per pixel would make a moving frame cost a second there; the threads that meet (the simulator's
// and the library's worker) meet in the library, the virtual chip and the clock, all instrumented.
__attribute__((no_sanitize("thread"))) void measure_by_pixel(const radiance_frame &frame,
                                                             const measure_scale *pipe_scale, pipe_sums *const *pipes,
                                                             int pipe_count, const measure_scale *camera_scale,
                                                             camera_sums *camera) {
    for (int32_t y = 0; y < SCENE_FRAME_HEIGHT; ++y) {
        const scene_rgb *steady = frame.steady.data() + size_t(y) * SCENE_FRAME_WIDTH;
        const scene_rgb *lamp = frame.lamp.data() + size_t(y) * SCENE_FRAME_WIDTH;
        for (int p = 0; p < pipe_count; ++p) {
            const double k = pipe_scale[p].k, kl = k * pipe_scale[p].row_gain[y], dg = pipe_scale[p].dg;
            pipe_sums &out = *pipes[p];
            // One zone's stretch of the row at a time, its sums kept in registers.
            for (int32_t col = 0; col < SCENE_ZONE_COLS; ++col) {
                const size_t z = size_t(y / SCENE_ZONE_HEIGHT) * SCENE_ZONE_COLS + size_t(col);
                double r = 0.0, g = 0.0, b = 0.0;
                uint32_t saturated = 0;
                for (int32_t x = col * SCENE_ZONE_WIDTH; x < (col + 1) * SCENE_ZONE_WIDTH; ++x) {
                    const double raw_r = sensor_raw(k, kl, steady[x].r, lamp[x].r);
                    const double raw_g = sensor_raw(k, kl, steady[x].g, lamp[x].g);
                    const double raw_b = sensor_raw(k, kl, steady[x].b, lamp[x].b);
                    saturated +=
                        sensor_saturates(raw_r, dg) | sensor_saturates(raw_g, dg) | sensor_saturates(raw_b, dg);
                    const double vr = sensor_value(raw_r, dg), vg = sensor_value(raw_g, dg),
                                 vb = sensor_value(raw_b, dg);
                    r += vr;
                    g += vg;
                    b += vb;
                    ++out.bins[0][sensor_bin64(vr)];
                    ++out.bins[1][sensor_bin64(vg)];
                    ++out.bins[2][sensor_bin64(vb)];
                }
                out.sum[z][0] += r;
                out.sum[z][1] += g;
                out.sum[z][2] += b;
                out.saturated[z] += saturated;
            }
        }
        if (camera == nullptr) continue;
        const double k = camera_scale->k, kl = k * camera_scale->row_gain[y];
        double r = 0.0, g = 0.0, b = 0.0;
        uint32_t clipped = 0;
        for (int32_t x = 0; x < SCENE_FRAME_WIDTH; ++x) {
            const scene_rgb &s = steady[x], &l = lamp[x];
            const double raw_r = sensor_raw(k, kl, s.r, l.r), raw_g = sensor_raw(k, kl, s.g, l.g),
                         raw_b = sensor_raw(k, kl, s.b, l.b);
            clipped += (raw_r >= 1.0) | (raw_g >= 1.0) | (raw_b >= 1.0);
            r += sensor_value(raw_r, 1.0);
            g += sensor_value(raw_g, 1.0);
            b += sensor_value(raw_b, 1.0);
            ++camera->hist[sensor_gamma_bin(sensor_value(sensor_raw(k, kl, scene_luma(s), scene_luma(l)), 1.0))];
        }
        camera->rgb[0] += r;
        camera->rgb[1] += g;
        camera->rgb[2] += b;
        camera->clipped += clipped;
    }
}

void measure_camera_sorted(const radiance_frame &frame, double k, const double *row_gain, camera_sums *out) {
    static const gamma_edges edges;
    const key_runs &hr = frame.hist_runs;
    for (const key_run &run : hr.runs) {
        const double kr = run.lamp ? k * row_gain[run.row] : k;
        out->clipped += run.count - first_saturated(hr.keys[KEY_MAX].data() + run.first, run.count, kr, 1.0);
        for (int c = 0; c < 3; ++c) {
            const uint32_t below = first_saturated(hr.keys[c].data() + run.first, run.count, kr, 1.0);
            out->rgb[c] += kr * run_sum(hr, run, c, below) + double(run.count - below);
        }
        const auto bin = [kr](float key) { return sensor_gamma_bin(sensor_value(kr * double(key), 1.0)); };
        const auto edge = [kr](int b) { return float(double(edges.first[size_t(b)]) / (4096.0 * kr)); };
        if (run.count > EDGE_INDEXED_RUN || !(kr > 0.0))
            count_bins(hr.keys[KEY_LUMA].data() + run.first, run.count, bin, out->hist);
        else
            count_bins_by_edge(hr, size_t(&run - hr.runs.data()), KEY_LUMA, bin, edge, out->hist);
    }
}

void finish_pipe(const radiance_frame &frame, const pipe_sums &sums, double exposure_s, const float *zone_jitter,
                 pipe_frame *out) {
    uint64_t saturated_total = 0;
    for (int32_t z = 0; z < SCENE_ZONES; ++z) {
        const size_t row = size_t(z / SCENE_ZONE_COLS), col = size_t(z % SCENE_ZONE_COLS);
        out->glace.GlaceStatsRedMean[row][col] = sensor_mean_u8(sums.sum[z][0], zone_pixels, zone_jitter[z]);
        out->glace.GlaceStatsGreenMean[row][col] = sensor_mean_u8(sums.sum[z][1], zone_pixels, zone_jitter[z]);
        out->glace.GlaceStatsBlueMean[row][col] = sensor_mean_u8(sums.sum[z][2], zone_pixels, zone_jitter[z]);
        out->glace.GlaceStatsNbOfSaturatedPixels[row][col] = sums.saturated[z];
        saturated_total += sums.saturated[z];
    }
    uint32_t *const dest[3] = {out->hist.HistStatsRedBin, out->hist.HistStatsGreenBin, out->hist.HistStatsBlueBin};
    for (int c = 0; c < 3; ++c) memcpy(dest[c], sums.bins[c], sizeof sums.bins[c]);
    sensor_fill_extremes(out->hist.HistStatsRedBin, &out->hist.HistStatsRed);
    sensor_fill_extremes(out->hist.HistStatsGreenBin, &out->hist.HistStatsGreen);
    sensor_fill_extremes(out->hist.HistStatsBlueBin, &out->hist.HistStatsBlue);
    out->exposure_s = exposure_s;
    out->clipped_fraction = float(double(saturated_total) / frame_pixels);
    out->banding = sensor_banding(frame.lamp_frequency, frame.lamp_modulation, frame.lamp_share, exposure_s);
}

void finish_camera(const camera_sums &sums, camera_view *out) {
    for (int c = 0; c < 3; ++c) out->mean_rgb[c] = float(sums.rgb[c] / frame_pixels);
    // The ISP's luminance of the clipped channels, averaged: the weighted channel means.
    out->mean_luma = float((0.2126 * sums.rgb[0] + 0.7152 * sums.rgb[1] + 0.0722 * sums.rgb[2]) / frame_pixels);
    out->clipped_fraction = float(double(sums.clipped) / frame_pixels);
    memcpy(out->hist, sums.hist, sizeof out->hist);
}

} // namespace

int sensor_gamma_bin(double luma) { return sensor_gamma_table()[size_t(std::min(std::max(luma, 0.0), 1.0) * 4096.0)]; }

uint8_t sensor_mean_u8(double sum, double pixels, float jitter) {
    const double j = jitter > 0.0f ? double(jitter) : 0.0; // NaN and negative factors: no light
    const double mean = sum / pixels * j;
    return uint8_t(std::min(255.0, std::floor(mean * 255.0 + 0.5)));
}

float sensor_banding(float lamp_frequency, float lamp_modulation, float lamp_share, double exposure_s) {
    if (lamp_frequency <= 0.0f || lamp_modulation <= 0.0f) return 0.0f;
    // A row integrating mean * (1 + m sin(w t + p)) over T swings by m |sin(pi f T) / (pi f T)|.
    const double x = 3.141592653589793 * double(lamp_frequency) * exposure_s;
    const double sinc = x < 1e-9 ? 1.0 : std::fabs(std::sin(x) / x);
    return float(2.0 * double(lamp_modulation) * sinc * double(lamp_share));
}

void sensor_row_gains(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                      double exposure_s, double *row_gain) {
    if (!frame.flickers) {
        std::fill(row_gain, row_gain + SCENE_FRAME_HEIGHT, 1.0);
        return;
    }
    const double w = two_pi * double(frame.lamp_frequency), m = double(frame.lamp_modulation);
    const double wt = w * exposure_s;
    for (int32_t y = 0; y < SCENE_FRAME_HEIGHT; ++y) {
        // Row y starts its exposure y line times after the frame's first row.
        const double t0 = clock.start_s + double(y) * timing.line_time_s;
        const double a = w * t0 + clock.flicker_phase;
        const double mean = wt < 1e-9 ? std::sin(a) : (std::cos(a) - std::cos(a + wt)) / wt;
        row_gain[y] = 1.0 + m * mean;
    }
}

void sensor_render_pipe(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                        uint32_t lines, float analog_gain, float digital_gain, const float *zone_jitter,
                        pipe_frame *out) {
    const double exposure_s = double(lines) * timing.line_time_s;
    double row_gain[SCENE_FRAME_HEIGHT];
    sensor_row_gains(frame, timing, clock, exposure_s, row_gain);
    pipe_sums sums;
    memset(&sums, 0, sizeof sums);
    const measure_scale scale{exposure_s * double(analog_gain), double(digital_gain), row_gain};
    if (frame.sorted) {
        measure_sorted(frame, scale.k, scale.dg, row_gain, &sums);
    } else {
        pipe_sums *const one[1] = {&sums};
        measure_by_pixel(frame, &scale, one, 1, nullptr, nullptr);
    }
    finish_pipe(frame, sums, exposure_s, zone_jitter, out);
}

void sensor_render_camera_view(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                               double exposure_s, float gain, camera_view *out) {
    double row_gain[SCENE_FRAME_HEIGHT];
    sensor_row_gains(frame, timing, clock, exposure_s, row_gain);
    camera_sums sums;
    memset(&sums, 0, sizeof sums);
    const measure_scale scale{exposure_s * double(gain), 1.0, row_gain};
    if (frame.sorted)
        measure_camera_sorted(frame, scale.k, row_gain, &sums);
    else
        measure_by_pixel(frame, nullptr, nullptr, 0, &scale, &sums);
    finish_camera(sums, out);
}

void sensor_render_frame(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                         const pipe_settings &long_settings, const pipe_settings &short_settings,
                         const float *zone_jitter, double camera_exposure_s, float camera_gain, pipe_frame *long_out,
                         pipe_frame *short_out, camera_view *camera_out) {
    if (frame.sorted) {
        // From the tables each measurement costs little; nothing is shared between them.
        sensor_render_pipe(frame, timing, clock, long_settings.lines, long_settings.analog_gain,
                           long_settings.digital_gain, zone_jitter, long_out);
        sensor_render_pipe(frame, timing, clock, short_settings.lines, short_settings.analog_gain,
                           short_settings.digital_gain, zone_jitter, short_out);
        sensor_render_camera_view(frame, timing, clock, camera_exposure_s, camera_gain, camera_out);
        return;
    }
    const pipe_settings *settings[2] = {&long_settings, &short_settings};
    double row_gains[3][SCENE_FRAME_HEIGHT];
    measure_scale scales[2];
    double exposure_s[2];
    for (int p = 0; p < 2; ++p) {
        exposure_s[p] = double(settings[p]->lines) * timing.line_time_s;
        sensor_row_gains(frame, timing, clock, exposure_s[p], row_gains[p]);
        scales[p] = {exposure_s[p] * double(settings[p]->analog_gain), double(settings[p]->digital_gain), row_gains[p]};
    }
    sensor_row_gains(frame, timing, clock, camera_exposure_s, row_gains[2]);
    const measure_scale camera_scale{camera_exposure_s * double(camera_gain), 1.0, row_gains[2]};
    pipe_sums sums[2];
    camera_sums camera;
    memset(sums, 0, sizeof sums);
    memset(&camera, 0, sizeof camera);
    pipe_sums *const both[2] = {&sums[0], &sums[1]};
    measure_by_pixel(frame, scales, both, 2, &camera_scale, &camera);
    finish_pipe(frame, sums[0], exposure_s[0], zone_jitter, long_out);
    finish_pipe(frame, sums[1], exposure_s[1], zone_jitter, short_out);
    finish_camera(camera, camera_out);
}
