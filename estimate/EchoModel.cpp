/*
 * Removes a given set of echoes from frames and fits the echo gains that leave the picture with
 * the least fine detail. Frames are turned once into line-structured streams, and their second
 * differences are stored beside them under the same index. Deconvolution is the core step: the
 * detail output and the sparsity score both run it on a stored stream with trial echoes. The gain
 * fit calls that score repeatedly, so its cost grows with frames times trials.
 */
#include "estimate/EchoModel.h"

#include <algorithm>
#include <cmath>


namespace corv::estimate {

FrameSet::FrameSet(const std::vector<const int16_t *> &frames, const LineSignal &signal) {
    for (const int16_t *luma : frames) {
        std::vector<float> stream(kAnalysisLength), detail(kAnalysisLength);
        BuildAnalysisStream(luma, signal, stream.data());
        SecondDifference(stream.data(), detail.data(), kAnalysisLength);
        streams_.push_back(std::move(stream));
        details_.push_back(std::move(detail));
    }
}

// The two buffers must not overlap, since later sweeps still read the untouched received samples.
// Samples outside the picture width, and the first line of each field, keep their received values.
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
                // Starting from the received value again makes a further sweep refine the result
                // instead of subtracting the echoes twice.
                double v = received[t];
                // With amplitude 0.1, reference 256 and a source sample of 1256, this takes off
                // 100; a source at the reference level takes off nothing.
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

double FreedSparsity(const FrameSet &frames, const std::vector<int> &which, const std::vector<EchoTerm> &echoes,
                     double reference) {
    // Reuse across calls spares an allocation per trial, and Deconvolve overwrites the whole
    // buffer first.
    thread_local std::vector<float> clean(kAnalysisLength);
    double sum = 0.0;
    for (int f : which) {
        Deconvolve(frames.Stream(f), echoes, reference, clean.data());
        for (int line = 0; line < 2 * kLinesPerField; ++line) {
            if (line % kLinesPerField == 0) continue;
            const float *c = clean.data() + line * kLineLength;
            // Summing a line in float before adding it to the double total limits the rounding
            // error.
            float part = 0.0f;
            for (int s = 1; s < kWidth - 1; ++s) part += std::fabs(c[s + 1] - 2.0f * c[s] + c[s - 1]);
            sum += part;
        }
    }
    return sum;
}

std::vector<EchoTerm> FitAmplitudes(const FrameSet &frames, const std::vector<int> &which,
                                    std::vector<EchoTerm> echoes, double reference) {
    // The sum is convex in each amplitude: a golden-section search on a
    // bracket around the start, widened while the minimum sits at its edge.
    constexpr double kGolden = 0.6180339887498949;
    constexpr double kTolerance = 0.0003;
    auto at = [&](size_t k, double a) {
        std::vector<EchoTerm> trial = echoes;
        trial[k].amplitude = a;
        return FreedSparsity(frames, which, trial, reference);
    };
    // Gains influence one another, so several echoes get a second, narrower pass using the others'
    // updated values.
    for (int sweep = 0; sweep < (echoes.size() > 1 ? 2 : 1); ++sweep) {
        for (size_t k = 0; k < echoes.size(); ++k) {
            // The start comes from a first-order fit and is close already.
            double half = sweep == 0 ? 0.006 : 0.002;
            double lo = echoes[k].amplitude - half, hi = echoes[k].amplitude + half;
            for (int widen = 0; widen < 4; ++widen) {
                const double mid = echoes[k].amplitude;
                const double fm = at(k, mid), fl = at(k, lo), fh = at(k, hi);
                if (fl < fm) {
                    echoes[k].amplitude = lo;
                    hi = mid;
                    // From 0.100 with half 0.006, a lower sum at 0.094 makes that the centre of
                    // 0.088 to 0.100. Four moves the same way reach at most 0.126 from the start.
                    lo = mid - 2 * half;
                } else if (fh < fm) {
                    echoes[k].amplitude = hi;
                    lo = mid;
                    hi = mid + 2 * half;
                } else {
                    break;
                }
                half *= 2;
            }
            // The golden ratio lets one inner point carry over, so each step needs one new score;
            // a bracket of 0.012 takes eight steps.
            double x1 = hi - kGolden * (hi - lo), x2 = lo + kGolden * (hi - lo);
            double f1 = at(k, x1), f2 = at(k, x2);
            while (hi - lo > kTolerance) {
                if (f1 <= f2) {
                    hi = x2;
                    x2 = x1;
                    f2 = f1;
                    x1 = hi - kGolden * (hi - lo);
                    f1 = at(k, x1);
                } else {
                    lo = x1;
                    x1 = x2;
                    f1 = f2;
                    x2 = lo + kGolden * (hi - lo);
                    f2 = at(k, x2);
                }
            }
            echoes[k].amplitude = 0.5 * (lo + hi);
        }
    }
    return echoes;
}

}  // namespace corv::estimate
