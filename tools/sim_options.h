// The command line of pelkorii-sim: what a run simulates and what it writes.
#pragma once

#include <string>

#include "sim_run.h"

struct sim_cli {
    sim_options run;
    std::string trace; // --trace FILE
    std::string plot;  // --plot FILE.png
    bool help = false;
    bool quiet = false; // no summary
};

// Parses argv. Returns false with a message for a bad command line.
bool sim_parse_options(int argc, char **argv, sim_cli *cli, std::string *error);
void sim_print_usage(FILE *out);
