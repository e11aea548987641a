// The results of a sweep: one row per scenario (what its summary said), the comparison with an
// earlier sweep's rows under set tolerances, and the files a report holds: summary.tsv (read back
// as a baseline), summary.md and index.html (one static page). Main thread of `pelkorii-sim sweep`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One scenario's outcome, as its run wrote it to NAME/summary.tsv.
struct sweep_row {
    std::string name;  // folder of its files in the report, from the file's name
    std::string title; // the scenario's own name key (or the file's name)
    std::string description;
    std::string file;
    int32_t status = -1; // the run's exit status; -1 when it never reported
    std::string error;   // the run's message when it failed
    uint32_t frames = 0;
    bool settled = false;
    std::string state = "-"; // settled state: hdr, indoor, or "-"
    uint32_t settle_frame = 0;
    uint32_t final_long = 0, final_short = 0;
    float final_gain = 0.0f;
    float banding = 0.0f;   // largest long-pipe banding after settling
    uint32_t changes = 0;   // exposure changes after settling
    float clip_long = 0.0f; // saturated share of the long pipe, mean over the last second
    float clip_short = 0.0f;
    uint32_t thumbnails = 0; // rendered frames in NAME/frames
    uint32_t thumbnail_every = 0;
    double seconds = 0.0; // the run's wall time
};

// How much worse a value may get against the baseline before the scenario counts as worse.
struct sweep_tolerances {
    uint32_t settle_frames = 10; // settling later by more than a third of a second at 30 fps
    float banding = 0.005f;      // half a percent more peak-to-peak row modulation
    uint32_t changes = 2;        // exposure changes after settling
    float clip = 0.02f;          // two percent more of the frame clipped
};

// One difference from the baseline.
struct sweep_difference {
    std::string field;
    std::string before, after;
    bool worse; // beyond the tolerance, in the bad direction
};

struct sweep_comparison {
    std::string name;
    bool in_baseline = false, in_sweep = false;
    std::vector<sweep_difference> differences;
    bool worse = false;
};

// A row as key<TAB>value lines, and read back. read returns false with a message naming the line.
bool sweep_row_write(const std::string &path, const sweep_row &row, std::string *error);
bool sweep_row_read(const std::string &path, sweep_row *row, std::string *error);

// The summary table of a sweep (TSV, a header line of column names) and its reading back.
bool sweep_table_write(const std::string &path, const std::vector<sweep_row> &rows, std::string *error);
bool sweep_table_read(const std::string &path, std::vector<sweep_row> *rows, std::string *error);

// Rows of the sweep against the baseline's, by name: every scenario of either appears once.
std::vector<sweep_comparison> sweep_compare(const std::vector<sweep_row> &baseline, const std::vector<sweep_row> &rows,
                                            const sweep_tolerances &tolerances);

// The Markdown summary and the HTML page. comparisons is empty without a baseline.
bool sweep_markdown_write(const std::string &path, const std::vector<sweep_row> &rows,
                          const std::vector<sweep_comparison> &comparisons, std::string *error);
bool sweep_html_write(const std::string &path, const std::vector<sweep_row> &rows,
                      const std::vector<sweep_comparison> &comparisons, const std::string &baseline_dir,
                      std::string *error);
