// The plug-in's own arithmetic on a received frame: what the user will see
// with a set of settings.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/OutputFit.h"
#include "estimate/TapSettings.h"

namespace corv::estimate {

// The processor level the plug-in picks on this machine when `requested` is -1.
int32_t FilterLevel(int32_t requested);

// The luma the filter outputs for a received 720 x 480 frame (no preview blur).
std::vector<int16_t> FilterOutput(const int16_t *received, const FilterSettings &settings, int32_t processorLevel);

// Sum of squared differences from `clean` of the received frame after the
// filter's taps at these delays and strengths (luma only, default stream settings).
double FilteredError(const int16_t *received, const int16_t *clean, const std::vector<int> &delays,
                     const std::vector<int> &strengths, int32_t processorLevel);

}  // namespace corv::estimate
