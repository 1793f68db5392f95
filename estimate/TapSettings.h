// Echo taps as the filter's settings: each tap's position and strength split
// into its own slider and the common ones shared by every tap.
#pragma once

#include <cstdint>
#include <vector>

#include "host/FilterAbi.h"

namespace corv::estimate {

struct Tap {
    int delay;     // stream samples, -150 to 550
    int strength;  // thousandths, -150 to 150
};

struct FilterSettings {
    int32_t sliders[CORV_SLIDER_COUNT];
    int32_t checks[CORV_CHECK_COUNT];
};

// Defaults for everything else, taps 1 to n on (at most six). The common
// position and strength are the values nearest 0 that bring every tap's own
// slider into its range; where none does, own values are held to their ranges.
FilterSettings ToFilterSettings(const std::vector<Tap> &taps);

// The taps that a set of settings makes (position and strength as the filter
// combines them), for the taps that are on.
std::vector<Tap> TapsOf(const FilterSettings &settings);

// Whether a set of delays fits the position sliders together: own positions
// span -100 to 500 and the common one -50 to 50.
bool DelaysFitTogether(const std::vector<int> &delays);

// Whether a set of strengths fits the strength sliders together: own
// strengths span -100 to 100 and the common one -50 to 50.
bool StrengthsFitTogether(const std::vector<int> &strengths);

}  // namespace corv::estimate
