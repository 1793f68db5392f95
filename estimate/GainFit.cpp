#include "estimate/GainFit.h"

#include <algorithm>
#include <cmath>

#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "cpu/ProcessorLevel.h"
#include "host/WorkingState.h"
#include "hostkit/HostRecords.h"
#include "estimate/TapSettings.h"

namespace corv::estimate {
namespace {

// One received frame as the filter sees it: its pixels and smoothed stream.
struct FilterView {
    std::vector<PixelYC> pixels;
    std::vector<float> scan, smoothed;
    ProcessInfo info;

    explicit FilterView(const int16_t *luma)
        : pixels(kWidth * kHeight), scan(kStreamLength), smoothed(kStreamLength),
          info(hostkit::ImageInfo(pixels.data(), kWidth, kHeight, kWidth)) {
        for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = {luma[i], 0, 0};
        const StreamLevels levels = ComputeStreamLevels(StreamSettings{}, MeasureBlackLevel(&info));
        BuildScanStream(&info, levels, scan.data());
        SmoothStream(scan.data(), smoothed.data());
    }

    // The smoothed sample that a tap at `delay` adds to pixel x of row m.
    float Source(int m, int x, int delay) const {
        return smoothed[kStreamLineLength * StreamLineOfRow(m, kHeight) - delay + x];
    }
};

int32_t Level(int32_t requested) {
    return requested >= 0 ? requested : ChooseProcessorLevel(DetectProcessorLevel, ProbeOsSse);
}

// Runs the filter's echo subtraction on a copy of the view's pixels.
std::vector<PixelYC> Apply(const FilterView &view, const std::vector<int> &delays, const std::vector<int> &strengths,
                           int32_t level) {
    // Straight from the delays and strengths: they may reach past a single
    // slider's range, up to the combined range.
    EchoTaps taps{};
    for (size_t k = 0; k < delays.size(); ++k) taps[k] = MakeEchoTap(delays[k], strengths[k], true);
    std::vector<PixelYC> out = view.pixels;
    ProcessInfo info = view.info;
    info.image = out.data();
    alignas(16) float scratch[kWidth];
    ApplyEchoTaps(&info, taps, view.smoothed.data(), level, scratch);
    return out;
}

double SquaredError(const std::vector<PixelYC> &out, const std::vector<float> &target) {
    double sum = 0.0;
    for (size_t i = 0; i < out.size(); ++i) sum += std::pow(out[i].y - static_cast<double>(target[i]), 2);
    return sum;
}

std::vector<double> SolveSymmetric(std::vector<double> a, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int i = 0; i < n; ++i) {
        if (std::fabs(a[i * n + i]) < 1e-30) return std::vector<double>(n, 0.0);
        for (int r = i + 1; r < n; ++r) {
            const double f = a[r * n + i] / a[i * n + i];
            for (int c = i; c < n; ++c) a[r * n + c] -= f * a[i * n + c];
            b[r] -= f * b[i];
        }
    }
    std::vector<double> x(n);
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int c = i + 1; c < n; ++c) s -= a[i * n + c] * x[c];
        x[i] = s / a[i * n + i];
    }
    return x;
}

}  // namespace

std::vector<int> FitTapStrengths(const std::vector<const int16_t *> &frames, const std::vector<EchoTerm> &echoes,
                                 double reference, const LineSignal &signal, const GainFitOptions &options) {
    const int n = static_cast<int>(echoes.size());
    const int count = std::min(static_cast<int>(frames.size()), std::max(1, options.frames));
    const int32_t level = Level(options.processorLevel);
    std::vector<int> delays(n);
    for (int k = 0; k < n; ++k) delays[k] = echoes[k].delay;

    // The echo-free picture the model predicts, and the filter's view of
    // each frame; spread the frames used over the whole set.
    std::vector<FilterView> views;
    std::vector<std::vector<float>> targets;
    std::vector<float> stream(kAnalysisLength), clean(kAnalysisLength);
    for (int i = 0; i < count; ++i) {
        const int16_t *luma = frames[static_cast<size_t>(i) * frames.size() / count];
        views.emplace_back(luma);
        BuildAnalysisStream(luma, signal, stream.data());
        Deconvolve(stream.data(), echoes, reference, clean.data());
        std::vector<float> target(kWidth * kHeight);
        for (int m = 0; m < kHeight; ++m)
            for (int x = 0; x < kWidth; ++x) target[m * kWidth + x] = clean[AnalysisRowStart(m) + x];
        targets.push_back(std::move(target));
    }

    // Least squares on the filter's own sources: the correction each tap adds
    // is its gain times the smoothed stream at its delay.
    std::vector<double> gram(n * n, 0.0), rhs(n, 0.0);
    for (int i = 0; i < count; ++i) {
        std::vector<double> src(n);
        for (int m = 0; m < kHeight; ++m)
            for (int x = 0; x < kWidth; ++x) {
                const double want = targets[i][m * kWidth + x] - views[i].pixels[m * kWidth + x].y;
                for (int k = 0; k < n; ++k) src[k] = views[i].Source(m, x, delays[k]);
                for (int j = 0; j < n; ++j) {
                    rhs[j] += src[j] * want;
                    for (int k = 0; k < n; ++k) gram[j * n + k] += src[j] * src[k];
                }
            }
    }
    const std::vector<double> g = SolveSymmetric(gram, rhs);
    std::vector<int> strengths(n);
    for (int k = 0; k < n; ++k)
        strengths[k] = static_cast<int>(std::lround(std::clamp(1000.0 * g[k], -150.0, 150.0)));
    // Strengths of both signs may span more than the sliders can set at once:
    // pull the extremes in until they fit.
    while (!StrengthsFitTogether(strengths)) {
        auto [lo, hi] = std::minmax_element(strengths.begin(), strengths.end());
        ++*lo;
        --*hi;
    }

    // Then whole thousandths through the filter's own arithmetic, its
    // truncation included: step each strength while the error falls.
    auto error = [&](const std::vector<int> &s) {
        double sum = 0.0;
        for (int i = 0; i < count; ++i) sum += SquaredError(Apply(views[i], delays, s, level), targets[i]);
        return sum;
    };
    double best = error(strengths);
    for (int round = 0; round < 3; ++round) {
        bool moved = false;
        for (int k = 0; k < n; ++k)
            for (int step : {1, -1}) {
                for (;;) {
                    std::vector<int> trial = strengths;
                    trial[k] += step;
                    if (!StrengthsFitTogether(trial)) break;
                    const double e = error(trial);
                    if (e >= best) break;
                    best = e;
                    strengths = trial;
                    moved = true;
                }
            }
        if (!moved) break;
    }
    return strengths;
}

double FilteredError(const int16_t *received, const int16_t *clean, const std::vector<int> &delays,
                     const std::vector<int> &strengths, int32_t processorLevel) {
    const FilterView view(received);
    std::vector<float> target(clean, clean + kWidth * kHeight);
    return SquaredError(Apply(view, delays, strengths, Level(processorLevel)), target);
}

}  // namespace corv::estimate
