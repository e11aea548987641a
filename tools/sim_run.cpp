// The closed loop and the replay, frame by frame, and the summary of a run.
//
// Per frame: the scene at this instant; the chip renders both pipes for the exposure it holds and
// the library collects the statistics; the camera stack meters its own view, runs its AEC and AFD,
// and issues set 14, process 4, set 12 and set 1, then reads get 0, 1 and 2; the frame goes to the
// sink; the camera AEC moves its index for the next frame.
#include "sim_run.h"

#include <android/log.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "camera_stack.h"
#include "pelkorii_platform.h"
#include "radiance_frame.h"
#include "row_bands.h"
#include "scene_catalog.h"
#include "sensor_exact.h"
#include "sim_clock.h"
#include "sim_files.h"
#include "sim_trace.h"

#ifndef PELKORII_SCENE_DIR
#define PELKORII_SCENE_DIR "../shared/scenes"
#endif

const char *sim_phase_name(sim_phase phase) {
    switch (phase) {
    case SIM_PHASE_PLAIN:
        return "plain";
    case SIM_PHASE_INDOOR:
        return "indoor";
    case SIM_PHASE_SEARCH:
        return "search";
    case SIM_PHASE_HDR:
        return "hdr";
    case SIM_PHASE_STEPBACK:
        return "stepback";
    }
    return "?";
}

namespace {

// Deterministic noise: splitmix64 and Box-Muller, so the same seed gives the same run everywhere.
struct sim_rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return (double(next() >> 11) + 0.5) / 9007199254740992.0; }
    double gaussian() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }
};

bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

sim_phase phase_of(sim_phase previous, const aec_result_t &r, int32_t aec_result) {
    if (r.hdr_search_active)
        return previous == SIM_PHASE_HDR || previous == SIM_PHASE_STEPBACK ? SIM_PHASE_STEPBACK : SIM_PHASE_SEARCH;
    if (aec_result == 1 && r.hdr_stable) return SIM_PHASE_HDR;
    return r.is_outdoor ? SIM_PHASE_PLAIN : SIM_PHASE_INDOOR;
}

// What the summary needs of every frame.
struct frame_note {
    sim_phase phase;
    uint8_t exposure_sent;
    uint8_t is_outdoor;
    uint8_t judging; // the camera's AE stable and the flicker detector ready: the library judges the light
    uint8_t frame_extended;
    float banding;
    double frame_time_s;
};

void summarise(const std::vector<frame_note> &notes, sim_summary *s) {
    s->frames = uint32_t(notes.size());
    s->outdoor_switches = 0;
    s->judged = false;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (s->judged && notes[i].is_outdoor != notes[i - 1].is_outdoor) ++s->outdoor_switches;
        if (!s->judged && notes[i].judging) {
            s->judged = true;
            s->judged_frame = uint32_t(i);
            s->judged_outdoor = notes[i].is_outdoor;
        }
    }
    s->extended_frames = 0;
    s->max_banding = 0.0f;
    double longest = 0.0;
    for (const frame_note &n : notes) {
        s->extended_frames += n.frame_extended;
        s->max_banding = std::max(s->max_banding, n.banding);
        longest = std::max(longest, n.frame_time_s);
    }
    s->lowest_fps = longest > 0.0 ? 1.0 / longest : 0.0;
    s->settled = false;
    s->max_banding_after = 0.0f;
    s->changes_after = 0;
    if (notes.empty()) return;
    const sim_phase last = notes.back().phase;
    size_t start = notes.size() - 1;
    while (start > 0 && notes[start - 1].phase == last) --start;
    s->final_phase = last;
    s->final_phase_frame = uint32_t(start);
    // Frames lengthened for long exposures (and a scenario's rate changes) make frames unequal.
    s->final_phase_time_s = 0.0;
    for (size_t i = 0; i < start; ++i) s->final_phase_time_s += notes[i].frame_time_s;
    if (last != SIM_PHASE_HDR && last != SIM_PHASE_INDOOR) return;
    s->settled = true;
    s->settled_phase = last;
    s->settle_frame = uint32_t(start);
    for (size_t i = start + 5; i < notes.size(); ++i)
        s->max_banding_after = std::max(s->max_banding_after, notes[i].banding);
    // The exposure decided in the settling frame reaches the chip one command later.
    for (size_t i = start + 2; i < notes.size(); ++i) s->changes_after += notes[i].exposure_sent;
}

// The scene's range at the end of the run, from what the statistics were measured from: every pixel
// of the last frame on the exact statistics (pixels), the samples of its view otherwise.
void summarise_range(const scene_view *view, const radiance_frame *pixels, const sim_frame &last,
                     const sensor_timing &timing, sim_summary *s) {
    const chip_exposure &e = last.exposure;
    s->final_long = last.result.long_line;
    s->final_short = last.result.short_line;
    s->final_gain = last.result.gain;
    s->final_clip_long = last.clip_long;
    s->final_clip_short = last.clip_short;
    const double long_scale = double(e.long_lines) * timing.line_time_s * e.analog_gain * e.long_digital_gain;
    const double short_scale = double(e.short_lines) * timing.line_time_s * e.analog_gain * e.short_digital_gain;
    s->spread_ev = long_scale > 0.0 && short_scale > 0.0 ? std::log2(long_scale / short_scale) : 0.0;
    s->range_measured = false;
    s->scene_ev = s->window_ev = s->covered_ev = s->covered_share = 0.0;
    if (view == nullptr || long_scale <= 0.0 || short_scale <= 0.0) return;
    const size_t count = pixels != nullptr ? size_t(FRAME_PIXELS) : size_t(SCENE_SAMPLES);
    const auto luma_at = [&](size_t i) {
        const scene_rgb &a = pixels ? pixels->steady[i] : view->steady[i],
                        &b = pixels ? pixels->lamp[i] : view->lamp[i];
        return double(scene_luma({a.r + b.r, a.g + b.g, a.b + b.b}));
    };
    double darkest = HUGE_VAL, brightest = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double l = luma_at(i);
        if (l > 0.0) darkest = std::min(darkest, l);
        brightest = std::max(brightest, l);
    }
    if (!(brightest > 0.0)) return;
    s->range_measured = true;
    s->scene_ev = std::log2(brightest / darkest);
    // The window the pipes render: from the darkest radiance the long pipe still lifts above its
    // first code value to the brightest the highlight pipe takes without clipping (the long pipe
    // itself when the chip does not merge the two, merge mode 0).
    const double floor = (1.0 / 255.0) / long_scale;
    const double clip = last.merge_mode == 0 ? 1.0 / long_scale : 1.0 / std::min(long_scale, short_scale);
    s->window_ev = clip > floor ? std::log2(clip / floor) : 0.0;
    const double low = std::max(floor, darkest), high = std::min(clip, brightest);
    s->covered_ev = high > low ? std::log2(high / low) : 0.0;
    size_t inside = 0;
    for (size_t i = 0; i < count; ++i) {
        const double l = luma_at(i);
        inside += l >= floor && l <= clip ? 1 : 0;
    }
    s->covered_share = double(inside) / double(count);
}

// A scenario's light at one pixel, for the exact statistics: the same change its samples get.
struct relight_context {
    const sim_timeline *timeline;
    const timeline_state *state;
};

void relight_pixel(const void *user, float x, float y, scene_rgb *steady, scene_rgb *lamp) {
    const relight_context &c = *static_cast<const relight_context *>(user);
    timeline_light_point(*c.timeline, *c.state, x, y, steady, lamp);
}

// What the relit frame was made from: it holds while its base frame's pixels and the timeline's light
// stay the same, and is then reused instead of relit.
struct relit_source {
    const radiance_frame *base = nullptr; // nullptr: nothing relit yet
    uint64_t base_version = 0;
    timeline_state light{};
    float lamp_frequency = 0.0f, lamp_modulation = 0.0f;
    uint32_t reused = 0; // frames it has been reused since it was relit
};

// A relit frame reused this many frames in a row gets its sorted tables: preparing costs about as
// much as measuring seven frames pixel by pixel, and a light that has held that long (between a
// scenario's ramps) usually holds for many more.
constexpr uint32_t RELIT_PREPARE_AFTER = 8;

float saturated_share(const glace_stats_t &g) {
    uint64_t n = 0;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c) n += g.GlaceStatsNbOfSaturatedPixels[r][c];
    return float(double(n) / (double(PELKORII_ZONE_PIXELS) * PELKORII_ZONES));
}

} // namespace

bool sim_find_scene_file(const sim_options &options, std::string *path) {
    if (is_file(options.scene)) {
        *path = options.scene;
        return true;
    }
    if (options.scene.find('/') != std::string::npos) return false;
    const std::string dirs[] = {options.scene_dir, PELKORII_SCENE_DIR, "../shared/scenes"};
    for (const std::string &dir : dirs) {
        if (dir.empty()) continue;
        for (const char *ext : {"", ".exr", ".hdr"}) {
            const std::string candidate = dir + "/" + options.scene + ext;
            if (is_file(candidate)) {
                *path = candidate;
                return true;
            }
        }
    }
    return false;
}

int sim_run(const sim_options &options, sim_frame_sink sink, void *user, sim_summary *summary, std::string *error) {
    for (const auto &p : options.properties)
        if (platform_property_set(p.first.c_str(), p.second.c_str()) != 0) {
            *error = "property " + p.first + " could not be set";
            return 1;
        }
    __android_log_set_minimum_priority(options.log_priority);
    row_bands_set_threads(options.threads);
    {
        // A slow rate in a mode of many lines can need a frame longer than the frame-length
        // register holds; the sensor would run faster than asked, so the run is refused. The same
        // holds for each rate a scenario's timeline changes to (named by its file and line).
        const auto refuse_rate = [&](int32_t fps_q8, const std::string &where) {
            const sensor_timing asked = sensor_timing_for(fps_q8, options.lines_per_frame);
            if (std::fabs(double(asked.fps_q8) / double(fps_q8) - 1.0) <= 0.01) return false;
            char text[200];
            snprintf(text, sizeof text,
                     "the sensor cannot run %.2f fps in a mode of %u lines a frame: that needs a frame longer "
                     "than its %u-line register holds",
                     double(fps_q8) / 256.0, options.lines_per_frame, SENSOR_MAX_FRAME_LINES);
            *error = where + text;
            return true;
        };
        if (refuse_rate(options.fps_q8, "")) return 1;
        for (size_t i = 0; i < options.timeline.events.size(); ++i) {
            const scenario_event &e = options.timeline.events[i];
            if (e.has_fps && refuse_rate(e.fps_q8, options.scenario_file + ":" + std::to_string(e.fps_line) +
                                                       ": event[" + std::to_string(i + 1) + "].fps: "))
                return 1;
        }
    }

    const bool replay = !options.replay.empty();
    uint32_t frames = options.frames;
    std::vector<capture_frame> capture;
    std::unique_ptr<scene_t> scene;
    if (replay) {
        if (!capture_load(options.replay.c_str(), &capture, error, frames)) return 1;
        if (frames > capture.size()) {
            *error = options.replay + ": the capture holds " + std::to_string(capture.size()) + " frames, " +
                     std::to_string(frames) + " were asked for";
            return 1;
        }
        if (frames == 0) frames = uint32_t(capture.size());
    } else {
        scene = scene_builtin(options.scene.c_str(), options.seed);
        if (!scene) {
            std::string path;
            if (!sim_find_scene_file(options, &path)) {
                *error = "unknown scene \"" + options.scene + "\": neither a built-in scene nor a picture file";
                return 1;
            }
            const float key = options.key_radiance > 0.0f ? options.key_radiance : scene_default_key(options.light);
            scene = scene_from_file(path.c_str(), options.light, key, error);
            if (!scene) {
                if (!options.scenario_picture_at.empty()) *error = options.scenario_picture_at + ": picture: " + *error;
                return 1;
            }
        }
        scene_set_pan(scene.get(), options.pan_pixels_per_s);
        if (options.walk_start_s >= 0.0 && scene->walk) {
            scene->walk_start_s = options.walk_start_s;
            scene->walk_end_s = options.walk_end_s;
        }
    }
    FILE *record = nullptr;
    if (!options.record.empty()) {
        record = fopen(options.record.c_str(), "w");
        if (record == nullptr) {
            *error = options.record + ": " + strerror(errno);
            return 1;
        }
        capture_write_header(record);
    }

    // A replay runs at the rate its capture was taken at, which its AEC inputs carry.
    const int32_t fps_q8 = replay && capture[0].input.fps >= 256 && capture[0].input.fps <= 240 * 256
                               ? capture[0].input.fps
                               : options.fps_q8;
    sensor_timing timing = sensor_timing_for(fps_q8, options.lines_per_frame);
    int32_t requested_fps_q8 = fps_q8; // a scenario's fps events change it
    summary->fps = double(fps_q8) / 256.0;

    sim_rng rng{options.seed * 0x2545f4914f6cdd1dull + 1};
    const double flicker_phase = rng.uniform() * 6.283185307179586;

    camera_aec aec;
    camera_aec_start(&aec, options.sensor_ver, options.start_index);
    camera_afd afd;
    afd.mode = options.antibanding;

    // The device backend: the virtual chip, or the kernel module behind the real device node.
    if (!chip_link_start(options.device == SIM_DEVICE_KERNEL, error)) {
        if (record) fclose(record);
        return 1;
    }
    sim_renderer *renderer = nullptr;
    if (!options.render.dir.empty() || !options.render.video.empty()) {
        if (replay) {
            *error = "--render and --video need a scene: a replay has only statistics";
            chip_link_stop();
            if (record) fclose(record);
            return 1;
        }
        renderer = sim_render_open(options.render, error);
        if (renderer == nullptr) {
            chip_link_stop();
            if (record) fclose(record);
            return 1;
        }
    }
    std::unique_ptr<sim_frame> frame(new sim_frame);
    memset(frame.get(), 0, sizeof *frame);
    std::unique_ptr<pipe_frame> long_pipe(new pipe_frame), short_pipe(new pipe_frame);
    std::unique_ptr<camera_view> view_3a(new camera_view);
    std::unique_ptr<camera_frame_result> out(new camera_frame_result);
    std::vector<frame_note> notes;
    notes.reserve(frames);
    float zone_jitter[PELKORII_ZONES];

    aec_input_t input;
    memset(&input, 0, sizeof input);
    // The camera stack tells the library the rate and frame length it set the sensor to.
    input.fps = timing.fps_q8;
    input.linesPerFrame = timing.frame_lines;
    input.sensor_ver = options.sensor_ver;
    // The library's worker on the virtual chip runs on the virtual clock: its pauses and time limits
    // follow the frames' time, so a run through the worker is the same run every time.
    const bool virtual_clock = options.collect == CHIP_COLLECT_WORKER && options.device == SIM_DEVICE_VIRTUAL;
    if (virtual_clock) sim_clock_start(0.0, options.spin_handovers);
    camera_session session;
    if (!camera_session_open(&session, replay ? capture[0].input : input, options.collect == CHIP_COLLECT_WORKER,
                             error)) {
        if (virtual_clock) sim_clock_stop();
        chip_link_stop();
        if (record) fclose(record);
        return 1;
    }
    if (virtual_clock && !sim_clock_settle(1)) {
        *error = "the library's worker did not start waiting on the device";
        sim_clock_stop();
        camera_session_close(&session);
        chip_link_stop();
        if (record) fclose(record);
        return 1;
    }

    const scene_view *view = nullptr;
    sim_phase phase = SIM_PHASE_PLAIN;
    int status = 0;
    // The scenario's timeline: the light changes go to a view of their own.
    const bool relight = timeline_changes_light(options.timeline);
    // --stats exact: the statistics count every pixel of the frame.
    std::unique_ptr<scene_radiance> radiance(options.stats == SIM_STATS_EXACT && !replay ? new scene_radiance
                                                                                         : nullptr);
    std::unique_ptr<scene_view> lit(relight ? new scene_view : nullptr);
    // With --stats exact, the relit frame at every pixel, relit when its base or the light changed.
    std::unique_ptr<radiance_frame> relit(radiance && relight ? new radiance_frame : nullptr);
    relit_source relit_from;
    timeline_state events;
    double pan_in_force = options.pan_pixels_per_s;
    double frame_start_s = 0.0; // frames lengthened for long exposures push the later ones back
    // With --stats exact, the radiance of every pixel the frame's statistics are measured from (it
    // lives in `radiance` or `relit`); after the loop, the last frame's, for the summary's range.
    const radiance_frame *pixels = nullptr;
    for (uint32_t n = 0; n < frames; ++n) {
        sim_frame &f = *frame;
        f.frame = n;
        f.time_s = frame_start_s;
        if (virtual_clock) sim_clock_advance_to(f.time_s);
        timeline_state_at(options.timeline, f.time_s, &events);
        if (events.has_fps && !replay && events.fps_q8 != requested_fps_q8) {
            // The camera stack changes the frame length in the same mode and tells the library.
            requested_fps_q8 = events.fps_q8;
            timing = sensor_timing_for(requested_fps_q8, options.lines_per_frame);
            input.fps = timing.fps_q8;
            input.linesPerFrame = timing.frame_lines;
        }
        if (events.has_antibanding) afd.mode = events.antibanding;
        if (scene && events.has_pan && events.pan_pixels_per_s != pan_in_force) {
            pan_in_force = events.pan_pixels_per_s;
            scene_change_pan(scene.get(), pan_in_force, f.time_s);
        }
        chip_notes before;
        chip_link_notes(&before);
        f.exposure = before.exposure_count > 0 ? chip_exposure_from_record(before.exposure) : chip_exposure_power_on();
        const sensor_frame applied = sensor_frame_for(timing, f.exposure.long_lines, f.exposure.short_lines);
        f.exposure.long_lines = applied.long_lines;
        f.exposure.short_lines = applied.short_lines;
        f.frame_lines = applied.frame_lines;
        f.frame_time_s = applied.frame_time_s;
        f.frame_extended = applied.extended;
        frame_start_s += applied.frame_time_s;
        f.long_exposure_s = double(f.exposure.long_lines) * timing.line_time_s;
        f.short_exposure_s = double(f.exposure.short_lines) * timing.line_time_s;

        if (replay) {
            f.input = capture[n].input;
            memcpy(f.hist256, capture[n].hist256, sizeof f.hist256);
            f.stats = capture[n].stats;
            f.camera_index = f.input.exp_index;
            f.camera_luma = 0.0f;
            f.camera_limit = CAMERA_AEC_FREE;
            f.camera_anti_banded = 0;
            f.banding = 0.0f;
        } else {
            view = &scene_at(scene.get(), f.time_s);
            if (relight) {
                timeline_light_view(options.timeline, events, *view, lit.get());
                view = lit.get();
            }
            const frame_clock clock{f.time_s, flicker_phase};
            // Light is never negative, however wide the noise.
            for (float &j : zone_jitter) j = float(std::max(0.0, 1.0 + double(options.noise) * rng.gaussian()));
            const chip_exposure &e = f.exposure;
            // The camera stack's 3A on its own exposure: the row's brightness as time and gain in
            // the sensor mode and the anti-banding mode in force when the frame began.
            const camera_exposure cam = camera_exposure_plan(camera_row_exposure_s(aec.table.rows[aec.index]), timing,
                                                             afd.antibanding, aec.gains);
            const double cam_exposure_s = double(cam.lines) * timing.line_time_s;
            if (radiance) {
                // Every pixel of the frame: the exact statistics.
                pixels = &scene_radiance_at(radiance.get(), *scene, f.time_s);
                if (relit) {
                    relit_source &from = relit_from;
                    const bool holds = from.base == pixels && from.base_version == pixels->version &&
                                       timeline_same_light(from.light, events) &&
                                       from.lamp_frequency == view->lamp_frequency &&
                                       from.lamp_modulation == view->lamp_modulation;
                    if (!holds) {
                        const relight_context context{&options.timeline, &events};
                        radiance_frame_relight(relit.get(), *pixels, relight_pixel, &context, view->lamp_frequency,
                                               view->lamp_modulation);
                        from = {pixels, pixels->version, events, view->lamp_frequency, view->lamp_modulation, 0};
                    } else if (++from.reused == RELIT_PREPARE_AFTER) {
                        radiance_frame_prepare(relit.get());
                    }
                    pixels = relit.get();
                }
                sensor_render_frame(*pixels, timing, clock, {e.long_lines, e.analog_gain, e.long_digital_gain},
                                    {e.short_lines, e.analog_gain, e.short_digital_gain}, zone_jitter, cam_exposure_s,
                                    cam.gain, long_pipe.get(), short_pipe.get(), view_3a.get());
            } else {
                sensor_render_pipe(*view, timing, clock, e.long_lines, e.analog_gain, e.long_digital_gain, zone_jitter,
                                   long_pipe.get());
                sensor_render_pipe(*view, timing, clock, e.short_lines, e.analog_gain, e.short_digital_gain,
                                   zone_jitter, short_pipe.get());
                sensor_render_camera_view(*view, timing, clock, cam_exposure_s, cam.gain, view_3a.get());
            }
            f.stats.long_glace = long_pipe->glace;
            f.stats.long_hist = long_pipe->hist;
            f.stats.short_glace = short_pipe->glace;
            f.stats.short_hist = short_pipe->hist;
            f.banding = long_pipe->banding;

            const float *rgb = view_3a->mean_rgb;
            camera_aec_meter(&aec, view_3a->mean_luma, std::max(rgb[0], std::max(rgb[1], rgb[2])), cam.reached != 0);
            camera_afd_update(&afd, *view);
            memcpy(f.hist256, view_3a->hist, sizeof f.hist256);
            f.camera_index = aec.index;
            f.camera_luma = view_3a->mean_luma;
            f.camera_limit = aec.limit;
            f.camera_anti_banded = cam.anti_banded;
            input.cur_line_cnt = cam.lines;
            input.cur_real_gain = cam.gain;
            input.Pre_luma = uint32_t(std::lround(double(view_3a->mean_luma) * 255.0));
            input.AEC_stable = aec.stable ? 1 : 0;
            input.antibanding = afd.antibanding;
            input.exp_index = aec.index;
            input.light_code = camera_light_code(view->light);
            input.Flicker = afd.flicker;
            input.afd_ready = afd.ready;
            f.input = input;
        }
        if (record) capture_write_frame(record, n, f.input, f.hist256, f.stats);
        if (!chip_link_deliver(f.stats, options.collect)) {
            *error = "frame " + std::to_string(n) + ": the library did not collect the statistics";
            status = 1;
            break;
        }
        camera_session_frame(&session, f.input, f.hist256, out.get());
        f.aec_result = out->aec_result;
        f.result = out->result;
        f.ev_ratio = out->ev_ratio;
        f.merge_state = out->merge_state;
        f.clip_long = saturated_share(out->stats.long_glace);
        f.clip_short = saturated_share(out->stats.short_glace);
        phase = phase_of(phase, f.result, f.aec_result);
        f.phase = phase;
        chip_notes after;
        chip_link_notes(&after);
        f.exposure_sent = after.exposure_count != before.exposure_count ? 1 : 0;
        f.merge_mode = after.merge_mode;
        f.tonemap = after.tonemap;
        f.defcor = after.defcor;
        notes.push_back({f.phase, f.exposure_sent, f.result.is_outdoor,
                         uint8_t(f.input.AEC_stable != 0 && f.input.afd_ready != 0), f.frame_extended, f.banding,
                         f.frame_time_s});
        if (renderer && sim_render_wants(renderer, n)) {
            // The chip merges a frame with the mode it held while the frame came out, the one
            // set before this frame's commands; before any request it puts out the long pipe alone.
            sim_render_input in;
            in.scene = scene.get();
            in.timeline = &options.timeline;
            in.events = &events;
            in.view = view;
            in.timing = timing;
            in.clock = {f.time_s, flicker_phase};
            in.zone_jitter = zone_jitter;
            in.merge_mode = std::max(0, before.merge_mode);
            in.pixels = pixels;
            if (!sim_render_frame(renderer, in, f, error)) {
                status = 1;
                break;
            }
        }
        if (sink) sink(f, user);
        if (!replay) camera_aec_step(&aec);
    }
    if (renderer) {
        std::string render_error;
        if (!sim_render_close(renderer, &render_error) && status == 0) {
            *error = render_error;
            status = 1;
        }
    }
    // Back to real time first: stopping the worker waits for its last pass and pause.
    if (virtual_clock) sim_clock_stop();
    camera_session_close(&session);
    chip_link_stop();
    std::string record_error;
    if (record && !sim_close_output(record, options.record, &record_error) && status == 0) {
        *error = record_error;
        status = 1;
    }
    summarise(notes, summary);
    if (!notes.empty()) summarise_range(view, pixels, *frame, timing, summary);
    summary->banding_measured = !replay && !notes.empty();
    if (!notes.empty() && !replay) {
        summary->camera_limit = frame->camera_limit;
        summary->camera_luma = frame->camera_luma;
        summary->camera_target = aec.tuning.target_luma;
    }
    return status;
}
