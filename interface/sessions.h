// The session table of the processing interface, shared by the two files of interface/: turning a
// handle back into its session slot. Called on the camera stack's threads; the caller serialises
// create, init, destroy and the commands of a session, so the table has no lock.
#pragma once

#include <cstdint>

#include "pelkorii_proc.h"

// The slot of a valid handle, or null: the low byte names the table entry (0 to 6), and the slot
// there must hold exactly this handle, so handles of an earlier use of a reused slot are refused.
pelkorii_proc_ctrl_t *pelkorii_proc_lookup(uint32_t handle);

// The message every entry point but create and destroy writes for a handle it refuses, without a
// line end.
void report_bad_handle(const char *entry_point);
