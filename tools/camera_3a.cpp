// The camera stack's mean-luminance AEC, anti-flicker detector and light code.
#include "camera_3a.h"

#include <algorithm>
#include <cmath>

#include "sensor_model.h"

void camera_aec_start(camera_aec *aec, uint8_t sensor_ver, int32_t start_index) {
    aec->table = camera_table_for(sensor_ver);
    aec->index = std::min(std::max(start_index, 0), aec->table.count - 1);
    aec->error_rows = 0.0f;
    aec->stable = false;
    aec->calm_frames = 0;
}

void camera_aec_meter(camera_aec *aec, float mean_luma) {
    const camera_aec_tuning &t = aec->tuning;
    // A black frame asks for the largest step up; otherwise the error in rows of the table.
    float error = mean_luma > 1e-6f
                      ? float(CAMERA_ROWS_PER_DECADE * std::log10(double(t.target_luma) / double(mean_luma)))
                      : float(t.max_step) * 4.0f;
    aec->error_rows = error;
    // At either end of the table nothing more can be done in that direction: count it as reached.
    if ((aec->index >= aec->table.count - 1 && error > 0.0f) || (aec->index <= 0 && error < 0.0f)) error = 0.0f;
    const float size = std::fabs(error);
    if (size <= t.stable_enter_rows)
        ++aec->calm_frames;
    else
        aec->calm_frames = 0;
    if (aec->stable)
        aec->stable = size <= t.stable_leave_rows;
    else
        aec->stable = aec->calm_frames >= t.stable_frames;
}

void camera_aec_step(camera_aec *aec) {
    const camera_aec_tuning &t = aec->tuning;
    if (std::fabs(aec->error_rows) <= t.deadband_rows) return;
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
