// Natural pictures as captured frames: the luma the filter works on.
#pragma once

#include <string>
#include <vector>

#include "host/FilterAbi.h"

namespace corv::bench {

// One 720 x 480 frame, stride 720, pixels as the host hands them over.
using FramePixels = std::vector<PixelYC>;

// Reads every testdata picture (8-bit grey, full range) and maps it to
// limited-range luma: 0 becomes 256 (black), 255 becomes 3760 (white), as
// the filter sees captured video. Chroma is neutral. Exits with a message
// when a picture cannot be read, since figures from other content would not
// be comparable.
std::vector<FramePixels> LoadPictures(const std::string &folder);

}  // namespace corv::bench
