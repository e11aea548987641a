// Reading HDR photographs: OpenEXR through the OpenEXR library's C interface (no exceptions cross
// into our code) and Radiance .hdr through stb_image. Runs once per scene on the simulator's thread.
#include "scene_image.h"

#include <OpenEXR/ImfCRgbaFile.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

enum image_format { FORMAT_UNKNOWN, FORMAT_EXR, FORMAT_RADIANCE };

// The format by the file's magic bytes: OpenEXR starts with 76 2f 31 01, Radiance with "#?".
image_format sniff_format(const char *path, std::string *error) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        *error = std::string(path) + ": " + strerror(errno);
        return FORMAT_UNKNOWN;
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    size_t got = fread(magic, 1, sizeof magic, f);
    fclose(f);
    if (got == 4 && magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01) return FORMAT_EXR;
    if (got >= 2 && magic[0] == '#' && magic[1] == '?') return FORMAT_RADIANCE;
    *error = std::string(path) + ": not an OpenEXR or Radiance HDR picture";
    return FORMAT_UNKNOWN;
}

bool load_exr(const char *path, scene_image *out, std::string *error) {
    ImfInputFile *in = ImfOpenInputFile(path);
    if (in == nullptr) {
        *error = std::string(path) + ": " + ImfErrorMessage();
        return false;
    }
    int x_min = 0, y_min = 0, x_max = -1, y_max = -1;
    ImfHeaderDataWindow(ImfInputHeader(in), &x_min, &y_min, &x_max, &y_max);
    const int64_t width = int64_t(x_max) - x_min + 1;
    const int64_t height = int64_t(y_max) - y_min + 1;
    if (width <= 0 || height <= 0 || width * height > (int64_t(1) << 28)) {
        *error = std::string(path) + ": unusable data window";
        ImfCloseInputFile(in);
        return false;
    }
    std::vector<ImfRgba> pixels(size_t(width * height));
    // The library addresses the buffer by absolute pixel coordinates, so the base is moved back by
    // the data window's origin; only addresses inside the window are ever formed from it.
    ImfRgba *base = pixels.data() - (int64_t(x_min) + int64_t(y_min) * width);
    bool ok = ImfInputSetFrameBuffer(in, base, 1, size_t(width)) != 0 && ImfInputReadPixels(in, y_min, y_max) != 0;
    if (!ok) *error = std::string(path) + ": " + ImfErrorMessage();
    ImfCloseInputFile(in);
    if (!ok) return false;
    out->width = int32_t(width);
    out->height = int32_t(height);
    out->rgb.resize(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        out->rgb[3 * i + 0] = ImfHalfToFloat(pixels[i].r);
        out->rgb[3 * i + 1] = ImfHalfToFloat(pixels[i].g);
        out->rgb[3 * i + 2] = ImfHalfToFloat(pixels[i].b);
    }
    return true;
}

bool load_radiance(const char *path, scene_image *out, std::string *error) {
    int width = 0, height = 0, channels = 0;
    float *data = stbi_loadf(path, &width, &height, &channels, 3);
    if (data == nullptr) {
        const char *why = stbi_failure_reason();
        *error = std::string(path) + ": " + (why != nullptr ? why : "unreadable Radiance picture");
        return false;
    }
    out->width = width;
    out->height = height;
    out->rgb.assign(data, data + size_t(width) * size_t(height) * 3);
    stbi_image_free(data);
    return true;
}

} // namespace

bool scene_image_load(const char *path, scene_image *out, std::string *error) {
    switch (sniff_format(path, error)) {
    case FORMAT_EXR:
        if (!load_exr(path, out, error)) return false;
        break;
    case FORMAT_RADIANCE:
        if (!load_radiance(path, out, error)) return false;
        break;
    default:
        return false;
    }
    // Negative, infinite or NaN values (possible in half floats) become 0: light is never negative.
    for (float &v : out->rgb)
        if (!(v >= 0.0f) || std::isinf(v)) v = 0.0f;
    return true;
}

void scene_image_sample(const scene_image &image, float u, float v, float *r, float *g, float *b) {
    const float max_u = float(image.width - 1), max_v = float(image.height - 1);
    u = std::min(std::max(u - 0.5f, 0.0f), max_u);
    v = std::min(std::max(v - 0.5f, 0.0f), max_v);
    const int32_t x0 = int32_t(u), y0 = int32_t(v);
    const int32_t x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const float fx = u - float(x0), fy = v - float(y0);
    const float *p00 = &image.rgb[(size_t(y0) * size_t(image.width) + size_t(x0)) * 3];
    const float *p10 = &image.rgb[(size_t(y0) * size_t(image.width) + size_t(x1)) * 3];
    const float *p01 = &image.rgb[(size_t(y1) * size_t(image.width) + size_t(x0)) * 3];
    const float *p11 = &image.rgb[(size_t(y1) * size_t(image.width) + size_t(x1)) * 3];
    float out[3];
    for (int c = 0; c < 3; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * fx;
        const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
        out[c] = top + (bottom - top) * fy;
    }
    *r = out[0];
    *g = out[1];
    *b = out[2];
}
