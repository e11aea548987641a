// The brute-force reference: one pass over the frame's pixels per pipe, each pixel's channels taken
// through the sensor's per-pixel model (sensor_model.h) and added to its zone and histogram bins.
#include "sensor_reference.h"

#include <cstring>

namespace {

// One upward pass: the first filled bin is the darkest, the last one the brightest. With counts 5,
// 9 and 9 in bins 3, 7 and 12, darkest is 3, brightest 12 and highest 7. A histogram with no
// counts leaves the whole record zero.
void extremes(const uint32_t *bins, hist_extremes_t *out) {
    memset(out, 0, sizeof *out);
    bool any = false;
    for (int i = 0; i < PELKORII_HIST_BINS; ++i) {
        if (bins[i] == 0) continue;
        if (!any) {
            out->DarkestBin = uint16_t(i);
            out->DarkestCount = bins[i];
            out->HighestBin = uint16_t(i);
            out->HighestCount = bins[i];
        }
        any = true;
        out->BrightestBin = uint16_t(i);
        out->BrightestCount = bins[i];
        // Strictly greater, so that of several equally full bins the darkest is kept.
        if (bins[i] > out->HighestCount) {
            out->HighestBin = uint16_t(i);
            out->HighestCount = bins[i];
        }
    }
}

} // namespace

void reference_render_pipe(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                           uint32_t lines, float analog_gain, float digital_gain, const float *zone_jitter,
                           pipe_frame *out) {
    const double exposure_s = double(lines) * timing.line_time_s;
    double row_gain[SCENE_FRAME_HEIGHT];
    sensor_row_gains(frame, timing, clock, exposure_s, row_gain);
    // The exposure and the analog gain make up k, the factor on the light itself. The digital gain
    // stays apart because the saturation test and the pixel value take it as an argument of its
    // own.
    const double k = exposure_s * double(analog_gain), dg = double(digital_gain);
    // Static storage keeps the tables off the stack, but it outlives the call: they must be
    // cleared on every entry, and two calls must not overlap.
    static double sums[SCENE_ZONES][3];
    static uint32_t saturated[SCENE_ZONES];
    static uint32_t bins[3][PELKORII_HIST_BINS];
    memset(sums, 0, sizeof sums);
    memset(saturated, 0, sizeof saturated);
    memset(bins, 0, sizeof bins);
    for (uint32_t i = 0; i < FRAME_PIXELS; ++i) {
        const int32_t x = int32_t(i % SCENE_FRAME_WIDTH), y = int32_t(i / SCENE_FRAME_WIDTH);
        // Zones are numbered row by row: zone row 2, column 3 is 2 * SCENE_ZONE_COLS + 3. The loop
        // that fills the output undoes this with a division and a remainder.
        const int32_t z = (y / SCENE_ZONE_HEIGHT) * SCENE_ZONE_COLS + x / SCENE_ZONE_WIDTH;
        const scene_rgb &s = frame.steady[i], &l = frame.lamp[i];
        // The lamp's light gets a factor of its own, k * row_gain[y], because its strength depends
        // on when the row was exposed; the steady light takes plain k.
        const double raw[3] = {sensor_raw(k, k * row_gain[y], s.r, l.r), sensor_raw(k, k * row_gain[y], s.g, l.g),
                               sensor_raw(k, k * row_gain[y], s.b, l.b)};
        // A pixel counts once however many of its channels saturate, so the total can never exceed
        // FRAME_PIXELS and the clipped fraction stays within 0 to 1.
        if (sensor_saturates(raw[0], dg) || sensor_saturates(raw[1], dg) || sensor_saturates(raw[2], dg))
            ++saturated[z];
        for (int c = 0; c < 3; ++c) {
            const double v = sensor_value(raw[c], dg);
            sums[z][c] += v;
            ++bins[c][sensor_bin64(v)];
        }
    }
    uint64_t total = 0;
    for (int32_t z = 0; z < SCENE_ZONES; ++z) {
        const int r = z / SCENE_ZONE_COLS, c = z % SCENE_ZONE_COLS;
        // The three channels of a zone share one jitter value.
        out->glace.GlaceStatsRedMean[r][c] = sensor_mean_u8(sums[z][0], PELKORII_ZONE_PIXELS, zone_jitter[z]);
        out->glace.GlaceStatsGreenMean[r][c] = sensor_mean_u8(sums[z][1], PELKORII_ZONE_PIXELS, zone_jitter[z]);
        out->glace.GlaceStatsBlueMean[r][c] = sensor_mean_u8(sums[z][2], PELKORII_ZONE_PIXELS, zone_jitter[z]);
        out->glace.GlaceStatsNbOfSaturatedPixels[r][c] = saturated[z];
        total += saturated[z];
    }
    memcpy(out->hist.HistStatsRedBin, bins[0], sizeof bins[0]);
    memcpy(out->hist.HistStatsGreenBin, bins[1], sizeof bins[1]);
    memcpy(out->hist.HistStatsBlueBin, bins[2], sizeof bins[2]);
    extremes(bins[0], &out->hist.HistStatsRed);
    extremes(bins[1], &out->hist.HistStatsGreen);
    extremes(bins[2], &out->hist.HistStatsBlue);
    out->exposure_s = exposure_s;
    out->clipped_fraction = float(double(total) / double(FRAME_PIXELS));
    out->banding = sensor_banding(frame.lamp_frequency, frame.lamp_modulation, frame.lamp_share, exposure_s);
}

void reference_render_camera_view(const radiance_frame &frame, const sensor_timing &timing, const frame_clock &clock,
                                  double exposure_s, float gain, camera_view *out) {
    double row_gain[SCENE_FRAME_HEIGHT];
    sensor_row_gains(frame, timing, clock, exposure_s, row_gain);
    // This view has a single gain, all of it in k, so 1.0 stands in the digital gain's place
    // below.
    const double k = exposure_s * double(gain);
    memset(out->hist, 0, sizeof out->hist);
    double r = 0.0, g = 0.0, b = 0.0;
    uint32_t clipped = 0;
    for (uint32_t i = 0; i < FRAME_PIXELS; ++i) {
        const double kl = k * row_gain[i / SCENE_FRAME_WIDTH];
        const scene_rgb &s = frame.steady[i], &l = frame.lamp[i];
        const double raw_r = sensor_raw(k, kl, s.r, l.r), raw_g = sensor_raw(k, kl, s.g, l.g),
                     raw_b = sensor_raw(k, kl, s.b, l.b);
        // Any one channel at full scale is enough, and the pixel still counts once.
        if (raw_r >= 1.0 || raw_g >= 1.0 || raw_b >= 1.0) ++clipped;
        r += sensor_value(raw_r, 1.0);
        g += sensor_value(raw_g, 1.0);
        b += sensor_value(raw_b, 1.0);
        // The luma is formed from the radiance first and then taken through the sensor model.
        // mean_luma goes the other way round and weights the channels' sums after the model, so
        // the two need not agree where a channel clips.
        ++out->hist[sensor_gamma_bin(sensor_value(sensor_raw(k, kl, scene_luma(s), scene_luma(l)), 1.0))];
    }
    const double n = double(FRAME_PIXELS);
    out->mean_rgb[0] = float(r / n);
    out->mean_rgb[1] = float(g / n);
    out->mean_rgb[2] = float(b / n);
    // The weights add up to 1, so a grey picture with all three means at 0.5 has a mean luma of
    // 0.5.
    out->mean_luma = float((0.2126 * r + 0.7152 * g + 0.0722 * b) / n);
    out->clipped_fraction = float(double(clipped) / double(FRAME_PIXELS));
}
