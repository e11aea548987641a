// PNG through libpng's simplified interface and animated WebP through WebPAnimEncoder. Runs on the
// simulator's thread for the frames that are written; the encoders allocate as they need.
#include "image_files.h"

#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

// Rows must lie without padding, as the stride is width x 3. The 0 before the pixels tells libpng
// that no conversion to 8 bits is wanted.
bool png_write_rgb(const std::string &path, const uint8_t *rgb, int32_t width, int32_t height, std::string *error) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb, width * 3, nullptr)) {
        *error = path + ": " + (errno != 0 ? strerror(errno) : image.message);
        return false;
    }
    return true;
}

// Works in two steps: the first reads the header, then the format chosen here makes libpng convert
// whatever the file holds to RGB in the second. Width and height are set on success only.
bool png_read_rgb(const std::string &path, std::string *rgb, int32_t *width, int32_t *height, std::string *error) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    // The size depends on the format, so it is taken after that is set: 4 x 2 pixels need 24
    // bytes. The zero fill is also the black that transparent pixels are blended onto.
    rgb->assign(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, &(*rgb)[0], 0, nullptr)) {
        *error = path + ": " + image.message;
        // Releases the read state that the first step set up; a finished read has released it
        // itself.
        png_image_free(&image);
        return false;
    }
    *width = int32_t(image.width);
    *height = int32_t(image.height);
    return true;
}

// One picture and one configuration serve all frames; webp_animation_close frees them together
// with the encoder.
struct webp_animation {
    std::string path;
    WebPAnimEncoder *encoder;
    WebPConfig config;
    WebPPicture picture;
    int32_t width, height;
};

webp_animation *webp_animation_open(const std::string &path, int32_t width, int32_t height, std::string *error) {
    webp_animation *a = new webp_animation;
    a->path = path;
    a->width = width;
    a->height = height;
    WebPAnimEncoderOptions options;
    // These calls check the library's version and fill in defaults, so settings of our own must
    // come after them.
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&a->config) || !WebPPictureInit(&a->picture)) {
        *error = path + ": libwebp version mismatch";
        delete a;
        return nullptr;
    }
    // 0 repeats the animation without end.
    options.anim_params.loop_count = 0;
    // Key frames now and then keep seeking in a viewer cheap; lossy at the default quality.
    options.kmax = 30;
    a->config.quality = 80.0f;
    a->config.method = 2; // faster, slightly larger files: a video of a whole run stays quick
    a->encoder = WebPAnimEncoderNew(width, height, &options);
    if (a->encoder == nullptr) {
        *error = path + ": the WebP animation encoder could not start";
        delete a;
        return nullptr;
    }
    a->picture.width = width;
    a->picture.height = height;
    // Makes the import store ARGB pixels instead of converting them to YUV first.
    a->picture.use_argb = 1;
    return a;
}

bool webp_animation_add(webp_animation *a, const uint8_t *rgb, double time_s, std::string *error) {
    // The import replaces the pixel buffer of the frame before, so nothing needs freeing between
    // frames.
    if (!WebPPictureImportRGB(&a->picture, rgb, a->width * 3)) {
        *error = a->path + ": out of memory for a WebP frame";
        return false;
    }
    // Each time is rounded from the start of the animation, so errors do not add up: at 30 fps the
    // frames fall on 0, 33, 67 and 100 ms.
    const int timestamp = int(std::lround(time_s * 1000.0));
    if (!WebPAnimEncoderAdd(a->encoder, &a->picture, timestamp, &a->config)) {
        *error = a->path + ": " + WebPAnimEncoderGetError(a->encoder);
        return false;
    }
    return true;
}

bool webp_animation_close(webp_animation *a, double end_s, std::string *error) {
    bool ok = true;
    WebPData data;
    WebPDataInit(&data);
    const int end = int(std::lround(end_s * 1000.0));
    // A null frame carries only the end time, which fixes how long the last frame is shown; it
    // must come before the assembly.
    if (!WebPAnimEncoderAdd(a->encoder, nullptr, end, nullptr) || !WebPAnimEncoderAssemble(a->encoder, &data)) {
        *error = a->path + ": " + WebPAnimEncoderGetError(a->encoder);
        ok = false;
    } else {
        FILE *f = fopen(a->path.c_str(), "wb");
        bool written = f != nullptr && fwrite(data.bytes, 1, data.size, f) == data.size;
        // The file is closed even after a short write. Closing flushes the buffered rest, so a
        // failure there counts as a failed write too.
        if (f != nullptr) written = fclose(f) == 0 && written;
        if (!written) {
            *error = a->path + ": " + strerror(errno);
            ok = false;
        }
    }
    // Runs on success and failure alike; WebPDataInit above makes the clear valid even if nothing
    // was assembled.
    WebPDataClear(&data);
    WebPPictureFree(&a->picture);
    WebPAnimEncoderDelete(a->encoder);
    delete a;
    return ok;
}
