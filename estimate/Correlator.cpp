/*
 * Correlates picture samples with the whole signal in the frequency domain. Add accumulates cross
 * spectra and energies frame by frame, and Normalised turns the totals into one coefficient per
 * delay. The FFTW buffers are scratch for both; only cross_, lagEnergy_ and energy_ carry results
 * between calls.
 */
#include "estimate/Correlator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "estimate/AnalysisStream.h"

namespace corv::estimate {
namespace {

// A transform length with small factors above the stream length, so that
// circular correlation at the lags in use never wraps into the picture.
constexpr int kTransformLength = 460800;  // 2^11 * 3^2 * 5^2
static_assert(kTransformLength >= kAnalysisLength + 600, "correlation would wrap");

fftwf_plan Forward(void *plan) { return static_cast<fftwf_plan>(plan); }

}  // namespace

// The first line of each field is blanking. Samples 0 and kWidth - 1 are left out because their
// second difference reads a blanking neighbour.
bool InPictureInterior(int t) {
    const int line = t / kLineLength, s = t % kLineLength;
    return line % kLinesPerField != 0 && s >= 1 && s < kWidth - 1;
}

Correlator::Correlator(int minDelay, int maxDelay)
    : minDelay_(minDelay), maxDelay_(maxDelay), size_(kTransformLength),
      cross_(kTransformLength / 2 + 1), lagEnergy_(maxDelay - minDelay + 1, 0.0) {
    timeA_ = fftwf_alloc_real(size_);
    timeB_ = fftwf_alloc_real(size_);
    freqA_ = reinterpret_cast<std::complex<float> *>(fftwf_alloc_complex(size_ / 2 + 1));
    freqB_ = reinterpret_cast<std::complex<float> *>(fftwf_alloc_complex(size_ / 2 + 1));
    plan_ = fftwf_plan_dft_r2c_1d(size_, timeA_, reinterpret_cast<fftwf_complex *>(freqA_), FFTW_ESTIMATE);
    inversePlan_ = fftwf_plan_dft_c2r_1d(size_, reinterpret_cast<fftwf_complex *>(freqA_), timeA_, FFTW_ESTIMATE);
}

Correlator::~Correlator() {
    fftwf_destroy_plan(Forward(plan_));
    fftwf_destroy_plan(Forward(inversePlan_));
    fftwf_free(timeA_);
    fftwf_free(timeB_);
    fftwf_free(freqA_);
    fftwf_free(freqB_);
}

void Correlator::Add(const float *signal) {
    std::memset(timeA_, 0, sizeof(float) * size_);
    std::memset(timeB_, 0, sizeof(float) * size_);
    std::memcpy(timeB_, signal, sizeof(float) * kAnalysisLength);
    // Squares along the stream, summed per picture row, give E(d) for every
    // lag from running sums instead of a third transform.
    std::vector<double> prefix(kAnalysisLength + 1, 0.0);
    for (int t = 0; t < kAnalysisLength; ++t) {
        // prefix[t + 1] holds the energy of samples 0 to t, so samples a to b have prefix[b + 1] -
        // prefix[a].
        prefix[t + 1] = prefix[t] + static_cast<double>(signal[t]) * signal[t];
        if (InPictureInterior(t)) {
            timeA_[t] = signal[t];
            energy_ += static_cast<double>(signal[t]) * signal[t];
        }
    }
    for (int line = 0; line < 2 * kLinesPerField; ++line) {
        if (line % kLinesPerField == 0) continue;
        // These bounds must match InPictureInterior. At d = 3 the energy covers first - 3 to last
        // - 3. Delays must stay between -(kLineLength - kWidth + 1) and kLineLength + 1, or the
        // indices leave prefix.
        const int first = line * kLineLength + 1, last = line * kLineLength + kWidth - 2;
        for (int d = minDelay_; d <= maxDelay_; ++d)
            lagEnergy_[d - minDelay_] += prefix[last - d + 1] - prefix[first - d];
    }
    fftwf_execute_dft_r2c(Forward(plan_), timeA_, reinterpret_cast<fftwf_complex *>(freqA_));
    // The plan was made for timeA_ and freqA_; running it on other arrays needs the same
    // alignment, which the fftwf_alloc functions give.
    fftwf_execute_dft_r2c(Forward(plan_), timeB_, reinterpret_cast<fftwf_complex *>(freqB_));
    for (int k = 0; k <= size_ / 2; ++k)
        cross_[k] += std::complex<double>(freqA_[k]) * std::conj(std::complex<double>(freqB_[k]));
}

std::vector<double> Correlator::Normalised() {
    // The inverse transform overwrites its input, so it works on a copy and cross_ stays intact
    // for further Add calls.
    for (int k = 0; k <= size_ / 2; ++k) freqA_[k] = std::complex<float>(cross_[k]);
    fftwf_execute_dft_c2r(Forward(inversePlan_), reinterpret_cast<fftwf_complex *>(freqA_), timeA_);
    std::vector<double> rho(maxDelay_ - minDelay_ + 1, 0.0);
    for (int d = minDelay_; d <= maxDelay_; ++d) {
        // Negative delays sit at the end of the circular result: d = -3 reads index 460797. FFTW
        // leaves the round trip scaled by size_, hence the division.
        const double c = timeA_[(d + size_) % size_] / static_cast<double>(size_);
        const double norm = std::sqrt(energy_ * lagEnergy_[d - minDelay_]);
        // With no energy, as before the first Add, the coefficient is 0 instead of a division by
        // zero.
        rho[d - minDelay_] = norm > 0.0 ? c / norm : 0.0;
    }
    return rho;
}

}  // namespace corv::estimate
