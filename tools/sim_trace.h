// The files a run writes and reads: the trace (tab-separated, one line per frame, a header line of
// column names first, so gnuplot and spreadsheets read it by name) and the capture for a replay
// (per frame the AEC input, the camera histogram and the four statistics blocks, in hex).
// Simulator thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pelkorii_proc.h"
#include "sim_run.h"

void trace_write_header(FILE *out);
void trace_write_frame(FILE *out, const sim_frame &frame);

struct capture_frame {
    aec_input_t input;
    uint32_t hist256[256];
    pelkorii_stats_t stats;
};

void capture_write_header(FILE *out);
void capture_write_frame(FILE *out, uint32_t frame, const aec_input_t &input, const uint32_t *hist256,
                         const pelkorii_stats_t &stats);
// Reads a capture, its first max_frames frames only when that is not 0 (a replay of part of a long
// capture reads no more than it plays). Returns false with a message naming the line at fault.
bool capture_load(const char *path, std::vector<capture_frame> *frames, std::string *error, size_t max_frames = 0);
