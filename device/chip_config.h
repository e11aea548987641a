// Chip configuration state that other files of the library touch: the HDR merge mode and the mode
// last sent, which the worker launch resets. Both are accessed with relaxed atomics, as is the device
// context's hdr_merge_state: the AEC cycle's thread, the launching thread and the getter's thread may
// differ, and the design gives these values no lock.
#pragma once

#include <cstdint>

// The merge mode runs from 0 (one exposure) to 100 (both merged) in steps of 25.
constexpr uint32_t MERGE_MODE_MAX = 100;
constexpr uint32_t MERGE_MODE_STEP = 25;

// Current HDR merge mode, 0 to 100, held in a 32-bit word whose upper three bytes stay 0; a copy of the
// word is the record of PELKORII_SET_HDR_MERGE_MODE. 100 at load; written by the merge-mode step and
// launch.
extern uint32_t hdr_merge_mode;
// Merge mode last sent; 0 at load; written by the merge-mode step and launch.
extern uint8_t hdr_merge_mode_sent;

// Worker start: merge mode back to 100 and nothing counted as sent, so the first step after a start
// always reaches the chip.
void chip_config_reset_merge_mode();
