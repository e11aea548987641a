// The simulator tests' fixture pieces.
#include "sim_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

// Handed to posix_spawn so that the child runs with this process's environment; POSIX leaves the
// declaration to the program.
extern char **environ;

std::unique_ptr<scene_view> uniform_view(float r, float g, float b, float lamp_frequency, float lamp_modulation) {
    std::unique_ptr<scene_view> v(new scene_view);
    const bool lamp = lamp_frequency > 0.0f;
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) {
        // The colour goes to one of the two parts and the other is set to zero, so no light is
        // counted twice.
        v->steady[i] = lamp ? scene_rgb{0, 0, 0} : scene_rgb{r, g, b};
        v->lamp[i] = lamp ? scene_rgb{r, g, b} : scene_rgb{0, 0, 0};
    }
    v->lamp_frequency = lamp_frequency;
    v->lamp_modulation = lamp_modulation;
    // 110 lies between the two mains cases: 100 gives the 100 Hz lamp, 120 the 120 Hz one, and 0
    // means daylight.
    v->light =
        lamp ? (lamp_frequency > 110.0f ? SCENE_LIGHT_LAMP_120HZ : SCENE_LIGHT_LAMP_100HZ) : SCENE_LIGHT_DAYLIGHT;
    return v;
}

std::unique_ptr<radiance_frame> frame_of(pixel_light_fn light, const void *user, float lamp_frequency,
                                         float lamp_modulation, bool prepare) {
    std::unique_ptr<radiance_frame> f(new radiance_frame);
    // Sampled from a part whose sampler calls the function at the pixel (centres fall on x + 0.5).
    struct call {
        // The sampler is a plain function pointer and cannot capture, so the caller's function and
        // its data travel through part.context. This local object must live until the sampling
        // below is done.
        pixel_light_fn light;
        const void *user;
    } c{light, user};
    scene_part part;
    part.sampler = [](const void *context, float x, float y, scene_rgb *s, scene_rgb *l) {
        const call &c = *static_cast<const call *>(context);
        // The cast drops the half: a centre at 7.5 is pixel 7.
        c.light(int32_t(x), int32_t(y), c.user, s, l);
    };
    part.context = &c;
    // The frequency only picks the kind of light here; its number is not passed on.
    part.light = lamp_frequency >= 110.0f  ? SCENE_LIGHT_LAMP_120HZ
                 : lamp_frequency > 0.0f ? SCENE_LIGHT_LAMP_100HZ
                                         : SCENE_LIGHT_DAYLIGHT;
    part.lamp_modulation = lamp_modulation;
    radiance_frame_sample(f.get(), part, 0.0);
    // Preparing comes after sampling, since the sorted tables are built from the sampled pixels.
    if (prepare) radiance_frame_prepare(f.get());
    return f;
}

std::unique_ptr<radiance_frame> uniform_frame(float r, float g, float b, float lamp_frequency, float lamp_modulation) {
    struct light {
        scene_rgb c;
        bool lamp;
    } l{{r, g, b}, lamp_frequency > 0.0f};
    // The local l is only read while frame_of runs, so its address may be passed. The prepare
    // argument is left at its default, which gives the frame its tables.
    return frame_of(
        [](int32_t, int32_t, const void *user, scene_rgb *s, scene_rgb *lamp) {
            const light &u = *static_cast<const light *>(user);
            *s = u.lamp ? scene_rgb{0, 0, 0} : u.c;
            *lamp = u.lamp ? u.c : scene_rgb{0, 0, 0};
        },
        &l, lamp_frequency, lamp_modulation);
}

namespace {
// Stores a copy of the frame, so the record does not depend on the reference after the callback
// returns.
void collect(const sim_frame &frame, void *user) { static_cast<std::vector<sim_frame> *>(user)->push_back(frame); }
} // namespace

loop_run run_loop(const sim_options &options) {
    loop_run run;
    run.frames.reserve(options.frames);
    sim_options o = options;
    o.log_priority = 8; // silent: the tests read records, not the log
    // The address of run.frames comes back to collect as its user pointer, which is why collect
    // casts to exactly this vector type.
    run.status = sim_run(o, collect, &run.frames, &run.summary, &run.error);
    return run;
}

std::string shared_scene(const char *file) { return std::string(PELKORII_SHARED_SCENES) + "/" + file; }

bool shared_scene_ready(const std::string &path) {
    if (access(path.c_str(), R_OK) == 0) return true;
    const char *ci = getenv("CI");
    // ADD_FAILURE does not leave the function, so the caller still gets false and has to stop by
    // itself.
    if (ci != nullptr && *ci != '\0') ADD_FAILURE() << path << " is missing, and CI runs every photograph test";
    return false;
}

std::string temp_path(const std::string &name) {
    const char *dir = getenv("TMPDIR");
    // The process id keeps tests that run in parallel apart. Within one process the same name
    // gives the same path again.
    return std::string(dir && *dir ? dir : "/tmp") + "/pelkorii-sim-test-" + std::to_string(getpid()) + "-" + name;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

program_run run_program(const std::vector<std::string> &args, const std::string &stdout_path) {
    program_run run;
    const std::string out_path = stdout_path.empty() ? temp_path("stdout") : stdout_path;
    const std::string err_path = temp_path("stderr");
    std::vector<char *> argv;
    std::string program = PELKORII_SIM_PROGRAM;
    argv.push_back(&program[0]);
    // posix_spawn wants writable char pointers, so they point into this copy. It must neither
    // change nor go away before the spawn.
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files rather than pipes: nothing has to be read while the child runs, so it cannot block on
    // a full pipe however much it writes.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // If the spawn fails, run.status keeps its -1, which no exit status can equal.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is reported the way a shell does it: signal 11 gives 139.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.err = read_file(err_path);
    // A path chosen by the caller is neither read nor removed, as it may be a device.
    if (stdout_path.empty()) {
        run.out = read_file(out_path);
        unlink(out_path.c_str());
    }
    unlink(err_path.c_str());
    return run;
}

size_t trace_table::column(const std::string &name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return i;
    ADD_FAILURE() << "trace has no column " << name;
    // The failure above does not end the test, which carries on with the first column.
    return 0;
}

bool read_trace(const std::string &path, trace_table *out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // An empty cell between two tabs is kept, but one after the last tab adds nothing, so such
        // a row is shorter than the header.
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t')) cells.push_back(cell);
        if (first)
            out->columns = cells;
        else
            out->rows.push_back(cells);
        first = false;
    }
    // An empty file has no header and counts as unreadable.
    return !first;
}
