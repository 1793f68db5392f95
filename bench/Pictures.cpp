#include "bench/Pictures.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "host/WorkingState.h"

namespace corvbench {
namespace {

const char *const kPictureNames[] = {"coffee.png", "astronaut.png", "rocket.png"};

[[noreturn]] void Fail(const std::string &path, const char *why) {
    std::fprintf(stderr, "cannot use picture %s: %s\n", path.c_str(), why);
    std::exit(2);
}

FramePixels LoadPicture(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) Fail(path, image.message);
    if (image.width != corv::kFrameWidth || image.height != corv::kFrameHeight) {
        png_image_free(&image);
        Fail(path, "not 720 x 480");
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) Fail(path, image.message);

    FramePixels pixels(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
        // 16 x (16 + 219 p / 255), rounded: the 8-bit studio range at 12 bits.
        const int y = 256 + (grey[i] * 3504 + 127) / 255;
        pixels[i] = {static_cast<int16_t>(y), 0, 0};
    }
    return pixels;
}

}  // namespace

std::vector<FramePixels> LoadPictures(const std::string &folder) {
    std::vector<FramePixels> pictures;
    for (const char *name : kPictureNames) pictures.push_back(LoadPicture(folder + "/" + name));
    return pictures;
}

}  // namespace corvbench
