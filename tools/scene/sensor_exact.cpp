// Exact statistics from every pixel: the records a measurement ends in, the lamps' row gains, and
// the entry points, which measure a still frame from its sorted tables (sensor_exact_sorted.cpp)
// and any other frame pixel by pixel (sensor_exact_pixels.cpp). Simulator thread; the per-frame
// path allocates nothing.
#include "sensor_exact.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "row_bands.h"
#include "sensor_exact_parts.h"

namespace {

constexpr double two_pi = 6.283185307179586;
// Kept as doubles so that dividing the sums and the integer pixel counts by them yields fractions
// rather than truncated integers.
constexpr double zone_pixels = double(PELKORII_ZONE_PIXELS);
constexpr double frame_pixels = double(FRAME_PIXELS);

// One slot per band of rows: written by the band's thread while a frame is measured, read by the
// simulator's thread after every band is done (row_bands_run hands them over).
band_sums band_slots[ROW_BANDS];

// Both paths take the same job and deliver into the totals it points to, so callers handle the
// result the same way whichever one ran.
void measure(const measure_job &job) {
    if (job.frame->sorted)
        measure_sorted(job);
    else
        measure_by_pixel(job);
}

// Turns the raw sums of one pipe into its output record. The zone jitter scales only the three
// zone means; the saturation counts, the histograms and the clipped fraction come from the sums
// unscaled.
void finish_pipe(const radiance_frame &frame, const pipe_sums &sums, double exposure_s, const float *zone_jitter,
                 pipe_frame *out) {
    uint64_t saturated_total = 0;
    for (int32_t z = 0; z < SCENE_ZONES; ++z) {
        // Zones are numbered row by row: with 16 columns, zone 35 would land in row 2, column 3.
        const size_t row = size_t(z / SCENE_ZONE_COLS), col = size_t(z % SCENE_ZONE_COLS);
        out->glace.GlaceStatsRedMean[row][col] = sensor_mean_u8(sums.sum[z][0], zone_pixels, zone_jitter[z]);
        out->glace.GlaceStatsGreenMean[row][col] = sensor_mean_u8(sums.sum[z][1], zone_pixels, zone_jitter[z]);
        out->glace.GlaceStatsBlueMean[row][col] = sensor_mean_u8(sums.sum[z][2], zone_pixels, zone_jitter[z]);
        out->glace.GlaceStatsNbOfSaturatedPixels[row][col] = sums.saturated[z];
        saturated_total += sums.saturated[z];
    }
    uint32_t *const dest[3] = {out->hist.HistStatsRedBin, out->hist.HistStatsGreenBin, out->hist.HistStatsBlueBin};
    // The copy has to come before sensor_fill_extremes, which is handed the bins in the output
    // record, not those in sums.
    for (int c = 0; c < 3; ++c) memcpy(dest[c], sums.bins[c], sizeof sums.bins[c]);
    sensor_fill_extremes(out->hist.HistStatsRedBin, &out->hist.HistStatsRed);
    sensor_fill_extremes(out->hist.HistStatsGreenBin, &out->hist.HistStatsGreen);
    sensor_fill_extremes(out->hist.HistStatsBlueBin, &out->hist.HistStatsBlue);
    out->exposure_s = exposure_s;
    // The zone counts are added up on the way, so this is the share of the whole frame: a quarter
    // of the pixels saturated gives 0.25.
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

// Left out of ThreadSanitizer's instrumentation with the per-pixel loops that call it: it reads a
// table built once, before any band runs.
namespace {
const std::array<uint8_t, SENSOR_GAMMA_CODES> &gamma_table = sensor_gamma_table(); // read per pixel
} // namespace

// Negative luma is raised to 0 first, because converting a double of -1 or less to size_t is
// undefined. The factor 4096 then turns luma into a table index, so 0.5 reads entry 2048.
__attribute__((no_sanitize("thread"))) int sensor_gamma_bin(double luma) {
    return gamma_table[size_t(sensor_clip(luma < 0.0 ? 0.0 : luma, 1.0) * 4096.0)];
}

// The sum is of values where 1.0 is full scale. Rounds half up: a mean of 0.5 with jitter 1 gives
// floor(127.5 + 0.5) = 128. Jitter above 1 can push a bright zone past full scale, hence the cap
// at 255 before the narrowing cast.
uint8_t sensor_mean_u8(double sum, double pixels, float jitter) {
    const double j = jitter > 0.0f ? double(jitter) : 0.0; // NaN and negative factors: no light
    const double mean = sum / pixels * j;
    return uint8_t(std::min(255.0, std::floor(mean * 255.0 + 0.5)));
}

float sensor_banding(float lamp_frequency, float lamp_modulation, float lamp_share, double exposure_s) {
    if (lamp_frequency <= 0.0f || lamp_modulation <= 0.0f) return 0.0f;
    // A row integrating mean * (1 + m sin(w t + p)) over T swings by m |sin(pi f T) / (pi f T)|.
    const double x = 3.141592653589793 * double(lamp_frequency) * exposure_s;
    // The quotient tends to 1 as the exposure shrinks, so tiny x takes that limit and avoids 0 /
    // 0. At 100 Hz, a 10 ms exposure gives x = pi and no banding, while 5 ms gives x = pi / 2 and
    // 0.637.
    const double sinc = x < 1e-9 ? 1.0 : std::fabs(std::sin(x) / x);
    // Doubled because the swing goes both above and below the mean: modulation 0.3, share 1 and 5
    // ms at 100 Hz give 2 * 0.3 * 0.637 = 0.38.
    return float(2.0 * double(lamp_modulation) * sinc * double(lamp_share));
}

// Fills SCENE_FRAME_HEIGHT factors for the lamp light, one per row, with 1.0 meaning the lamp's
// mean level. They depend on the exposure time, so pipes with different exposures need separate
// arrays.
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
        // The lamp's phase when this row starts exposing. With 10 us lines and a 100 Hz lamp, the
        // pattern repeats after 1000 rows.
        const double a = w * t0 + clock.flicker_phase;
        // Average of the sine from a to a + wt, from its integral. An exposure of one whole lamp
        // period makes wt = 2 pi and the average 0; half a period starting at a = 0 gives 2 / pi =
        // 0.637. Near zero exposure the sine itself is the limit.
        const double mean = wt < 1e-9 ? std::sin(a) : (std::cos(a) - std::cos(a + wt)) / wt;
        row_gain[y] = 1.0 + m * mean;
    }
}

// Clears only what this job uses, since slots keep their contents between measurements. Each band
// must pass through here before band_sums_add runs, which reads the slots of the whole array and
// would otherwise add figures from an earlier frame.
band_sums &band_sums_begin(int32_t band, const measure_job &job, pipe_sums **out) {
    band_sums &slot = band_slots[band];
    for (int p = 0; p < job.pipe_count; ++p) {
        memset(&slot.pipes[p], 0, sizeof slot.pipes[p]);
        out[p] = &slot.pipes[p];
    }
    if (job.camera_scale != nullptr) memset(&slot.camera, 0, sizeof slot.camera);
    return slot;
}

// Adds to the job's totals without clearing them, so the caller zeroes them first. Run it only
// after the bands have finished writing.
void band_sums_add(const measure_job &job) {
    for (const band_sums &slot : band_slots) {
        for (int p = 0; p < job.pipe_count; ++p) {
            const pipe_sums &band = slot.pipes[p];
            pipe_sums &total = *job.pipe_out[p];
            for (int32_t z = 0; z < SCENE_ZONES; ++z) {
                for (int c = 0; c < 3; ++c) total.sum[z][c] += band.sum[z][c];
                total.saturated[z] += band.saturated[z];
            }
            for (int c = 0; c < 3; ++c)
                for (int32_t b = 0; b < PELKORII_HIST_BINS; ++b) total.bins[c][b] += band.bins[c][b];
        }
        // The same test as in band_sums_begin: without a camera scale the slot's camera sums were
        // not cleared and camera_out may be null.
        if (job.camera_scale == nullptr) continue;
        camera_sums &total = *job.camera_out;
        for (int c = 0; c < 3; ++c) total.rgb[c] += slot.camera.rgb[c];
        total.clipped += slot.camera.clipped;
        for (int b = 0; b < 256; ++b) total.hist[b] += slot.camera.hist[b];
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
    // The scale refers to row_gain on this stack frame, so the array must outlive the measurement.
    // Exposure and analog gain are merged into one factor, while digital gain stays separate.
    const measure_scale scale{exposure_s * double(analog_gain), double(digital_gain), row_gain};
    pipe_sums *const one[1] = {&sums};
    measure({&frame, &scale, one, 1, nullptr, nullptr});
    finish_pipe(frame, sums, exposure_s, zone_jitter, out);
}

void sensor_render_camera_view(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                               double exposure_s, float gain, camera_view *out) {
    double row_gain[SCENE_FRAME_HEIGHT];
    sensor_row_gains(frame, timing, clock, exposure_s, row_gain);
    camera_sums sums;
    memset(&sums, 0, sizeof sums);
    // The camera view has a single gain, folded into the exposure factor, so the digital gain is
    // 1.
    const measure_scale scale{exposure_s * double(gain), 1.0, row_gain};
    measure({&frame, nullptr, nullptr, 0, &scale, &sums});
    finish_camera(sums, out);
}

namespace {

// Both pipes, and the camera stack's view when camera_out is given, in one measurement, so that
// each key or pixel is read once.
void render_frame(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                  const pipe_settings &long_settings, const pipe_settings &short_settings, const float *zone_jitter,
                  double camera_exposure_s, float camera_gain, pipe_frame *long_out, pipe_frame *short_out,
                  camera_view *camera_out) {
    const pipe_settings *settings[2] = {&long_settings, &short_settings};
    // Two rows for the pipes and a third for the camera, which is filled only when a camera view
    // is wanted.
    double row_gains[3][SCENE_FRAME_HEIGHT];
    measure_scale scales[2];
    double exposure_s[2];
    for (int p = 0; p < 2; ++p) {
        exposure_s[p] = double(settings[p]->lines) * timing.line_time_s;
        sensor_row_gains(frame, timing, clock, exposure_s[p], row_gains[p]);
        scales[p] = {exposure_s[p] * double(settings[p]->analog_gain), double(settings[p]->digital_gain), row_gains[p]};
    }
    measure_scale camera_scale{0.0, 1.0, row_gains[2]};
    if (camera_out != nullptr) {
        sensor_row_gains(frame, timing, clock, camera_exposure_s, row_gains[2]);
        camera_scale.k = camera_exposure_s * double(camera_gain);
    }
    pipe_sums sums[2];
    camera_sums camera;
    memset(sums, 0, sizeof sums);
    memset(&camera, 0, sizeof camera);
    pipe_sums *const both[2] = {&sums[0], &sums[1]};
    // A null camera scale switches the camera part off, so the unfilled third row of gains is then
    // not handed on.
    measure({&frame, scales, both, 2, camera_out ? &camera_scale : nullptr, camera_out ? &camera : nullptr});
    finish_pipe(frame, sums[0], exposure_s[0], zone_jitter, long_out);
    finish_pipe(frame, sums[1], exposure_s[1], zone_jitter, short_out);
    if (camera_out != nullptr) finish_camera(camera, camera_out);
}

} // namespace

void sensor_render_pipes(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                         const pipe_settings &long_settings, const pipe_settings &short_settings,
                         const float *zone_jitter, pipe_frame *long_out, pipe_frame *short_out) {
    // The zero camera exposure and gain are placeholders, unread because camera_out is null.
    render_frame(frame, timing, clock, long_settings, short_settings, zone_jitter, 0.0, 0.0f, long_out, short_out,
                 nullptr);
}

// With a null camera_out this gives the same result as sensor_render_pipes.
void sensor_render_frame(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                         const pipe_settings &long_settings, const pipe_settings &short_settings,
                         const float *zone_jitter, double camera_exposure_s, float camera_gain, pipe_frame *long_out,
                         pipe_frame *short_out, camera_view *camera_out) {
    render_frame(frame, timing, clock, long_settings, short_settings, zone_jitter, camera_exposure_s, camera_gain,
                 long_out, short_out, camera_out);
}
