// The command line of pelkorii-sim: what a run simulates and what it writes. Parsed with CLI11 on the
// main thread before anything runs.
#pragma once

#include <cstdio>
#include <string>

#include "sim_run.h"

// Exit codes of pelkorii-sim, also listed in its --help.
enum sim_exit : int {
    SIM_EXIT_OK = 0,     // the run finished and every output was written
    SIM_EXIT_FAILED = 1, // an input could not be read, an output not written, or the library failed
    SIM_EXIT_USAGE = 2   // the command line is wrong: bad option or value, an output naming an input
};

struct sim_cli {
    sim_options run;
    std::string trace;         // --trace FILE
    std::string plot;          // --plot FILE.png
    std::string scenario;      // --scenario FILE (scenario_file.h)
    std::string scenario_path; // the scenario file read: --scenario's, or the one --scene named
    bool help = false;
    bool version = false;
    bool quiet = false; // no summary
};

// Parses argv into cli. Returns false with a one-line message for a bad command line; --help and
// --version return true with cli->help or cli->version set and nothing else looked at. A scenario
// file (--scenario, or --scene naming one in scenarios/) sets the run first; the options given on
// the command line then override what it set.
bool sim_parse_options(int argc, char **argv, sim_cli *cli, std::string *error);
// The help text: every option with its range, unit and default, the built-in scenes and the exit codes.
void sim_print_usage(FILE *out);
// "pelkorii-sim <version>".
const char *sim_version_text();
