// Reading HDR photographs: OpenEXR through the OpenEXR library (its C interface for the pixels, its
// C++ checks of the file kind inside a try block, so no exception leaves this file) and Radiance .hdr
// through our own reader, which knows where a scanline ends and so notices a truncated file. The size
// a file declares is checked before anything is allocated for it. Runs once per scene on the
// simulator's thread.
#include "scene_image.h"

#include <OpenEXR/ImfCRgbaFile.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfTestFile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// The largest picture read: 8192 x 4096 (a large HDR panorama) costs about 700 MB while it is
// converted; each side may reach 16384. Anything declaring more is refused before it is read.
constexpr int64_t MAX_IMAGE_SIDE = 16384;
constexpr int64_t MAX_IMAGE_PIXELS = int64_t(1) << 25;
// OpenEXR's own limit on a tile, which it allocates from the declared size.
constexpr int MAX_TILE_SIDE = 4096;

bool size_acceptable(const char *path, int64_t width, int64_t height, std::string *error) {
    if (width <= 0 || height <= 0) {
        *error = std::string(path) + ": the picture declares no pixels";
        return false;
    }
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > MAX_IMAGE_PIXELS) {
        *error = std::string(path) + ": the picture declares " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels, more than the " + std::to_string(MAX_IMAGE_PIXELS) + " (at most " +
                 std::to_string(MAX_IMAGE_SIDE) + " a side) read";
        return false;
    }
    return true;
}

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

uint32_t little_endian_u32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the data window from the first header of an OpenEXR file by walking its attributes (name,
// type, size, value), before the library allocates anything from it. Returns false with a message
// when the header is damaged or the window is missing or too large.
bool exr_declared_size_acceptable(const char *path, std::string *error) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path, "rb"), fclose);
    if (!f) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    if (fseek(f.get(), 8, SEEK_SET) != 0) return false;
    auto read_string = [&](std::string *out) {
        out->clear();
        for (int c; (c = fgetc(f.get())) != EOF;) {
            if (c == 0) return true;
            if (out->size() >= 255) return false; // longer than any attribute name or type
            out->push_back(char(c));
        }
        return false;
    };
    std::string name, type;
    while (read_string(&name) && !name.empty()) {
        unsigned char size_bytes[4];
        if (!read_string(&type) || fread(size_bytes, 1, 4, f.get()) != 4) break;
        const uint32_t size = little_endian_u32(size_bytes);
        if (name == "dataWindow" && type == "box2i" && size == 16) {
            unsigned char box[16];
            if (fread(box, 1, sizeof box, f.get()) != sizeof box) break;
            const int64_t x_min = int32_t(little_endian_u32(box)), y_min = int32_t(little_endian_u32(box + 4));
            const int64_t x_max = int32_t(little_endian_u32(box + 8)), y_max = int32_t(little_endian_u32(box + 12));
            return size_acceptable(path, x_max - x_min + 1, y_max - y_min + 1, error);
        }
        if (size > (1u << 30) || fseek(f.get(), long(size), SEEK_CUR) != 0) break;
    }
    *error = std::string(path) + ": damaged OpenEXR header (no readable data window)";
    return false;
}

// Deep and multi-part files are refused: the loader reads one flat RGBA image, and would otherwise
// show part 0 of a file without a word about the others.
bool exr_kind_acceptable(const char *path, std::string *error) {
    bool tiled = false, deep = false, multi_part = false;
    if (!Imf::isOpenExrFile(path, tiled, deep, multi_part)) {
        *error = std::string(path) + ": damaged OpenEXR file";
        return false;
    }
    if (deep) {
        *error = std::string(path) + ": deep OpenEXR pictures are not read (save a flat image)";
        return false;
    }
    if (!multi_part) return true;
    try {
        Imf::MultiPartInputFile file(path);
        if (file.parts() == 1) return true;
        *error = std::string(path) + ": a multi-part OpenEXR file (" + std::to_string(file.parts()) +
                 " parts); save the picture as a single part";
    } catch (const std::exception &e) {
        *error = std::string(path) + ": " + e.what();
    }
    return false;
}

bool load_exr(const char *path, scene_image *out, std::string *error) {
    // OpenEXR allocates line and tile tables from the sizes a header declares; these bounds make it
    // refuse an oversized declaration instead.
    Imf::Header::setMaxImageSize(int(MAX_IMAGE_SIDE), int(MAX_IMAGE_SIDE));
    Imf::Header::setMaxTileSize(MAX_TILE_SIDE, MAX_TILE_SIDE);
    if (!exr_declared_size_acceptable(path, error) || !exr_kind_acceptable(path, error)) return false;
    ImfInputFile *in = ImfOpenInputFile(path);
    if (in == nullptr) {
        *error = std::string(path) + ": " + ImfErrorMessage();
        return false;
    }
    int x_min = 0, y_min = 0, x_max = -1, y_max = -1;
    ImfHeaderDataWindow(ImfInputHeader(in), &x_min, &y_min, &x_max, &y_max);
    const int64_t width = int64_t(x_max) - x_min + 1;
    const int64_t height = int64_t(y_max) - y_min + 1;
    if (!size_acceptable(path, width, height, error)) {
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

// Radiance RGBE: a text header ending in an empty line, the resolution line "-Y height +X width",
// then height scanlines of width pixels of (r, g, b, exponent) bytes, each scanline either flat or
// run-length encoded per channel (starting 2, 2, width). A pixel is (m + 0.5) * 2^(e - 136).
struct radiance_reader {
    FILE *in;
    bool byte(uint8_t *out) {
        const int c = fgetc(in);
        *out = uint8_t(c);
        return c != EOF;
    }
};

// One scanline into rgbe (width * 4 bytes). Returns false at the end of the file or on bad runs.
bool read_radiance_scanline(radiance_reader &r, uint32_t width, uint8_t *rgbe) {
    uint8_t head[4];
    for (uint8_t &b : head)
        if (!r.byte(&b)) return false;
    const bool encoded = width >= 8 && width < 32768 && head[0] == 2 && head[1] == 2 && (head[2] & 0x80) == 0 &&
                         (uint32_t(head[2]) << 8 | head[3]) == width;
    if (!encoded) {
        // Flat pixels, where (1, 1, 1, n) repeats the previous pixel n << shift times (old runs).
        uint32_t x = 0, shift = 0;
        const uint8_t *pixel = head;
        uint8_t next[4];
        for (;;) {
            if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
                if (x == 0 || shift > 24) return false;
                const uint64_t count = uint64_t(pixel[3]) << shift;
                if (x + count > width) return false;
                for (uint64_t i = 0; i < count; ++i, ++x) memcpy(rgbe + 4 * x, rgbe + 4 * (x - 1), 4);
                shift += 8;
            } else {
                memcpy(rgbe + 4 * x++, pixel, 4);
                shift = 0;
            }
            if (x == width) return true;
            for (uint8_t &b : next)
                if (!r.byte(&b)) return false;
            pixel = next;
        }
    }
    for (uint32_t channel = 0; channel < 4; ++channel)
        for (uint32_t x = 0; x < width;) {
            uint8_t count = 0, value = 0;
            if (!r.byte(&count) || count == 0) return false;
            if (count > 128) {
                count = uint8_t(count - 128);
                if (x + count > width || !r.byte(&value)) return false;
                for (uint8_t i = 0; i < count; ++i) rgbe[4 * x++ + channel] = value;
            } else {
                if (x + count > width) return false;
                for (uint8_t i = 0; i < count; ++i) {
                    if (!r.byte(&value)) return false;
                    rgbe[4 * x++ + channel] = value;
                }
            }
        }
    return true;
}

bool load_radiance(const char *path, scene_image *out, std::string *error) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path, "rb"), fclose);
    if (!f) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    // Header lines up to the empty one; only the RGBE format is read (XYZE is another colour space).
    char line[256];
    bool rgbe = true;
    for (;;) {
        if (fgets(line, sizeof line, f.get()) == nullptr) {
            *error = std::string(path) + ": truncated Radiance header";
            return false;
        }
        if (line[0] == '\n') break;
        if (strncmp(line, "FORMAT=", 7) == 0) rgbe = strncmp(line + 7, "32-bit_rle_rgbe", 15) == 0;
    }
    if (!rgbe) {
        *error = std::string(path) + ": only RGBE Radiance pictures are read";
        return false;
    }
    long height = 0, width = 0;
    char end = 0;
    if (fgets(line, sizeof line, f.get()) == nullptr || sscanf(line, "-Y %ld +X %ld%c", &height, &width, &end) != 3 ||
        end != '\n') {
        *error = std::string(path) + ": unsupported Radiance resolution line (only \"-Y height +X width\" is read)";
        return false;
    }
    if (!size_acceptable(path, width, height, error)) return false;
    std::vector<uint8_t> scanline(size_t(width) * 4);
    out->rgb.resize(size_t(width) * size_t(height) * 3);
    radiance_reader reader{f.get()};
    for (long y = 0; y < height; ++y) {
        if (!read_radiance_scanline(reader, uint32_t(width), scanline.data())) {
            *error = std::string(path) + ": truncated or damaged at scanline " + std::to_string(y + 1) + " of " +
                     std::to_string(height);
            return false;
        }
        float *row = &out->rgb[size_t(y) * size_t(width) * 3];
        for (long x = 0; x < width; ++x) {
            const uint8_t *p = &scanline[size_t(x) * 4];
            // The largest value, 255.5 * 2^119, is below the largest float.
            const double scale = p[3] == 0 ? 0.0 : std::ldexp(1.0, int(p[3]) - 136);
            for (int c = 0; c < 3; ++c) row[3 * x + c] = float((double(p[c]) + 0.5) * scale);
        }
    }
    out->width = int32_t(width);
    out->height = int32_t(height);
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
    // Written so that NaN lands on 0 and infinities on the edges: no coordinate leaves the picture.
    u -= 0.5f;
    v -= 0.5f;
    if (!(u > 0.0f)) u = 0.0f;
    if (!(u < max_u)) u = max_u;
    if (!(v > 0.0f)) v = 0.0f;
    if (!(v < max_v)) v = max_v;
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
