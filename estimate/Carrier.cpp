#include "estimate/Carrier.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace corv::estimate {
namespace {

using Complex = std::complex<double>;

constexpr int kWidth = 720, kHeight = 480, kFieldRows = kHeight / 2;
constexpr int kLine = 858;  // samples a line of the 525-line signal: a field's rows lie this far apart
constexpr int kLength = 1024, kBins = kLength / 2 + 1;
constexpr double kPi = 3.14159265358979323846;
constexpr int kFirstBin = 37;     // about 0.49 MHz: below, slanted textures turn from line to line like a carrier
constexpr int kNeighbours = 40;   // bins either side that set a line's background
constexpr int kLobe = 5;          // a windowed line's own bins, left out of its background
constexpr double kMinRise = 1.5;  // mean power over the background's median, to be looked at
constexpr int kLooked = 24;       // spectral lines looked at, the most prominent first
constexpr int kSteps = 2048;      // of the phase turn from line to line tried
// The share of the rows' power at the line that the one turn holds, and of
// the power that turns at all: a picture's own detail reached 0.42 and 0.66
// (a texture's slant at 0.3 to 0.6 MHz), a carrier that drew taps 0.53 and
// 0.54 at least.
constexpr double kMinShare = 0.48, kMinCoherence = 0.5;
constexpr int kMaxCarriers = 3;

// The median of a power spectrum's neighbours of bin k outside its own lobe.
double Background(const std::vector<double> &power, int k, std::vector<double> &scratch) {
    scratch.clear();
    for (int j = std::max(1, k - kNeighbours); j <= std::min(kBins - 1, k + kNeighbours); ++j)
        if (std::abs(j - k) > kLobe) scratch.push_back(power[static_cast<size_t>(j)]);
    std::nth_element(scratch.begin(), scratch.begin() + scratch.size() / 2, scratch.end());
    return scratch[scratch.size() / 2];
}

// The least-squares fit of a constant, cos and sin at f cycles a sample to a
// row; the normal equations are the same on every row.
class RowFit {
public:
    explicit RowFit(double f) : c_(kWidth), s_(kWidth) {
        double m[3][3] = {};
        for (int n = 0; n < kWidth; ++n) {
            c_[n] = std::cos(2.0 * kPi * f * n);
            s_[n] = std::sin(2.0 * kPi * f * n);
            const double v[3] = {1.0, c_[n], s_[n]};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) m[i][j] += v[i] * v[j];
        }
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                inv_[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
            }
    }
    // A sine A sin(phi + 2 pi f n) on the row gives A e^(i phi).
    Complex Amplitude(const int16_t *row) const {
        double b[3] = {};
        for (int n = 0; n < kWidth; ++n) {
            b[0] += row[n];
            b[1] += row[n] * c_[n];
            b[2] += row[n] * s_[n];
        }
        const double p = inv_[1][0] * b[0] + inv_[1][1] * b[1] + inv_[1][2] * b[2],
                     q = inv_[2][0] * b[0] + inv_[2][1] * b[1] + inv_[2][2] * b[2];
        return {q, p};
    }
    double Sample(Complex a, int n) const { return a.imag() * c_[n] + a.real() * s_[n]; }

private:
    std::vector<double> c_, s_;
    double inv_[3][3];
};

}  // namespace

std::vector<double> FindCarriers(const std::vector<const int16_t *> &frames) {
    std::vector<double> found;
    if (frames.empty()) return found;
    std::vector<int> use;
    const int count = static_cast<int>(frames.size()), wanted = std::min(count, 3);
    for (int i = 0; i < wanted; ++i) use.push_back(i * count / wanted);

    // The mean power spectrum of the rows of one field of each frame used.
    float *time = fftwf_alloc_real(kLength);
    fftwf_complex *freq = fftwf_alloc_complex(kBins);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(kLength, time, freq, FFTW_ESTIMATE);
    std::vector<double> window(kWidth), mean(kBins, 0.0);
    std::vector<std::complex<float>> rows;  // each row's spectrum, row after row
    rows.reserve(use.size() * kFieldRows * kBins);
    for (int n = 0; n < kWidth; ++n) window[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * (n + 0.5) / kWidth);
    for (int i : use)
        for (int y = 0; y < kHeight; y += 2) {
            const int16_t *row = frames[static_cast<size_t>(i)] + static_cast<size_t>(y) * kWidth;
            double dc = 0.0;
            for (int n = 0; n < kWidth; ++n) dc += row[n];
            dc /= kWidth;
            for (int n = 0; n < kWidth; ++n) time[n] = static_cast<float>(window[n] * (row[n] - dc));
            std::fill(time + kWidth, time + kLength, 0.0f);
            fftwf_execute(plan);
            for (int k = 0; k < kBins; ++k) {
                mean[k] += double(freq[k][0]) * freq[k][0] + double(freq[k][1]) * freq[k][1];
                rows.emplace_back(freq[k][0], freq[k][1]);
            }
        }
    fftwf_destroy_plan(plan);
    fftwf_free(time);
    fftwf_free(freq);

    std::vector<double> scratch;
    std::vector<std::pair<double, int>> peaks;
    for (int k = kFirstBin; k < kBins - 2; ++k) {
        if (mean[k] < mean[k - 1] || mean[k] < mean[k + 1]) continue;
        const double rise = mean[k] / std::max(1e-9, Background(mean, k, scratch));
        if (rise >= kMinRise) peaks.push_back({rise, k});
    }
    std::sort(peaks.rbegin(), peaks.rend());
    if (peaks.size() > static_cast<size_t>(kLooked)) peaks.resize(kLooked);

    // A carrier continuous along the signal turns by the same phase from
    // line to line, 2 pi f 858, on every line; the picture's own periodic
    // detail (a test pattern's bursts, stripes) keeps its phase down a
    // column, and noise has none. So the rows' amplitudes at the line, down
    // a field, are a sequence whose spectrum has one sharp line away from 0.
    fftwf_complex *line = fftwf_alloc_complex(kSteps), *spectrum = fftwf_alloc_complex(kSteps);
    fftwf_plan turns = fftwf_plan_dft_1d(kSteps, line, spectrum, FFTW_FORWARD, FFTW_ESTIMATE);
    for (const auto &[rise, k] : peaks) {
        if (static_cast<int>(found.size()) >= kMaxCarriers) break;
        bool near = false;
        for (double f : found) near = near || std::fabs(f * kLength - k) <= 2 * kLobe;
        if (near) continue;
        // The bin's frequency is only near the carrier's; its amplitudes keep
        // most of its power, their phase turning at the true frequency.
        std::vector<double> power(kSteps, 0.0);
        double total = 0.0;
        for (size_t i = 0; i < use.size(); ++i) {
            for (int r = 0; r < kSteps; ++r) line[r][0] = line[r][1] = 0.0f;
            for (int r = 0; r < kFieldRows; ++r) {
                const std::complex<float> a =
                    rows[(i * kFieldRows + static_cast<size_t>(r)) * kBins + static_cast<size_t>(k)];
                line[r][0] = a.real();
                line[r][1] = a.imag();
                total += std::norm(a);
            }
            fftwf_execute(turns);
            for (int t = 0; t < kSteps; ++t)
                power[t] +=
                    (double(spectrum[t][0]) * spectrum[t][0] + double(spectrum[t][1]) * spectrum[t][1]) / kFieldRows;
        }
        // Away from no turn at all, where the picture's columns lie.
        int best = -1;
        constexpr int kStill = kSteps / kFieldRows * 3;
        for (int t = kStill; t < kSteps - kStill; ++t)
            if (best < 0 || power[t] > power[best]) best = t;
        // Of the power that turns, the share the one turn holds.
        double turning = 0.0;
        for (int t = kStill; t < kSteps - kStill; ++t) turning += power[t];
        const double coherence = power[best] / std::max(1e-9, turning * kFieldRows / kSteps);
        // The turn to a small part of a step.
        const double l = power[best - 1], c = power[best], r = power[best + 1];
        const double offset = l + r - 2.0 * c < 0.0 ? 0.5 * (l - r) / (l + r - 2.0 * c) : 0.0;
        const double turn = (best + offset) / kSteps;  // cycles a line
        // The carrier's frequency: a whole number of cycles a line and that
        // turn, the whole number from the bin.
        const double lines = std::round(static_cast<double>(k) / kLength * kLine - turn);
        const double f = (lines + turn) / kLine;
        const double share = power[best] / std::max(1e-9, total);
        if (coherence >= kMinCoherence && share >= kMinShare && std::fabs(f * kLength - k) <= 2.0) found.push_back(f);
    }
    fftwf_destroy_plan(turns);
    fftwf_free(line);
    fftwf_free(spectrum);
    return found;
}

void RemoveCarriers(int16_t *frame, const std::vector<double> &frequencies) {
    for (double f : frequencies) {
        const RowFit fit(f);
        const Complex turn = std::polar(1.0, 2.0 * kPi * f * kLine);
        // One amplitude and phase for each field, turning from line to line:
        // the fit takes the carrier and next to nothing of the picture.
        for (int field = 0; field < 2; ++field) {
            Complex start = 0.0, w = 1.0;
            for (int r = 0; r < kFieldRows; ++r) {
                start += fit.Amplitude(frame + static_cast<size_t>(2 * r + field) * kWidth) * std::conj(w);
                w *= turn;
            }
            start /= kFieldRows;
            w = 1.0;
            for (int r = 0; r < kFieldRows; ++r) {
                int16_t *row = frame + static_cast<size_t>(2 * r + field) * kWidth;
                const Complex a = start * w;
                for (int n = 0; n < kWidth; ++n) row[n] = static_cast<int16_t>(std::lround(row[n] - fit.Sample(a, n)));
                w *= turn;
            }
        }
    }
}

}  // namespace corv::estimate
