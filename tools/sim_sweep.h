// `pelkorii-sim sweep DIR|FILES... -j N --out REPORT_DIR [--baseline OLD_REPORT_DIR]`: every scenario
// in a process of its own (the library holds one device context per process), N at a time, each
// leaving its trace, plot, thumbnails and summary under REPORT_DIR/NAME; then the summary table
// (TSV and Markdown) and the HTML page over all of them, and with a baseline the differences and an
// exit code that fails when a scenario got worse. The parent runs on the main thread and only
// starts, waits for and reads its children.
#pragma once

// argv[0] is "sweep". Returns the program's exit code: 0 every scenario ran (and none got worse),
// 1 a scenario failed or got worse or a report could not be written, 2 a bad command line.
int sim_sweep_main(int argc, char **argv);
