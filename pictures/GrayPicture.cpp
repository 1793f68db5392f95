/*
 * Reads a grayscale PNG through libpng's simplified API, insists on the caller's exact size, and
 * maps each byte through LimitedRange12 into luma.
 */
#include "pictures/GrayPicture.h"

#include <png.h>

namespace corv::pictures {

// Adding 127 before dividing by 255 rounds to nearest for v from 0 up: 128 gives 448639 / 255 =
// 1759, plus 256 = 2015.
int16_t LimitedRange12(int v) { return static_cast<int16_t>(256 + (v * 3504 + 127) / 255); }

bool LoadGrayPng(const std::string &path, int width, int height, std::vector<int16_t> &luma, std::string &error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    if (static_cast<int>(image.width) != width || static_cast<int>(image.height) != height) {
        error = path + ": not " + std::to_string(width) + " x " + std::to_string(height);
        // Leaving between begin and finish needs this explicit free; png_image_finish_read
        // releases the image itself, also when it fails.
        png_image_free(&image);
        return false;
    }
    // The pictures are stored as gray; asking for gray without colour-space
    // conversion keeps their values as they are.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        return false;
    }
    luma.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = LimitedRange12(pixels[i]);
    return true;
}

}  // namespace corv::pictures
