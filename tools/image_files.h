// Writing pictures: 8-bit RGB PNG files through Debian's libpng, and an animated WebP through
// libwebp's animation encoder (libwebpmux). Simulator thread.
#pragma once

#include <cstdint>
#include <string>

// Writes an RGB picture (rows from the top, 3 bytes a pixel). False with a message on failure.
bool png_write_rgb(const std::string &path, const uint8_t *rgb, int32_t width, int32_t height, std::string *error);

// Reads a PNG as 8-bit RGB (for tests and reports). False with a message on failure.
bool png_read_rgb(const std::string &path, std::string *rgb, int32_t *width, int32_t *height, std::string *error);

// An animated WebP being written: frames of one size, each shown from its own time on.
struct webp_animation;

// Starts an animation of width x height. nullptr with a message on failure.
webp_animation *webp_animation_open(const std::string &path, int32_t width, int32_t height, std::string *error);
// Adds the next frame (RGB, rows from the top), shown from time_s seconds after the first frame's
// start; times must not decrease.
bool webp_animation_add(webp_animation *anim, const uint8_t *rgb, double time_s, std::string *error);
// Assembles and writes the file, the last frame shown until end_s; then frees the animation (also
// when it fails).
bool webp_animation_close(webp_animation *anim, double end_s, std::string *error);
