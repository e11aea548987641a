// Scenario files: a TOML file naming a built-in scene or an HDR picture, the run's settings and a
// timeline of events (see scenarios/README.md for the keys). Read with Debian's toml++ once before
// a run, on the simulator's thread.
#pragma once

#include <string>
#include <vector>

#include "sim_run.h"

// Reads the scenario at path into options: what the file names replaces the options' values, the
// rest is left as it was. Returns false with one line "FILE:LINE: KEY: what is wrong" for a file
// that does not parse, an unknown key, a value of the wrong type or out of range, events out of
// time order, or a picture that cannot be found.
bool scenario_load(const std::string &path, sim_options *options, std::string *error);

// The scenario file of a name in the project's scenarios/ folder (NAME.toml). Names with a slash or
// a dot are not looked up. False when there is none.
bool scenario_find(const std::string &name, std::string *path);

// The names of the scenario files in the project's scenarios/ folder, sorted (for the help text).
std::vector<std::string> scenario_names();
