// Parsing pelkorii-sim's options.
#include "sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene_catalog.h"

namespace {

bool parse_u64(const char *text, uint64_t max, uint64_t *out) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool parse_double(const char *text, double *out) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char *end = nullptr;
    const double v = strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

struct level_name {
    const char *name;
    int32_t priority; // liblog's ANDROID_LOG_* values
};
constexpr level_name levels[] = {{"verbose", 2}, {"debug", 3}, {"info", 4}, {"warn", 5}, {"error", 6}, {"silent", 8}};

struct light_name {
    const char *name;
    scene_light light;
};
constexpr light_name lights[] = {{"daylight", SCENE_LIGHT_DAYLIGHT},
                                 {"lamp50", SCENE_LIGHT_LAMP_100HZ},
                                 {"lamp60", SCENE_LIGHT_LAMP_120HZ},
                                 {"steady", SCENE_LIGHT_STEADY_LAMP}};

} // namespace

void sim_print_usage(FILE *out) {
    fputs("usage: pelkorii-sim [options]\n"
          "  --scene NAME|FILE     built-in scene or HDR picture (.exr, .hdr); default indoor-to-outdoor\n"
          "  --scene-dir DIR       where pictures named without a path are found (default ../shared/scenes)\n"
          "  --light KIND          light of a picture: daylight, lamp50, lamp60, steady (default daylight)\n"
          "  --key RADIANCE        mean radiance a picture is scaled to (default by light)\n"
          "  --pan PIXELS          move the scene sideways, frame pixels per second\n"
          "  --frames N            frames to simulate (default 450)\n"
          "  --fps F               frames per second (default 30)\n"
          "  --lines-per-frame N   sensor lines per frame (default 1125)\n"
          "  --antibanding MODE    auto, off, 50 or 60 (mains Hz; default auto: follow the flicker detector)\n"
          "  --sensor-ver N        the AEC input's sensor_ver (default 0)\n"
          "  --seed N              seed of textures, flicker phase and noise (default 1)\n"
          "  --noise SIGMA         per-zone brightness noise, relative (default 0.003)\n"
          "  --prop KEY=VALUE      set a system property (repeatable)\n"
          "  --log-level LEVEL     liblog's minimum priority: verbose, debug, info, warn, error, silent\n"
          "  --trace FILE          one tab-separated line per frame\n"
          "  --plot FILE.png       exposure, ratio, gain, state and merge mode over time (gnuplot)\n"
          "  --record FILE         write a capture (AEC inputs, histograms, statistics) for --replay\n"
          "  --replay FILE         feed a capture into the library instead of the scene model\n"
          "  --collect MODE        worker (the library's worker thread, default) or inline (faster)\n"
          "  --device KIND         virtual (the virtual chip, default) or kernel (the corvant module)\n"
          "  --quiet               no summary\n"
          "built-in scenes:",
          out);
    for (size_t i = 0; i < scene_builtin_count; ++i) fprintf(out, " %s", scene_builtin_names[i]);
    fputc('\n', out);
}

bool sim_parse_options(int argc, char **argv, sim_cli *cli, std::string *error) {
    sim_options &o = cli->run;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            cli->help = true;
            continue;
        }
        if (strcmp(arg, "--quiet") == 0) {
            cli->quiet = true;
            continue;
        }
        if (strncmp(arg, "--", 2) != 0) {
            *error = std::string("unexpected argument \"") + arg + "\"";
            return false;
        }
        if (i + 1 >= argc) {
            *error = std::string(arg) + " needs a value";
            return false;
        }
        const char *value = argv[++i];
        const std::string bad = std::string("bad value \"") + value + "\" for " + arg;
        uint64_t u = 0;
        double d = 0.0;
        if (strcmp(arg, "--scene") == 0)
            o.scene = value;
        else if (strcmp(arg, "--scene-dir") == 0)
            o.scene_dir = value;
        else if (strcmp(arg, "--light") == 0) {
            bool found = false;
            for (const light_name &l : lights)
                if (strcmp(value, l.name) == 0) {
                    o.light = l.light;
                    found = true;
                }
            if (!found) {
                *error = bad + " (daylight, lamp50, lamp60 or steady)";
                return false;
            }
        } else if (strcmp(arg, "--key") == 0) {
            if (!parse_double(value, &d) || d <= 0.0) {
                *error = bad;
                return false;
            }
            o.key_radiance = float(d);
        } else if (strcmp(arg, "--pan") == 0) {
            if (!parse_double(value, &d)) {
                *error = bad;
                return false;
            }
            o.pan_pixels_per_s = d;
        } else if (strcmp(arg, "--frames") == 0) {
            if (!parse_u64(value, 10000000, &u) || u == 0) {
                *error = bad + " (1 to 10000000)";
                return false;
            }
            o.frames = uint32_t(u);
        } else if (strcmp(arg, "--fps") == 0) {
            if (!parse_double(value, &d) || d < 1.0 || d > 240.0) {
                *error = bad + " (1 to 240)";
                return false;
            }
            o.fps_q8 = int32_t(std::lround(d * 256.0));
        } else if (strcmp(arg, "--lines-per-frame") == 0) {
            if (!parse_u64(value, 65535, &u) || u < 100) {
                *error = bad + " (100 to 65535)";
                return false;
            }
            o.lines_per_frame = uint32_t(u);
        } else if (strcmp(arg, "--antibanding") == 0) {
            if (strcmp(value, "auto") == 0)
                o.antibanding = ANTIBANDING_AUTO;
            else if (strcmp(value, "off") == 0)
                o.antibanding = ANTIBANDING_OFF;
            else if (strcmp(value, "50") == 0)
                o.antibanding = ANTIBANDING_100HZ;
            else if (strcmp(value, "60") == 0)
                o.antibanding = ANTIBANDING_120HZ;
            else {
                *error = bad + " (auto, off, 50 or 60)";
                return false;
            }
        } else if (strcmp(arg, "--sensor-ver") == 0) {
            if (!parse_u64(value, 255, &u)) {
                *error = bad + " (0 to 255)";
                return false;
            }
            o.sensor_ver = uint8_t(u);
        } else if (strcmp(arg, "--seed") == 0) {
            if (!parse_u64(value, UINT64_MAX, &u)) {
                *error = bad;
                return false;
            }
            o.seed = u;
        } else if (strcmp(arg, "--noise") == 0) {
            if (!parse_double(value, &d) || d < 0.0 || d > 0.5) {
                *error = bad + " (0 to 0.5)";
                return false;
            }
            o.noise = float(d);
        } else if (strcmp(arg, "--prop") == 0) {
            const char *eq = strchr(value, '=');
            if (eq == nullptr || eq == value) {
                *error = bad + " (KEY=VALUE)";
                return false;
            }
            o.properties.emplace_back(std::string(value, eq), std::string(eq + 1));
        } else if (strcmp(arg, "--log-level") == 0) {
            bool found = false;
            for (const level_name &l : levels)
                if (strcmp(value, l.name) == 0) {
                    o.log_priority = l.priority;
                    found = true;
                }
            if (!found) {
                *error = bad + " (verbose, debug, info, warn, error or silent)";
                return false;
            }
        } else if (strcmp(arg, "--trace") == 0)
            cli->trace = value;
        else if (strcmp(arg, "--plot") == 0)
            cli->plot = value;
        else if (strcmp(arg, "--record") == 0)
            o.record = value;
        else if (strcmp(arg, "--replay") == 0)
            o.replay = value;
        else if (strcmp(arg, "--collect") == 0) {
            if (strcmp(value, "worker") == 0)
                o.collect = CHIP_COLLECT_WORKER;
            else if (strcmp(value, "inline") == 0)
                o.collect = CHIP_COLLECT_INLINE;
            else {
                *error = bad + " (worker or inline)";
                return false;
            }
        } else if (strcmp(arg, "--device") == 0) {
            if (strcmp(value, "virtual") == 0)
                o.device = SIM_DEVICE_VIRTUAL;
            else if (strcmp(value, "kernel") == 0)
                o.device = SIM_DEVICE_KERNEL;
            else {
                *error = bad + " (virtual or kernel)";
                return false;
            }
        } else {
            *error = std::string("unknown option ") + arg;
            return false;
        }
    }
    return true;
}
