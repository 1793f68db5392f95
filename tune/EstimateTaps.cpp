#include "tune/EstimateTaps.h"

#include <algorithm>

#include "cli/Errors.h"
#include "cli/Settings.h"
#include "cli/Y4m.h"
#include "estimate/EchoEstimator.h"
#include "estimate/TapSettings.h"
#include "host/WorkingState.h"

namespace corv::tune {

namespace {
// Sliders 2 to 15 and check boxes 1 to 6 are the taps'.
constexpr int kFirstTapSlider = 2, kFirstTapCheck = 1, kLastTapCheck = 6;
}  // namespace

std::vector<std::string> EstimateTaps(Clip &clip) {
    const cli::Y4mFormat &format = clip.Format();
    if (format.width != kFrameWidth || format.height != kFrameHeight)
        throw cli::UsageError("the estimator works on " + std::to_string(kFrameWidth) + " x " +
                              std::to_string(kFrameHeight) + " frames, not " + std::to_string(format.width) + " x " +
                              std::to_string(format.height));
    const long long frames = clip.Frames(), count = std::min(frames, kEstimateFrames);
    std::vector<std::vector<int16_t>> lumas;
    std::vector<PixelYC> image;
    for (long long i = 0; i < count; ++i) {
        clip.ReadLuma(i * frames / count, image);
        lumas.push_back(cli::LumaSamples(image));
    }
    std::vector<const int16_t *> pointers;
    for (const auto &l : lumas) pointers.push_back(l.data());

    const estimate::FilterSettings found = estimate::SettingsOf(estimate::EstimateEchoes(pointers));
    std::vector<std::string> assignments;
    // The stream settings the taps were fitted with: they shape what the taps add.
    for (int i = 0; i < kFirstTapSlider; ++i)
        assignments.push_back(std::string(cli::kSliderShortNames[i]) + "=" + std::to_string(found.sliders[i]));
    assignments.push_back(std::string(cli::kCheckShortNames[0]) + "=" + std::to_string(found.checks[0]));
    for (int i = kFirstTapSlider; i < CORV_SLIDER_COUNT; ++i)
        assignments.push_back(std::string(cli::kSliderShortNames[i]) + "=" + std::to_string(found.sliders[i]));
    for (int i = kFirstTapCheck; i <= kLastTapCheck; ++i)
        assignments.push_back(std::string(cli::kCheckShortNames[i]) + "=" + std::to_string(found.checks[i]));
    return assignments;
}

}  // namespace corv::tune
