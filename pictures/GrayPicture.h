// Test pictures: 8-bit full-range grayscale PNGs turned into the filter's
// 12-bit limited-range luma (black 256, white 3760).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corv::pictures {

// Full-range v (0-255) to limited range: 16 + v * 219 / 255 in 8-bit terms,
// times 16, rounded to nearest: 0 -> 256, 255 -> 3760.
int16_t LimitedRange12(int v);

// Reads an 8-bit grayscale PNG of width x height; returns false (with a
// message in `error`) on anything else.
bool LoadGrayPng(const std::string &path, int width, int height, std::vector<int16_t> &luma, std::string &error);

}  // namespace corv::pictures
