#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corv::cli {

// An 8-bit grey PNG of width x height samples, row by row, through an
// OutputFile. Throws InputError on failure.
void WriteGreyPng(const std::string &path, int width, int height, const std::vector<uint8_t> &grey);

// A filter luma sample shown as a grey level, video black (256) at 0 and
// video white (3760) at 255.
uint8_t LumaToGrey(int sample);

}  // namespace corv::cli
