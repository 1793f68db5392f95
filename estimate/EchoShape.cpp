#include "estimate/EchoShape.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "host/WorkingState.h"

namespace corv::estimate {
namespace {

// 525-line video at 13.5 MHz: 720 picture samples, front porch, sync, back porch.
constexpr int kLine = 858;
constexpr int kFrontPorch = 16;
constexpr int kSyncWidth = 64;
constexpr int kLinesPerField = kHeight / 2 + 2;  // a blanking line before and after the picture lines
constexpr int kLength = 2 * kLinesPerField * kLine;
constexpr int kBlack = 256;

// Echo-path widths tried: from sharp to a -3 dB point near 1.5 MHz.
constexpr double kWidths[] = {0.0, 0.5, 0.9, 1.3, 1.7};
constexpr double kWidthMargin = 0.0;
constexpr int kCleanRounds = 2;
constexpr double kRefinedGain = 0.15;
// Of the taps' mean squared copy: small beside what the picture determines.
constexpr double kSplitRidge = 0.03;

int LineStart(int m) { return ((m % 2) * kLinesPerField + 1 + m / 2) * kLine; }

// The transmitted signal relative to black, as far as it is known: the sync's
// depth is not, so its samples are flagged.
struct Signal {
    std::vector<float> value;
    std::vector<uint8_t> sync;
};

Signal Transmitted(const std::vector<float> &picture) {
    Signal s{std::vector<float>(kLength, 0.0f), std::vector<uint8_t>(kLength, 0)};
    // Samples 736 to 799 of each line are flagged, on the blank lines too, because a delayed read
    // can land there. The porches keep the value 0, which is black, and count as known.
    for (int line = 0; line < 2 * kLinesPerField; ++line)
        std::fill(s.sync.begin() + line * kLine + kWidth + kFrontPorch,
                  s.sync.begin() + line * kLine + kWidth + kFrontPorch + kSyncWidth, 1);
    for (int m = 0; m < kHeight; ++m)
        std::copy(picture.begin() + m * kWidth, picture.begin() + (m + 1) * kWidth, s.value.begin() + LineStart(m));
    return s;
}

// The signal through a Gaussian echo path of the given width.
Signal LowPass(const Signal &in, double width) {
    if (width <= 0.0) return in;
    const int reach = static_cast<int>(std::ceil(3.5 * width));
    std::vector<float> kernel(2 * reach + 1);
    double sum = 0.0;
    for (int i = -reach; i <= reach; ++i)
        sum += kernel[i + reach] = static_cast<float>(std::exp(-0.5 * i * i / (width * width)));
    for (float &k : kernel) k = static_cast<float>(k / sum);
    Signal out{std::vector<float>(kLength, 0.0f), std::vector<uint8_t>(kLength, 0)};
    // Kernel tap by kernel tap, so that the loop along the signal vectorises;
    // each sample still sums its terms in the same order.
    float *o = out.value.data();
    for (int i = -reach; i <= reach; ++i) {
        const float k = kernel[i + reach];
        const float *src = in.value.data() + i;
        for (int t = reach; t < kLength - reach; ++t) o[t] += k * src[t];
    }
    for (int t = 0; t < kLength; ++t)
        if (in.sync[t])
            for (int i = std::max(0, t - reach); i <= std::min(kLength - 1, t + reach); ++i) out.sync[i] = 1;
    return out;
}

std::vector<float> RelativeToBlack(const int16_t *luma) {
    std::vector<float> p(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) p[i] = static_cast<float>(luma[i] - kBlack);
    return p;
}

// A frame's transmitted signal and its low-passed versions, made as needed.
class Paths {
public:
    explicit Paths(const std::vector<float> &picture) : sharp_(Transmitted(picture)) {}
    const Signal &At(double width) {
        if (width <= 0.0) return sharp_;
        // Callers hold references to several widths at once. A std::map leaves its elements in
        // place when others are added, which a vector or a flat table would not.
        auto it = shaped_.find(width);
        if (it == shaped_.end()) it = shaped_.emplace(width, LowPass(sharp_, width)).first;
        return it->second;
    }

private:
    Signal sharp_;
    std::map<double, Signal> shaped_;
};

// Gaussian elimination without pivoting, which relies on the matrix being a sum of weighted
// products as built below. The ridge gives an echo without any signal a small pivot, so its gain
// comes out as 0; a pivot that still vanishes makes all gains 0.
std::vector<double> Solve(std::vector<double> a, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int i = 0; i < n; ++i) a[i * n + i] += 1e-9 * (a[i * n + i] + 1.0);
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

struct Fit {
    std::vector<double> gains;
    double cost;
};

// Gains of echoes of fixed delays and widths whose removal (to first order)
// leaves the sparsest rows: smoothed L1 of the first difference, by
// iteratively reweighted least squares.
Fit FitGainsAt(const std::vector<const int16_t *> &frames, std::vector<Paths> &paths,
               const std::vector<ShapedEcho> &echoes, const std::vector<int> &rows, double eps) {
    const int n = static_cast<int>(echoes.size());
    std::vector<const Signal *> sources;
    Fit fit{std::vector<double>(n, 0.0), 0.0};
    for (int k = 0; k < n; ++k) fit.gains[k] = echoes[k].gain;
    std::vector<float> src(n);
    // Three solves and four measurements: each pass sums the cost at the gains it starts with, and
    // the last one stops after that, so the returned cost belongs to the returned gains.
    for (int it = 0; it <= 3; ++it) {
        std::vector<double> a(n * n, 0.0), b(n, 0.0);
        double cost = 0.0;
        for (size_t f = 0; f < frames.size(); ++f) {
            std::vector<const Signal *> s(n);
            for (int k = 0; k < n; ++k) s[k] = &paths[f].At(echoes[k].width);
            for (int m : rows) {
                const int16_t *y = frames[f] + m * kWidth;
                const int start = LineStart(m);
                for (int x = 1; x < kWidth; ++x) {
                    bool valid = true;
                    for (int k = 0; k < n && valid; ++k) {
                        const int t = start + x - echoes[k].delay;
                        // The first difference needs both samples known, for every echo; one
                        // flagged sample drops the pixel from the cost and the equations alike.
                        valid = !s[k]->sync[t] && !s[k]->sync[t - 1];
                        src[k] = s[k]->value[t] - s[k]->value[t - 1];
                    }
                    if (!valid) continue;
                    double r = y[x] - y[x - 1];
                    const double detail = r;
                    for (int k = 0; k < n; ++k) r -= fit.gains[k] * src[k];
                    const double root = std::sqrt(r * r + eps * eps);
                    // Subtracting eps makes a zero residual cost nothing. With eps 4 a residual of
                    // 3 has root 5, cost 1 and weight 0.2.
                    cost += root - eps;
                    const double w = 1.0 / root;
                    for (int j = 0; j < n; ++j) {
                        // The right-hand side takes the received detail, not the residual, so the
                        // solution is the whole gain and not a step to add to the last one.
                        b[j] += w * src[j] * detail;
                        for (int k = 0; k <= j; ++k) a[j * n + k] += w * src[j] * src[k];
                    }
                }
            }
        }
        fit.cost = cost;
        if (it == 3) break;
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < j; ++k) a[k * n + j] = a[j * n + k];
        fit.gains = Solve(a, b);
    }
    return fit;
}

// The clean picture the echoes predict: the received one freed of them,
// repeated so that their own echoes go too. `unknown` marks the samples whose
// prediction involves a sync.
std::vector<float> PredictClean(const std::vector<float> &received, const std::vector<ShapedEcho> &echoes,
                                int passes, std::vector<uint8_t> *unknown) {
    std::vector<float> clean = received;
    for (int pass = 0; pass < passes; ++pass) {
        Paths paths(clean);
        std::vector<float> next = received;
        for (const ShapedEcho &e : echoes) {
            const Signal &s = paths.At(e.width);
            for (int m = 0; m < kHeight; ++m) {
                const int start = LineStart(m) - e.delay;
                for (int x = 0; x < kWidth; ++x) {
                    next[m * kWidth + x] -= static_cast<float>(e.gain) * s.value[start + x];
                    if (unknown && s.sync[start + x]) (*unknown)[m * kWidth + x] = 1;
                }
            }
        }
        clean = std::move(next);
    }
    return clean;
}

}  // namespace

std::vector<ShapedEcho> FitEchoShapes(const std::vector<const int16_t *> &frames, const std::vector<int> &delays) {
    std::vector<ShapedEcho> echoes;
    for (int d : delays) echoes.push_back({d, 0.0, kWidths[2], false});
    if (echoes.empty() || frames.empty()) return echoes;
    std::vector<Paths> paths;
    for (const int16_t *f : frames) paths.emplace_back(RelativeToBlack(f));
    std::vector<float> detail;
    for (int m = 0; m < kHeight; m += 7)
        for (int x = 1; x < kWidth; x += 3)
            detail.push_back(std::fabs(float(frames[0][m * kWidth + x] - frames[0][m * kWidth + x - 1])));
    std::nth_element(detail.begin(), detail.begin() + detail.size() / 2, detail.end());
    const double eps = std::max(4.0f, detail[detail.size() / 2]);
    const std::vector<int> rows = RowsEvery(8, 2);

    // Noise favours wide paths a little (a smoother copy carries less of it),
    // so the narrowest width whose cost is within a margin of the least wins.
    for (size_t k = 0; k < echoes.size(); ++k) {
        std::vector<Fit> fits;
        double least = 0.0;
        for (double w : kWidths) {
            std::vector<ShapedEcho> trial = echoes;
            trial[k].width = w;
            fits.push_back(FitGainsAt(frames, paths, trial, rows, eps));
            least = fits.size() == 1 ? fits.back().cost : std::min(least, fits.back().cost);
        }
        for (size_t i = 0; i < fits.size(); ++i)
            if (fits[i].cost <= least * (1.0 + kWidthMargin)) {
                echoes[k].width = kWidths[i];
                for (size_t j = 0; j < echoes.size(); ++j) echoes[j].gain = fits[i].gains[j];
                break;
            }
    }
    // Copies of the received picture carry the echoes themselves: removing
    // g times them leaves -g^2 at twice the delay, which grows with g and
    // holds a strong echo's fit back (0.35 of 0.4, 0.2 of 0.3). Refitted on
    // copies of the clean picture the first fit predicts, the gain stands.
    // Weaker echoes keep the first fit: their bias is a few per cent, and
    // an echo the in-phase model overrates (rotated in phase, taken for a
    // wider one: 0.12 for the 0.09 a tap can cancel) would gain as much.
    for (int round = 0; round < kCleanRounds; ++round) {
        std::vector<Paths> cleaned;
        for (const int16_t *f : frames) cleaned.emplace_back(PredictClean(RelativeToBlack(f), echoes, 2, nullptr));
        const Fit fit = FitGainsAt(frames, cleaned, echoes, rows, eps);
        for (size_t j = 0; j < echoes.size(); ++j)
            if (echoes[j].refined || (round == 0 && std::fabs(echoes[j].gain) >= kRefinedGain)) {
                echoes[j].gain = fit.gains[j];
                echoes[j].refined = true;
            }
    }
    return echoes;
}

std::vector<double> FitTapsToEchoes(const std::vector<const int16_t *> &frames,
                                    const std::vector<const FilterFrame *> &views,
                                    const std::vector<ShapedEcho> &echoes, const std::vector<int> &tapDelays,
                                    const std::vector<float> &skipColumns) {
    const int n = static_cast<int>(tapDelays.size());
    std::vector<double> a(n * n, 0.0), b(n, 0.0);
    const std::vector<int> rows = RowsEvery(2, 1);
    std::vector<const float *> src(n);
    for (size_t f = 0; f < frames.size() && f < views.size(); ++f) {
        const std::vector<float> received = RelativeToBlack(frames[f]);
        std::vector<uint8_t> unknown(kWidth * kHeight, 0);
        const std::vector<float> clean = PredictClean(received, echoes, 2, &unknown);
        for (int m : rows) {
            const int base = RowBase(m);
            for (int k = 0; k < n; ++k) src[k] = views[f]->Smoothed() + base - tapDelays[k];
            for (int x = 0; x < kWidth; ++x) {
                const int i = m * kWidth + x;
                if (unknown[i] || (!skipColumns.empty() && skipColumns[x] > 0.0f)) continue;
                const double want = clean[i] - received[i];
                for (int j = 0; j < n; ++j) {
                    b[j] += double(src[j][x]) * want;
                    for (int k = 0; k <= j; ++k) a[j * n + k] += double(src[j][x]) * src[k][x];
                }
            }
        }
    }
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < j; ++k) a[k * n + j] = a[j * n + k];
    // Taps a few samples apart copy nearly the same smooth picture, which
    // leaves their split to the little detail that tells them apart (two
    // echoes of 0.25 and 0.22 37 samples apart took taps of -0.32 and +0.03).
    // A small pull towards the taps that each echo alone would want settles
    // the split without moving what the picture does determine.
    {
        double trace = 0.0, total = 0.0;
        for (int j = 0; j < n; ++j) trace += a[j * n + j];
        for (const ShapedEcho &e : echoes) total += e.gain;
        for (int j = 0; j < n; ++j) {
            // An echo's own tap cancels it (on the smooth picture, where
            // the copies hold the echoes too, to G / (1 + G) together); one
            // at the sum of two echoes' delays the second-order echo their
            // cancellation leaves.
            double prior = 0.0;
            for (size_t e = 0; e < echoes.size(); ++e) {
                if (echoes[e].delay == tapDelays[j]) prior -= echoes[e].gain / (1.0 + total);
                for (size_t o = e; o < echoes.size(); ++o)
                    if (std::abs(echoes[e].delay + echoes[o].delay - tapDelays[j]) <= 1)
                        prior += (e == o ? 1.0 : 2.0) * echoes[e].gain * echoes[o].gain;
            }
            a[j * n + j] += kSplitRidge * trace / n;
            b[j] += kSplitRidge * trace / n * prior;
        }
    }
    return Solve(a, b);
}

}  // namespace corv::estimate
