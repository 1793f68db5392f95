// Normalised correlation of a signal's picture samples with the whole signal
// (picture, blanking and sync) at every delay in one range, summed over frames:
// one pair of forward transforms per frame, one inverse transform in all.
#pragma once

#include <complex>
#include <vector>

namespace corv::estimate {

class Correlator {
public:
    Correlator(int minDelay, int maxDelay);
    ~Correlator();
    Correlator(const Correlator &) = delete;
    Correlator &operator=(const Correlator &) = delete;

    // Adds one frame's signal (the analysis stream layout, kAnalysisLength
    // samples): sum over picture samples t of s[t] * s[t - d].
    void Add(const float *signal);

    // rho[d - minDelay] = c(d) / sqrt(E0 * E(d)), where c(d) is the sum above,
    // E0 the energy of the picture samples and E(d) that of the samples d
    // before them.
    std::vector<double> Normalised();

private:
    int minDelay_, maxDelay_, size_;
    float *timeA_, *timeB_;
    std::complex<float> *freqA_, *freqB_;
    std::vector<std::complex<double>> cross_;
    std::vector<double> lagEnergy_;
    double energy_ = 0.0;
    void *plan_ = nullptr;
    void *inversePlan_ = nullptr;
};

// True for the samples over which echoes are measured: picture samples whose
// second difference involves no synthetic blanking.
bool InPictureInterior(int t);

}  // namespace corv::estimate
