// Echoes as they arrive, for the estimator's tests: each a band-limited,
// possibly phase-rotated and fractionally delayed copy of the transmitted
// line signal (858 samples a line at 13.5 MHz), which the filter's taps can
// only approximate.
#pragma once

#include <cstdint>
#include <vector>

namespace corv::estimate::testing {

struct ArrivingEcho {
    double delay;  // samples at 13.5 MHz; negative: pre-echo
    double gain;
    double sigma = 0.0;          // Gaussian low-pass of the echo path, in samples; 0: no low-pass
    double phase = 0.0;          // radians of RF phase: mixes in the echo's quadrature part
    std::vector<double> kernel;  // an explicit, centred echo-path kernel instead of the Gaussian
};

// The received luma (12-bit, black 256) of one frame with the echoes and
// Gaussian noise of `noise` 12-bit units (seeded, reproducible).
std::vector<int16_t> Receive(const std::vector<int16_t> &clean, const std::vector<ArrivingEcho> &echoes,
                             double noise = 0.0, unsigned seed = 1);

// A picture panned by `shift` pixels to the left, the edge column repeated.
std::vector<int16_t> Pan(const std::vector<int16_t> &luma, int shift);

}  // namespace corv::estimate::testing
