// Chip configuration state that other files of the library touch: the HDR merge mode and the mode
// last sent (the worker launch resets both), and the merge state byte of the device context. All of
// it is accessed with relaxed atomics: the AEC cycle's thread, the launching thread and readers of the
// state byte may differ, and the design gives these values no lock.
#pragma once

#include <cstdint>

// Current HDR merge mode, 0 to 100, held in a 32-bit word whose upper three bytes stay 0 (the word is
// the record of PELKORII_SET_HDR_MERGE_MODE). 100 at load; written by the merge-mode step and launch.
extern uint32_t hdr_merge_mode;
// Merge mode last sent; 0 at load; written by the merge-mode step and launch.
extern uint8_t hdr_merge_mode_sent;

// Worker start: merge mode back to 100 and nothing counted as sent, so the first step after a start
// always reaches the chip.
void chip_config_reset_merge_mode();

// The device context's hdr_merge_state (1 after a step down ended at 0, 0 after a step up ended at 100),
// read without a lock against the merge-mode step; 0 when there is no device context.
uint8_t chip_config_hdr_merge_state();
