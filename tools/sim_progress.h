// The progress bar of a run on a terminal: one line on the standard error stream, fitted to the
// terminal's width at every redraw, and the library's log lines written above it instead of into it.
// Started, advanced and ended on the simulator thread; the log hook runs on whichever thread logs.
#pragma once

#include <cstdint>

// Shows the bar for a run of total frames (labelled "frame" or "replay") and routes liblog's lines
// around it until progress_end.
void progress_start(uint32_t total, const char *label);
// Redraws the bar when done frames move it by a percent.
void progress_frame(uint32_t done);
// Leaves the last bar on its line and gives liblog its own stderr writer back.
void progress_end();
