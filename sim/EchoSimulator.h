// Whole-sample echoes on an idealised line signal, kept for the tests that
// cancel an echo exactly. Echoes as a receiver meets them (band-limited,
// fractional, phase-rotated, on the 858-sample line) are in EchoChannel.h.
#pragma once

#include <cstdint>
#include <vector>

namespace corv::sim {

// delay in samples of the 920-sample scan line; negative = pre-echo
struct Echo {
    int delay;
    double gain;
};

// Levels and blanking lengths of the line signal, in the filter's 12-bit units.
struct SignalLevels {
    int black = 256;
    int sync = -2336;
    int frontPorch = 64;
    int syncWidth = 64;
    int backPorch = 72;
};

// Luma of one frame in the filter's 12-bit units (black 256), row-major,
// width x height, height even (two fields).
// Lays each field out as a continuous analog line signal (picture, front porch
// at black, sync pulse, back porch; the lines before the first picture line of
// a field are blanking lines: black with sync), adds each echo (gain x the
// signal `delay` samples earlier, later for negative delays), and returns the
// received picture samples rounded to nearest integers (no clamping beyond
// int16).
// The signal is taken relative to black: the receiver restores black at the
// back porch, so the echo of a black level adds nothing and the echo of the
// sync pulse, reaching into the next line's picture, darkens it by
// gain x (black - sync). Lines after the last picture line of a field are
// blanking lines as well, for pre-echoes. Throws std::invalid_argument when
// the sizes do not fit the luma or a length is negative.
std::vector<int16_t> AddEchoes(const std::vector<int16_t> &luma, int width, int height, const std::vector<Echo> &echoes,
                               const SignalLevels &levels = {});

// Built-in 720x480 test pattern in 12-bit units: sharp vertical edges, bars,
// a black and a white box.
std::vector<int16_t> TestPattern();

constexpr int kPatternWidth = 720;
constexpr int kPatternHeight = 480;
constexpr int kBlack12 = 256;   // code 16 at 8 bits
constexpr int kWhite12 = 3760;  // code 235 at 8 bits

}  // namespace corv::sim
