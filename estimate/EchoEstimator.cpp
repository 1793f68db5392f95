#include "estimate/EchoEstimator.h"

#include <algorithm>
#include <cmath>

#include "estimate/Correlator.h"
#include "estimate/EchoModel.h"
#include "estimate/GainFit.h"
#include "estimate/TapSettings.h"

namespace corv::estimate {
namespace {

// Amplitudes at which the rough screen tries every delay: the sum of absolute
// detail is convex in the amplitude, so the best of these points to the basin.
constexpr float kGrid[] = {-0.14f, -0.1f, -0.07f, -0.045f, -0.025f, -0.012f,
                           0.012f, 0.025f,  0.045f, 0.07f,   0.1f,    0.14f};
constexpr int kGridSize = sizeof kGrid / sizeof kGrid[0];
constexpr int kRoughLineStep = 8;

// Frames spread evenly over the set.
std::vector<int> Spread(int total, int count) {
    count = std::min(total, std::max(1, count));
    std::vector<int> which;
    for (int i = 0; i < count; ++i) which.push_back(static_cast<int>(static_cast<long>(i) * total / count));
    return which;
}

// Whether an echo at delay d may join the echoes found: inside the search
// range, not on or beside one of them, and settable together with them.
bool Usable(int d, const std::vector<EchoTerm> &found) {
    if (d < kMinDelay || d > kMaxDelay || std::abs(d) < kMinAbsDelay) return false;
    std::vector<int> delays{d};
    for (const EchoTerm &e : found) {
        if (std::abs(e.delay - d) <= 1) return false;
        delays.push_back(e.delay);
    }
    return DelaysFitTogether(delays);
}

// The freed detail y of some frames, one after the other.
struct Details {
    int count;
    std::vector<float> data;
    const float *Frame(int i) const { return data.data() + static_cast<size_t>(i) * kAnalysisLength; }
};

Details FreedDetails(const FrameSet &frames, const std::vector<int> &which, const std::vector<EchoTerm> &echoes,
                     double reference) {
    Details d{static_cast<int>(which.size()), std::vector<float>(which.size() * size_t(kAnalysisLength))};
    for (size_t i = 0; i < which.size(); ++i)
        FreedDetail(frames, which[i], echoes, reference, d.data.data() + i * size_t(kAnalysisLength));
    return d;
}

// sum |y(t)| over every `lineStep`-th picture line.
double Sparsity(const Details &details, int lineStep) {
    double sum = 0.0;
    for (int f = 0; f < details.count; ++f)
        for (int line = 1; line < 2 * kLinesPerField; line += lineStep) {
            if (line % kLinesPerField == 0) continue;
            const float *row = details.Frame(f) + line * kLineLength;
            float part = 0.0f;
            for (int s = 1; s < kWidth - 1; ++s) part += std::fabs(row[s]);
            sum += part;
        }
    return sum;
}

// sum |y(t) - a y(t - delay)| for each amplitude a of `grid` in one pass.
// Eight partial sums per amplitude, in a fixed order, let the compiler use
// vector registers without reassociating anything.
template <int N>
void SparsityWithEcho(const Details &details, int lineStep, int delay, const float (&grid)[N], double (&out)[N]) {
    constexpr int kLanes = 8;
    constexpr int kBlocks = (kWidth - 2) / kLanes;
    for (int k = 0; k < N; ++k) out[k] = 0.0;
    for (int f = 0; f < details.count; ++f)
        for (int line = 1; line < 2 * kLinesPerField; line += lineStep) {
            if (line % kLinesPerField == 0) continue;
            const float *y = details.Frame(f) + line * kLineLength + 1;
            const float *z = y - delay;
            for (int k = 0; k < N; ++k) {
                const float a = grid[k];
                float lanes[kLanes] = {};
                for (int b = 0; b < kBlocks; ++b)
                    for (int j = 0; j < kLanes; ++j)
                        lanes[j] += std::fabs(y[b * kLanes + j] - a * z[b * kLanes + j]);
                double sum = 0.0;
                for (int j = 0; j < kLanes; ++j) sum += lanes[j];
                for (int i = kBlocks * kLanes; i < kWidth - 2; ++i) sum += std::fabs(y[i] - a * z[i]);
                out[k] += sum;
            }
        }
}

// The amplitude of one more echo at `delay` that makes the freed detail
// sparsest, to first order (y(t) - a y(t - delay)), and the relative drop.
struct Candidate {
    int delay = 0;
    double amplitude = 0.0;
    double gain = 0.0;
};

Candidate Refine(const Details &details, double before, int delay, double start) {
    double lo = start - 0.015, hi = start + 0.015;
    for (int it = 0; it < 6; ++it) {
        const float grid[5] = {float(lo), float(0.75 * lo + 0.25 * hi), float(0.5 * (lo + hi)),
                               float(0.25 * lo + 0.75 * hi), float(hi)};
        double sums[5];
        SparsityWithEcho(details, 1, delay, grid, sums);
        const int best = static_cast<int>(std::min_element(sums, sums + 5) - sums);
        const double step = 0.25 * (hi - lo);
        const double centre = grid[best];
        if (it == 5 || step < 0.0005) return {delay, centre, (before - sums[best]) / before};
        lo = centre - step;
        hi = centre + step;
    }
    return {};
}

double Confidence(double gain, const EstimatorOptions &options) {
    return 1.0 - std::pow(0.5, gain / options.minSparsityGain);
}

}  // namespace

EstimateResult EstimateEchoes(const std::vector<const int16_t *> &frameList, const EstimatorOptions &options) {
    EstimateResult result;
    if (frameList.empty()) return result;
    const FrameSet frames(frameList, options.signal);
    // The receiver restores black at the back porch, so an echo copies the
    // signal as measured from black.
    const double reference = options.signal.black;
    const std::vector<int> screen = Spread(frames.Count(), options.screenFrames);
    const std::vector<int> fitFrames = Spread(frames.Count(), options.fitFrames);

    // The normalised correlation of the received detail over all frames, one
    // transform pair a frame: every echo shows as a peak at its delay (and at
    // the mirror delay); its peaks join every round's close screening.
    std::vector<int> peaks;
    {
        Correlator correlator(kMinDelay, kMaxDelay);
        for (int f = 0; f < frames.Count(); ++f) correlator.Add(frames.Detail(f));
        const std::vector<double> rho = correlator.Normalised();
        std::vector<std::pair<double, int>> ranked;
        for (int d = kMinDelay; d <= kMaxDelay; ++d)
            if (std::abs(d) >= kMinAbsDelay) ranked.push_back({std::fabs(rho[d - kMinDelay]), d});
        std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        });
        for (size_t i = 0; i < ranked.size() && static_cast<int>(i) < options.searchPeaks; ++i)
            for (int d : {ranked[i].second, -ranked[i].second}) peaks.push_back(d);
    }

    std::vector<EchoTerm> echoes;
    std::vector<double> gains;  // each echo's relative drop in freed detail when found
    double sparsity = FreedSparsity(frames, fitFrames, echoes, reference);
    const int maxEchoes = std::min(options.maxEchoes, kMaxEchoes);
    while (static_cast<int>(echoes.size()) < maxEchoes) {
        const Details details = FreedDetails(frames, screen, echoes, reference);
        const Details first{1, std::vector<float>(details.data.begin(), details.data.begin() + kAnalysisLength)};
        // Every delay roughly (a few lines, a grid of amplitudes), then the
        // most promising ones closely.
        const double roughBefore = Sparsity(first, kRoughLineStep);
        std::vector<std::pair<double, Candidate>> rough;
        for (int d = kMinDelay; d <= kMaxDelay; ++d) {
            if (!Usable(d, echoes)) continue;
            double sums[kGridSize];
            SparsityWithEcho(first, kRoughLineStep, d, kGrid, sums);
            const int best = static_cast<int>(std::min_element(sums, sums + kGridSize) - sums);
            const double gain = (roughBefore - sums[best]) / roughBefore;
            if (gain > 0.0) rough.push_back({gain, {d, kGrid[best], gain}});
        }
        std::sort(rough.begin(), rough.end(), [](const auto &a, const auto &b) {
            return a.first > b.first || (a.first == b.first && a.second.delay < b.second.delay);
        });
        std::vector<std::pair<int, double>> close;  // delay, starting amplitude
        for (size_t i = 0; i < rough.size() && static_cast<int>(i) < options.searchPeaks; ++i)
            close.push_back({rough[i].second.delay, rough[i].second.amplitude});
        for (int d : peaks) {
            const bool listed = std::any_of(close.begin(), close.end(), [&](const auto &c) { return c.first == d; });
            if (Usable(d, echoes) && !listed) {
                double sums[kGridSize];
                SparsityWithEcho(first, kRoughLineStep, d, kGrid, sums);
                close.push_back({d, kGrid[std::min_element(sums, sums + kGridSize) - sums]});
            }
        }
        const double before = Sparsity(details, 1);
        Candidate best;
        for (const auto &[delay, start] : close) {
            const Candidate c = Refine(details, before, delay, start);
            if (c.gain > best.gain) best = c;
        }
        if (best.gain < options.minSparsityGain) break;

        // Then all echoes together, each freeing the signal of the others.
        std::vector<EchoTerm> trial = echoes;
        trial.push_back({best.delay, best.amplitude});
        trial = FitAmplitudes(frames, fitFrames, trial, reference);
        const double next = FreedSparsity(frames, fitFrames, trial, reference);
        const double gain = (sparsity - next) / sparsity;
        if (gain < options.minSparsityGain || std::fabs(trial.back().amplitude) < options.minAmplitude) break;
        echoes = trial;
        gains.push_back(gain);
        sparsity = next;
    }

    std::vector<int> strengths(echoes.size(), 0);
    for (size_t k = 0; k < echoes.size(); ++k)
        strengths[k] = static_cast<int>(std::lround(std::clamp(-1000.0 * echoes[k].amplitude, -double(kMaxStrength), double(kMaxStrength))));
    if (options.fitGains && !echoes.empty()) {
        GainFitOptions fitOptions;
        fitOptions.frames = options.fitFrames;
        fitOptions.processorLevel = options.processorLevel;
        strengths = FitTapStrengths(frameList, echoes, reference, options.signal, fitOptions);
    }

    for (size_t k = 0; k < echoes.size(); ++k)
        result.echoes.push_back({echoes[k].delay, echoes[k].amplitude, strengths[k], Confidence(gains[k], options)});
    std::stable_sort(result.echoes.begin(), result.echoes.end(),
                     [](const EstimatedEcho &a, const EstimatedEcho &b) { return std::fabs(a.amplitude) > std::fabs(b.amplitude); });
    return result;
}

}  // namespace corv::estimate
