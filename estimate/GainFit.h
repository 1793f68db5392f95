// Tap strengths fitted through the filter itself: the strengths whose taps,
// applied by the filter's own smoothing and echo subtraction (with its
// truncation), bring the received picture closest to the echo-free picture
// that the echo model predicts.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/AnalysisStream.h"
#include "estimate/EchoModel.h"

namespace corv::estimate {

struct GainFitOptions {
    int32_t processorLevel = -1;  // the filter's arithmetic path; -1: as the filter picks it
    int frames = 2;               // frames the fit runs on
};

// One strength (thousandths, -150 to 150) per echo, in the order given.
std::vector<int> FitTapStrengths(const std::vector<const int16_t *> &frames, const std::vector<EchoTerm> &echoes,
                                 double reference, const LineSignal &signal, const GainFitOptions &options = {});

// Sum of squared differences from `clean` of the received frame after the
// filter's taps at these delays and strengths (luma only, default stream settings).
double FilteredError(const int16_t *received, const int16_t *clean, const std::vector<int> &delays,
                     const std::vector<int> &strengths, int32_t processorLevel);

}  // namespace corv::estimate
