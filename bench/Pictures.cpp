/*
 * Decodes a fixed list of PNG files into luma-only frames, in list order, and ends the process at
 * the first that fails.
 */
#include "bench/Pictures.h"

#include <cstdio>
#include <cstdlib>

#include "host/WorkingState.h"
#include "pictures/GrayPicture.h"

namespace corv::bench {
namespace {

// Order matters: fingerprints label pictures by index, and the stream and line-kernel benchmarks
// take picture 0, here coffee.png.
const char *const kPictureNames[] = {"coffee.png", "astronaut.png", "rocket.png"};

[[noreturn]] void Fail(const std::string &path, const char *why) {
    std::fprintf(stderr, "cannot use picture %s: %s\n", path.c_str(), why);
    std::exit(2);
}

FramePixels LoadPicture(const std::string &path) {
    std::vector<int16_t> luma;
    std::string error;
    if (!corv::pictures::LoadGrayPng(path, corv::kFrameWidth, corv::kFrameHeight, luma, error))
        Fail(path, error.c_str());
    // Callers copy a whole frame from this, so luma must hold 720 x 480 = 345600 samples.
    FramePixels pixels(luma.size());
    for (size_t i = 0; i < luma.size(); ++i) pixels[i] = {luma[i], 0, 0};
    return pixels;
}

}  // namespace

std::vector<FramePixels> LoadPictures(const std::string &folder) {
    std::vector<FramePixels> pictures;
    for (const char *name : kPictureNames) pictures.push_back(LoadPicture(folder + "/" + name));
    return pictures;
}

}  // namespace corv::bench
