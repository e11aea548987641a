// Writing pictures: 8-bit RGB PNG files through Debian's libpng, and an animated WebP through
// libwebp's animation encoder (libwebpmux). Simulator thread.
#pragma once

#include <cstdint>
#include <string>

// Writes an RGB picture (rows from the top, 3 bytes a pixel). False with a message on failure.
bool png_write_rgb(const std::string &path, const uint8_t *rgb, int32_t width, int32_t height, std::string *error);

// Reads a PNG as 8-bit RGB (for tests and reports). False with a message on failure.
bool png_read_rgb(const std::string &path, std::string *rgb, int32_t *width, int32_t *height, std::string *error);

// An animated WebP being written: frames of one size at a fixed frame time.
struct webp_animation;

// Starts an animation of width x height at fps frames a second. nullptr with a message on failure.
webp_animation *webp_animation_open(const std::string &path, int32_t width, int32_t height, double fps,
                                    std::string *error);
// Adds the next frame (RGB, rows from the top).
bool webp_animation_add(webp_animation *anim, const uint8_t *rgb, std::string *error);
// Assembles and writes the file, then frees the animation (also when it fails).
bool webp_animation_close(webp_animation *anim, std::string *error);
