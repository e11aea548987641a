// The simulator's --device kernel: the same closed-loop run through the corvant kernel module and
// through the virtual chip gives the same frames (AEC results, exposures programmed, merge mode,
// tonemapping, defcor level, and what the collected statistics show). Each run happens in a child
// process of its own, since the library's state lives as long as the process. Runs inside the
// virtual machine.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sim_run.h"

namespace {

// What a frame shows of the library and the chip, compared field by field.
struct frame_view {
    int32_t aec_result;
    uint32_t long_line, short_line;
    float gain;
    uint32_t ev_ratio;
    uint8_t merge_state, phase, exposure_sent;
    chip_exposure exposure;
    int32_t merge_mode, tonemap, defcor;
    float clip_long, clip_short; // from the statistics the library collected
};

void keep_frame(const sim_frame &f, void *user)
{
    frame_view v;
    memset(&v, 0, sizeof v);
    v.aec_result = f.aec_result;
    v.long_line = f.result.long_line;
    v.short_line = f.result.short_line;
    v.gain = f.result.gain;
    v.ev_ratio = f.ev_ratio;
    v.merge_state = f.merge_state;
    v.phase = f.phase;
    v.exposure_sent = f.exposure_sent;
    v.exposure = f.exposure;
    v.merge_mode = f.merge_mode;
    v.tonemap = f.tonemap;
    v.defcor = f.defcor;
    v.clip_long = f.clip_long;
    v.clip_short = f.clip_short;
    static_cast<std::vector<frame_view> *>(user)->push_back(v);
}

// Runs the loop in a child and returns its frames; fails the test when the run fails.
std::vector<frame_view> run_in_child(sim_device device, const char *scene, uint32_t frames)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        sim_options o;
        o.scene = scene;
        o.frames = frames;
        o.device = device;
        std::vector<frame_view> kept;
        sim_summary summary;
        std::string error;
        int status = sim_run(o, keep_frame, &kept, &summary, &error);
        if (status != 0)
            fprintf(stderr, "sim_run: %s\n", error.c_str());
        const char *p = reinterpret_cast<const char *>(kept.data());
        size_t left = kept.size() * sizeof(frame_view);
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= size_t(n);
        }
        _exit(status);
    }
    close(fds[1]);
    std::vector<char> bytes;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    close(fds[0]);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run on device " << int(device);
    std::vector<frame_view> out(bytes.size() / sizeof(frame_view));
    memcpy(out.data(), bytes.data(), out.size() * sizeof(frame_view));
    return out;
}

struct scene_case {
    const char *scene;
    uint32_t frames;
};

// The walk from the room into the street (indoor state, anti-banding, the switch to outdoor, HDR
// reached at frame 211) and a backlit street (the HDR search voting on saturated zones at once).
constexpr scene_case kScenes[] = {{"indoor-to-outdoor", 300}, {"outdoor-backlit", 90}};

TEST(SimulatorDevice, KernelRunGivesTheFramesOfTheVirtualChipRun)
{
    for (const auto &c : kScenes) {
        SCOPED_TRACE(c.scene);
        auto virtual_run = run_in_child(SIM_DEVICE_VIRTUAL, c.scene, c.frames);
        auto kernel_run = run_in_child(SIM_DEVICE_KERNEL, c.scene, c.frames);
        ASSERT_EQ(virtual_run.size(), c.frames);
        ASSERT_EQ(kernel_run.size(), c.frames);
        uint32_t sent = 0;
        for (uint32_t i = 0; i < c.frames; ++i) {
            const frame_view &a = virtual_run[i], &b = kernel_run[i];
            SCOPED_TRACE(i);
            ASSERT_EQ(a.aec_result, b.aec_result);
            ASSERT_EQ(a.long_line, b.long_line);
            ASSERT_EQ(a.short_line, b.short_line);
            ASSERT_EQ(a.gain, b.gain);
            ASSERT_EQ(a.ev_ratio, b.ev_ratio);
            ASSERT_EQ(a.merge_state, b.merge_state);
            ASSERT_EQ(a.phase, b.phase);
            ASSERT_EQ(a.exposure_sent, b.exposure_sent);
            ASSERT_EQ(0, memcmp(&a.exposure, &b.exposure, sizeof a.exposure));
            ASSERT_EQ(a.merge_mode, b.merge_mode);
            ASSERT_EQ(a.tonemap, b.tonemap);
            ASSERT_EQ(a.defcor, b.defcor);
            ASSERT_EQ(a.clip_long, b.clip_long);
            ASSERT_EQ(a.clip_short, b.clip_short);
            sent += b.exposure_sent;
        }
        EXPECT_GT(sent, 0u) << "exposures reached the module";
        EXPECT_EQ(kernel_run.back().phase, SIM_PHASE_HDR) << "the run ends in the settled HDR state";
    }
}

} // namespace
