// Rendering the sensor's pipes and the chip's statistics blocks from the per-zone sample summary.
// Every one of the 48 zones is computed from its 256 samples; each sample stands for 171.5625
// pixels (43920 / 256). Simulator thread; the per-frame path allocates nothing.
#include "sensor_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Turns a scene's steady and lamp light samples into a pipe's zone means, saturated counts and
// histograms, or into the camera stack's view. Both renderers first work out one lamp gain per row
// of samples, then scale each sample's light by exposure and gain, clip it and add it up. Sums,
// bins and saturated counts stay in units of samples while the loops run; counts and bins are
// converted to pixels only when written out, and fractions are taken from the samples directly.
// Lamp flicker enters through the row gains, and the banding figure is computed separately in
// closed form.
constexpr double two_pi = 6.283185307179586;
// Pixels per sample, as 2745 / 16, so that counts scale exactly before rounding.
constexpr uint64_t pixels_per_sample_x16 = 2745;

// Adding 8 before dividing by 16 rounds to nearest: 1 sample gives 2753 / 16 = 172 pixels, a full
// zone of 256 gives exactly 43920. Each count is rounded alone, so scaled bins need not add up to
// the scaled total: two bins of 1 give 344, one bin of 2 gives 343.
uint32_t scale_count(uint32_t samples) { return uint32_t((uint64_t(samples) * pixels_per_sample_x16 + 8) / 16); }

// Rounds to nearest on a 0 to 255 scale: a sum of 128 over 256 samples is 0.5, and floor(127.5 +
// 0.5) gives 128. samples must not be zero.
uint8_t mean_to_u8(double sum, uint32_t samples) {
    const double mean = sum / double(samples);
    return uint8_t(std::min(255.0, std::floor(mean * 255.0 + 0.5)));
}

} // namespace

void sensor_fill_extremes(const uint32_t *bins, hist_extremes_t *out) {
    memset(out, 0, sizeof *out);
    int darkest = -1, brightest = -1, highest = 0;
    for (int i = 0; i < PELKORII_HIST_BINS; ++i) {
        if (bins[i] == 0) continue;
        if (darkest < 0) darkest = i;
        brightest = i;
        // Strictly greater, so the lowest bin wins a tie. Starting at bin 0 is harmless even when
        // that bin is empty, since the first filled bin beats its zero count.
        if (bins[i] > bins[highest]) highest = i;
    }
    // An empty histogram leaves the record all zero; without this return, bins would be read at
    // index -1.
    if (darkest < 0) return;
    out->DarkestBin = uint16_t(darkest);
    out->DarkestCount = bins[darkest];
    out->BrightestBin = uint16_t(brightest);
    out->BrightestCount = bins[brightest];
    out->HighestBin = uint16_t(highest);
    out->HighestCount = bins[highest];
}

const std::array<uint8_t, SENSOR_GAMMA_CODES> &sensor_gamma_table() {
    // Built on first use, so that tables of other files built at load time may use it.
    static const std::array<uint8_t, SENSOR_GAMMA_CODES> table = [] {
        std::array<uint8_t, SENSOR_GAMMA_CODES> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const double v = std::pow(double(i) / 4096.0, 1.0 / 2.2);
            // Code 1024 is 0.25, encoded to about 0.5325, which falls in bin 136. The cap matters
            // at code 4096, where 1.0 x 256 would wrap to 0 in a uint8_t.
            t[i] = uint8_t(std::min(255.0, std::floor(v * 256.0)));
        }
        return t;
    }();
    return table;
}

// Gains are in 1/256 steps, so 384 means 1.5. gain0 is the analogue gain for both pipes, while
// gain1 belongs to the short pipe and gain2 to the long one; only the first entry of each is read.
chip_exposure chip_exposure_from_record(const aec_exp_info_t &record) {
    chip_exposure e;
    e.long_lines = record.lines_0;
    e.short_lines = record.lines_1;
    e.analog_gain = float(record.gain0[0]) / 256.0f;
    e.short_digital_gain = float(record.gain1[0]) / 256.0f;
    e.long_digital_gain = float(record.gain2[0]) / 256.0f;
    return e;
}

chip_exposure chip_exposure_power_on() {
    // The device context's own start values: 402 lines, unity gain, no digital gain.
    return chip_exposure{402, 50, 1.0f, 1.0f, 1.0f};
}

float sensor_banding(const scene_view &view, double exposure_s) {
    if (view.lamp_frequency <= 0.0f || view.lamp_modulation <= 0.0f) return 0.0f;
    // A row integrating mean * (1 + m sin(w t + p)) over T swings by m |sin(pi f T) / (pi f T)|.
    const double x = 3.141592653589793 * double(view.lamp_frequency) * exposure_s;
    // The guard avoids 0 / 0 at zero exposure, where the limit is 1. For light pulsing at 100 Hz,
    // 10 ms gives x = pi and no banding, while 5 ms gives x = pi / 2 and a factor of about 0.64.
    const double sinc = x < 1e-9 ? 1.0 : std::fabs(std::sin(x) / x);
    return float(2.0 * double(view.lamp_modulation) * sinc * double(scene_lamp_share(view)));
}

// Averages 1 + m sin(w t + phase) over the row's exposure, which begins y line times after the
// frame's start.
float sensor_row_gain_at(const scene_view &view, const sensor_timing &timing, const frame_clock &clock,
                         double exposure_s, float y) {
    if (view.lamp_frequency <= 0.0f || view.lamp_modulation <= 0.0f) return 1.0f;
    const double w = two_pi * double(view.lamp_frequency), m = double(view.lamp_modulation);
    const double t0 = clock.start_s + double(y) * timing.line_time_s;
    const double a = w * t0 + clock.flicker_phase;
    const double wt = w * exposure_s;
    // The integral of the sine from a to a + wt, divided by wt. An exposure of one whole period
    // makes wt = 2 pi, the cosines cancel and the gain is 1. Near zero exposure the quotient would
    // be 0 / 0, so the sine at the start is taken instead.
    const double mean = wt < 1e-9 ? std::sin(a) : (std::cos(a) - std::cos(a + wt)) / wt;
    return float(1.0 + m * mean);
}

// Samples are stored zone by zone, and row by row within a zone. The first zone of each zone row
// supplies the row position, and the gain then serves the zones beside it.
void sensor_row_gains(const scene_view &view, const sensor_timing &timing, const frame_clock &clock, double exposure_s,
                      float *row_gain) {
    for (size_t r = 0; r < SCENE_SAMPLE_ROWS; ++r) {
        // The sample row's frame pixel row.
        const size_t sample = (r / SCENE_SAMPLE_GRID) * SCENE_ZONE_COLS * SCENE_SAMPLES_PER_ZONE +
                              (r % SCENE_SAMPLE_GRID) * SCENE_SAMPLE_GRID;
        row_gain[r] = sensor_row_gain_at(view, timing, clock, exposure_s, scene_sample_y(sample));
    }
}

void sensor_render_pipe(const scene_view &view, const sensor_timing &timing, const frame_clock &clock, uint32_t lines,
                        float analog_gain, float digital_gain, const float *zone_jitter, pipe_frame *out) {
    const double exposure_s = double(lines) * timing.line_time_s;
    float row_gain[SCENE_SAMPLE_ROWS];
    sensor_row_gains(view, timing, clock, exposure_s, row_gain);
    uint32_t bins[3][PELKORII_HIST_BINS];
    memset(bins, 0, sizeof bins);
    uint64_t saturated_total = 0;
    for (size_t zone = 0; zone < SCENE_ZONES; ++zone) {
        // The noise factor is part of the scale before clipping, so it shifts the histogram and
        // the saturated count as well as the means.
        const float k = float(exposure_s) * analog_gain * zone_jitter[zone];
        float sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f;
        uint32_t saturated = 0;
        const size_t first = zone * SCENE_SAMPLES_PER_ZONE;
        // Index of the zone's first sample row in row_gain; cell / SCENE_SAMPLE_GRID then steps
        // down within the zone. It must follow the same row order as sensor_row_gains.
        const size_t row_base = (zone / SCENE_ZONE_COLS) * SCENE_SAMPLE_GRID;
        // The sensor clips first; the digital gain then scales and clips again. Channels are
        // written out so that the sums stay in registers.
        for (size_t cell = 0; cell < SCENE_SAMPLES_PER_ZONE; ++cell) {
            const scene_rgb &s = view.steady[first + cell];
            const scene_rgb &l = view.lamp[first + cell];
            const float rg = row_gain[row_base + cell / SCENE_SAMPLE_GRID];
            uint32_t clipped = 0;
            const float r = sensor_pixel_channel(s.r + l.r * rg, k, digital_gain, &clipped);
            const float g = sensor_pixel_channel(s.g + l.g * rg, k, digital_gain, &clipped);
            const float b = sensor_pixel_channel(s.b + l.b * rg, k, digital_gain, &clipped);
            sum_r += r;
            sum_g += g;
            sum_b += b;
            // A value of 0.5 goes to bin 32; full scale would give 64, one past the end, and is
            // held in bin 63.
            ++bins[0][std::min(int(r * float(PELKORII_HIST_BINS)), PELKORII_HIST_BINS - 1)];
            ++bins[1][std::min(int(g * float(PELKORII_HIST_BINS)), PELKORII_HIST_BINS - 1)];
            ++bins[2][std::min(int(b * float(PELKORII_HIST_BINS)), PELKORII_HIST_BINS - 1)];
            saturated += clipped;
        }
        const double sum[3] = {double(sum_r), double(sum_g), double(sum_b)};
        const size_t row = zone / SCENE_ZONE_COLS, col = zone % SCENE_ZONE_COLS;
        out->glace.GlaceStatsRedMean[row][col] = mean_to_u8(sum[0], SCENE_SAMPLES_PER_ZONE);
        out->glace.GlaceStatsGreenMean[row][col] = mean_to_u8(sum[1], SCENE_SAMPLES_PER_ZONE);
        out->glace.GlaceStatsBlueMean[row][col] = mean_to_u8(sum[2], SCENE_SAMPLES_PER_ZONE);
        out->glace.GlaceStatsNbOfSaturatedPixels[row][col] = scale_count(saturated);
        saturated_total += saturated;
    }
    uint32_t *const dest[3] = {out->hist.HistStatsRedBin, out->hist.HistStatsGreenBin, out->hist.HistStatsBlueBin};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < PELKORII_HIST_BINS; ++i) dest[c][i] = scale_count(bins[c][i]);
    // Taken from the bins already scaled to pixels, so the extremes agree with the published
    // histogram; the scaling loop has to run first.
    sensor_fill_extremes(out->hist.HistStatsRedBin, &out->hist.HistStatsRed);
    sensor_fill_extremes(out->hist.HistStatsGreenBin, &out->hist.HistStatsGreen);
    sensor_fill_extremes(out->hist.HistStatsBlueBin, &out->hist.HistStatsBlue);
    out->exposure_s = exposure_s;
    out->clipped_fraction = float(double(saturated_total) / double(SCENE_SAMPLES));
    out->banding = sensor_banding(view, exposure_s);
}

void sensor_render_camera_view(const scene_view &view, const sensor_timing &timing, const frame_clock &clock,
                               double exposure_s, float gain, camera_view *out) {
    float row_gain[SCENE_SAMPLE_ROWS];
    sensor_row_gains(view, timing, clock, exposure_s, row_gain);
    uint32_t bins[256];
    memset(bins, 0, sizeof bins);
    const float k = float(exposure_s) * gain;
    float sum = 0.0f, sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f;
    uint32_t clipped = 0;
    const std::array<uint8_t, SENSOR_GAMMA_CODES> &gamma = sensor_gamma_table();
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) {
        // Zone row times the grid, plus the row within the zone: the same row index the pipe
        // renderer builds from its zone and cell.
        const float rg = row_gain[(i / (SCENE_ZONE_COLS * SCENE_SAMPLES_PER_ZONE)) * SCENE_SAMPLE_GRID +
                                  (i % SCENE_SAMPLES_PER_ZONE) / SCENE_SAMPLE_GRID];
        const scene_rgb &s = view.steady[i];
        const scene_rgb &l = view.lamp[i];
        const float r = std::min(1.0f, (s.r + l.r * rg) * k);
        const float g = std::min(1.0f, (s.g + l.g * rg) * k);
        const float b = std::min(1.0f, (s.b + l.b * rg) * k);
        // A sample counts once however many of its channels clip.
        clipped += (r >= 1.0f || g >= 1.0f || b >= 1.0f) ? 1u : 0u;
        const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        sum += y;
        sum_r += r;
        sum_g += g;
        sum_b += b;
        // Luma comes from the clipped channels. The min keeps rounding in the weighted sum from
        // pushing the index past 4096, which the table must still contain.
        ++bins[gamma[size_t(std::min(1.0f, y) * 4096.0f)]];
    }
    out->mean_luma = sum / float(SCENE_SAMPLES);
    out->mean_rgb[0] = sum_r / float(SCENE_SAMPLES);
    out->mean_rgb[1] = sum_g / float(SCENE_SAMPLES);
    out->mean_rgb[2] = sum_b / float(SCENE_SAMPLES);
    out->clipped_fraction = float(double(clipped) / double(SCENE_SAMPLES));
    for (int i = 0; i < 256; ++i) out->hist[i] = scale_count(bins[i]);
}
