// The columns of a panning scene that the frame's window needs, each sampled once: a ring as wide as
// the frame, which a pan fills column by column as the columns come into view, whichever way it
// moves and at whatever speed. Simulator thread; allocated on the first move, never after.
#pragma once

#include <cstdint>
#include <vector>

#include "scene.h"
#include "scene_catalog.h"

// Scene column c (the pixels whose centres are at x = c + 0.5) is held in ring slot c mod the frame
// width, for every row. The window [left, left + SCENE_FRAME_WIDTH) is what the frame shows, so a
// ring as wide as the frame holds exactly the columns of one window and no more.
struct pan_canvas {
    std::vector<scene_rgb> steady; // SCENE_FRAME_HEIGHT rows of SCENE_FRAME_WIDTH slots
    std::vector<scene_rgb> lamp;
    int64_t left = 0;    // scene column of the window's first pixel
    bool filled = false; // the ring holds the whole window at `left`
};

// Brings the window to start at scene column `left`: samples only the columns that were not in the
// window before (all of them on the first call or after a jump of a frame's width or more), each at
// its column centre, with NaN, negative and infinite light made safe (radiance_clean).
void pan_canvas_move(pan_canvas *canvas, const scene_part &part, int64_t left);

// Row y of the window, its SCENE_FRAME_WIDTH pixels from the left, copied to steady and lamp.
void pan_canvas_copy_row(const pan_canvas &canvas, int32_t y, scene_rgb *steady, scene_rgb *lamp);
