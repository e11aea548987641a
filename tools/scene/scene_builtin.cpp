// The built-in synthetic scenes: outdoor backlit with sky and sun, rooms under 50 Hz and 60 Hz
// lamps, a window in a dark room, a walk from a lamp-lit room out into a sunny street, and a street
// at night under mains-fed street lamps. Each is
// a radiance function of the frame pixel; the seed varies its textures. Simulator thread only.
#include "scene_catalog.h"

#include <cmath>
#include <cstring>

const char *const scene_builtin_names[] = {"outdoor-backlit", "indoor-50hz", "indoor-60hz", "window-dark-room",
                                           "indoor-to-outdoor", "night-street"};
const size_t scene_builtin_count = sizeof scene_builtin_names / sizeof scene_builtin_names[0];

namespace {

// Walk timing: the room for four seconds, four seconds through the door, then the street.
constexpr double walk_start_s = 4.0;
constexpr double walk_end_s = 8.0;
constexpr float lamp_depth = 0.35f; // pulse depth of fluorescent and LED lamps on the mains
// Scale of the sunlit scenes: puts them in the outdoor rows of the exposure tables (about row 80
// to 90, exposures of a few hundred microseconds at low gain with a 1125-line frame at 30 fps).
constexpr float daylight = 0.15f;
// The street at the end of the walk is lit a little brighter, well inside the outdoor rows.
constexpr float street = 0.45f;

uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

float lattice(uint64_t seed, int64_t ix, int64_t iy) {
    const uint64_t h = mix64(seed ^ mix64(uint64_t(ix) * 0x9e3779b97f4a7c15ull ^ uint64_t(iy)));
    return float(h >> 40) / float(1u << 24);
}

// Smooth value noise in [0, 1) with features about cell pixels across.
float value_noise(uint64_t seed, float x, float y, float cell) {
    const float u = x / cell, v = y / cell;
    const float fu = std::floor(u), fv = std::floor(v);
    const int64_t ix = int64_t(fu), iy = int64_t(fv);
    float tx = u - fu, ty = v - fv;
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = lattice(seed, ix, iy), b = lattice(seed, ix + 1, iy);
    const float c = lattice(seed, ix, iy + 1), d = lattice(seed, ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Surface texture around 1.0 (0.6 to 1.4): two octaves of noise.
float texture(uint64_t seed, float x, float y) {
    return 0.6f + 0.8f * (0.6f * value_noise(seed, x, y, 97.0f) + 0.4f * value_noise(seed + 1, x, y, 23.0f));
}

scene_rgb tint(float luminance, float r, float g, float b) {
    // Scale the colour so its luminance is the one asked for.
    const float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float k = luminance / l;
    return {r * k, g * k, b * k};
}

float disc(float x, float y, float cx, float cy, float radius) {
    const float dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= radius * radius ? 1.0f : 0.0f;
}

float wrap_x(float x) {
    const float w = float(SCENE_FRAME_WIDTH);
    x = std::fmod(x, w);
    return x < 0.0f ? x + w : x;
}

const scene_rgb black = {0.0f, 0.0f, 0.0f};

uint64_t seed_of(const void *context) { return static_cast<const scene_t *>(context)->seed; }

// Sky over a horizon with the sun in it, the land beyond in sun, the foreground and a person in
// front of the camera in their own shadow: the classic backlit shot that needs HDR.
void outdoor_backlit(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const uint64_t seed = seed_of(context);
    x = wrap_x(x);
    const float horizon = 420.0f;
    *lamp = black;
    if (disc(x, y, 900.0f, 430.0f, 85.0f) > 0.0f || (x > 770.0f && x < 1030.0f && y > 500.0f)) {
        *steady = tint(daylight * 40.0f * texture(seed + 7, x, y), 1.0f, 0.9f, 0.8f);
        return;
    }
    if (y < horizon) {
        const float d2 = (x - 1300.0f) * (x - 1300.0f) + (y - 160.0f) * (y - 160.0f);
        float l = 9000.0f - 4000.0f * (y / horizon) + 30000.0f * std::exp(-d2 / (2.0f * 120.0f * 120.0f));
        l *= 0.9f + 0.2f * value_noise(seed + 3, x, y, 200.0f);
        if (d2 < 45.0f * 45.0f) l = 300000.0f;
        *steady = tint(daylight * l, 0.75f, 0.95f, 1.35f);
        return;
    }
    const float l = y < horizon + 120.0f ? 900.0f : 180.0f;
    *steady = tint(daylight * l * texture(seed + 5, x, y), 0.9f, 1.0f, 0.7f);
}

// A room lit only by ceiling lamps on the mains: walls, floor, a dark cupboard, a picture, and the
// lamp fittings themselves. The layout differs a little between the two mains frequencies.
void room(uint64_t seed, float x, float y, float lamp_x0, float lamp_x1, float brightness, scene_rgb *lamp) {
    x = wrap_x(x);
    float l;
    scene_rgb colour = {1.0f, 0.95f, 0.85f};
    if (disc(x, y, lamp_x0, 80.0f, 35.0f) > 0.0f || disc(x, y, lamp_x1, 80.0f, 35.0f) > 0.0f)
        l = 1500.0f;
    else if (x > 1400.0f && x < 1800.0f && y > 450.0f && y < 950.0f)
        l = 1.5f * texture(seed + 11, x, y); // cupboard
    else if (x > 300.0f && x < 700.0f && y > 300.0f && y < 600.0f) {
        l = 5.0f * texture(seed + 13, x, y); // picture on the wall
        colour = {0.6f + value_noise(seed + 17, x, y, 60.0f), 0.7f, 1.2f - 0.5f * value_noise(seed + 19, x, y, 60.0f)};
    } else if (y > 800.0f)
        l = 4.0f * texture(seed + 23, x, y); // floor
    else
        l = 8.0f * texture(seed + 29, x, y); // walls
    *lamp = tint(l * brightness, colour.r, colour.g, colour.b);
}

void indoor_50hz(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    *steady = black;
    room(seed_of(context), x, y, 600.0f, 1350.0f, 1.0f, lamp);
}

void indoor_60hz(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    *steady = black;
    room(seed_of(context) + 101, x, y, 480.0f, 1500.0f, 1.2f, lamp);
}

// A dark, unlit room with one window onto a sunny garden: sky above, trees below.
void window_dark_room(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const uint64_t seed = seed_of(context);
    x = wrap_x(x);
    *lamp = black;
    const bool in_window = x > 780.0f && x < 1170.0f && y > 200.0f && y < 560.0f;
    const bool bar = std::fabs(x - 975.0f) < 8.0f || std::fabs(y - 380.0f) < 8.0f;
    if (in_window && !bar) {
        if (y < 330.0f)
            *steady =
                tint(daylight * 7000.0f * (0.9f + 0.2f * value_noise(seed + 31, x, y, 150.0f)), 0.75f, 0.95f, 1.35f);
        else
            *steady = tint(daylight * 800.0f * texture(seed + 37, x, y), 0.6f, 1.0f, 0.5f);
        return;
    }
    *steady = tint(1.2f * texture(seed + 41, x, y), 1.0f, 0.95f, 0.9f);
}

// A sunny street: sky, sunlit house fronts, the road, and shade under the eaves.
void sunny_street(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const uint64_t seed = seed_of(context);
    x = wrap_x(x);
    *lamp = black;
    if (y < 270.0f) {
        *steady = tint(street * 6000.0f * (0.9f + 0.2f * value_noise(seed + 43, x, y, 180.0f)), 0.75f, 0.95f, 1.35f);
        return;
    }
    if (y < 700.0f) {
        const bool shade = y > 270.0f && y < 330.0f;
        *steady = tint(street * (shade ? 200.0f : 1500.0f) * texture(seed + 47, x, y), 1.0f, 0.9f, 0.75f);
        return;
    }
    *steady = tint(street * 800.0f * texture(seed + 53, x, y), 0.9f, 0.9f, 0.9f);
}

// A street at night: a black sky, three street lamps on 50 Hz mains with the pools of light they
// throw on the road, house fronts they barely reach and a few lit windows. All of it is lamp light.
void night_street(const void *context, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const uint64_t seed = seed_of(context);
    x = wrap_x(x);
    *steady = black;
    const float lamps_x[3] = {300.0f, 980.0f, 1660.0f};
    float pool = 0.0f; // light the lamps throw on the ground, by distance to the foot of each
    for (float lx : lamps_x) {
        if (disc(x, y, lx, 250.0f, 22.0f) > 0.0f) {
            *lamp = tint(2500.0f, 1.0f, 0.75f, 0.4f);
            return;
        }
        if (std::fabs(x - lx) < 5.0f && y > 270.0f && y < 760.0f) { // the post
            *lamp = tint(0.05f, 1.0f, 1.0f, 1.0f);
            return;
        }
        const float dx = (x - lx) / 300.0f, dy = (y - 860.0f) / 120.0f;
        pool += std::exp(-(dx * dx + dy * dy));
    }
    if (y < 420.0f) {
        *lamp = tint(0.02f * (0.8f + 0.4f * value_noise(seed + 59, x, y, 300.0f)), 0.6f, 0.7f, 1.0f);
        return;
    }
    if (y < 760.0f) {
        // House fronts, with windows lit from inside on a grid.
        const int64_t wx = int64_t(x / 160.0f), wy = int64_t((y - 420.0f) / 110.0f);
        const float fx = std::fmod(x, 160.0f), fy = std::fmod(y - 420.0f, 110.0f);
        if (fx > 50.0f && fx < 110.0f && fy > 30.0f && fy < 80.0f && lattice(seed + 61, wx, wy) < 0.3f) {
            *lamp = tint(20.0f, 1.0f, 0.85f, 0.6f);
            return;
        }
        *lamp = tint((0.3f + 1.5f * pool) * texture(seed + 67, x, y), 1.0f, 0.8f, 0.6f);
        return;
    }
    *lamp = tint((0.2f + 4.0f * pool) * texture(seed + 71, x, y), 1.0f, 0.8f, 0.55f);
}

scene_part part(scene_sampler_fn sampler, const scene_t *scene, scene_light light) {
    scene_part p;
    p.sampler = sampler;
    p.context = scene;
    p.light = light;
    p.lamp_modulation = light == SCENE_LIGHT_LAMP_100HZ || light == SCENE_LIGHT_LAMP_120HZ ? lamp_depth : 0.0f;
    return p;
}

} // namespace

std::unique_ptr<scene_t> scene_builtin(const char *name, uint64_t seed) {
    std::unique_ptr<scene_t> scene(new scene_t);
    scene->name = name;
    scene->seed = seed;
    const scene_t *s = scene.get();
    if (strcmp(name, "outdoor-backlit") == 0)
        scene->first = part(outdoor_backlit, s, SCENE_LIGHT_DAYLIGHT);
    else if (strcmp(name, "indoor-50hz") == 0)
        scene->first = part(indoor_50hz, s, SCENE_LIGHT_LAMP_100HZ);
    else if (strcmp(name, "indoor-60hz") == 0)
        scene->first = part(indoor_60hz, s, SCENE_LIGHT_LAMP_120HZ);
    else if (strcmp(name, "window-dark-room") == 0)
        scene->first = part(window_dark_room, s, SCENE_LIGHT_DAYLIGHT);
    else if (strcmp(name, "indoor-to-outdoor") == 0) {
        scene->first = part(indoor_50hz, s, SCENE_LIGHT_LAMP_100HZ);
        scene->second = part(sunny_street, s, SCENE_LIGHT_DAYLIGHT);
        scene->walk = true;
        scene->walk_start_s = walk_start_s;
        scene->walk_end_s = walk_end_s;
    } else if (strcmp(name, "night-street") == 0)
        scene->first = part(night_street, s, SCENE_LIGHT_LAMP_100HZ);
    else
        return nullptr;
    scene_evaluate(scene->first, 0.0, &scene->first_view);
    if (scene->walk) scene_evaluate(scene->second, 0.0, &scene->second_view);
    return scene;
}
