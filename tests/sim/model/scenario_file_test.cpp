// Scenario files: what a good file sets, the one-line message of every kind of bad file, the
// timeline's values between events, and the scenario folder that --scene finds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "camera_3a.h"
#include "scenario_file.h"
#include "scene_catalog.h"
#include "sim_options.h"
#include "sim_test_support.h"

namespace {

// The stream is a temporary that lives only for its own statement, so the text is flushed and the
// file closed before the path is returned; a loader or a child program can read it at once. The
// caller removes the file.
std::string write_scenario(const std::string &name, const std::string &text) {
    const std::string path = temp_path(name);
    std::ofstream(path) << text;
    return path;
}

// Gives the paths in whatever order readdir yields them, so callers must not rely on it. A folder
// that cannot be opened gives an empty list rather than an error; the test that walks the list
// catches that with its minimum count.
std::vector<std::string> shipped_scenarios() {
    std::vector<std::string> files;
    const std::string dir = std::string(PELKORII_SOURCE_DIR) + "/scenarios";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return files;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        // The size test comes first because size() - 5 is unsigned: for a shorter name it would
        // wrap and compare would throw. It also leaves out an entry named just ".toml".
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0) files.push_back(dir + "/" + name);
    }
    closedir(d);
    return files;
}

// A state of the timeline with the light values given and nothing else set.
timeline_state state_of(float brightness, float lamps, float glare, float lamp_frequency) {
    // timeline_state is cleared bytewise, so flags such as has_antibanding read false and a caller
    // sets only the light values it is about.
    timeline_state s;
    memset(&s, 0, sizeof s);
    s.brightness = brightness;
    s.lamps = lamps;
    s.glare = glare;
    s.lamp_frequency = lamp_frequency;
    return s;
}

} // namespace

TEST(ScenarioFile, AFullFileSetsTheRunAndItsTimeline) {
    const std::string path = write_scenario("full.toml", R"(name = "dusk"
description = "a room at dusk"
builtin = "indoor-50hz"
frames = 300
fps = 24
lines_per_frame = 1250
antibanding = "60"
sensor_ver = 3
seed = 9
noise = 0.0
pan = 12.5
brightness = 0.5
lamps = 0.0
ambient = 0.2

[glare]
x = 100
y = 200
radius = 30
spacing = 80
radiance = 500.0
level = 0.25

[[event]]
at = 1.0
lamps = 1.0
ramp = 0.5

[[event]]
at = 2.0
mains = 60
light = "lamp60"
antibanding = "auto"
fps = 30
pan = -40
glare = 1.0
)");
    sim_options o;
    std::string error;
    // The load must succeed before anything else is worth checking, so a failure ends the test
    // here with the loader's own message.
    ASSERT_TRUE(scenario_load(path, &o, &error)) << error;
    EXPECT_EQ(o.scene, "indoor-50hz");
    EXPECT_EQ(o.scenario_name, "dusk");
    EXPECT_EQ(o.scenario_description, "a room at dusk");
    EXPECT_EQ(o.scenario_file, path);
    EXPECT_EQ(o.frames, 300u);
    // The rate is held in 1/256 frames per second: 24 fps is 24 * 256 = 6144.
    EXPECT_EQ(o.fps_q8, 24 * 256);
    EXPECT_EQ(o.lines_per_frame, 1250u);
    // The file names the mains frequency, the option the flicker it causes. Lamps pulse twice in
    // each mains cycle, so "60" becomes 120 Hz.
    EXPECT_EQ(o.antibanding, ANTIBANDING_120HZ);
    EXPECT_EQ(o.sensor_ver, 3);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.noise, 0.0f);
    EXPECT_DOUBLE_EQ(o.pan_pixels_per_s, 12.5);
    const sim_timeline &t = o.timeline;
    EXPECT_FLOAT_EQ(t.brightness, 0.5f);
    EXPECT_FLOAT_EQ(t.lamps, 0.0f);
    EXPECT_FLOAT_EQ(t.ambient, 0.2f);
    EXPECT_TRUE(t.glare_source.present);
    EXPECT_FLOAT_EQ(t.glare_source.radius, 30.0f);
    EXPECT_FLOAT_EQ(t.glare_source.spacing, 80.0f);
    // The level in [glare] is the timeline's starting value and is kept apart from the source's
    // place, size and radiance; events change the level alone.
    EXPECT_FLOAT_EQ(t.glare, 0.25f);
    // This stops the test on a wrong count, because the lines below index both events.
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_EQ(t.events[0].line, 24u);
    // The has_ flags tell a key that was written from one left out, so an event changes only what
    // it names.
    EXPECT_TRUE(t.events[0].has_lamps && !t.events[0].has_mains);
    const scenario_event &e = t.events[1];
    EXPECT_TRUE(e.has_mains && e.has_light && e.has_antibanding && e.has_fps && e.has_pan && e.has_glare);
    EXPECT_EQ(e.light, SCENE_LIGHT_LAMP_120HZ);
    // Both keys of this event lead to the same number: mains = 60 and light = "lamp60" each mean
    // lamps pulsing at 120 Hz.
    EXPECT_EQ(e.lamp_frequency, 120.0f);
    EXPECT_EQ(e.antibanding, ANTIBANDING_AUTO);
    EXPECT_EQ(e.fps_q8, 30 * 256);
    EXPECT_DOUBLE_EQ(e.pan_pixels_per_s, -40.0);
    remove(path.c_str());
}

// Each row is a small file with one mistake and the start of the message it must give. Loading
// stops at that mistake, with a message that fits on one line.
TEST(ScenarioFile, EveryBadFileGetsOneLineWithFileLineAndKey) {
    struct Case {
        const char *text;
        const char *message; // after "FILE:"
    };
    const Case cases[] = {
        {"builtin = \"indoor-50hz\"\nbrightnes = 2\n", "2: brightnes: unknown key"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nat = 1\nlamp = 0\n", "4: event[1].lamp: unknown key"},
        {"builtin = \"indoor-50hz\"\n[walk]\nstart = 1\nend = 2\n", "2: walk: only the indoor-to-outdoor scene walks"},
        {"builtin = \"indoor-to-outdoor\"\n[walk]\nstart = 1\nfinish = 2\n", "4: walk.finish: unknown key"},
        {"builtin = \"indoor-50hz\"\nframes = \"many\"\n", "2: frames: must be a whole number"},
        {"builtin = \"indoor-50hz\"\nframes = 2.5\n", "2: frames: must be a whole number"},
        {"builtin = \"indoor-50hz\"\nframes = 0\n", "2: frames: must be between 1 and 10000000"},
        {"builtin = \"indoor-50hz\"\nfps = \"30\"\n", "2: fps: must be a number"},
        {"builtin = \"indoor-50hz\"\nfps = 500\n", "2: fps: must be between 1 and 240"},
        {"builtin = 7\n", "1: builtin: must be a string"},
        {"builtin = \"cellar\"\n", "1: builtin: no built-in scene \"cellar\""},
        {"frames = 30\n", "1: builtin: missing"},
        {"builtin = \"indoor-50hz\"\nantibanding = \"55\"\n", "2: antibanding: \"55\" is not one of auto, off, 50, 60"},
        {"builtin = \"indoor-50hz\"\nlight = \"lamp60\"\n", "2: light: only a picture takes a light"},
        {"picture = \"NoSuchPicture\"\n", "1: picture: \"NoSuchPicture\" not found"},
        {"picture = \"Desk\"\nlight = \"moon\"\n", "2: light: \"moon\" is not one of daylight, lamp50, lamp60, steady"},
        {"builtin = \"indoor-50hz\"\npicture = \"Desk\"\n",
         "2: picture: a scenario names a built-in scene or a picture"},
        {"builtin = \"indoor-50hz\"\n\n[[event]]\nat = 5.0\nlamps = 0\n\n[[event]]\nat = 3.0\nlamps = 1\n",
         "8: event[2].at: out of order"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nlamps = 0\n", "2: event[1].at: missing"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nat = -1\n", "3: event[1].at: must be between 0 and"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nat = \"later\"\n", "3: event[1].at: must be a number"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nat = 1\nmains = 55\n", "4: event[1].mains: must be 50 or 60"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nat = 1\nlight = \"daylight\"\n",
         "4: event[1].light: \"daylight\" is not one of steady, lamp50, lamp60"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nat = 1\nglare = 0.5\n",
         "4: event[1].glare: the scenario has no [glare]"},
        {"builtin = \"indoor-50hz\"\n[[event]]\nat = 1\npan = 10\nramp = 2\n", "5: event[1].ramp: only brightness"},
        {"builtin = \"indoor-50hz\"\nevent = 3\n", "2: event: must be a list of tables"},
        {"builtin = \"night-street\"\n[glare]\nx = 1\ny = 2\nradiance = 3\n", "2: glare.radius: missing"},
        {"builtin = \"indoor-50hz\"\nframes = = 3\n", "2: "},
        {"builtin = \"indoor-50hz\"\nframes = 3\nframes = 4\n", "3: "},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        // The row's index goes into the file name, so each row has a path of its own and the
        // message can be matched against it.
        const std::string path = write_scenario("bad" + std::to_string(i) + ".toml", c.text);
        sim_options o;
        std::string error;
        EXPECT_FALSE(scenario_load(path, &o, &error)) << c.text;
        // rfind with position 0 can only match at the very start, so this is a prefix test: the
        // message must begin with the path, line and key, and may go on after the text in the row.
        EXPECT_EQ(error.rfind(path + ":" + c.message, 0), 0u) << "file:\n" << c.text << "got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        remove(path.c_str());
    }
    sim_options o;
    std::string error;
    // With no file there is no line to name, so the message carries only the path and the reason.
    EXPECT_FALSE(scenario_load(temp_path("absent.toml"), &o, &error));
    EXPECT_NE(error.find("absent.toml: no such scenario file"), std::string::npos) << error;
}

TEST(ScenarioFile, APictureThatDoesNotLoadFailsTheRunNamingItsLine) {
    // The picture exists (so the file reads) but is not an HDR picture: the run names the scenario's
    // line and key, on one line, and exits 1.
    const std::string picture = temp_path("broken.exr");
    std::ofstream(picture) << "not a picture";
    // The scenario names the picture by its bare file name, without the folder. Were there no
    // slash, rfind would give npos, npos + 1 wraps to 0 and the whole string is kept.
    const std::string slash = picture.substr(picture.rfind('/') + 1);
    const std::string path = write_scenario("broken.toml", "# a broken picture\npicture = \"" + slash + "\"\n");
    const program_run run = run_program({"--scenario", path, "--frames", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("pelkorii-sim: " + path + ":2: picture: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("not an OpenEXR or Radiance HDR picture"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    remove(picture.c_str());
    remove(path.c_str());
}

TEST(ScenarioFile, ARateTheSensorCannotRunIsRefusedNamingItsEvent) {
    const std::string path = write_scenario(
        "slow.toml", "builtin = \"indoor-50hz\"\nlines_per_frame = 65535\nfps = 30\n\n[[event]]\nat = 1.0\nfps = 1\n");
    const program_run run = run_program({"--scenario", path, "--frames", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("pelkorii-sim: " + path + ":7: event[1].fps: the sensor cannot run 1.00 fps", 0), 0u)
        << run.err;
    remove(path.c_str());
}

// Brightness ramps by equal ratios and lamps by equal steps. Event a runs from 2 s to 4 s, so at
// 2.5 s a quarter has passed: brightness is 4^0.25 = 1.414 and lamps 0.25.
TEST(ScenarioFile, RampsMoveBetweenEventsAndStepsChangeAtTheirTime) {
    sim_timeline t;
    t.brightness = 1.0f;
    t.lamps = 0.0f;
    scenario_event a;
    a.at_s = 2.0;
    a.ramp_s = 2.0;
    a.has_brightness = a.has_lamps = true;
    a.brightness = 4.0f;
    a.lamps = 1.0f;
    // Only what b names is taken over from a: the lamps drop at once from 0.5 to 0, while the
    // brightness ramp carries on through b to 4.
    scenario_event b; // retargets the lamps while their ramp is half way
    b.at_s = 3.0;
    b.has_lamps = b.has_mains = b.has_antibanding = true;
    b.lamps = 0.0f;
    b.lamp_frequency = 120.0f;
    b.antibanding = ANTIBANDING_OFF;
    t.events = {a, b};
    struct Case {
        double t;
        float brightness, lamps, frequency;
        bool antibanding_set;
    };
    // At exactly an event's time a ramp is still at its starting value (2.0) but a step has
    // already happened (3.0). A frequency of 0 means that no event has set one yet.
    const Case cases[] = {
        {0.0, 1.0f, 0.0f, 0.0f, false},
        {2.0, 1.0f, 0.0f, 0.0f, false},
        {2.5, std::sqrt(2.0f), 0.25f, 0.0f, false},
        {3.0, 2.0f, 0.0f, 120.0f, true},
        {3.5, 2.0f * std::sqrt(2.0f), 0.0f, 120.0f, true},
        {9.0, 4.0f, 0.0f, 120.0f, true},
    };
    for (const Case &c : cases) {
        timeline_state s;
        timeline_state_at(t, c.t, &s);
        EXPECT_NEAR(s.brightness, c.brightness, 1e-5) << c.t;
        EXPECT_NEAR(s.lamps, c.lamps, 1e-5) << c.t;
        EXPECT_EQ(s.lamp_frequency, c.frequency) << c.t;
        EXPECT_EQ(s.has_antibanding, c.antibanding_set) << c.t;
    }
}

// The expected values follow from brightness 2, lamps 0.5 and ambient 0.1 on lamp light of 2.
// Lamps give 2 * 2 * 0.5 = 2. Ambient gives 2 * 0.1 * 2 = 0.4 of steady light, which the lamps'
// level does not dim. The glare adds its 1000 unscaled by the brightness.
TEST(ScenarioFile, TheLightChangesReachEverySampleAndTheGlareOnlyItsDisc) {
    auto lamp_room = uniform_view(0.0f, 0.0f, 0.0f, 100.0f, 0.35f);
    for (scene_rgb &l : lamp_room->lamp) l = {2.0f, 2.0f, 2.0f};
    lamp_room->light = SCENE_LIGHT_LAMP_100HZ;
    sim_timeline t;
    t.ambient = 0.1f;
    // With a spacing of 0 the source is a single disc centred on (122, 90), and the radius of 20
    // gives the 400 compared with the squared distance below.
    t.glare_source = {true, 122.0f, 90.0f, 20.0f, 0.0f, {1000.0f, 1000.0f, 1000.0f}};
    const timeline_state s = state_of(2.0f, 0.5f, 1.0f, 120.0f);
    std::unique_ptr<scene_view> out(new scene_view);
    timeline_light_view(t, s, *lamp_room, out.get());
    EXPECT_EQ(out->lamp_frequency, 120.0f);
    EXPECT_EQ(out->light, SCENE_LIGHT_LAMP_120HZ);
    size_t in_disc = 0;
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) {
        const float dx = scene_sample_x(i) - 122.0f, dy = scene_sample_y(i) - 90.0f;
        const bool disc = dx * dx + dy * dy <= 400.0f;
        in_disc += disc;
        // Lamps at half, the scene twice as bright; the ambient is steady light in the lamps' pattern.
        EXPECT_FLOAT_EQ(out->lamp[i].g, 2.0f);
        EXPECT_FLOAT_EQ(out->steady[i].g, 0.4f + (disc ? 1000.0f : 0.0f)) << i;
    }
    // Without a sample inside the disc the glare would go untested and the loop would still pass.
    EXPECT_GT(in_disc, 0u);
}

// A light event replaces the kind of lamp; a mains event only changes the rate of lamps that
// already pulse. So steady lamps stay at 0 Hz after "mains 60", while a lamp60 event gives them
// both a frequency and a modulation. A daylight scene keeps its name for the white balance even
// when its lamps start to pulse.
TEST(ScenarioFile, LightAndMainsEventsChangeHowTheLampsPulseAndWhatTheWhiteBalanceNames) {
    struct Case {
        const char *what;
        scene_light scene; // the scene's own light; its lamps pulse at 100 Hz unless steady
        std::vector<std::pair<const char *, scene_light>> events; // "light" or "mains" and the value
        float frequency, modulation;
        scene_light light;
    };
    const Case cases[] = {
        {"none", SCENE_LIGHT_LAMP_100HZ, {}, 100.0f, 0.35f, SCENE_LIGHT_LAMP_100HZ},
        {"mains 60",
         SCENE_LIGHT_LAMP_100HZ,
         {{"mains", SCENE_LIGHT_LAMP_120HZ}},
         120.0f,
         0.35f,
         SCENE_LIGHT_LAMP_120HZ},
        {"incandescent",
         SCENE_LIGHT_LAMP_100HZ,
         {{"light", SCENE_LIGHT_STEADY_LAMP}},
         0.0f,
         0.0f,
         SCENE_LIGHT_STEADY_LAMP},
        {"incandescent, then mains 60",
         SCENE_LIGHT_LAMP_100HZ,
         {{"light", SCENE_LIGHT_STEADY_LAMP}, {"mains", SCENE_LIGHT_LAMP_120HZ}},
         0.0f,
         0.0f,
         SCENE_LIGHT_STEADY_LAMP},
        {"fluorescent in a candle-lit room",
         SCENE_LIGHT_STEADY_LAMP,
         {{"light", SCENE_LIGHT_LAMP_120HZ}},
         120.0f,
         0.35f,
         SCENE_LIGHT_LAMP_120HZ},
        {"lamp50, then mains 60",
         SCENE_LIGHT_STEADY_LAMP,
         {{"light", SCENE_LIGHT_LAMP_100HZ}, {"mains", SCENE_LIGHT_LAMP_120HZ}},
         120.0f,
         0.35f,
         SCENE_LIGHT_LAMP_120HZ},
        {"daylight keeps its name",
         SCENE_LIGHT_DAYLIGHT,
         {{"light", SCENE_LIGHT_LAMP_100HZ}},
         100.0f,
         0.35f,
         SCENE_LIGHT_DAYLIGHT},
    };
    for (const Case &c : cases) {
        // Only the 100 Hz scene starts with pulsing lamps. In the other cases the view begins at 0
        // Hz and no modulation, so an expected 0.35 must come from the event.
        const bool pulses = c.scene == SCENE_LIGHT_LAMP_100HZ;
        auto view = uniform_view(0.0f, 0.0f, 0.0f, pulses ? 100.0f : 0.0f, pulses ? 0.35f : 0.0f);
        view->light = c.scene;
        sim_timeline t;
        for (const auto &e : c.events) {
            scenario_event ev;
            // A row's events share one time, so they take effect in list order; the state is read
            // at 2.0, after all of them.
            ev.at_s = 1.0;
            if (strcmp(e.first, "light") == 0) {
                // Only the light is set, not lamp_frequency, so the timeline has to work out the
                // pulse rate from the kind of lamp.
                ev.has_light = true;
                ev.light = e.second;
            } else {
                ev.has_mains = true;
                // For a mains event the scene_light value in the row only selects the rate: 120 Hz
                // for 60 Hz mains, 100 Hz for 50 Hz.
                ev.lamp_frequency = e.second == SCENE_LIGHT_LAMP_120HZ ? 120.0f : 100.0f;
            }
            t.events.push_back(ev);
        }
        timeline_state s;
        timeline_state_at(t, 2.0, &s);
        std::unique_ptr<scene_view> out(new scene_view);
        timeline_light_view(t, s, *view, out.get());
        EXPECT_EQ(out->lamp_frequency, c.frequency) << c.what;
        EXPECT_FLOAT_EQ(out->lamp_modulation, c.modulation) << c.what;
        EXPECT_EQ(out->light, c.light) << c.what;
    }
}

// The level acts as nearness, scaling spacing and radius but not radiance. At 1 the lamps sit at
// 1000 - 150 and 1000 + 150 with radius 40; at 0.5 at 925 and 1075 with radius 20, so a point 21
// pixels below a centre is dark. At 0.02 the spacing is 6, which puts the left lamp at 997, and
// 2000 * 0.64 / 2.25 leaves about 569.
TEST(ScenarioFile, HeadlightsComingCloserGrowAtTheirOwnRadianceAndAFarPairKeepsItsLight) {
    sim_timeline t;
    t.glare_source = {true, 1000.0f, 800.0f, 40.0f, 300.0f, {2000.0f, 2000.0f, 2000.0f}};
    struct Case {
        float level, x, y;
        float light; // steady light added at (x, y)
    };
    const Case cases[] = {
        {1.0f, 850.0f, 800.0f, 2000.0f},  // the left lamp's centre at full size
        {1.0f, 1150.0f, 830.0f, 2000.0f}, // inside the right one
        {1.0f, 1000.0f, 800.0f, 0.0f},    // between the two
        {0.5f, 925.0f, 800.0f, 2000.0f},  // half as near: spacing and radius halve
        {0.5f, 850.0f, 800.0f, 0.0f},     // where the left lamp was at full size
        {0.5f, 925.0f, 821.0f, 0.0f},     // past its halved radius
        // Far away a lamp of 0.8 pixel radius is spread over 1.5 pixels: its light scales by area.
        {0.02f, 997.0f, 800.0f, 2000.0f * (0.8f * 0.8f) / (1.5f * 1.5f)},
        {0.0f, 850.0f, 800.0f, 0.0f},
    };
    for (const Case &c : cases) {
        const timeline_state s = state_of(1.0f, 1.0f, c.level, 0.0f);
        // Both lights are passed in and changed in place. Starting from zero leaves the glare as
        // the only light that can show up in steady.
        scene_rgb steady = {0.0f, 0.0f, 0.0f}, lamp = {0.0f, 0.0f, 0.0f};
        timeline_light_point(t, s, c.x, c.y, &steady, &lamp);
        EXPECT_NEAR(steady.g, c.light, 0.01f) << c.level << " at " << c.x << "," << c.y;
    }
}

// Each built-in scene needs a scenario of the same name that selects it and has no events, so
// naming the scene or its file describes the same unchanging light.
TEST(ScenarioFile, EveryBuiltInSceneHasItsFileAndEveryShippedFileLoads) {
    for (size_t i = 0; i < scene_builtin_count; ++i) {
        std::string path;
        ASSERT_TRUE(scenario_find(scene_builtin_names[i], &path)) << scene_builtin_names[i];
        sim_options o;
        std::string error;
        ASSERT_TRUE(scenario_load(path, &o, &error)) << error;
        EXPECT_EQ(o.scene, scene_builtin_names[i]);
        EXPECT_TRUE(o.timeline.events.empty()) << path;
    }
    const std::vector<std::string> files = shipped_scenarios();
    // At least five scenarios beyond the built-in scenes' own must ship. This also fails when the
    // folder could not be read and the list came back empty.
    EXPECT_GE(files.size(), scene_builtin_count + 5);
    for (const std::string &f : files) {
        // A scenario of a shared photograph needs the photographs beside the repository.
        if (read_file(f).find("\npicture = ") != std::string::npos &&
            !shared_scene_ready(shared_scene("MtTamWest.exr")))
            continue;
        sim_options o;
        std::string error;
        EXPECT_TRUE(scenario_load(f, &o, &error)) << error;
        EXPECT_FALSE(o.scenario_description.empty()) << f;
    }
    std::string path;
    // A scenario is looked up by its plain name: one that carries a path or the extension is
    // refused, even though both of these would lead to a file that exists.
    EXPECT_FALSE(scenario_find("../scenarios/indoor-50hz", &path));
    EXPECT_FALSE(scenario_find("indoor-50hz.toml", &path));
}

TEST(ScenarioFile, SceneNamesFindTheirFileAndTheCommandLineOverridesIt) {
    const std::string path = write_scenario("override.toml", "builtin = \"indoor-60hz\"\nframes = 300\nseed = 4\n");
    struct Case {
        std::vector<std::string> args;
        uint32_t frames;
    };
    // Before or after the file on the command line, an option given wins over the file.
    const Case cases[] = {{{"--scenario", path, "--frames", "20"}, 20},
                          {{"--frames", "20", "--scenario", path}, 20},
                          {{"--scenario", path}, 300}};
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        // The program's name takes argv[0]. It is inserted before any pointer is taken, because
        // inserting moves the strings and would leave earlier pointers dangling.
        args.insert(args.begin(), "pelkorii-sim");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        sim_cli cli;
        std::string error;
        ASSERT_TRUE(sim_parse_options(int(argv.size()), argv.data(), &cli, &error)) << error;
        EXPECT_EQ(cli.run.scene, "indoor-60hz");
        EXPECT_EQ(cli.run.frames, c.frames);
        // No row gives a seed, so 4 must come from the file: an option on the command line
        // replaces its own key and leaves the rest of the file in force.
        EXPECT_EQ(cli.run.seed, 4u);
    }

    const program_run run = run_program({"--scene", "mains-50-to-60", "--frames", "30", "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The scenario file is still there at this point, so the clash between the two options is the
    // only reason to refuse. Errors in the command line exit with 2, a missing scenario file
    // included; a run that fails on what a scenario contains exits with 1.
    const program_run both = run_program({"--scene", "indoor-50hz", "--scenario", path});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--scene and --scenario both name the scene"), std::string::npos) << both.err;
    const program_run bad = run_program({"--scenario", path + ".missing"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("no such scenario file"), std::string::npos) << bad.err;
    remove(path.c_str());
}

// The offset gathered so far is carried over at each change of speed: 100 pixels/s for 2 s gives
// 200, and with speed 0 it is still 200 at 5 s. Multiplying the new speed by the whole time would
// put it back to 0.
TEST(ScenarioFile, APanSpeedChangeKeepsTheSceneWhereItHadMoved) {
    auto scene = scene_builtin("outdoor-backlit", 1);
    scene_change_pan(scene.get(), 100.0, 0.0);
    scene_change_pan(scene.get(), 0.0, 2.0); // stops 200 pixels along
    std::unique_ptr<scene_view> stopped(new scene_view(scene_at(scene.get(), 5.0)));
    std::unique_ptr<scene_view> expected(new scene_view);
    scene_evaluate(scene->first, 200.0, expected.get());
    size_t same = 0;
    // Counting the equal samples gives a single failure with a number, not one for every sample
    // that differs.
    for (size_t i = 0; i < SCENE_SAMPLES; ++i) same += stopped->steady[i].g == expected->steady[i].g;
    EXPECT_EQ(same, size_t(SCENE_SAMPLES));
    scene_rgb s, l;
    scene_pixel_at(scene.get(), 5.0, 10.0f, 20.0f, &s, &l);
    scene_rgb s0, l0;
    // Pixel 10 of the panned view is the scene at 10 + 200 = 210, so the single-pixel path must
    // apply the same offset as the whole view.
    scene->first.sampler(scene->first.context, 210.0f, 20.0f, &s0, &l0);
    EXPECT_EQ(s.g, s0.g);
}
