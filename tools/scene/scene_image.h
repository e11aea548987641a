// HDR photographs as linear-light RGB floats, read with Debian's OpenEXR library (OpenEXR files) or
// our own reader (Radiance .hdr). Used once when a scene is built, on the simulator's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct scene_image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> rgb; // width * height * 3, row by row from the top
};

// Reads the picture at path, telling the format by its first bytes. Returns false with a message
// in error when the file is missing, of another format, damaged or truncated, declares more pixels
// than are read (checked before anything is allocated for them), or holds more than one picture.
bool scene_image_load(const char *path, scene_image *out, std::string *error);

// Bilinear radiance at image coordinates (u, v) in pixels, clamped to the picture's edges; a NaN
// coordinate reads the first pixel.
void scene_image_sample(const scene_image &image, float u, float v, float *r, float *g, float *b);
