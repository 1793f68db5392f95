#include "estimate/EchoEstimator.h"

#include <algorithm>
#include <cmath>

#include "estimate/Correlator.h"
#include "estimate/EchoModel.h"
#include "estimate/GainFit.h"

namespace corv::estimate {
namespace {

struct Candidate {
    int delay;
    double amplitude;
    double sparsityGain;  // drop in the sum of absolute detail, relative
};

std::vector<float> FreedDetails(const FrameSet &frames, int count, const std::vector<EchoTerm> &echoes,
                                double reference) {
    std::vector<float> details(static_cast<size_t>(count) * kAnalysisLength);
    for (int f = 0; f < count; ++f) FreedDetail(frames, f, echoes, reference, &details[f * size_t(kAnalysisLength)]);
    return details;
}

// The correlation peaks of the freed detail: local maxima of |rho|, strongest
// first, each with its mirror delay, since a correlation peak alone does not
// tell a trailing echo from a leading one.
std::vector<int> PeakDelays(const std::vector<double> &rho, const std::vector<EchoTerm> &found, int count) {
    auto usable = [&](int d) {
        if (d < kMinDelay || d > kMaxDelay || std::abs(d) < kMinAbsDelay) return false;
        for (const EchoTerm &e : found)
            if (std::abs(e.delay - d) <= 1) return false;
        return true;
    };
    auto value = [&](int d) { return std::fabs(rho[d - kMinDelay]); };
    std::vector<std::pair<double, int>> peaks;
    for (int d = kMinDelay; d <= kMaxDelay; ++d) {
        if (!usable(d)) continue;
        const bool left = d == kMinDelay || value(d) >= value(d - 1);
        const bool right = d == kMaxDelay || value(d) >= value(d + 1);
        if (left && right) peaks.push_back({value(d), d});
    }
    std::sort(peaks.begin(), peaks.end(), [](auto &a, auto &b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    std::vector<int> delays;
    for (size_t i = 0; i < peaks.size() && static_cast<int>(i) < count; ++i) {
        for (int d : {peaks[i].second, -peaks[i].second})
            if (usable(d) && std::find(delays.begin(), delays.end(), d) == delays.end()) delays.push_back(d);
    }
    return delays;
}

// One more echo at `delay` on top of the freed detail y: its least-squares
// amplitude and how much it lowers the sum of |y(t) - a y(t - delay)|.
Candidate Screen(const std::vector<float> &details, int count, int delay) {
    double cross = 0.0, energy = 0.0, before = 0.0;
    for (int f = 0; f < count; ++f) {
        const float *y = &details[f * size_t(kAnalysisLength)];
        for (int line = 0; line < 2 * kLinesPerField; ++line) {
            if (line % kLinesPerField == 0) continue;
            for (int t = line * kLineLength + 1; t < line * kLineLength + kWidth - 1; ++t) {
                cross += static_cast<double>(y[t]) * y[t - delay];
                energy += static_cast<double>(y[t - delay]) * y[t - delay];
                before += std::fabs(y[t]);
            }
        }
    }
    const double a = energy > 0.0 ? cross / energy : 0.0;
    double after = 0.0;
    for (int f = 0; f < count; ++f) {
        const float *y = &details[f * size_t(kAnalysisLength)];
        for (int line = 0; line < 2 * kLinesPerField; ++line) {
            if (line % kLinesPerField == 0) continue;
            for (int t = line * kLineLength + 1; t < line * kLineLength + kWidth - 1; ++t)
                after += std::fabs(y[t] - a * y[t - delay]);
        }
    }
    return {delay, a, before > 0.0 ? (before - after) / before : 0.0};
}

double Confidence(double sparsityGain, double significance, const EstimatorOptions &options) {
    const double z = sparsityGain / options.minSparsityGain;
    const double s = significance / options.minSignificance;
    return (1.0 - std::pow(0.5, z)) * (1.0 - std::pow(0.5, s));
}

}  // namespace

EstimateResult EstimateEchoes(const std::vector<const int16_t *> &frameList, const EstimatorOptions &options) {
    EstimateResult result;
    if (frameList.empty()) return result;
    const FrameSet frames(frameList, options.signal);
    const double reference = options.echoReference;
    const int screenCount = std::min(frames.Count(), std::max(1, options.screenFrames));

    std::vector<EchoTerm> echoes;
    std::vector<double> gains;  // each accepted echo's relative drop in detail
    AmplitudeFit fit = FitAmplitudes(frames, echoes, reference, 0);
    Correlator correlator(kMinDelay, kMaxDelay);
    const int maxEchoes = std::min(options.maxEchoes, kMaxEchoes);
    while (static_cast<int>(echoes.size()) < maxEchoes) {
        correlator.Reset();
        for (int f = 0; f < frames.Count(); ++f) {
            std::vector<float> detail(kAnalysisLength);
            FreedDetail(frames, f, echoes, reference, detail.data());
            correlator.Add(detail.data());
        }
        const std::vector<double> rho = correlator.Normalised();
        const std::vector<float> details = FreedDetails(frames, screenCount, echoes, reference);
        Candidate best{0, 0.0, 0.0};
        for (int d : PeakDelays(rho, echoes, options.searchPeaks)) {
            const Candidate c = Screen(details, screenCount, d);
            if (c.sparsityGain > best.sparsityGain) best = c;
        }
        if (best.sparsityGain < options.minSparsityGain) break;

        std::vector<EchoTerm> trial = echoes;
        trial.push_back({best.delay, best.amplitude});
        AmplitudeFit next = FitAmplitudes(frames, trial, reference, 2);
        const double gain = (fit.residualL1 - next.residualL1) / fit.residualL1;
        const double amplitude = next.echoes.back().amplitude;
        const double significance = std::fabs(amplitude) / std::max(next.stdError.back(), 1e-12);
        if (gain < options.minSparsityGain || std::fabs(amplitude) < options.minAmplitude ||
            significance < options.minSignificance)
            break;
        echoes = next.echoes;
        gains.push_back(gain);
        fit = next;
    }

    std::vector<int> strengths(echoes.size(), 0);
    for (size_t k = 0; k < echoes.size(); ++k)
        strengths[k] = static_cast<int>(std::lround(std::clamp(-1000.0 * echoes[k].amplitude, -double(kMaxStrength), double(kMaxStrength))));
    if (options.fitGains && !echoes.empty()) strengths = FitTapStrengths(frameList, echoes, reference, options.signal);

    for (size_t k = 0; k < echoes.size(); ++k) {
        const double significance = std::fabs(echoes[k].amplitude) / std::max(fit.stdError[k], 1e-12);
        result.echoes.push_back({echoes[k].delay, echoes[k].amplitude, strengths[k],
                                 Confidence(gains[k], significance, options)});
    }
    std::stable_sort(result.echoes.begin(), result.echoes.end(),
                     [](const EstimatedEcho &a, const EstimatedEcho &b) { return std::fabs(a.amplitude) > std::fabs(b.amplitude); });
    return result;
}

}  // namespace corv::estimate
