// pelkorii-sim: the closed-loop simulator's command line. Runs a scene (or replays a capture)
// through the virtual chip, the camera-stack emulator and the library; writes the trace and the
// plot; prints a summary.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_options.h"
#include "sim_plot.h"
#include "sim_run.h"
#include "sim_trace.h"

namespace {

struct output {
    FILE *trace = nullptr;
    bool progress = false;
    uint32_t frames = 0;
    uint32_t shown = 0; // percent last drawn
};

void on_frame(const sim_frame &frame, void *user) {
    output &o = *static_cast<output *>(user);
    if (o.trace) trace_write_frame(o.trace, frame);
    if (o.progress) {
        const uint32_t percent = uint32_t(uint64_t(frame.frame + 1) * 100 / o.frames);
        if (percent != o.shown || frame.frame == 0) {
            o.shown = percent;
            char bar[41];
            const uint32_t filled = percent * 40 / 100;
            for (uint32_t i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
            bar[40] = '\0';
            fprintf(stderr, "\r[%s] %3u%% frame %u/%u", bar, percent, frame.frame + 1, o.frames);
            fflush(stderr);
        }
    }
}

void print_summary(const sim_cli &cli, const sim_summary &s) {
    const sim_options &o = cli.run;
    printf("scene: %s, %u frames at %.2f fps\n", o.replay.empty() ? o.scene.c_str() : o.replay.c_str(), s.frames,
           double(o.fps_q8) / 256.0);
    if (s.settled)
        printf("settled: %s from frame %u (%.2f s)\n", sim_phase_name(s.settled_phase), s.settle_frame,
               double(s.settle_frame) * 256.0 / double(o.fps_q8));
    else
        printf("settled: no (the loop did not end in a settled HDR or indoor state)\n");
    printf("final exposure: long %u lines, short %u lines, gain %.3f\n", s.final_long, s.final_short,
           double(s.final_gain));
    if (s.covered_ev > 0.0)
        printf("dynamic range covered: %.1f EV (long/short spread %.1f EV), %.1f%% of the frame's pixels\n",
               s.covered_ev, s.spread_ev, s.covered_share * 100.0);
    else
        printf("dynamic range covered: n/a (long/short spread %.1f EV)\n", s.spread_ev);
    if (s.settled)
        printf("after settling: banding at most %.4f, %u exposure change(s)\n", double(s.max_banding_after),
               s.changes_after);
    printf("indoor/outdoor switches: %u\n", s.outdoor_switches);
    if (s.extended_frames > 0)
        printf("frame rate: %u frame(s) lengthened to hold a long exposure, down to %.2f fps\n", s.extended_frames,
               s.lowest_fps);
    else
        printf("frame rate: held, no frame lengthened\n");
    if (s.camera_limit == CAMERA_AEC_CHANNEL_LIMIT || s.camera_limit == CAMERA_AEC_TOO_DARK)
        printf("camera AE: %s: luma %.3f below its %.2f target\n",
               s.camera_limit == CAMERA_AEC_CHANNEL_LIMIT ? "at the end of its range, held by its brightest colour channel"
                                                          : "at the top of its exposure range",
               double(s.camera_luma), double(s.camera_target));
    else if (s.camera_limit == CAMERA_AEC_TOO_BRIGHT)
        printf("camera AE: at its shortest exposure, luma %.3f above its %.2f target\n", double(s.camera_luma),
               double(s.camera_target));
}

} // namespace

int main(int argc, char **argv) {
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
        return fflush(stdout) == 0 && !ferror(stdout) ? SIM_EXIT_OK : SIM_EXIT_FAILED;
    }
    output out;
    out.frames = cli.run.frames;
    out.progress = isatty(STDERR_FILENO) && cli.run.replay.empty() && cli.run.frames >= 200;
    // The plot is drawn from the trace; without --trace it goes to a temporary file.
    std::string trace_path = cli.trace;
    bool temporary_trace = false;
    if (trace_path.empty() && !cli.plot.empty()) {
        char name[] = "/tmp/pelkorii-sim-trace-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            fprintf(stderr, "pelkorii-sim: temporary trace: %s\n", strerror(errno));
            return 1;
        }
        close(fd);
        trace_path = name;
        temporary_trace = true;
    }
    if (!trace_path.empty()) {
        out.trace = fopen(trace_path.c_str(), "w");
        if (out.trace == nullptr) {
            fprintf(stderr, "pelkorii-sim: %s: %s\n", trace_path.c_str(), strerror(errno));
            return 1;
        }
        trace_write_header(out.trace);
    }
    sim_summary summary;
    const int status = sim_run(cli.run, on_frame, &out, &summary, &error);
    if (out.progress) fputc('\n', stderr);
    if (out.trace) fclose(out.trace);
    int result = 0;
    if (status != 0) {
        fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
        result = 1;
    } else {
        if (!cli.plot.empty() &&
            !sim_plot(trace_path, cli.plot, cli.run.replay.empty() ? cli.run.scene : cli.run.replay, &error)) {
            fprintf(stderr, "pelkorii-sim: %s\n", error.c_str());
            result = 1;
        }
        if (!cli.quiet) print_summary(cli, summary);
    }
    if (temporary_trace) unlink(trace_path.c_str());
    return result;
}
