// The session table of the processing interface, shared by the two files of interface/: turning a
// handle back into its session slot. Called on the camera stack's threads; the caller serialises
// create, init, destroy and the commands of a session, so the table has no lock.
#pragma once

#include <cstdint>

#include "pelkorii_proc.h"

// The counter after a creation in table entry `index`, and the handle it forms: counter x 256 + index,
// modulo 2^32, so the upper 24 bits are the counter's low 24 bits. 0 means "no session" to the caller,
// so the one counter value in 2^24 that would give entry 0 the handle 0 is passed over; that session
// could never be named, nor destroyed, again.
struct session_number {
    uint32_t counter;
    uint32_t handle;
};
constexpr session_number next_session_number(uint32_t counter, uint32_t index) {
    uint32_t next = counter + 1u;
    if (next * 256u + index == 0) ++next;
    return {next, next * 256u + index};
}

// The slot of a valid handle, or null: the low byte names the table entry (0 to 6), and the slot
// there must hold exactly this handle, so handles of an earlier use of a reused slot are refused.
pelkorii_proc_ctrl_t *pelkorii_proc_lookup(uint32_t handle);

// The message every entry point but create and destroy writes for a handle it refuses, without a
// line end.
void report_bad_handle(const char *entry_point);
