// pelkorii-sim's options as one CLI11 table: each option with its value's range and unit, its default
// taken from sim_options itself, and the check that refuses a value outside the range (or not a
// finite number) with a one-line message. Main thread, before the run.
#include "sim_options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "scenario_file.h"
#include "scene_catalog.h"
#include "sim_limits.h"

#ifndef PELKORII_VERSION
// Must be a string literal, since sim_version_text joins it to the program's name at compile time.
#define PELKORII_VERSION "unknown"
#endif

namespace {

// The value of a refused option, quoted, and what it should have been.
[[noreturn]] void refuse(const std::string &option, const std::string &value, const std::string &expected) {
    // ValidationError is a kind of CLI::ParseError, so the throw leaves app.parse and parse_into
    // turns it into its error message, such as: bad value "0" for --frames (1 to 10000000).
    throw CLI::ValidationError("bad value \"" + value + "\" for " + option + " (" + expected + ")");
}

std::string number_text(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// The range and unit as help and messages show them: "1 to 240 Hz".
std::string range_text(double lo, double hi, const char *unit) {
    std::string t = number_text(lo) + " to " + number_text(hi);
    return *unit ? t + " " + unit : t;
}

// A whole number from lo to hi, digits only (no sign, no exponent).
void add_whole(CLI::App &app, const char *name, const char *value_name, const std::string &what, uint64_t lo,
               uint64_t hi, const char *unit, const std::string &default_text, std::function<void(uint64_t)> set) {
    // Built with to_string and not number_text, which would round the upper bound of --seed to six
    // digits.
    const std::string range = std::to_string(lo) + " to " + std::to_string(hi) + (*unit ? std::string(" ") + unit : "");
    // Taken as text so that the checks below, not CLI11's own conversion, decide what is a number.
    // The callback runs in app.parse, long after add_whole has returned, hence the capture by
    // value.
    app.add_option_function<std::string>(
           name,
           [=](const std::string &text) {
               // strtoull reports overflow through errno and returns the largest value, which
               // --seed would accept as in range; a stale errno would refuse a good number.
               errno = 0;
               char *end = nullptr;
               // The first character is tested because strtoull skips blanks and takes a sign:
               // "-1" would wrap to 18446744073709551615, a valid seed. When it is no digit, end
               // stays null and the next line refuses the text.
               const unsigned long long v =
                   isdigit(static_cast<unsigned char>(text.c_str()[0])) ? strtoull(text.c_str(), &end, 10) : 0;
               // The null test has to come before *end is read. "12x" stops at the x and is
               // refused, as is an empty text.
               if (end == nullptr || *end != '\0' || errno != 0 || v < lo || v > hi) refuse(name, text, range);
               set(uint64_t(v));
           },
           what + "\n[" + range + "; default " + default_text + "]")
        ->type_name(value_name);
}

// A finite real number from lo to hi. Infinities, NaN and values beyond the range are refused, so
// every accepted value is representable wherever it is used.
void add_real(CLI::App &app, const char *name, const char *value_name, const std::string &what, double lo, double hi,
              const char *unit, const std::string &default_text, std::function<void(double)> set) {
    const std::string range = range_text(lo, hi, unit);
    app.add_option_function<std::string>(
           name,
           [=](const std::string &text) {
               char *end = nullptr;
               // errno is not looked at: an underflow to a tiny value is still a value, and an
               // overflow comes back infinite and fails the range.
               const double v = strtod(text.c_str(), &end);
               // end still at the start means no number was read. isfinite is needed for NaN,
               // which passes both range comparisons because they are false for it.
               if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
                   refuse(name, text, range);
               set(v);
           },
           what + "\n[" + range + "; default " + default_text + "]")
        ->type_name(value_name);
}

// A word of the command line and the number it stands for; the setters in build cast the number
// back to the option's own type where it has one.
struct choice {
    const char *name;
    int32_t value;
};

// One word out of a table.
void add_choice(CLI::App &app, const char *name, const char *value_name, const std::string &what,
                std::vector<choice> choices, const std::string &default_text, std::function<void(int32_t)> set) {
    // Joins the words for both the help and the refusal, for example "virtual, kernel", so the two
    // follow the table when a choice is added.
    std::string names;
    for (const choice &c : choices) names += (names.empty() ? "" : ", ") + std::string(c.name);
    app.add_option_function<std::string>(
           name,
           [=](const std::string &text) {
               for (const choice &c : choices)
                   if (text == c.name) return set(c.value);
               // Reached only when no word matched. The comparison is exact, so "Daylight" is
               // refused.
               refuse(name, text, names);
           },
           what + "\n[" + names + "; default " + default_text + "]")
        ->type_name(value_name);
}

// The words carry the mains frequency and the constants the flicker frequency, which is twice
// that: a lamp on 50 Hz mains flickers at 100 Hz. The antibanding table below does the same.
const std::vector<choice> lights = {{"daylight", SCENE_LIGHT_DAYLIGHT},
                                    {"lamp50", SCENE_LIGHT_LAMP_100HZ},
                                    {"lamp60", SCENE_LIGHT_LAMP_120HZ},
                                    {"steady", SCENE_LIGHT_STEADY_LAMP}};
// liblog's ANDROID_LOG_* priorities.
const std::vector<choice> levels = {{"verbose", 2}, {"debug", 3}, {"info", 4},
                                    {"warn", 5},    {"error", 6}, {"silent", 8}};
const std::vector<choice> antibanding_modes = {
    {"auto", ANTIBANDING_AUTO}, {"off", ANTIBANDING_OFF}, {"50", ANTIBANDING_100HZ}, {"60", ANTIBANDING_120HZ}};
const std::vector<choice> collect_modes = {{"worker", CHIP_COLLECT_WORKER}, {"inline", CHIP_COLLECT_INLINE}};
const std::vector<choice> devices = {{"virtual", SIM_DEVICE_VIRTUAL}, {"kernel", SIM_DEVICE_KERNEL}};
const std::vector<choice> stats_modes = {{"exact", SIM_STATS_EXACT}, {"samples", SIM_STATS_SAMPLES}};

// The reverse of add_choice's lookup, used to show a default by its word. A default without an
// entry in its table shows as "?" in the help.
const char *name_of(const std::vector<choice> &table, int32_t value) {
    for (const choice &c : table)
        if (c.value == value) return c.name;
    return "?";
}

// Every option of the program, in the order --help lists them.
void build(CLI::App &app, sim_cli *cli) {
    // The callbacks hold a reference to this object and the plain options are bound to its fields,
    // so cli has to outlive the parse.
    sim_options &o = cli->run;
    // Defaults in the help come from a fresh object and not from o, which already holds a
    // scenario's settings in the second pass.
    const sim_options d;
    // A repeated option is refused after the parse (the last value would silently win otherwise).
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", sim_version_text(), "print the version and exit");
    // Bound straight to the field: when the option is absent the field keeps what it had, which is
    // what lets a scenario's settings show through. The callback options behave the same way.
    app.add_option("--scene", o.scene,
                   "scenario in scenarios/, built-in scene or HDR picture (.exr, .hdr)\n[default " + d.scene + "]")
        ->type_name("NAME|FILE");
    app.add_option("--scenario", cli->scenario,
                   "a scenario file (TOML): scene, settings and a timeline of events; the options given\n"
                   "here override its settings")
        ->type_name("FILE");
    app.add_option("--scene-dir", o.scene_dir,
                   "where pictures named without a path are found\n[default: the shared scenes folder]")
        ->type_name("DIR");
    add_choice(app, "--light", "KIND", "the light of a picture", lights, name_of(lights, d.light),
               [&o](int32_t v) { o.light = scene_light(v); });
    // The default is worked out from the light and not read from d, because it differs between
    // daylight and the lamps.
    add_real(app, "--key", "RADIANCE", "mean radiance a picture is scaled to", SIM_MIN_KEY, SIM_MAX_KEY, "",
             number_text(double(scene_default_key(SCENE_LIGHT_DAYLIGHT))) + " in daylight, " +
                 number_text(double(scene_default_key(SCENE_LIGHT_LAMP_100HZ))) + " otherwise",
             [&o](double v) { o.key_radiance = float(v); });
    add_real(app, "--pan", "SPEED", "move the scene sideways", -SIM_MAX_PAN, SIM_MAX_PAN, "frame pixels/s",
             number_text(d.pan_pixels_per_s), [&o](double v) { o.pan_pixels_per_s = v; });
    // 0 cannot be typed here; parse_into sets it itself to mean the whole capture. The upper bound
    // keeps the cast to 32 bits exact.
    add_whole(app, "--frames", "N", "frames to simulate, or to replay", 1, SIM_MAX_FRAMES, "",
              std::to_string(d.frames) + ", a replay all", [&o](uint64_t v) { o.frames = uint32_t(v); });
    // The rate is kept in 1/256 Hz steps, rounded to the nearest: 29.97 * 256 = 7672.32 is stored
    // as 7672, which is 29.96875 Hz.
    add_real(app, "--fps", "RATE", "frames per second", SIM_MIN_FPS, SIM_MAX_FPS, "Hz", number_text(d.fps_q8 / 256.0),
             [&o](double v) { o.fps_q8 = int32_t(std::lround(v * 256.0)); });
    add_whole(app, "--lines-per-frame", "N", "frame length of the sensor mode at its top rate", SIM_MIN_LINES_PER_FRAME,
              SIM_MAX_LINES_PER_FRAME, "lines", std::to_string(d.lines_per_frame),
              [&o](uint64_t v) { o.lines_per_frame = uint32_t(v); });
    add_choice(app, "--antibanding", "MODE", "anti-banding: mains Hz, or follow the flicker detector",
               antibanding_modes, name_of(antibanding_modes, d.antibanding), [&o](int32_t v) { o.antibanding = v; });
    add_whole(app, "--sensor-ver", "N", "the AEC input's sensor_ver", 0, 255, "", std::to_string(d.sensor_ver),
              [&o](uint64_t v) { o.sensor_ver = uint8_t(v); });
    add_whole(app, "--seed", "N", "seed of textures, flicker phase and noise", 0, UINT64_MAX, "",
              std::to_string(d.seed), [&o](uint64_t v) { o.seed = v; });
    add_real(app, "--noise", "SIGMA", "per-zone brightness noise, relative", 0.0, SIM_MAX_NOISE, "",
             number_text(double(d.noise)), [&o](double v) { o.noise = float(v); });
    app.add_option_function<std::vector<std::string>>(
           "--prop",
           [&o](const std::vector<std::string> &values) {
               for (const std::string &v : values) {
                   // The first '=' splits, so "a=b=c" sets a to "b=c". "a=" is accepted with an
                   // empty value, while "=b" has no key and is refused.
                   const size_t eq = v.find('=');
                   if (eq == std::string::npos || eq == 0) refuse("--prop", v, "KEY=VALUE");
                   // Appended, so properties that a scenario put in the list stay in front of
                   // those from the command line.
                   o.properties.emplace_back(v.substr(0, eq), v.substr(eq + 1));
               }
           },
           "set a system property [repeatable]")
        ->type_name("KEY=VALUE")
        ->take_all();
    add_choice(app, "--log-level", "LEVEL", "liblog's minimum priority", levels, name_of(levels, d.log_priority),
               [&o](int32_t v) { o.log_priority = v; });
    app.add_option("--trace", cli->trace, "write one tab-separated line per frame")->type_name("FILE");
    app.add_option("--plot", cli->plot, "draw exposure, ratio, gain, state and merge mode (gnuplot)")
        ->type_name("FILE.png");
    app.add_option("--render", o.render.dir,
                   "write PNG frames here: long pipe, short pipe and merged frame side by side")
        ->type_name("DIR");
    add_whole(app, "--render-every", "N", "render every Nth frame", 1, SIM_MAX_FRAMES, "",
              std::to_string(d.render.every), [&o](uint64_t v) { o.render.every = uint32_t(v); });
    add_whole(app, "--render-width", "W", "width of each rendered picture", 64, 2 * SCENE_FRAME_WIDTH, "pixels",
              std::to_string(d.render.width), [&o](uint64_t v) { o.render.width = uint32_t(v); });
    app.add_flag("--render-separate", o.render.separate, "write long, short and merged as files of their own");
    app.add_option("--video", o.render.video, "write the merged frames as an animated WebP at the run's frame rate")
        ->type_name("FILE.webp");
    app.add_option("--record", o.record, "write the library's inputs, to be played with --replay")->type_name("FILE");
    app.add_option("--replay", o.replay, "feed a capture into the library instead of the scene model")
        ->type_name("FILE");
    add_choice(app, "--collect", "MODE", "statistics collected by the library's worker, or inline (faster)",
               collect_modes, name_of(collect_modes, d.collect), [&o](int32_t v) { o.collect = chip_collect(v); });
    add_choice(app, "--stats", "MODE",
               "statistics exact from every pixel, as the chip counts, or from 16 x 16 samples per zone (quicker)",
               stats_modes, name_of(stats_modes, d.stats), [&o](int32_t v) { o.stats = sim_stats(v); });
    add_whole(app, "--threads", "N", "threads measuring the exact statistics; 0: one per core, at most 8", 0,
              SIM_MAX_THREADS, "", std::to_string(d.threads), [&o](uint64_t v) { o.threads = uint32_t(v); });
    add_choice(app, "--device", "KIND", "the driver: the virtual chip, or the corvant kernel module", devices,
               name_of(devices, d.device), [&o](int32_t v) { o.device = sim_device(v); });
    app.add_flag("--quiet", cli->quiet, "print no summary");

    std::string footer = "Radiance: 1 fills a pixel in one second at unity gain.\nBuilt-in scenes:";
    for (size_t i = 0; i < scene_builtin_count; ++i) footer += std::string(" ") + scene_builtin_names[i];
    footer += "\nScenarios (--scene NAME runs scenarios/NAME.toml):";
    // Length of the footer's last line so far, its newline included; the loop uses it to keep
    // lines within 100 columns.
    size_t line = footer.size() - footer.rfind('\n');
    for (const std::string &n : scenario_names()) {
        // Starts a new line before a name that would not fit. The single space here and the one
        // put before each name indent it by two.
        if (line + n.size() + 1 > 100) {
            footer += "\n ";
            line = 1;
        }
        footer += " " + n;
        line += n.size() + 1;
    }
    footer += "\nSweeps over scenario files and their report: pelkorii-sim sweep --help";
    footer += "\n\nExit codes:\n"
              "  0  the run finished and every output was written\n"
              "  1  an input could not be read, an output could not be written, or the library failed\n"
              "  2  the command line is wrong: an unknown option, a value out of its range, an output that\n"
              "     names an input or another output";
    app.footer(footer);
    app.get_formatter()->column_width(28);
    // Arguments CLI11 does not know are kept instead of thrown on, so that parse_into can word the
    // message itself from app.remaining().
    app.allow_extras();
}

} // namespace

const char *sim_version_text() { return "pelkorii-sim " PELKORII_VERSION; }

void sim_print_usage(FILE *out) {
    // Only there for build to bind to; nothing is parsed, so the help never depends on the command
    // line.
    sim_cli cli;
    CLI::App app("pelkorii-sim: the closed-loop simulator of the Pelkor II library", "pelkorii-sim");
    build(app, &cli);
    fputs(app.help().c_str(), out);
}

namespace {

// One pass over the command line into cli; *scene_given tells whether --scene was among it.
bool parse_into(int argc, char **argv, sim_cli *cli, bool *scene_given, std::string *error) {
    CLI::App app("pelkorii-sim", "pelkorii-sim");
    build(app, cli);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // The help and version exceptions are themselves kinds of ParseError, so their handlers
        // have to come before that one, or both requests would end as errors.
        cli->help = true;
        return true;
    } catch (const CLI::CallForVersion &) {
        cli->version = true;
        return true;
    } catch (const CLI::ParseError &e) {
        *error = e.what();
        return false;
    }
    for (const CLI::Option *option : app.get_options()) {
        // --prop is exempt because it collects its values, one for each time it is given.
        if (option->count() > 1 && option->get_name() != "--prop") {
            *error = option->get_name() + " is given more than once";
            return false;
        }
        // An empty value (--trace "") would otherwise read as the option not given at all.
        for (const std::string &value : option->results())
            if (value.empty()) {
                *error = option->get_name() + " needs a value that is not empty";
                return false;
            }
    }
    // Looked at after the repeated and empty values, and only the first leftover is named.
    const std::vector<std::string> extra = app.remaining();
    if (!extra.empty()) {
        *error = extra[0].compare(0, 1, "-") == 0 ? "unknown option " + extra[0]
                                                  : "unexpected argument \"" + extra[0] + "\"";
        return false;
    }
    // A replay without --frames plays the whole capture.
    if (!cli->run.replay.empty() && app.count("--frames") == 0) cli->run.frames = 0;
    // A replay plays at its capture's rate; another one asked for would be silently ignored.
    if (!cli->run.replay.empty() && app.count("--fps") > 0) {
        *error = "--fps does not apply to --replay (a replay runs at its capture's rate)";
        return false;
    }
    *scene_given = app.count("--scene") > 0;
    return true;
}

} // namespace

// Works in up to two passes. The first checks the command line and finds out whether a scenario
// applies; without one its result stands. With one, the scenario is loaded into fresh options and
// the same arguments are parsed again on top, so the order of strength is defaults, scenario,
// command line.
bool sim_parse_options(int argc, char **argv, sim_cli *cli, std::string *error) {
    bool scene_given = false;
    if (!parse_into(argc, argv, cli, &scene_given, error)) return false;
    if (cli->help || cli->version) return true;
    std::string path = cli->scenario;
    if (!path.empty() && scene_given) {
        *error = "--scene and --scenario both name the scene; give one of them";
        return false;
    }
    // The catalog is asked only for a scene the user typed, not for the default one. A name it
    // does not find stays in run.scene and the first pass is final.
    if (path.empty() && !(scene_given && scenario_find(cli->run.scene, &path))) return true;
    // The scenario is the base; a second pass lays the command line over it.
    sim_cli layered;
    // Loaded into a new sim_cli and not into *cli, where the first pass has already written: its
    // values would mix with the scenario's and each --prop would be in the list twice.
    if (!scenario_load(path, &layered.run, error)) return false;
    // With --scene NAME the second pass writes the scenario's own name into run.scene, so the
    // scene that the file chose is saved here and put back afterwards.
    const std::string scene = layered.run.scene;
    if (!parse_into(argc, argv, &layered, &scene_given, error)) return false;
    layered.run.scene = scene;
    layered.scenario_path = path;
    *cli = layered;
    return true;
}
