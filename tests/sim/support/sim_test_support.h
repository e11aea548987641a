// Fixture pieces for the simulator's tests: a uniform scene view, closed-loop runs collected in
// memory, runs of the pelkorii-sim program in a process of its own, and trace files read by column.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "radiance_frame.h"
#include "scene.h"
#include "sim_run.h"

// A view whose every sample has radiance (r, g, b), all steady or all lamp light.
std::unique_ptr<scene_view> uniform_view(float r, float g, float b, float lamp_frequency = 0.0f,
                                         float lamp_modulation = 0.0f);

// A frame of radiance whose every pixel has (r, g, b), all steady or all lamp light, with its tables.
std::unique_ptr<radiance_frame> uniform_frame(float r, float g, float b, float lamp_frequency = 0.0f,
                                              float lamp_modulation = 0.0f);
// A frame of radiance from a function of the pixel; prepared (sorted tables) unless told otherwise.
typedef void (*pixel_light_fn)(int32_t x, int32_t y, const void *user, scene_rgb *steady, scene_rgb *lamp);
std::unique_ptr<radiance_frame> frame_of(pixel_light_fn light, const void *user, float lamp_frequency,
                                         float lamp_modulation, bool prepare = true);

// Runs the loop in this process and keeps every frame. The library's state lives as long as the
// process, so a test makes one such run.
struct loop_run {
    int status = -1;
    std::string error;
    sim_summary summary;
    std::vector<sim_frame> frames;
};
loop_run run_loop(const sim_options &options);

// The shared photographs (../shared/scenes beside the repository).
std::string shared_scene(const char *file);

// Whether a shared photograph can be read. When it cannot, the test fails in CI (the environment
// variable CI set and not empty), where a run without the photographs must not pass unseen; elsewhere
// the caller skips.
bool shared_scene_ready(const std::string &path);

// Runs pelkorii-sim with the arguments; returns its exit status and what it wrote.
struct program_run {
    int status = -1;
    std::string out;
    std::string err;
};
// With stdout_path, the standard output goes to that file (a device such as /dev/full too) and
// program_run::out stays empty.
program_run run_program(const std::vector<std::string> &args, const std::string &stdout_path = "");

// A tab-separated trace: the header names the columns.
struct trace_table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    size_t column(const std::string &name) const; // aborts the test's expectations when missing
};
bool read_trace(const std::string &path, trace_table *out);
std::string read_file(const std::string &path);
std::string temp_path(const std::string &name);
