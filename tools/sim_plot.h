// The run's picture: gnuplot draws exposure, long/short ratio, gain, loop state and merge mode over
// the frames of a trace file into a PNG.
#pragma once

#include <string>

// Whether gnuplot is on the PATH, so a run that asks for a plot can be refused before it starts.
bool sim_plot_available();
// Returns false with a message when gnuplot is missing or fails.
bool sim_plot(const std::string &trace_path, const std::string &png_path, const std::string &title, std::string *error);
