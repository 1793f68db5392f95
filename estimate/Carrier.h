// Carriers leaking into the signal (a nearby transmitter's beat): a sine
// continuous along the line signal. It matches itself at every whole number of
// its periods, alike all over the picture, so to the echo search it looks like
// an echo; the estimator judges the clip without it.
#pragma once

#include <cstdint>
#include <vector>

namespace corv::estimate {

// The frequencies (cycles a sample) of the carriers in 720 x 480 frames of
// 12-bit luma: sharp spectral lines along the rows, standing far above the
// picture's and the noise's spectrum around them on most rows. Empty: none.
std::vector<double> FindCarriers(const std::vector<const int16_t *> &frames);

// The frame with a sine at each frequency, fitted row by row, taken out.
void RemoveCarriers(int16_t *frame, const std::vector<double> &frequencies);

}  // namespace corv::estimate
