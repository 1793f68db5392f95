// Carriers leaking into the signal (a nearby transmitter's beat): a sine
// continuous along the line signal. It matches itself at every whole number of
// its periods, alike all over the picture, so to the echo search it looks like
// an echo; the estimator judges the clip without it.
#pragma once

#include <cstdint>
#include <vector>

namespace corv::estimate {

// The frequencies (cycles a sample) of the carriers in 720 x 480 frames of
// 12-bit luma: lines of the rows' spectrum whose phase turns alike from line
// to line of a field, as a sine continuous along the signal does and the
// picture's own periodic detail does not. Empty: none. Not found: a carrier
// at a multiple of the line frequency, which does not turn.
std::vector<double> FindCarriers(const std::vector<const int16_t *> &frames);

// Takes out of the frame a sine at each frequency: on each field one amplitude
// and phase, turning from line to line as a carrier's does.
void RemoveCarriers(int16_t *frame, const std::vector<double> &frequencies);

}  // namespace corv::estimate
