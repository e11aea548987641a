// Work on the frame's 1080 pixel rows in fixed bands of 30 rows, spread over a few threads: the
// simulator's own thread and helpers started on the first use. A band's results go to a slot of
// its own and the caller adds the slots up in band order, so a result never depends on how many
// threads ran or which band finished first. For the per-pixel and per-row loops of the exact
// statistics and the radiance frames; called from the simulator's thread only.
#pragma once

#include <cstdint>

#include "scene.h"

enum : int32_t {
    ROW_BAND_ROWS = 30, // a band never straddles two zone rows (180 rows each)
    ROW_BANDS = SCENE_FRAME_HEIGHT / ROW_BAND_ROWS
};
static_assert(SCENE_FRAME_HEIGHT % ROW_BAND_ROWS == 0 && SCENE_ZONE_HEIGHT % ROW_BAND_ROWS == 0,
              "bands tile the frame and its zone rows");

// Calls band_fn(user, b) once for every band b of [0, ROW_BANDS) and returns when all calls have
// returned. The calls run at once on up to row_bands_threads() threads, so band_fn writes only
// what belongs to its band. Not reentrant: band_fn must not call row_bands_run.
typedef void (*row_band_fn)(void *user, int32_t band);
void row_bands_run(row_band_fn band_fn, void *user);

// The same for `count` tasks of any kind (task_fn(user, t) for every t of [0, count)), taken by the
// threads one at a time in index order: for work that does not divide by rows, such as sorting the
// runs of a frame's tables. Put the largest tasks first.
void row_bands_run_tasks(row_band_fn task_fn, void *user, int32_t count);

// How many threads run the bands, the caller's included: 1 runs every band on the caller. The
// default is the machine's processor count, at most 8; taken at the next row_bands_run.
void row_bands_set_threads(uint32_t threads);
uint32_t row_bands_threads();
