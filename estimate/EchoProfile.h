// The estimator's evidence along the delay axis, for a person to look at:
// how much one tap at each delay makes a frame's row detail sparser. An
// echo shows as a peak at its delay; the picture's own structure as a low,
// broad floor, and delays within kMinAbsDelay of 0 as picture detail.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/EchoEstimator.h"
#include "estimate/OutputFit.h"

namespace corv::estimate {

struct EchoProfile {
    int firstDelay = kMinDelay;  // delay of score[0], stream samples
    // How much the estimator's criterion (the output's row detail, a
    // smoothed L1 norm) drops with one tap at the delay, less what it drops
    // with one at the mirror delay, relative to the criterion without taps.
    std::vector<double> score;
    // That tap's strength, thousandths (the filter's sign: it cancels);
    // fitted fully at the highest peaks, roughly elsewhere.
    std::vector<double> strength;
};

// The profile from kMinDelay to kMaxDelay over every `rowStep`-th row of the
// frames (720 x 480, 12-bit luma), with the filter's stream built from
// `stream`.
EchoProfile ProfileEchoes(const std::vector<const int16_t *> &frames, const StreamSettings &stream, int rowStep = 8);

}  // namespace corv::estimate
