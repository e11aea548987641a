// Scenes for the virtual chip: the radiance of the 1952 x 1080 zone frame, kept as a per-zone sample
// summary (16 x 16 samples in each of the 48 Glace zones) split into steady light (daylight, candles)
// and mains-lamp light that flickers. Built once on the simulator's thread; read per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pelkorii_proc.h"

// The zone grid is the chip's own.
enum : int {
    SCENE_ZONE_COLS = PELKORII_ZONE_COLS,
    SCENE_ZONE_ROWS = PELKORII_ZONE_ROWS,
    SCENE_ZONES = PELKORII_ZONES,
    SCENE_ZONE_WIDTH = PELKORII_ZONE_WIDTH,
    SCENE_ZONE_HEIGHT = PELKORII_ZONE_HEIGHT,
    SCENE_ZONE_PIXELS = PELKORII_ZONE_PIXELS,
    SCENE_FRAME_WIDTH = SCENE_ZONE_COLS * SCENE_ZONE_WIDTH,
    SCENE_FRAME_HEIGHT = SCENE_ZONE_ROWS * SCENE_ZONE_HEIGHT,
    SCENE_SAMPLE_GRID = 16, // samples per zone side
    SCENE_SAMPLES_PER_ZONE = SCENE_SAMPLE_GRID * SCENE_SAMPLE_GRID,
    SCENE_SAMPLES = SCENE_ZONES * SCENE_SAMPLES_PER_ZONE,
    SCENE_SAMPLE_ROWS = SCENE_ZONE_ROWS * SCENE_SAMPLE_GRID // distinct frame rows the samples sit on
};

// Radiance unit: a value of 1.0 reaches full scale after one second at unity gain, so a pixel of
// radiance L exposed for t seconds at gain g reads L * t * g (clipped at 1.0).
struct scene_rgb {
    float r, g, b;
};

enum scene_light : uint8_t {
    SCENE_LIGHT_DAYLIGHT = 0,   // steady sunlight or skylight
    SCENE_LIGHT_LAMP_100HZ = 1, // lamps on 50 Hz mains: light pulses 100 times a second
    SCENE_LIGHT_LAMP_120HZ = 2, // lamps on 60 Hz mains
    SCENE_LIGHT_STEADY_LAMP = 3 // incandescent or candle light that does not flicker visibly
};

// The frame at one instant. Sample i belongs to zone i / 256; within the zone, samples run row by
// row over a 16 x 16 grid of cell centres.
struct scene_view {
    std::array<scene_rgb, SCENE_SAMPLES> steady; // light that does not flicker
    std::array<scene_rgb, SCENE_SAMPLES> lamp;   // mains-lamp light, mean value over a flicker period
    float lamp_frequency;                        // 100 or 120 (Hz of the light's pulses), 0 without lamps
    float lamp_modulation; // depth m of the pulses: the light is mean * (1 + m sin(2 pi f t + phase))
    scene_light light;     // the light that dominates the frame (what a camera's white balance names)
};

// Frame pixel coordinates of a sample's cell centre.
float scene_sample_x(size_t sample);
float scene_sample_y(size_t sample);
// Index 0..95 of the sample row a sample sits on (zone row * 16 + cell row).
size_t scene_sample_row(size_t sample);

// Luminance of a linear RGB triple (Rec. 709 weights).
// Left out of ThreadSanitizer's instrumentation so that the uninstrumented per-pixel loops can inline
// it: it reads one pixel, and every pixel's writer and readers meet at the row bands' lock.
__attribute__((no_sanitize("thread"))) inline float scene_luma(const scene_rgb &c) {
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

// Share of the lamp light in the frame's mean luminance (0 in daylight, 1 under lamps alone).
float scene_lamp_share(const scene_view &view);
