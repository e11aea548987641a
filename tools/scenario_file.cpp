// Reading scenario files with toml++ (header-only, without exceptions): every key is checked against
// the ones the file may hold, with its type and range, and every message names the file, the line
// and the key. Simulator thread, before the run.
#define TOML_HEADER_ONLY 1
// Must be defined before toml.h is included. It makes toml::parse_file return a result to be
// tested for failure instead of throwing, and scenario_load is written for that form.
#define TOML_EXCEPTIONS  0
#include <toml++/toml.h>

#include "scenario_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera_3a.h"
#include "scene_catalog.h"
#include "sim_limits.h"

#ifndef PELKORII_SCENARIO_DIR
// A relative default, so scenario_find and scenario_names then depend on the working directory;
// the build can define another directory.
#define PELKORII_SCENARIO_DIR "scenarios"
#endif

namespace {

// stat follows symbolic links, so a link to a regular file passes; a directory or a path that
// cannot be read gives false.
bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The reader of one file: its name for messages and the first error met.
struct reader {
    // The path as the caller gave it; read_scenario also takes the scenario's directory from it to
    // look for pictures.
    std::string path;
    // Empty as long as nothing has failed; get_choice relies on this to tell an absent key from a
    // bad one.
    std::string error;

    // Always returns false, so that a check can report and leave in one statement. Later errors do
    // not replace the first. A message reads like "night.toml:12: event[2].at: missing".
    bool fail(const toml::source_region &where, const std::string &key, const std::string &what) {
        if (error.empty()) error = path + ":" + std::to_string(where.begin.line) + ": " + key + ": " + what;
        return false;
    }
};

// Keys a table may hold; anything else is refused with its line.
bool only_keys(reader *r, const toml::table &table, const std::string &prefix,
               std::initializer_list<const char *> keys) {
    // The prefix serves the message alone: an unknown key "foo" in the second event is reported as
    // "event[2].foo".
    for (const auto &entry : table) {
        bool known = false;
        for (const char *k : keys) known = known || entry.first.str() == k;
        if (!known) return r->fail(entry.first.source(), prefix + std::string(entry.first.str()), "unknown key");
    }
    return true;
}

// A number (integer or float) within [lo, hi].
bool get_number(reader *r, const toml::table &t, const char *key, const std::string &name, double lo, double hi,
                bool *present, double *out) {
    // An absent key is a success: *present becomes false and *out keeps what it held, so callers
    // either preset a default or test the flag. False is returned only after an error has been
    // recorded.
    const toml::node *n = t.get(key);
    *present = n != nullptr;
    if (n == nullptr) return true;
    double v;
    if (const auto *i = n->as_integer())
        v = double(i->get());
    else if (const auto *f = n->as_floating_point())
        v = f->get();
    else
        return r->fail(n->source(), name, "must be a number");
    // TOML has inf and nan as floats. A nan compares false with both bounds, so without the
    // isfinite test it would pass as in range.
    if (!std::isfinite(v) || v < lo || v > hi) {
        char range[96];
        snprintf(range, sizeof range, "must be between %g and %g", lo, hi);
        return r->fail(n->source(), name, range);
    }
    *out = v;
    return true;
}

// Same contract as get_number for an absent key, but a float is refused even when its value is
// whole: 50.0 fails where 50 passes.
bool get_integer(reader *r, const toml::table &t, const char *key, const std::string &name, int64_t lo, int64_t hi,
                 bool *present, int64_t *out) {
    const toml::node *n = t.get(key);
    *present = n != nullptr;
    if (n == nullptr) return true;
    const auto *i = n->as_integer();
    if (i == nullptr) return r->fail(n->source(), name, "must be a whole number");
    if (i->get() < lo || i->get() > hi)
        return r->fail(n->source(), name, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    *out = i->get();
    return true;
}

// Same contract as get_number: an absent key succeeds and leaves *out alone.
bool get_string(reader *r, const toml::table &t, const char *key, const std::string &name, bool *present,
                std::string *out) {
    const toml::node *n = t.get(key);
    *present = n != nullptr;
    if (n == nullptr) return true;
    const auto *s = n->as_string();
    if (s == nullptr) return r->fail(n->source(), name, "must be a string");
    *out = s->get();
    return true;
}

// A string out of a list of names, each with its value.
template <typename T, size_t N>
bool get_choice(reader *r, const toml::table &t, const char *key, const std::string &name,
                const std::pair<const char *, T> (&choices)[N], bool *present, T *out) {
    std::string s;
    // Two cases leave here: a wrong type has recorded an error and gives false, an absent key has
    // not and gives true. This holds because callers stop at the first error, so none is left over
    // from an earlier key.
    if (!get_string(r, t, key, name, present, &s) || !*present) return r->error.empty();
    std::string list;
    for (const auto &c : choices) {
        if (s == c.first) {
            *out = c.second;
            return true;
        }
        // The names passed over are gathered for the message, which for antibanding ends in "auto,
        // off, 50, 60".
        list += (list.empty() ? "" : ", ") + std::string(c.first);
    }
    return r->fail(t.get(key)->source(), name, "\"" + s + "\" is not one of " + list);
}

// The kinds of light a picture may be given. The file names the mains frequency and the value
// holds the pulses, two per mains cycle: lamp50 gives 100 Hz.
const std::pair<const char *, scene_light> light_names[] = {{"daylight", SCENE_LIGHT_DAYLIGHT},
                                                            {"lamp50", SCENE_LIGHT_LAMP_100HZ},
                                                            {"lamp60", SCENE_LIGHT_LAMP_120HZ},
                                                            {"steady", SCENE_LIGHT_STEADY_LAMP}};
// What a light event can make of the scene's lamps.
const std::pair<const char *, scene_light> lamp_kinds[] = {
    {"steady", SCENE_LIGHT_STEADY_LAMP}, {"lamp50", SCENE_LIGHT_LAMP_100HZ}, {"lamp60", SCENE_LIGHT_LAMP_120HZ}};
// These are strings even where they look like numbers: a file must write antibanding = "50", since
// get_string refuses a bare 50.
const std::pair<const char *, int32_t> antibanding_names[] = {
    {"auto", ANTIBANDING_AUTO}, {"off", ANTIBANDING_OFF}, {"50", ANTIBANDING_100HZ}, {"60", ANTIBANDING_120HZ}};

// Largest time an event may have: a day, far beyond any run, but keeps the arithmetic finite.
constexpr double max_time_s = 86400.0;

// Reads one event table into e, which the caller passes freshly constructed. The name, such as
// "event[2]", goes into messages. Order among events and the need for a glare source are checked
// by read_scenario, which sees the whole list.
bool read_event(reader *r, const toml::table &t, const std::string &name, scenario_event *e) {
    if (!only_keys(r, t, name + ".",
                   {"at", "ramp", "brightness", "lamps", "glare", "mains", "light", "pan", "antibanding", "fps"}))
        return false;
    bool present = false;
    // Shared by several keys below and not reset between them. When a key is absent its field
    // receives the number read before it, so a field has meaning only when its has_ flag is set,
    // as timeline_state_at tests it.
    double d = 0.0;
    int64_t i = 0;
    e->line = t.source().begin.line;
    if (!get_number(r, t, "at", name + ".at", 0.0, max_time_s, &present, &e->at_s)) return false;
    if (!present) return r->fail(t.source(), name + ".at", "missing: every event needs its time");
    // Without a ramp the default of 0 stays, which segment_value treats as a step at at_s.
    if (!get_number(r, t, "ramp", name + ".ramp", 0.0, max_time_s, &present, &e->ramp_s)) return false;
    // The lower bound is above zero because brightness ramps geometrically, which needs positive
    // ends: from 1 to 0.01 the value is 0.1 halfway. Lamps and glare ramp linearly and may reach
    // 0.
    if (!get_number(r, t, "brightness", name + ".brightness", 1e-6, 1e6, &e->has_brightness, &d)) return false;
    e->brightness = float(d);
    if (!get_number(r, t, "lamps", name + ".lamps", 0.0, 100.0, &e->has_lamps, &d)) return false;
    e->lamps = float(d);
    if (!get_number(r, t, "glare", name + ".glare", 0.0, 1.0, &e->has_glare, &d)) return false;
    e->glare = float(d);
    if (!get_integer(r, t, "mains", name + ".mains", 50, 60, &e->has_mains, &i)) return false;
    // The range check above still lets 51 to 59 through, so the two valid values are tested here.
    if (e->has_mains && i != 50 && i != 60)
        return r->fail(t.get("mains")->source(), name + ".mains", "must be 50 or 60");
    // Lamps pulse twice per mains cycle: 50 gives 100, 60 gives 120. Both are exact as floats,
    // which the comparison with 120.0f in timeline_state_at needs. Without the key, i is still 0
    // and so is the frequency.
    e->lamp_frequency = float(2 * i);
    if (!get_choice(r, t, "light", name + ".light", lamp_kinds, &e->has_light, &e->light)) return false;
    if (!get_number(r, t, "pan", name + ".pan", -SIM_MAX_PAN, SIM_MAX_PAN, &e->has_pan, &e->pan_pixels_per_s))
        return false;
    if (!get_choice(r, t, "antibanding", name + ".antibanding", antibanding_names, &e->has_antibanding,
                    &e->antibanding))
        return false;
    if (!get_number(r, t, "fps", name + ".fps", SIM_MIN_FPS, SIM_MAX_FPS, &e->has_fps, &d)) return false;
    // Frames per second in 1/256 steps, rounded to the nearest: 29.97 * 256 = 7672.32 is stored as
    // 7672.
    e->fps_q8 = int32_t(std::lround(d * 256.0));
    if (e->has_fps) e->fps_line = t.get("fps")->source().begin.line;
    // Tests that the key is there, not its value, so even ramp = 0 is refused beside nothing but a
    // pan or fps change.
    if (t.get("ramp") && !e->has_brightness && !e->has_lamps && !e->has_glare)
        return r->fail(t.get("ramp")->source(), name + ".ramp", "only brightness, lamps and glare ramp");
    return true;
}

// Writes into *o as it goes, so a failure leaves it half changed; scenario_load therefore passes a
// copy. The order matters in places: the scene is settled before light and walk are checked
// against it, and the glare source is read before the events that use it.
bool read_scenario(reader *r, const toml::table &root, sim_options *o) {
    if (!only_keys(r, root, "",
                   {"name",       "description",     "builtin",     "picture",    "light", "key",   "frames",
                    "fps",        "lines_per_frame", "antibanding", "sensor_ver", "seed",  "noise", "pan",
                    "brightness", "lamps",           "ambient",     "walk",       "glare", "event"}))
        return false;
    bool present = false, has_builtin = false, has_picture = false;
    double d = 0.0;
    int64_t i = 0;
    std::string s;
    if (!get_string(r, root, "name", "name", &present, &o->scenario_name)) return false;
    if (!get_string(r, root, "description", "description", &present, &o->scenario_description)) return false;
    if (!get_string(r, root, "builtin", "builtin", &has_builtin, &s)) return false;
    if (has_builtin) {
        // The result is used only to learn whether the name exists; the scene is kept by name in
        // o->scene.
        if (!scene_builtin(s.c_str(), 1)) {
            std::string names;
            for (size_t k = 0; k < scene_builtin_count; ++k)
                names += std::string(k ? ", " : "") + scene_builtin_names[k];
            return r->fail(root.get("builtin")->source(), "builtin", "no built-in scene \"" + s + "\" (" + names + ")");
        }
        o->scene = s;
    }
    if (!get_string(r, root, "picture", "picture", &has_picture, &s)) return false;
    if (has_picture && has_builtin)
        return r->fail(root.get("picture")->source(), "picture",
                       "a scenario names a built-in scene or a picture, not both");
    if (has_picture) {
        // A picture is found beside the scenario file first, then where --scene finds pictures.
        const size_t slash = r->path.rfind('/');
        // Cutting after the slash keeps it: "scenarios/night.toml" with "street.png" gives
        // "scenarios/street.png". A scenario path without a slash leaves the picture's name as it
        // stands, relative to the working directory.
        const std::string beside = (slash == std::string::npos ? std::string() : r->path.substr(0, slash + 1)) + s;
        // The search reads the name from an options object, so a copy carries it and *o is not
        // touched until the picture is found.
        sim_options lookup = *o;
        lookup.scene = s;
        std::string found;
        // An absolute name must not be joined to the scenario's directory, so it goes straight to
        // sim_find_scene_file, as does an empty one.
        if (!s.empty() && s[0] != '/' && is_file(beside))
            found = beside;
        else if (!sim_find_scene_file(lookup, &found))
            return r->fail(root.get("picture")->source(), "picture", "\"" + s + "\" not found");
        o->scene = found;
        o->scenario_picture_at = r->path + ":" + std::to_string(root.get("picture")->source().begin.line);
    }
    if (!has_builtin && !has_picture) {
        toml::source_region top;
        top.begin = {1, 1};
        return r->fail(top, "builtin", "missing: a scenario names a built-in scene (builtin) or a picture (picture)");
    }
    if (!get_choice(r, root, "light", "light", light_names, &present, &o->light)) return false;
    if (present && has_builtin)
        return r->fail(root.get("light")->source(), "light",
                       "only a picture takes a light; a built-in scene has its own");
    // From here to pan, an absent key leaves the value that came in with *o. The flag must be
    // tested each time because d and i still hold the number of an earlier key.
    if (!get_number(r, root, "key", "key", SIM_MIN_KEY, SIM_MAX_KEY, &present, &d)) return false;
    if (present) o->key_radiance = float(d);
    if (!get_integer(r, root, "frames", "frames", 1, int64_t(SIM_MAX_FRAMES), &present, &i)) return false;
    if (present) o->frames = uint32_t(i);
    if (!get_number(r, root, "fps", "fps", SIM_MIN_FPS, SIM_MAX_FPS, &present, &d)) return false;
    if (present) o->fps_q8 = int32_t(std::lround(d * 256.0));
    if (!get_integer(r, root, "lines_per_frame", "lines_per_frame", int64_t(SIM_MIN_LINES_PER_FRAME),
                     int64_t(SIM_MAX_LINES_PER_FRAME), &present, &i))
        return false;
    if (present) o->lines_per_frame = uint32_t(i);
    if (!get_choice(r, root, "antibanding", "antibanding", antibanding_names, &present, &o->antibanding)) return false;
    // The bounds are those of uint8_t, so the cast below cannot change the value.
    if (!get_integer(r, root, "sensor_ver", "sensor_ver", 0, 255, &present, &i)) return false;
    if (present) o->sensor_ver = uint8_t(i);
    // TOML integers are signed 64-bit, so the upper half of the uint64_t seeds cannot be written
    // in a file.
    if (!get_integer(r, root, "seed", "seed", 0, INT64_MAX, &present, &i)) return false;
    if (present) o->seed = uint64_t(i);
    if (!get_number(r, root, "noise", "noise", 0.0, SIM_MAX_NOISE, &present, &d)) return false;
    if (present) o->noise = float(d);
    if (!get_number(r, root, "pan", "pan", -SIM_MAX_PAN, SIM_MAX_PAN, &present, &d)) return false;
    if (present) o->pan_pixels_per_s = d;

    sim_timeline &tl = o->timeline;
    // Unlike the options above, the timeline inherits nothing: events are appended below, and
    // those of a timeline already in *o would otherwise stay in front of them.
    tl = sim_timeline();
    if (!get_number(r, root, "brightness", "brightness", 1e-6, 1e6, &present, &d)) return false;
    if (present) tl.brightness = float(d);
    if (!get_number(r, root, "lamps", "lamps", 0.0, 100.0, &present, &d)) return false;
    if (present) tl.lamps = float(d);
    if (!get_number(r, root, "ambient", "ambient", 0.0, 100.0, &present, &d)) return false;
    if (present) tl.ambient = float(d);

    // Set even without a [walk] table, clearing times that came in with *o. Times read from a file
    // are at least 0, so -1 cannot be mistaken for one.
    o->walk_start_s = o->walk_end_s = -1.0;
    if (const toml::node *n = root.get("walk")) {
        const toml::table *w = n->as_table();
        if (w == nullptr) return r->fail(n->source(), "walk", "must be a table ([walk] with start and end)");
        if (!only_keys(r, *w, "walk.", {"start", "end"})) return false;
        if (!has_builtin || o->scene != "indoor-to-outdoor")
            return r->fail(n->source(), "walk", "only the indoor-to-outdoor scene walks");
        bool has_start = false, has_end = false;
        if (!get_number(r, *w, "start", "walk.start", 0.0, max_time_s, &has_start, &o->walk_start_s)) return false;
        if (!get_number(r, *w, "end", "walk.end", 0.0, max_time_s, &has_end, &o->walk_end_s)) return false;
        if (!has_start || !has_end) return r->fail(n->source(), "walk", "needs both start and end");
        // Equal times are refused as well, so an accepted walk has a length above zero.
        if (o->walk_end_s <= o->walk_start_s)
            return r->fail(w->get("end")->source(), "walk.end", "must come after walk.start");
    }
    if (const toml::node *n = root.get("glare")) {
        const toml::table *g = n->as_table();
        if (g == nullptr) return r->fail(n->source(), "glare", "must be a table ([glare] with x, y, radius, radiance)");
        if (!only_keys(r, *g, "glare.", {"x", "y", "radius", "spacing", "radiance", "level"})) return false;
        scenario_glare &gs = tl.glare_source;
        const char *keys[] = {"x", "y", "radius", "radiance"};
        // Row k holds the bounds for keys[k], so the two arrays must keep the same order, as must
        // the uses of v below. A radius of 1 is below min_glare_radius: at level 1 it is drawn at
        // 1.5 pixels with 1 / 2.25, about 0.44, of its radiance.
        const double limits[][2] = {{-1e4, 1e4}, {-1e4, 1e4}, {1.0, 1e4}, {0.0, 1e9}};
        double v[4];
        for (size_t k = 0; k < 4; ++k) {
            if (!get_number(r, *g, keys[k], std::string("glare.") + keys[k], limits[k][0], limits[k][1], &present,
                            &v[k]))
                return false;
            if (!present) return r->fail(g->source(), std::string("glare.") + keys[k], "missing");
        }
        gs.present = true;
        gs.x = float(v[0]);
        gs.y = float(v[1]);
        gs.radius = float(v[2]);
        // The file gives one number, used for all three channels.
        gs.radiance = {float(v[3]), float(v[3]), float(v[3])};
        if (!get_number(r, *g, "spacing", "glare.spacing", 0.0, 1e4, &present, &d)) return false;
        if (present) gs.spacing = float(d);
        // Without a level the glare starts at 0: the source exists but adds no light until an
        // event raises it.
        if (!get_number(r, *g, "level", "glare.level", 0.0, 1.0, &present, &d)) return false;
        if (present) tl.glare = float(d);
    }
    if (const toml::node *n = root.get("event")) {
        const toml::array *events = n->as_array();
        // Every element being a table is what allows as_table() to be dereferenced below without a
        // test.
        if (events == nullptr || !events->is_array_of_tables())
            return r->fail(n->source(), "event", "must be a list of tables ([[event]])");
        for (size_t k = 0; k < events->size(); ++k) {
            // Counted from 1, so the first [[event]] of the file is event[1] in messages.
            const std::string name = "event[" + std::to_string(k + 1) + "]";
            scenario_event e;
            if (!read_event(r, *events->get(k)->as_table(), name, &e)) return false;
            // timeline_state_at stops at the first event later than its instant, so an earlier one
            // placed after it would be missed. Equal times are allowed and apply in file order,
            // the later event winning where both set the same value.
            if (!tl.events.empty() && e.at_s < tl.events.back().at_s)
                return r->fail(events->get(k)->as_table()->get("at")->source(), name + ".at",
                               "out of order: comes before the event above it");
            // timeline_light_point draws nothing without a source, so the event would have no
            // effect.
            if ((e.has_glare) && !tl.glare_source.present)
                return r->fail(events->get(k)->as_table()->get("glare")->source(), name + ".glare",
                               "the scenario has no [glare] source");
            tl.events.push_back(e);
        }
    }
    return true;
}

} // namespace

bool scenario_load(const std::string &path, sim_options *options, std::string *error) {
    reader r;
    r.path = path;
    if (!is_file(path)) {
        *error = path + ": no such scenario file";
        return false;
    }
    toml::parse_result parsed = toml::parse_file(path);
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        // toml++'s messages can run over lines; the first says what is wrong.
        std::string what(e.description());
        what = what.substr(0, what.find('\n'));
        *error = path + ":" + std::to_string(e.source().begin.line) + ": " + what;
        return false;
    }
    // All changes go to a copy that is assigned back at the end, so a scenario that fails to load
    // leaves *options as it was.
    sim_options o = *options;
    if (!read_scenario(&r, parsed.table(), &o)) {
        *error = r.error;
        return false;
    }
    o.scenario_file = path;
    // Reached with an empty name when neither the file nor the incoming options gave one; the
    // file's own name then stands in.
    if (o.scenario_name.empty()) {
        const size_t slash = path.rfind('/');
        std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = stem.rfind('.');
        // Only the last extension goes: "night.v2.toml" becomes "night.v2". A dot in first place
        // is kept, since removing from there would leave nothing.
        if (dot != std::string::npos && dot > 0) stem.erase(dot);
        o.scenario_name = stem;
    }
    *options = o;
    return true;
}

bool scenario_find(const std::string &name, std::string *path) {
    // A slash or a dot marks a path rather than a name. A plain "night" becomes
    // "scenarios/night.toml" with the default directory; *path is written only when that file
    // exists.
    if (name.empty() || name.find('/') != std::string::npos || name.find('.') != std::string::npos) return false;
    const std::string candidate = std::string(PELKORII_SCENARIO_DIR) + "/" + name + ".toml";
    if (!is_file(candidate)) return false;
    *path = candidate;
    return true;
}

std::vector<std::string> scenario_names() {
    std::vector<std::string> names;
    DIR *d = opendir(PELKORII_SCENARIO_DIR);
    // A directory that cannot be opened gives an empty list, not an error.
    if (d == nullptr) return names;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        // The length test comes first: it keeps n.size() - 5 from wrapping around on short names
        // and leaves at least one character before the extension.
        if (n.size() > 5 && n[0] != '.' && n.compare(n.size() - 5, 5, ".toml") == 0)
            names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(d);
    // readdir returns entries in no set order; sorting makes the list the same on each call.
    std::sort(names.begin(), names.end());
    return names;
}
