// Chip configuration: the Glace configuration of both pipes, the HDR merge-mode step, the tonemapping
// strength and the image-quality overrides from the "persist.pelkorii." debugging properties. The Glace
// configuration and the overrides run on the worker thread, the merge-mode step and the tonemapping
// strength on the thread of the AEC cycle; every setting but the Glace one is sent only on change.
#include <cstdio>

#include "common/property_value.h"
#include "device/chip_config.h"
#include "device/driver_requests.h"
#include "pelkorii_proc.h"

extern "C" {
// Defaults of the Glace statistics configuration; the camera stack may change them before the worker
// starts. Bytes 6-9 hold the zone size 244 x 180, bytes 10-11 the grid of 8 x 6 zones.
glace_config_t ZylLongGlaceConfig = {
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x00, 0xB4, 0x00, 0x08, 0x06, 0x00, 0x3C, 0x00, 0x00}};
glace_config_t ZylShortGlaceConfig = {
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x00, 0xB4, 0x00, 0x08, 0x06, 0x00, 0x96, 0x00, 0x00}};
}

uint32_t hdr_merge_mode = MERGE_MODE_MAX;
uint8_t hdr_merge_mode_sent = 0;

namespace {

// Values last sent to the chip. tonemap_sent is shared by the tonemapping strength (AEC thread) and the
// overrides (worker); the others are written by the overrides only. A value counts as sent once its
// request was issued, whatever the driver answered.
int32_t channeloffset_sent = 64;
int32_t disable_defcor_sent = 0;
int32_t tonemap_sent = 50;
int32_t cls_enable_sent = 1;
int32_t hdr_method_sent = 0;
int32_t hdr_code_sent = 0;
int32_t hdr_mode_sent = 0;

template <typename T> T load(const T &value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
template <typename T> void store(T &value, T v) { __atomic_store_n(&value, v, __ATOMIC_RELAXED); }

// The properties switch the overrides on only when "persist.pelkorii.enable_debug" reads exactly 1.
bool debug_overrides_enabled() { return property_read_int("persist.pelkorii.enable_debug", "0") == 1; }

// Sends a one-word setting when value differs from what was last sent, and counts it as sent.
// Returns true when a request was issued, with its result in *result.
bool send_word_on_change(uint32_t code, int32_t value, int32_t &sent, int *result) {
    if (value == load(sent)) return false;
    uint32_t word = static_cast<uint32_t>(value);
    *result = driver_request(code, &word);
    store(sent, value);
    return true;
}

} // namespace

void chip_config_reset_merge_mode() {
    store(hdr_merge_mode, MERGE_MODE_MAX);
    store(hdr_merge_mode_sent, uint8_t{0});
}

// Sends ZylLongGlaceConfig and ZylShortGlaceConfig together in one 32-byte PELKORII_SET_GLACE_CONFIG
// request; a failure is reported on the standard error stream. Nothing without a context; no result.
// Worker thread, once at its start.
extern "C" void PelkorII_set_glace_config(void) {
    if (pelkoriiCtrl == nullptr) return;
    glace_config_pair_t pair;
    pair.long_config = ZylLongGlaceConfig;
    pair.short_config = ZylShortGlaceConfig;
    if (driver_request(PELKORII_SET_GLACE_CONFIG, &pair) < 0)
        std::fprintf(stderr, "%s: PELKORII_SET_GLACE_CONFIG fail\n", "PelkorII_set_glace_config");
}

// Moves the merge mode one step of 25 up (to 100 at most) or down (25 goes to 1, then 0) and sends it with
// PELKORII_SET_HDR_MERGE_MODE when it differs from the mode last sent; at 0 or 100 sets the context's
// hdr_merge_state (1 after a step down, 0 after a step up). No result. AEC thread, once per cycle.
extern "C" void PelkorII_set_HDR_mode_config(uint8_t step_up) {
    pelkorii_ctrl_t *ctrl = pelkoriiCtrl;
    if (ctrl == nullptr) return;

    uint32_t mode = load(hdr_merge_mode);
    if (step_up) {
        mode = mode + MERGE_MODE_STEP < MERGE_MODE_MAX ? mode + MERGE_MODE_STEP : MERGE_MODE_MAX;
    } else if (mode > MERGE_MODE_STEP) {
        mode -= MERGE_MODE_STEP;
    } else {
        // 25 steps to 1, not 0, so that reaching "no merge" takes one further step down.
        mode = mode == MERGE_MODE_STEP ? 1 : 0;
    }
    store(hdr_merge_mode, mode);

    if (mode == 0 || mode == MERGE_MODE_MAX) store(ctrl->hdr_merge_state, uint8_t(step_up ? 0 : 1));

    if (mode != load(hdr_merge_mode_sent)) {
        uint32_t word = mode;
        if (driver_request(PELKORII_SET_HDR_MERGE_MODE, &word) < 0)
            std::fprintf(stderr, "%s: PELKORII_SET_HDR_MERGE_MODE fail\n", "PelkorII_set_HDR_mode_config");
    }
    store(hdr_merge_mode_sent, uint8_t(mode));
}

// Sends strength with PELKORII_SET_TONEMAPPING when it differs from the strength last sent (by this function
// or the IQ overrides). Sends nothing while the debugging overrides are on or without a context. No result.
// The AEC thread or the camera-stack thread of zyl_calculate_tonemapping_strength.
extern "C" void pelkorII_set_tonemapping(uint32_t strength) {
    if (pelkoriiCtrl == nullptr) return;
    // While the overrides are on, they own the strength.
    if (debug_overrides_enabled()) return;
    int result = 0;
    send_word_on_change(PELKORII_SET_TONEMAPPING, static_cast<int32_t>(strength), tonemap_sent, &result);
}

// With persist.pelkorii.enable_debug at 1, reads the persist.pelkorii.* overrides and sends each setting
// (channel offset, defcor switch, tonemapping, CLS, HDR method and code, HDR mode) that changed since last
// sent. Returns the last request's result, 0 when the overrides are off or nothing changed, -1 without a
// context. Worker thread, every pass.
extern "C" int PelkorII_set_IQ(void) {
    if (pelkoriiCtrl == nullptr) return -1;
    if (!debug_overrides_enabled()) return 0;

    const int32_t channeloffset = property_read_int("persist.pelkorii.channeloffset", "0");
    const int32_t tonemap = property_read_int("persist.pelkorii.tonemap", "0");
    const int32_t disable_defcor = property_read_int("persist.pelkorii.disable_defcor", "0");
    const int32_t cls_enable = property_read_int("persist.pelkorii.cls_enable", "0");
    // Read as "%d" would: the leading number, 0 when the text does not begin with one.
    const int32_t cls_colortemp = property_read_int("persist.pelkorii.cls_colortemp", "5000");
    const int32_t hdr_method = property_read_int("persist.pelkorii.hdr_method", "0");
    const int32_t hdr_code = property_read_int("persist.pelkorii.hdr_code", "0");
    const int32_t hdr_mode = property_read_int("persist.pelkorii.hdr_mode", "0");

    int result = 0;
    send_word_on_change(PELKORII_SET_CHANNEL_OFFSET, channeloffset, channeloffset_sent, &result);
    send_word_on_change(PELKORII_SET_DISABLE_DEFCOR, disable_defcor, disable_defcor_sent, &result);
    send_word_on_change(PELKORII_SET_TONEMAPPING, tonemap, tonemap_sent, &result);

    // Only the switch is compared: a new colour temperature alone is not sent.
    if (cls_enable != load(cls_enable_sent)) {
        cls_config_t cls{static_cast<uint32_t>(cls_enable), static_cast<uint32_t>(cls_colortemp)};
        result = driver_request(PELKORII_SET_CLS, &cls);
        store(cls_enable_sent, cls_enable);
    }
    // Method and code travel together: a change of either sends both.
    if (hdr_method != load(hdr_method_sent) || hdr_code != load(hdr_code_sent)) {
        hdr_method_config_t method{static_cast<uint32_t>(hdr_method), static_cast<uint32_t>(hdr_code)};
        result = driver_request(PELKORII_SET_HDR_METHOD, &method);
        store(hdr_method_sent, hdr_method);
        store(hdr_code_sent, hdr_code);
    }
    send_word_on_change(PELKORII_SET_HDR_MODE, hdr_mode, hdr_mode_sent, &result);
    return result;
}
