// The camera stack's mean-luminance AEC with its limits, anti-flicker detector and light code.
#include "camera_3a.h"

#include <algorithm>
#include <cmath>

#include "sensor_model.h"

const char *camera_aec_limit_name(camera_aec_limit limit) {
    switch (limit) {
    case CAMERA_AEC_FREE:
        return "free";
    case CAMERA_AEC_CHANNEL_LIMIT:
        return "channel-limit";
    case CAMERA_AEC_TOO_DARK:
        return "too-dark";
    case CAMERA_AEC_TOO_BRIGHT:
        return "too-bright";
    }
    return "?";
}

void camera_aec_start(camera_aec *aec, uint8_t sensor_ver, int32_t start_index) {
    aec->table = camera_table_for(sensor_ver);
    aec->gains = camera_gain_range_for(sensor_ver);
    aec->index = std::min(std::max(start_index, 0), aec->table.count - 1);
    aec->error_rows = 0.0f;
    aec->limit = CAMERA_AEC_FREE;
    aec->stable = false;
    aec->calm_frames = 0;
}

namespace {

// Rows of the table from level to goal; a black frame asks for a large step up.
float rows_to(float goal, float level, float black_rows) {
    return level > 1e-6f ? float(CAMERA_ROWS_PER_DECADE * std::log10(double(goal) / double(level))) : black_rows;
}

} // namespace

void camera_aec_meter(camera_aec *aec, float mean_luma, float brightest_channel, bool reached) {
    const camera_aec_tuning &t = aec->tuning;
    const float black_rows = float(t.max_step) * 4.0f;
    float error = rows_to(t.target_luma, mean_luma, black_rows);
    aec->limit = CAMERA_AEC_FREE;
    const float channel_room = rows_to(t.channel_limit, brightest_channel, black_rows);
    if (channel_room < error) {
        if (error > 0.0f) aec->limit = CAMERA_AEC_CHANNEL_LIMIT; // the luminance stays below its target
        error = channel_room;
    }
    // At either end of its range nothing more can be done in that direction: count it as reached
    // and say so, rather than walking on.
    if (error > 0.0f && (aec->index >= aec->table.count - 1 || !reached)) {
        error = 0.0f;
        aec->limit = CAMERA_AEC_TOO_DARK;
    } else if (error < 0.0f && aec->index <= 0) {
        error = 0.0f;
        aec->limit = CAMERA_AEC_TOO_BRIGHT;
    }
    aec->error_rows = error;
    const float size = std::fabs(error);
    if (size <= t.stable_enter_rows)
        ++aec->calm_frames;
    else
        aec->calm_frames = 0;
    if (aec->stable) {
        aec->stable = size <= t.stable_leave_rows;
        if (!aec->stable) aec->calm_frames = 0;
    } else {
        aec->stable = aec->calm_frames >= t.stable_frames;
    }
}

void camera_aec_step(camera_aec *aec) {
    const camera_aec_tuning &t = aec->tuning;
    // Settled, the row stays until the scene has drifted beyond stable_leave_rows: the flag then
    // drops and the AEC converges again, so AEC_stable always means "this exposure, unchanged".
    if (aec->stable || std::fabs(aec->error_rows) <= t.deadband_rows) return;
    int32_t step = int32_t(std::lround(double(aec->error_rows) * double(t.damping)));
    if (step == 0) step = aec->error_rows > 0.0f ? 1 : -1;
    step = std::min(std::max(step, -t.max_step), t.max_step);
    aec->index = std::min(std::max(aec->index + step, 0), aec->table.count - 1);
}

void camera_afd_update(camera_afd *afd, const scene_view &view) {
    constexpr double probe_s = 0.001;
    constexpr float threshold = 0.04f; // 4 % peak-to-peak banding counts as flicker
    const uint8_t vote = sensor_banding(view, probe_s) > threshold ? 1 : 0;
    afd->votes[afd->frames % CAMERA_AFD_WINDOW] = vote;
    ++afd->frames;
    if (afd->frames >= CAMERA_AFD_WINDOW) afd->ready = 1;
    uint32_t yes = 0;
    for (uint8_t v : afd->votes) yes += v;
    afd->flicker = afd->ready && yes * 2 > CAMERA_AFD_WINDOW ? 1 : 0;
    if (afd->mode != ANTIBANDING_AUTO) {
        afd->antibanding = afd->mode;
        return;
    }
    // Auto: the detected pulse rate; the last one found stays when the flicker goes.
    if (afd->flicker) afd->antibanding = view.lamp_frequency >= 110.0f ? ANTIBANDING_120HZ : ANTIBANDING_100HZ;
}

uint32_t camera_light_code(scene_light light) {
    switch (light) {
    case SCENE_LIGHT_DAYLIGHT:
        return 1;
    case SCENE_LIGHT_STEADY_LAMP:
        return 2;
    case SCENE_LIGHT_LAMP_100HZ:
    case SCENE_LIGHT_LAMP_120HZ:
        return 3;
    }
    return 0;
}
