// The simulator's side of the virtual chip: a request hook that notes what the library sent the
// chip (exposure, merge mode, tonemapping, defcor level), and the delivery of one frame's four
// statistics blocks, collected either by the library's worker thread (as on the phone) or, for long
// runs, by the library's own collection call on the simulator's thread. The hook runs on whichever
// thread issued the request, so the notes sit under a lock.
#pragma once

#include <cstdint>
#include <string>

#include "pelkorii_proc.h"

struct chip_notes {
    aec_exp_info_t exposure; // the last PELKORII_SET_EXPOSURE record
    uint32_t exposure_count; // how many arrived since the link started
    int32_t merge_mode;      // last PELKORII_SET_HDR_MERGE_MODE value, -1 before the first
    int32_t tonemap;         // last PELKORII_SET_TONEMAPPING value, -1 before the first
    int32_t defcor;          // last PELKORII_SET_DEFCOR_LEVEL value, -1 before the first
};

enum chip_collect : uint8_t {
    CHIP_COLLECT_WORKER = 0, // raise an event and wait until the library's worker has read all blocks
    CHIP_COLLECT_INLINE = 1  // no worker: PelkorII_get_stats is called on this thread
};

// Puts the chip back to its load state and starts noting requests: the virtual chip with its hook,
// or (kernel) the corvant kernel module through its control node. Call before the library opens
// the device. Returns false with a message when the module's control node cannot be opened.
bool chip_link_start(bool kernel, std::string *error);
void chip_link_stop();
void chip_link_notes(chip_notes *out);

// Serves the record's four blocks and has the library read them. Returns false when the worker did
// not read them within ten seconds, or the inline collection failed.
bool chip_link_deliver(const pelkorii_stats_t &stats, chip_collect collect);
