// pelkorii-sim: the closed-loop simulator's command line. Runs a scene (or replays a capture)
// through the virtual chip, the camera-stack emulator and the library; writes the trace and the
// plot; prints a summary.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim_files.h"
#include "sim_options.h"
#include "sim_plot.h"
#include "sim_progress.h"
#include "sim_run.h"
#include "sim_sweep.h"
#include "sim_trace.h"

namespace {

// Handed through sim_run as the user pointer of on_frame.
struct output {
    FILE *trace = nullptr;
    int trace_errno = 0; // the first failed write's reason
    bool progress = false;
};

void on_frame(const sim_frame &frame, void *user) {
    output &o = *static_cast<output *>(user);
    if (o.trace) {
        trace_write_frame(o.trace, frame);
        // errno is saved at the frame where the stream first shows an error, because later calls
        // would overwrite it before main closes the trace and reports the reason.
        if (o.trace_errno == 0 && ferror(o.trace)) o.trace_errno = errno;
    }
    // Frames are numbered from 0, so the number done is one more.
    if (o.progress) progress_frame(frame.frame + 1);
}

// A temporary file of the run's own; its name is in path. Returns false with a message.
bool temporary_file(const char *what, std::string *path, std::string *error) {
    const char *dir = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkstemp replaces the six X in place, which is
    // why it gets the string's own buffer.
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/pelkorii-sim-" + what + "-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        *error = std::string("temporary ") + what + ": " + strerror(errno);
        return false;
    }
    // Only the name is needed from here on; the empty file stays and keeps the name taken until
    // main removes it. The caller's path is set on success only, so an empty path means there is
    // nothing to remove.
    close(fd);
    *path = name;
    return true;
}

// Frame lines of a capture, for the progress bar of a replay that plays all of them (the replay
// itself reads and checks them).
uint32_t capture_frame_lines(const std::string &path) {
    // An unreadable capture counts as 0 lines, which merely leaves the progress bar off; sim_run
    // reports the real error.
    FILE *in = fopen(path.c_str(), "r");
    if (in == nullptr) return 0;
    uint32_t lines = 0;
    bool line_start = true, counted = false;
    int c;
    while ((c = getc(in)) != EOF) {
        // A line counts by its first character, unless that is a comment sign or the line is
        // empty. A last line without a newline counts too: "#a", "1", an empty line and "2" give
        // 2.
        if (line_start && c != '#' && c != '\n' && !counted) {
            ++lines;
            counted = true;
        }
        line_start = c == '\n';
        if (line_start) counted = false;
    }
    fclose(in);
    return lines;
}

// The files named on the command line, each with the option naming it.
std::vector<sim_file> files_of(const sim_cli &cli) {
    // The flag in each entry is true for files the run writes and false for those it reads.
    // Options left empty add no entry.
    const sim_options &o = cli.run;
    std::vector<sim_file> files;
    if (!o.replay.empty()) files.push_back({o.replay, "--replay", false});
    if (!cli.scenario_path.empty())
        files.push_back({cli.scenario_path, cli.scenario.empty() ? "--scene" : "--scenario", false});
    std::string scene_path;
    // A replay plays no scene, so a scene file is looked up only without one.
    if (o.replay.empty() && sim_find_scene_file(o, &scene_path)) files.push_back({scene_path, "--scene", false});
    if (!cli.trace.empty()) files.push_back({cli.trace, "--trace", true});
    if (!cli.plot.empty()) files.push_back({cli.plot, "--plot", true});
    if (!o.record.empty()) files.push_back({o.record, "--record", true});
    if (!o.render.video.empty()) files.push_back({o.render.video, "--video", true});
    return files;
}

// Prints what the run measured and says so where a replay could not measure it. main calls it only
// after the run and all its files succeeded.
void print_summary(const sim_cli &cli, const sim_summary &s) {
    const sim_options &o = cli.run;
    printf("scene: %s, %u frames at %.2f fps\n", o.replay.empty() ? o.scene.c_str() : o.replay.c_str(), s.frames,
           s.fps);
    // A run without any frames has no phase to report and prints neither line.
    if (s.settled)
        printf("settled: %s from frame %u (%.2f s)\n", sim_phase_name(s.settled_phase), s.settle_frame,
               s.final_phase_time_s);
    else if (s.frames > 0)
        printf("settled: never; ended in %s, held since frame %u (%.2f s)\n", sim_phase_name(s.final_phase),
               s.final_phase_frame, s.final_phase_time_s);
    printf("final exposure: long %u lines, short %u lines, gain %.3f\n", s.final_long, s.final_short,
           double(s.final_gain));
    // The shares are fractions of 1: 0.125 prints as 12.5%.
    printf("clipped at the end: long pipe %.1f%%, short pipe %.1f%% of the pixels\n", double(s.final_clip_long) * 100.0,
           double(s.final_clip_short) * 100.0);
    if (s.range_measured)
        printf("dynamic range: the scene spans %.1f EV, the pipes render %.1f EV of it (their window %.1f EV, "
               "long/short spread %.1f EV), %.1f%% of the frame's pixels\n",
               s.scene_ev, s.covered_ev, s.window_ev, s.spread_ev, s.covered_share * 100.0);
    else
        printf("dynamic range: not measured (a replay carries no scene); long/short spread %.1f EV\n", s.spread_ev);
    if (!s.banding_measured)
        printf("banding: not measured (a replay carries no scene)\n");
    else if (s.settled)
        printf("banding: at most %.4f over the run, %.4f from the fifth frame after settling\n", double(s.max_banding),
               double(s.max_banding_after));
    else
        printf("banding: at most %.4f over the run\n", double(s.max_banding));
    if (s.settled) printf("after settling: %u exposure change(s)\n", s.changes_after);
    if (s.judged)
        printf("indoor/outdoor switches: %u after the first judgement (%s at frame %u)\n", s.outdoor_switches,
               s.judged_outdoor ? "outdoor" : "indoor", s.judged_frame);
    else
        printf("indoor/outdoor switches: none judged (the camera AE was never stable with the flicker detector "
               "ready)\n");
    if (s.extended_frames > 0)
        printf("frame rate: %u frame(s) lengthened to hold a long exposure, down to %.2f fps\n", s.extended_frames,
               s.lowest_fps);
    else
        printf("frame rate: held, no frame lengthened\n");
    // Two limits leave the picture too dark and share this line, differing in the reason given. A
    // camera AE that ended at none of the three limits prints nothing.
    if (s.camera_limit == CAMERA_AEC_CHANNEL_LIMIT || s.camera_limit == CAMERA_AEC_TOO_DARK)
        printf("camera AE: %s: luma %.3f below its %.2f target\n",
               s.camera_limit == CAMERA_AEC_CHANNEL_LIMIT
                   ? "at the end of its range, held by its brightest colour channel"
                   : "at the top of its exposure range",
               double(s.camera_luma), double(s.camera_target));
    else if (s.camera_limit == CAMERA_AEC_TOO_BRIGHT)
        printf("camera AE: at its shortest exposure, luma %.3f above its %.2f target\n", double(s.camera_luma),
               double(s.camera_target));
}

} // namespace

int main(int argc, char **argv) {
    // The sweep has its own command line, so it gets the arguments shifted by one, with "sweep" in
    // the place of the program name.
    if (argc > 1 && strcmp(argv[1], "sweep") == 0) return sim_sweep_main(argc - 1, argv + 1);
    sim_cli cli;
    std::string error;
    if (!sim_parse_options(argc, argv, &cli, &error)) {
        fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
        return SIM_EXIT_USAGE;
    }
    if (cli.help || cli.version) {
        if (cli.help)
            sim_print_usage(stdout);
        else
            printf("%s\n", sim_version_text());
        // Flushing here turns a full disk or a closed pipe into a failure code instead of lost
        // text.
        return fflush(stdout) == 0 && !ferror(stdout) ? SIM_EXIT_OK : SIM_EXIT_FAILED;
    }
    // Must come before any output is opened: opening for writing empties the file, so a --trace
    // naming the replayed capture would destroy it before it is read.
    if (!sim_files_distinct(files_of(cli), &error)) {
        fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
        return SIM_EXIT_USAGE;
    }
    if (!cli.plot.empty() && !sim_plot_available()) {
        fprintf(stderr, "pelkorii-sim: --plot needs gnuplot (Debian package gnuplot-nox)\n");
        return SIM_EXIT_FAILED;
    }
    // Outputs are opened before the run, so a missing folder or a read-only file stops it at once.
    // The plot is drawn from the trace (a temporary one without --trace) into a temporary picture,
    // then copied into its file with every write checked.
    std::string trace_path = cli.trace, picture_path;
    // A plot without --trace still needs a trace to draw from; such a trace is removed at the end.
    const bool temporary_trace = trace_path.empty() && !cli.plot.empty();
    output out;
    FILE *plot = nullptr;
    // Each opening step runs only if those before it succeeded, and error holds the message of the
    // step that failed.
    bool opened = true;
    if (temporary_trace) opened = temporary_file("trace", &trace_path, &error);
    if (opened && !trace_path.empty()) {
        out.trace = fopen(trace_path.c_str(), "w");
        if (out.trace == nullptr) error = trace_path + ": " + strerror(errno);
        opened = out.trace != nullptr;
    }
    if (opened && !cli.plot.empty()) {
        plot = fopen(cli.plot.c_str(), "wb");
        if (plot == nullptr) error = cli.plot + ": " + strerror(errno);
        // The temporary picture is made only once the plot file is open, so picture_path stays
        // empty otherwise.
        opened = plot != nullptr && temporary_file("plot", &picture_path, &error);
    }
    int result = SIM_EXIT_OK;
    if (!opened) {
        fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
        result = SIM_EXIT_FAILED;
    } else {
        if (out.trace) trace_write_header(out.trace);
        const bool replay = !cli.run.replay.empty();
        // 0 frames on a replay means the whole capture, so its lines are counted to give the bar
        // its total.
        const uint32_t frames = replay && cli.run.frames == 0 ? capture_frame_lines(cli.run.replay) : cli.run.frames;
        // The bar appears only on a terminal and for runs of at least 200 frames; a log file or a
        // short run gets none.
        out.progress = isatty(STDERR_FILENO) && frames >= 200;
        if (out.progress) progress_start(frames, replay ? "replay" : "frame");
        sim_summary summary;
        const int status = sim_run(cli.run, on_frame, &out, &summary, &error);
        if (out.progress) progress_end();
        if (status != 0) {
            fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
            result = SIM_EXIT_FAILED;
        }
        // The trace is closed before the plot is drawn, since the plot reads it by name and would
        // miss lines still in the buffer. It is closed after a failed run as well, which keeps the
        // frames written so far.
        if (out.trace) {
            const bool closed = sim_close_output(out.trace, trace_path, &error);
            out.trace = nullptr;
            // The reason saved by on_frame replaces the one from closing, as it belongs to the
            // write that failed first.
            if (!closed && out.trace_errno != 0) error = trace_path + ": " + strerror(out.trace_errno);
            // After a failed run its own message has already been printed, so a trace error is not
            // added.
            if (!closed && result == SIM_EXIT_OK) {
                fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
                result = SIM_EXIT_FAILED;
            }
        }
        if (result == SIM_EXIT_OK && plot != nullptr) {
            // The copy runs only if the drawing succeeded, so a failed drawing puts nothing into
            // the plot file.
            const bool drawn = sim_plot(trace_path, picture_path, replay ? cli.run.replay : cli.run.scene, &error) &&
                               sim_copy_into(picture_path, plot, cli.plot, &error);
            // Closing gets its own message, so that it cannot replace the reason why the drawing
            // or copying failed; it is used only if those went well.
            std::string close_error;
            const bool closed = sim_close_output(plot, cli.plot, &close_error);
            if (drawn && !closed) error = close_error;
            plot = nullptr;
            if (!drawn || !closed) {
                fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
                result = SIM_EXIT_FAILED;
            }
        }
        if (result == SIM_EXIT_OK && !cli.quiet) print_summary(cli, summary);
    }
    // Closes what an early failure left open: the trace if the plot could not be opened, the plot
    // if the run or the trace failed. Streams closed above are null by now.
    if (out.trace) fclose(out.trace);
    if (plot) fclose(plot);
    // A trace named with --trace is kept; the picture below is a temporary file in every case.
    if (temporary_trace && !trace_path.empty()) unlink(trace_path.c_str());
    if (!picture_path.empty()) unlink(picture_path.c_str());
    std::string stdout_error;
    // Closed last, after the summary, so that output lost in the buffer still changes the exit
    // code. Nothing may be printed to standard output after this.
    if (!sim_close_output(stdout, "standard output", &stdout_error)) {
        fprintf(stderr, "pelkorii-sim: %s\n", stdout_error.c_str());
        result = SIM_EXIT_FAILED;
    }
    return result;
}
