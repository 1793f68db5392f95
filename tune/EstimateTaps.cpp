/*
 * Turns a range of the clip into NAME=VALUE settings. The range is checked, a spread of its frames
 * is read through the clip, their luma goes to the estimator together, and the result is written
 * out setting by setting. The frame size is checked first because the estimator gets pointers
 * without a size.
 */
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

// Up to kEstimateFrames of frames first to last, spread evenly from the first.
std::vector<long long> FramesToRead(long long first, long long last) {
    // Multiplying before dividing spreads the remainder evenly: 25 frames from 0 give 0, 2, 5, 7,
    // 10, 12, 15, 17, 20, 22. A range of ten frames or fewer gives each frame once.
    const long long frames = last - first + 1, count = std::min(frames, kEstimateFrames);
    std::vector<long long> numbers;
    for (long long i = 0; i < count; ++i) numbers.push_back(first + i * frames / count);
    return numbers;
}
}  // namespace

std::vector<std::string> EstimateTaps(Clip &clip, long long first, long long last) {
    const cli::Y4mFormat &format = clip.Format();
    if (format.width != kFrameWidth || format.height != kFrameHeight)
        throw cli::UsageError("the estimator works on " + std::to_string(kFrameWidth) + " x " +
                              std::to_string(kFrameHeight) + " frames, not " + std::to_string(format.width) + " x " +
                              std::to_string(format.height));
    // Resolved before the range check, so the error message names real frame numbers.
    if (last < 0) last = clip.Frames() - 1;
    if (first < 0 || first > last || last >= clip.Frames())
        throw cli::UsageError("frames " + std::to_string(first) + " to " + std::to_string(last) +
                              " are not in the clip's frames 0 to " + std::to_string(clip.Frames() - 1));
    std::vector<std::vector<int16_t>> lumas;
    std::vector<PixelYC> image;
    for (const long long n : FramesToRead(first, last)) {
        clip.ReadLuma(n, image);
        lumas.push_back(cli::LumaSamples(image));
    }
    // The pointers look into lumas, which must stay unchanged until the estimate is done.
    std::vector<const int16_t *> pointers;
    for (const auto &l : lumas) pointers.push_back(l.data());

    const estimate::FilterSettings found = estimate::SettingsOf(estimate::EstimateEchoes(pointers));
    std::vector<std::string> assignments;
    // The stream settings the taps were fitted with: they shape what the taps add.
    for (int i = 0; i < kFirstTapSlider; ++i)
        assignments.push_back(std::string(cli::kSliderShortNames[i]) + "=" + std::to_string(found.sliders[i]));
    assignments.push_back(std::string(cli::kCheckShortNames[0]) + "=" + std::to_string(found.checks[0]));
    // Written for every tap slider, whether or not an echo was found for it, so no value from an
    // earlier estimate stays behind.
    for (int i = kFirstTapSlider; i < CORV_SLIDER_COUNT; ++i)
        assignments.push_back(std::string(cli::kSliderShortNames[i]) + "=" + std::to_string(found.sliders[i]));
    for (int i = kFirstTapCheck; i <= kLastTapCheck; ++i)
        assignments.push_back(std::string(cli::kCheckShortNames[i]) + "=" + std::to_string(found.checks[i]));
    return assignments;
}

}  // namespace corv::tune
