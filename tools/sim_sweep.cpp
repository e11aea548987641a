// The sweep: its command line, the scenario list, one forked child per scenario running the loop
// in-process (fork without exec: the parent never touches the library, so each child starts with
// its load-time state fresh), the progress line, and the reports at the end.
#include "sim_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scenario_file.h"
#include "sim_plot.h"
#include "sim_run.h"
#include "sim_trace.h"
#include "sweep_report.h"

namespace {

// Filled by parse, which binds each option straight to its field, so an initializer here is the
// default when the option is not given. Each forked child works on its own copy.
struct sweep_settings {
    std::vector<std::string> inputs;
    uint32_t jobs = 0; // 0: one per core
    std::string out;
    std::string baseline;
    uint32_t frames = 0;           // 0: each scenario's own
    uint32_t thumbnail_every = 45; // ten thumbnails over 450 frames
    uint32_t thumbnail_width = 192;
    bool plots = true;
    sweep_tolerances tolerances;
};

// One scenario from listing to report. pid and status stay -1 until the job is forked and reaped,
// so a status below zero after the loop means that no process was started. An ended child leaves
// its exit code, or 128 plus the signal that killed it.
struct job {
    std::string file;
    std::string name; // folder in the report
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
    // Wall time from just before the fork until the parent reaps the child, so it includes the
    // child's plotting and file writing.
    double seconds = 0.0;
    int status = -1;
};

bool has_suffix(const std::string &s, const char *suffix) {
    const size_t n = strlen(suffix);
    // The size test must come first: for a string shorter than the suffix, s.size() - n would wrap
    // around and compare would throw.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A report folder's name from the file's: letters, digits, '-', '_' and '.', never leading with a
// dot, so no scenario file can name a path outside the report.
std::string folder_name(const std::string &file) {
    // Without a slash the whole string is the stem. For example "night/my scene.toml" gives
    // "my_scene", and a file named just ".toml" gives an empty stem, which ends up as "_".
    std::string stem = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    if (has_suffix(stem, ".toml")) stem.resize(stem.size() - 5);
    // isalnum is only defined for unsigned char values and EOF, so the cast keeps bytes above 127,
    // as in UTF-8 names, from being passed as negative numbers.
    for (char &c : stem)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    if (stem.empty() || stem[0] == '.') stem = "_" + stem;
    return stem;
}

bool is_dir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Expands the inputs into jobs, in command line order and sorted by name within a folder. Folders
// are not searched recursively. A path that is no folder is taken as a file without a look at it;
// a missing one is caught when sim_sweep_main loads every scenario before the first fork.
bool list_scenarios(const std::vector<std::string> &inputs, std::vector<job> *jobs, std::string *error) {
    std::vector<std::string> files;
    for (const std::string &in : inputs) {
        if (!is_dir(in)) {
            files.push_back(in);
            continue;
        }
        DIR *d = opendir(in.c_str());
        if (d == nullptr) {
            *error = in + ": " + strerror(errno);
            return false;
        }
        std::vector<std::string> found;
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n[0] != '.' && has_suffix(n, ".toml")) found.push_back(in + "/" + n);
        }
        closedir(d);
        if (found.empty()) {
            *error = in + ": no scenario files (*.toml) in this folder";
            return false;
        }
        // readdir returns entries in no defined order; sorting keeps the job order, and so the
        // rows of the report, the same from run to run.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    // Maps each report folder name to the file that claimed it. Two files can collide from
    // different folders, through replaced characters ("a b.toml" and "a_b.toml" both give "a_b"),
    // or because one file was named twice. Sharing a folder would let two children write the same
    // trace and summary at once.
    std::map<std::string, std::string> seen;
    for (const std::string &f : files) {
        job j;
        j.file = f;
        j.name = folder_name(f);
        const auto it = seen.find(j.name);
        if (it != seen.end()) {
            *error = "two scenarios would share the report folder " + j.name + ": " + it->second + " and " + f;
            return false;
        }
        seen[j.name] = f;
        jobs->push_back(j);
    }
    return true;
}

// Two paths name one folder (by device and inode; a folder not yet made is no other).
bool same_folder(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // Comparing device and inode sees through symbolic links and different spellings of one path,
    // which comparing the strings would not.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Makes one level only, so the parent folder must exist. A folder that is already there counts as
// success, which lets a sweep write into an earlier report's folder; a plain file of that name is
// an error.
bool make_dir(const std::string &path, std::string *error) {
    if (mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_dir(path))) return true;
    *error = path + ": " + strerror(errno);
    return false;
}

// What a child's sink keeps: the trace, and the clipped shares of the last second.
struct child_sink {
    // Opened and closed by run_child; the sink only writes to it.
    FILE *trace;
    uint32_t frames;
    uint32_t window; // frames in the last second
    double clip_long = 0.0, clip_short = 0.0;
    uint32_t counted = 0;
};

// Called by sim_run for each frame, with the child_sink that run_child passed as user. The sums
// are divided by counted only after the run.
void on_child_frame(const sim_frame &f, void *user) {
    child_sink &s = *static_cast<child_sink *>(user);
    if (s.trace) trace_write_frame(s.trace, f);
    // Adding the window to the frame number, instead of subtracting it from the total, avoids
    // unsigned wrap when a run is shorter than a second. With 450 frames at 30 per second the test
    // holds from frame 420 on.
    if (f.frame + s.window >= s.frames) {
        s.clip_long += f.clip_long;
        s.clip_short += f.clip_short;
        ++s.counted;
    }
}

// The child: one scenario, its files, its summary row. Returns its exit status.
int run_child(const job &j, const sweep_settings &s) {
    const std::string dir = s.out + "/" + j.name;
    std::string error;
    sweep_row row;
    row.name = j.name;
    row.file = j.file;
    row.title = j.name;
    row.thumbnail_every = s.thumbnail_every;
    // The run's own messages go to its log, not over the sweep's progress line.
    const int log = open((dir + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (log >= 0) {
        // From here on stdout and stderr of this process are the log file, which also catches the
        // error lines printed below. If the log could not be opened, they stay the ones inherited
        // from the parent.
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        close(log);
    }
    // A copy of the scenario beside its results, for the report.
    {
        std::ifstream in(j.file, std::ios::binary);
        std::ofstream copy(dir + "/scenario.toml", std::ios::binary);
        copy << in.rdbuf();
    }
    sim_options o;
    // Failure is assumed until sim_run returns 0, so a scenario that does not load or a trace that
    // cannot be opened needs no status of its own.
    int status = 1;
    if (scenario_load(j.file, &o, &error)) {
        row.title = o.scenario_name;
        row.description = o.scenario_description;
        if (s.frames > 0) o.frames = s.frames;
        // The scenarios run side by side, a process per core: each measures on its own thread, and
        // its hand-overs with the worker block at once instead of spinning on a second processor.
        o.threads = 1;
        o.spin_handovers = false;
        o.render.dir = dir + "/frames";
        o.render.every = s.thumbnail_every;
        o.render.width = s.thumbnail_width;
        o.render.separate = true;
        const std::string trace_path = dir + "/trace.tsv";
        // fps_q8 holds frames per second times 256, so 7680 / 256 gives a window of 30 frames. The
        // lower bound of 1 keeps a rate below one frame per second from giving an empty window.
        child_sink sink{fopen(trace_path.c_str(), "w"), o.frames, std::max<uint32_t>(1, uint32_t(o.fps_q8 / 256))};
        if (sink.trace == nullptr) {
            error = trace_path + ": " + strerror(errno);
        } else {
            trace_write_header(sink.trace);
            sim_summary summary;
            status = sim_run(o, on_child_frame, &sink, &summary, &error);
            // Buffered trace data may reach the disk only at fclose, so a full disk can first show
            // here. The close comes first in the condition because it has to happen after a failed
            // run too; the status test then keeps the run's own message.
            if (fclose(sink.trace) != 0 && status == 0) {
                error = trace_path + ": " + strerror(errno);
                status = 1;
            }
            row.frames = summary.frames;
            row.settled = summary.settled;
            row.state = summary.settled ? sim_phase_name(summary.settled_phase) : "-";
            row.settle_frame = summary.settle_frame;
            row.final_long = summary.final_long;
            row.final_short = summary.final_short;
            row.final_gain = summary.final_gain;
            row.banding = summary.max_banding_after;
            row.changes = summary.changes_after;
            row.clip_long = sink.counted ? float(sink.clip_long / sink.counted) : 0.0f;
            row.clip_short = sink.counted ? float(sink.clip_short / sink.counted) : 0.0f;
            // One thumbnail for the first frame and one for each further full step: 450 frames at
            // every 45 give 449 / 45 + 1 = 10. Zero frames are handled apart, since 0 - 1 would
            // wrap in unsigned arithmetic.
            row.thumbnails = summary.frames == 0 ? 0 : (summary.frames - 1) / s.thumbnail_every + 1;
            // The plot is read back from the trace file, so it must come after the fclose above. A
            // plot that fails makes the whole scenario fail.
            if (status == 0 && s.plots && !sim_plot(trace_path, dir + "/plot.png", j.name, &error)) status = 1;
        }
    }
    row.status = status;
    row.error = status == 0 ? "" : error;
    if (status != 0) fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
    std::string write_error;
    if (!sweep_row_write(dir + "/summary.tsv", row, &write_error)) {
        fprintf(stderr, "pelkorii-sim: %s\n", write_error.c_str());
        status = 1;
    }
    // The caller leaves through _exit, which does not flush stdio, so text still buffered for the
    // log would be lost without these two calls.
    fflush(stdout);
    fflush(stderr);
    return status;
}

// The progress line: redrawn in place on a terminal, a line per tenth of the sweep elsewhere.
struct progress {
    bool tty;
    size_t total;
    size_t last_tenth = 0;
    std::chrono::steady_clock::time_point start;

    void show(size_t done, size_t running, size_t failed) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (tty) {
            // The carriage return goes back to the start of the line without ending it;
            // sim_sweep_main prints the newline after the last update.
            fprintf(stderr, "\rsweep: %zu/%zu scenarios done, %zu running, %zu failed, %.1f s ", done, total, running,
                    failed, s);
        } else if (done * 10 / total > last_tenth || done == total) {
            // Integer division gives the tenth reached. With 25 scenarios, 2 done gives 0 and
            // prints nothing, 3 gives 1 and prints a line, 4 is still 1, and 5 gives 2. The total
            // must not be zero, which list_scenarios ensures by refusing empty folders.
            last_tenth = done * 10 / total;
            fprintf(stderr, "sweep: %zu/%zu scenarios done, %zu failed, %.1f s\n", done, total, failed, s);
        }
        fflush(stderr);
    }
};

// Returns false with a message on a wrong command line. A help request returns true with *help
// set, so the caller must test help before using the settings, which may be incomplete then.
bool parse(int argc, char **argv, sweep_settings *s, std::string *error, bool *help) {
    CLI::App app("pelkorii-sim sweep: runs scenario files in parallel and writes a report", "pelkorii-sim sweep");
    app.add_option("scenarios", s->inputs, "scenario files, or folders of them (*.toml)")
        ->required()
        ->type_name("DIR|FILE");
    // The range starts at 1, so the 0 that stands for one per core can only come from the default.
    // The same holds for --frames.
    app.add_option("-j,--jobs", s->jobs, "scenarios run at once [default: one per core]")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");
    app.add_option("--out", s->out, "the report's folder (made if missing)")->required()->type_name("REPORT_DIR");
    app.add_option("--baseline", s->baseline, "an earlier report to compare with; a scenario worse than in it fails")
        ->type_name("OLD_REPORT_DIR");
    app.add_option("--frames", s->frames, "frames of every scenario [default: each scenario's own]")
        ->check(CLI::Range(1, 10000000))
        ->type_name("N");
    app.add_option("--thumbnail-every", s->thumbnail_every, "a thumbnail every N frames [default 45]")
        ->check(CLI::Range(1, 10000000))
        ->type_name("N");
    app.add_option("--thumbnail-width", s->thumbnail_width, "width of the thumbnails [default 192]")
        ->check(CLI::Range(64, 1952))
        ->type_name("W");
    app.add_option("--tolerance-settle", s->tolerances.settle_frames, "frames later a scenario may settle [default 10]")
        ->check(CLI::Range(0, 10000000))
        ->type_name("FRAMES");
    app.add_option("--tolerance-banding", s->tolerances.banding, "banding a scenario may gain [default 0.005]")
        ->check(CLI::Range(0.0, 10.0))
        ->type_name("X");
    app.add_option("--tolerance-changes", s->tolerances.changes,
                   "exposure changes after settling a scenario may gain [default 2]")
        ->check(CLI::Range(0, 10000000))
        ->type_name("N");
    app.add_option("--tolerance-clip", s->tolerances.clip, "clipped share a scenario may gain [default 0.02]")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("SHARE");
    app.footer("Exit codes: 0 every scenario ran and none got worse than the baseline; 1 a scenario failed,\n"
               "got worse or a report file could not be written; 2 the command line is wrong.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        fputs(app.help().c_str(), stdout);
        *help = true;
        return true;
    } catch (const CLI::ParseError &e) {
        *error = e.what();
        return false;
    }
    return true;
}

} // namespace

int sim_sweep_main(int argc, char **argv) {
    sweep_settings s;
    std::string error;
    bool help = false;
    if (!parse(argc, argv, &s, &error, &help)) {
        fprintf(stderr, "pelkorii-sim sweep: %s\n", error.c_str());
        return 2;
    }
    if (help) return 0;
    // Checked before any folder is made or written. If the output folder does not exist yet, stat
    // fails and the two count as different.
    if (!s.baseline.empty() && same_folder(s.baseline, s.out)) {
        fprintf(stderr, "pelkorii-sim sweep: --out and --baseline are the same folder; the sweep would overwrite "
                        "its baseline\n");
        return 2;
    }
    std::vector<job> jobs;
    if (!list_scenarios(s.inputs, &jobs, &error)) {
        fprintf(stderr, "pelkorii-sim sweep: %s\n", error.c_str());
        return 2;
    }
    // Every file is read once here, so a bad one stops the sweep before anything runs.
    for (const job &j : jobs) {
        sim_options o;
        if (!scenario_load(j.file, &o, &error)) {
            fprintf(stderr, "pelkorii-sim sweep: %s\n", error.c_str());
            return 2;
        }
    }
    // The baseline is read before the runs, so an unreadable one ends the sweep at once and not
    // after all the scenarios have run.
    std::vector<sweep_row> baseline;
    if (!s.baseline.empty() && !sweep_table_read(s.baseline + "/summary.tsv", &baseline, &error)) {
        fprintf(stderr, "pelkorii-sim sweep: baseline: %s\n", error.c_str());
        return 2;
    }
    if (s.plots && !sim_plot_available()) {
        fprintf(stderr, "pelkorii-sim sweep: the plots need gnuplot (Debian package gnuplot-nox)\n");
        return 1;
    }
    if (!make_dir(s.out, &error)) {
        fprintf(stderr, "pelkorii-sim sweep: %s\n", error.c_str());
        return 1;
    }
    // The children expect their folders to exist, since they open log.txt and the other files in
    // them directly. Making them all here also reports a failure before any run starts.
    for (const job &j : jobs)
        if (!make_dir(s.out + "/" + j.name, &error)) {
            fprintf(stderr, "pelkorii-sim sweep: %s\n", error.c_str());
            return 1;
        }
    // sysconf returns -1 when it cannot tell the number of processors; the lower bound then leaves
    // one job at a time.
    const uint32_t parallel = s.jobs > 0 ? s.jobs : uint32_t(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    progress bar{isatty(STDERR_FILENO) != 0, jobs.size(), 0, std::chrono::steady_clock::now()};
    size_t next = 0, running = 0, done = 0, failed = 0;
    // A fork copies unwritten stdio buffers, and each child flushes its copy at its end. Emptying
    // them first keeps the parent's text from appearing once more per child.
    fflush(stdout);
    fflush(stderr);
    while (done < jobs.size()) {
        // Fills the free slots, then the code below waits for one child to end. At most parallel
        // children run at a time, and the next scenario starts as soon as one finishes, whichever
        // it is.
        while (running < parallel && next < jobs.size()) {
            job &j = jobs[next++];
            j.started = std::chrono::steady_clock::now();
            j.pid = fork();
            // _exit ends the child here without running the exit handlers and static destructors
            // inherited from the parent, and keeps it from going on in this loop and forking jobs
            // itself.
            if (j.pid == 0) _exit(run_child(j, s));
            // No child exists to be waited for, so the job is counted as done and failed right
            // here and takes no slot.
            if (j.pid < 0) {
                j.status = -1;
                ++done;
                ++failed;
                continue;
            }
            ++running;
        }
        int wstatus = 0;
        const pid_t pid = waitpid(-1, &wstatus, 0);
        if (pid < 0) {
            // A signal interrupted the wait and no child was reaped, so the counts stay as they
            // are and the loop waits again.
            if (errno == EINTR) continue;
            break; // no children left: every job is accounted for below
        }
        for (job &j : jobs)
            if (j.pid == pid) {
                j.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - j.started).count();
                // Follows the shell's convention for a killed process: signal 11 gives 139. Either
                // way the value is zero or more, which keeps it apart from the -1 of a job that
                // was not started.
                j.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                failed += j.status != 0;
            }
        --running;
        ++done;
        bar.show(done, running, failed);
    }
    if (bar.tty) fputc('\n', stderr);

    std::vector<sweep_row> rows;
    // Goes through the jobs in list order, not in the order they finished, so the tables do not
    // depend on timing.
    for (const job &j : jobs) {
        sweep_row row;
        std::string row_error;
        // A child that ended before writing its row leaves nothing to read; a row is then built
        // from what the parent knows, so the scenario still shows up in the report as failed.
        if (!sweep_row_read(s.out + "/" + j.name + "/summary.tsv", &row, &row_error)) {
            row.name = j.name;
            row.file = j.file;
            row.title = j.name;
            row.error = j.status < 0 ? std::string("could not start a process for it")
                                     : "the run ended with status " + std::to_string(j.status) + " and no summary";
        }
        row.seconds = j.seconds;
        // The row was written before the child ended, so it can say 0 although the process then
        // failed, for example by a signal. The exit status wins in that case, and the next line
        // supplies an error text if there is none.
        if (j.status != 0 && row.status == 0) row.status = j.status;
        if (row.status != 0 && row.error.empty()) row.error = "status " + std::to_string(row.status);
        rows.push_back(row);
    }
    const std::vector<sweep_comparison> comparisons =
        s.baseline.empty() ? std::vector<sweep_comparison>() : sweep_compare(baseline, rows, s.tolerances);
    // The reports are written even when scenarios failed or got worse. The first one that cannot
    // be written stops the chain, and its message is the one printed.
    if (!sweep_table_write(s.out + "/summary.tsv", rows, &error) ||
        !sweep_markdown_write(s.out + "/summary.md", rows, comparisons, &error) ||
        !sweep_html_write(s.out + "/index.html", rows, comparisons, s.baseline, &error)) {
        fprintf(stderr, "pelkorii-sim sweep: %s\n", error.c_str());
        return 1;
    }
    size_t worse = 0;
    for (const sweep_comparison &c : comparisons)
        if (c.worse) {
            ++worse;
            std::string what;
            // Lists just the differences that count as worse, joined by commas, each as the field
            // with its value before and after.
            for (const sweep_difference &d : c.differences)
                if (d.worse) what += (what.empty() ? "" : ", ") + d.field + " " + d.before + " -> " + d.after;
            fprintf(stderr, "pelkorii-sim sweep: %s got worse: %s\n", c.name.c_str(), what.c_str());
        }
    for (const sweep_row &r : rows)
        if (r.status != 0) fprintf(stderr, "pelkorii-sim sweep: %s failed: %s\n", r.name.c_str(), r.error.c_str());
    // Measured from the moment the progress line was set up, so it covers the runs and the report
    // writing but not the loading of the scenarios. It is less than the sum of the rows' seconds
    // when jobs overlap.
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.start).count();
    printf("sweep: %zu scenarios in %.1f s, %zu failed", rows.size(), total, failed);
    if (!s.baseline.empty()) printf(", %zu worse than %s", worse, s.baseline.c_str());
    printf("\nreport: %s/index.html\n", s.out.c_str());
    // Without a baseline there are no comparisons, worse stays 0, and only failed runs decide the
    // exit code.
    return failed > 0 || worse > 0 ? 1 : 0;
}
