// Exact statistics of a frame without sorted tables (it moves, or mixes steady and lamp light in a
// pixel): every pixel read once for both pipes and the camera stack's view, with the same per-pixel
// tests as the sorted measurement, band by band of rows in the row bands' threads.
#include <cstring>

#include "row_bands.h"
#include "sensor_exact_parts.h"

namespace {

// Neighbouring pixels mostly fall in the same bin, and a count bumped again before its last bump
// was stored waits for it: the histograms are counted in four lanes, by column, added up at the
// end of the band.
constexpr int lanes = 4;

// Left out of ThreadSanitizer's instrumentation: each band reads the frame, which nothing writes
// while it is measured, and writes its own slot, which the simulator's thread reads only after
// row_bands_run has returned (a hand-over through the bands' lock, which is instrumented); forty
// checked loads and stores per pixel would make a moving frame cost a second there.
__attribute__((no_sanitize("thread"))) void measure_band(void *user, int32_t band) {
    const measure_job &job = *static_cast<const measure_job *>(user);
    pipe_sums *pipes[2];
    band_sums &slot = band_sums_begin(band, job, pipes);
    camera_sums *const camera = job.camera_scale ? &slot.camera : nullptr;
    const radiance_frame &frame = *job.frame;
    uint32_t bins[2][lanes][3][PELKORII_HIST_BINS];
    uint32_t camera_bins[lanes][256];
    memset(bins, 0, sizeof bins);
    memset(camera_bins, 0, sizeof camera_bins);
    for (int32_t y = band * ROW_BAND_ROWS; y < (band + 1) * ROW_BAND_ROWS; ++y) {
        const scene_rgb *steady = frame.steady.data() + size_t(y) * SCENE_FRAME_WIDTH;
        const scene_rgb *lamp = frame.lamp.data() + size_t(y) * SCENE_FRAME_WIDTH;
        for (int p = 0; p < job.pipe_count; ++p) {
            const measure_scale &scale = job.pipe_scale[p];
            const double k = scale.k, kl = k * scale.row_gain[y], dg = scale.dg;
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
                    uint32_t(*lane)[PELKORII_HIST_BINS] = bins[p][x % lanes];
                    ++lane[0][sensor_bin64(vr)];
                    ++lane[1][sensor_bin64(vg)];
                    ++lane[2][sensor_bin64(vb)];
                }
                out.sum[z][0] += r;
                out.sum[z][1] += g;
                out.sum[z][2] += b;
                out.saturated[z] += saturated;
            }
        }
        if (camera == nullptr) continue;
        const double k = job.camera_scale->k, kl = k * job.camera_scale->row_gain[y];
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
            ++camera_bins[x % lanes]
                         [sensor_gamma_bin(sensor_value(sensor_raw(k, kl, scene_luma(s), scene_luma(l)), 1.0))];
        }
        camera->rgb[0] += r;
        camera->rgb[1] += g;
        camera->rgb[2] += b;
        camera->clipped += clipped;
    }
    for (int p = 0; p < job.pipe_count; ++p)
        for (int l = 0; l < lanes; ++l)
            for (int c = 0; c < 3; ++c)
                for (int32_t b = 0; b < PELKORII_HIST_BINS; ++b) pipes[p]->bins[c][b] += bins[p][l][c][b];
    if (camera != nullptr)
        for (int l = 0; l < lanes; ++l)
            for (int b = 0; b < 256; ++b) camera->hist[b] += camera_bins[l][b];
}

} // namespace

void measure_by_pixel(const measure_job &job) {
    row_bands_run(measure_band, const_cast<measure_job *>(&job));
    band_sums_add(job);
}
