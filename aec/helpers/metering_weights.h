// The voting weights of the video HDR search: one 6 by 8 zone grid for the long exposure and one for
// the short, rebuilt by pelkorii_set_hdr_roi_info on any camera-stack thread and read by the vote on
// the thread of the AEC process command and by the metering dump on any thread.
#pragma once

#include <cstdint>

#include "pelkorii_proc.h"

// Default grids, one weight per zone in zone order (row * 8 + column): the long grid favours the
// centre of the picture, the short grid its edges.
extern const uint8_t long_weight_table[PELKORII_ZONES];
extern const uint8_t short_weight_table[PELKORII_ZONES];

// Copies the live grid of PIPE_LONG or PIPE_SHORT into out, whole: never a grid half rebuilt by a
// concurrent ROI change. Returns false, leaving out untouched, for any other pipe.
bool metering_weights_copy(uint32_t pipe, uint8_t out[PELKORII_ZONES]);
