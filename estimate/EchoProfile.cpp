#include "estimate/EchoProfile.h"

#include <algorithm>
#include <memory>

namespace corv::estimate {
namespace {
constexpr int kPeakReach = 3;
constexpr size_t kRefinedPeaks = 16;
}  // namespace

EchoProfile ProfileEchoes(const std::vector<const int16_t *> &frames, const StreamSettings &stream, int rowStep) {
    std::vector<std::unique_ptr<FilterFrame>> owned;
    std::vector<const FilterFrame *> views;
    for (const int16_t *luma : frames) {
        owned.push_back(std::make_unique<FilterFrame>(luma, stream));
        views.push_back(owned.back().get());
    }
    EchoProfile profile;
    const int delays = kMaxDelay - kMinDelay + 1;
    profile.score.assign(delays, 0.0);
    profile.strength.assign(delays, 0.0);
    if (views.empty()) return profile;

    // The criterion the estimator screens delays with, one tap at a time.
    const std::vector<int> rows = RowsEvery(std::max(1, rowStep), 1);
    Criterion criterion;
    criterion.eps = std::max(4.0, DetailScale(views));
    const double clean = OutputCost(views, rows, {}, {}, criterion);
    if (clean <= 0.0) return profile;
    const auto fit = [&](int d) { return FitGains(views, rows, {d}, {}, criterion, 1); };
    for (int d = kMinDelay; d <= kMaxDelay; ++d) {
        const GainFit here = fit(d);
        // A picture's edges line up with each other at a delay and its mirror
        // alike, an echo's with the picture at its own delay only.
        const double mirror = fit(-d).cost;
        profile.score[d - kMinDelay] = std::max(0.0, (mirror - here.cost) / clean);
        profile.strength[d - kMinDelay] = 1000.0 * here.gains[0];
    }
    // One reweighting step places the peaks but leaves the gains far short.
    // The peaks, where a tap is likely to go, get a least-squares fit on the
    // smoother high-pass, which weighs less of the fine detail the filter's
    // copies cannot match: close to what removes a lone echo.
    std::vector<int> peaks;
    for (int k = 0; k < delays; ++k) {
        bool highest = profile.score[k] > 0.0;
        for (int j = std::max(0, k - kPeakReach); highest && j <= std::min(delays - 1, k + kPeakReach); ++j)
            highest = profile.score[j] < profile.score[k] || (profile.score[j] == profile.score[k] && j >= k);
        if (highest) peaks.push_back(k);
    }
    std::sort(peaks.begin(), peaks.end(), [&](int a, int b) { return profile.score[a] > profile.score[b]; });
    if (peaks.size() > kRefinedPeaks) peaks.resize(kRefinedPeaks);
    std::vector<std::unique_ptr<FilterFrame>> smooth;
    std::vector<const FilterFrame *> gainViews;
    for (const int16_t *luma : frames) {
        smooth.push_back(std::make_unique<FilterFrame>(luma, stream, GainKernel()));
        gainViews.push_back(smooth.back().get());
    }
    Criterion gainCriterion;
    gainCriterion.eps = 1e9;  // smoothed L1 this flat is least squares
    const std::vector<int> gainRows = RowsEvery(std::max(1, rowStep / 4));
    for (int k : peaks)
        profile.strength[k] = 1000.0 * FitGains(gainViews, gainRows, {kMinDelay + k}, {}, gainCriterion, 4).gains[0];
    return profile;
}

}  // namespace corv::estimate
