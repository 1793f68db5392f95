/*
 * Converts between a list of taps and the filter's slider and check box values. ToFilterSettings
 * picks one shared position and one shared strength and leaves the remainder of each tap to its
 * own sliders; TapsOf adds the two parts again. The split is exact only while both fit predicates
 * hold, so a caller can ask them before converting.
 */
#include "estimate/TapSettings.h"

#include <algorithm>

#include "host/Settings.h"

namespace corv::estimate {
namespace {

// The common value nearest 0 within [-commonLimit, commonLimit] with every
// value - common inside [ownMin, ownMax]; clamped when there is none.
int Common(const std::vector<int> &values, int ownMin, int ownMax, int commonLimit) {
    if (values.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // The largest value bounds the common one from below, the smallest from above. For delays 40
    // and 530, own range -100 to 500 and limit 50, low is 30 and high is 50; 30 is nearest 0 and
    // leaves own positions 10 and 500.
    const int low = std::max(*hi - ownMax, -commonLimit);
    const int high = std::min(*lo - ownMin, commonLimit);
    // With no exact solution the midpoint shares the excess between both ends: -150 and 550 give
    // low 50, high -50 and a common value of 0.
    if (low > high) return std::clamp((low + high) / 2, -commonLimit, commonLimit);
    return std::clamp(0, low, high);
}

}  // namespace

FilterSettings ToFilterSettings(const std::vector<Tap> &taps) {
    FilterSettings s;
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i) s.sliders[i] = kSliderSettings[i].defaultValue;
    for (int i = 0; i < CORV_CHECK_COUNT; ++i) s.checks[i] = kCheckSettings[i].defaultValue;
    // Surplus taps are cut before the common values are computed, so they cannot shift them.
    const int n = std::min(static_cast<int>(taps.size()), kTapCount);
    std::vector<int> delays, strengths;
    for (int k = 0; k < n; ++k) {
        delays.push_back(taps[k].delay);
        strengths.push_back(taps[k].strength);
    }
    const SliderSetting &position = kSliderSettings[TapPositionSlider(1)];
    const SliderSetting &strength = kSliderSettings[TapStrengthSlider(1)];
    const int commonPosition =
        Common(delays, position.minimum, position.maximum, kSliderSettings[kCommonPosition].maximum);
    const int commonStrength =
        Common(strengths, strength.minimum, strength.maximum, kSliderSettings[kCommonStrength].maximum);
    s.sliders[kCommonPosition] = commonPosition;
    s.sliders[kCommonStrength] = commonStrength;
    for (int k = 0; k < n; ++k) {
        s.sliders[TapPositionSlider(k + 1)] =
            std::clamp(delays[k] - commonPosition, position.minimum, position.maximum);
        s.sliders[TapStrengthSlider(k + 1)] =
            std::clamp(strengths[k] - commonStrength, strength.minimum, strength.maximum);
        // Check box 0 is the stream's hSync, hence the offset of one.
        s.checks[k + 1] = 1;
    }
    return s;
}

std::vector<Tap> TapsOf(const FilterSettings &settings) {
    std::vector<Tap> taps;
    for (int k = 1; k <= kTapCount; ++k) {
        if (settings.checks[k] != 1) continue;
        taps.push_back({settings.sliders[kCommonPosition] + settings.sliders[TapPositionSlider(k)],
                        settings.sliders[kCommonStrength] + settings.sliders[TapStrengthSlider(k)]});
    }
    return taps;
}

namespace {

bool FitTogether(const std::vector<int> &values, const SliderSetting &own, const SliderSetting &common) {
    if (values.empty()) return true;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // The spread alone is not enough: 560 and 600 lie close together but beyond what own and
    // common maximum reach.
    return *hi - *lo <= own.maximum - own.minimum && *hi <= own.maximum + common.maximum &&
           *lo >= own.minimum + common.minimum;
}

}  // namespace

bool DelaysFitTogether(const std::vector<int> &delays) {
    return FitTogether(delays, kSliderSettings[TapPositionSlider(1)], kSliderSettings[kCommonPosition]);
}

bool StrengthsFitTogether(const std::vector<int> &strengths) {
    return FitTogether(strengths, kSliderSettings[TapStrengthSlider(1)], kSliderSettings[kCommonStrength]);
}

}  // namespace corv::estimate
