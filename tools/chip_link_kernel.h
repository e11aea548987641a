// The simulator's side of the corvant kernel module (--device kernel): the virtual chip passes the
// device's calls through to the real /dev/corvant0, statistics and events go in through the module's
// control node, and what the library sent is read back from the module's request log. Called on the
// simulator's thread only.
#pragma once

#include <string>

#include "chip_link.h"
#include "vchip.h"

// Switches the virtual chip to pass-through, opens the control node and resets the module.
bool kernel_link_open(std::string *error);
void kernel_link_close();

// Hands every request logged since the last call to apply, in issue order.
void kernel_link_drain(void (*apply)(const vchip_request_t *request, void *user));

// Loads the four blocks into the module and has the library read them (see chip_link_deliver).
bool kernel_link_deliver(const pelkorii_stats_t &stats, chip_collect collect);
