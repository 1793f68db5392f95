#include "estimate/EchoModel.h"

#include <algorithm>
#include <cmath>

#include "estimate/Correlator.h"

namespace corv::estimate {
namespace {

constexpr int kBands = 8;

int BandOf(int t) {
    const int line = t / kLineLength;
    const int row = 2 * (line % kLinesPerField - 1) + line / kLinesPerField;
    return row * kBands / kHeight;
}

// Solves the small symmetric system a x = b in place (Gaussian elimination
// with partial pivoting); a singular system leaves x at 0.
std::vector<double> Solve(std::vector<double> a, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        for (int r = i + 1; r < n; ++r)
            if (std::fabs(a[r * n + i]) > std::fabs(a[pivot * n + i])) pivot = r;
        if (std::fabs(a[pivot * n + i]) < 1e-30) return std::vector<double>(n, 0.0);
        if (pivot != i) {
            for (int c = 0; c < n; ++c) std::swap(a[i * n + c], a[pivot * n + c]);
            std::swap(b[i], b[pivot]);
        }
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

FrameSet::FrameSet(const std::vector<const int16_t *> &frames, const LineSignal &signal) {
    for (const int16_t *luma : frames) {
        std::vector<float> stream(kAnalysisLength), detail(kAnalysisLength);
        BuildAnalysisStream(luma, signal, stream.data());
        SecondDifference(stream.data(), detail.data(), kAnalysisLength);
        streams_.push_back(std::move(stream));
        details_.push_back(std::move(detail));
    }
}

void Deconvolve(const float *received, const std::vector<EchoTerm> &echoes, double reference, float *clean) {
    for (int t = 0; t < kAnalysisLength; ++t) clean[t] = received[t];
    if (echoes.empty()) return;
    bool trailing = false, leading = false;
    for (const EchoTerm &e : echoes) (e.delay > 0 ? trailing : leading) = true;
    // A sweep in stream order solves trailing echoes exactly, a reverse sweep
    // leading ones; alternating sweeps settle a mix of both.
    const int sweeps = trailing && leading ? 4 : 1;
    const int lines = 2 * kLinesPerField;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        const bool forward = trailing && (sweep % 2 == 0);
        for (int k = 0; k < lines; ++k) {
            const int line = forward ? k : lines - 1 - k;
            if (line % kLinesPerField == 0) continue;
            const int base = line * kLineLength;
            for (int i = 0; i < kWidth; ++i) {
                const int t = base + (forward ? i : kWidth - 1 - i);
                double v = received[t];
                for (const EchoTerm &e : echoes) v -= e.amplitude * (clean[t - e.delay] - reference);
                clean[t] = static_cast<float>(v);
            }
        }
    }
}

void FreedDetail(const FrameSet &frames, int f, const std::vector<EchoTerm> &echoes, double reference,
                 float *detail) {
    std::vector<float> clean(kAnalysisLength);
    Deconvolve(frames.Stream(f), echoes, reference, clean.data());
    SecondDifference(clean.data(), detail, kAnalysisLength);
}

AmplitudeFit FitAmplitudes(const FrameSet &frames, std::vector<EchoTerm> echoes, double reference, int iterations) {
    const int n = static_cast<int>(echoes.size());
    AmplitudeFit fit;
    std::vector<float> freed(kAnalysisLength);
    for (int it = 0; it <= iterations; ++it) {
        const bool last = it == iterations;
        std::vector<double> gram(kBands * n * n, 0.0), rhs(kBands * n, 0.0);
        double energy = 0.0, l1 = 0.0;
        for (int f = 0; f < frames.Count(); ++f) {
            FreedDetail(frames, f, echoes, reference, freed.data());
            const float *x = frames.Detail(f);
            for (int line = 0; line < 2 * kLinesPerField; ++line) {
                if (line % kLinesPerField == 0) continue;
                const int base = line * kLineLength;
                const int band = BandOf(base);
                double *g = &gram[band * n * n];
                double *r = &rhs[band * n];
                for (int t = base + 1; t < base + kWidth - 1; ++t) {
                    if (last) {
                        energy += static_cast<double>(freed[t]) * freed[t];
                        l1 += std::fabs(freed[t]);
                    }
                    if (n == 0) continue;
                    double reg[8];
                    for (int k = 0; k < n; ++k) reg[k] = freed[t - echoes[k].delay];
                    for (int j = 0; j < n; ++j) {
                        r[j] += reg[j] * x[t];
                        for (int k = j; k < n; ++k) g[j * n + k] += reg[j] * reg[k];
                    }
                }
            }
        }
        if (last) {
            fit.residualEnergy = energy;
            fit.residualL1 = l1;
        }
        if (n == 0) break;
        std::vector<double> totalGram(n * n, 0.0), totalRhs(n, 0.0);
        std::vector<std::vector<double>> bandAmplitudes;
        for (int b = 0; b < kBands; ++b) {
            std::vector<double> gb(n * n), rb(n);
            for (int j = 0; j < n; ++j) {
                rb[j] = rhs[b * n + j];
                for (int k = 0; k < n; ++k) gb[j * n + k] = gram[b * n * n + std::min(j, k) * n + std::max(j, k)];
            }
            for (int i = 0; i < n * n; ++i) totalGram[i] += gb[i];
            for (int j = 0; j < n; ++j) totalRhs[j] += rb[j];
            bandAmplitudes.push_back(Solve(gb, rb));
        }
        const std::vector<double> a = Solve(totalGram, totalRhs);
        if (last) {
            fit.stdError.assign(n, 0.0);
            for (int k = 0; k < n; ++k) {
                double spread = 0.0;
                for (int b = 0; b < kBands; ++b) spread += std::pow(bandAmplitudes[b][k] - a[k], 2);
                fit.stdError[k] = std::sqrt(spread / (kBands - 1) / kBands);
            }
            break;
        }
        for (int k = 0; k < n; ++k) echoes[k].amplitude = a[k];
    }
    fit.echoes = echoes;
    return fit;
}

}  // namespace corv::estimate
