// The echo model along the analysis stream and its fit: a received picture
// sample is the transmitted one plus, for every echo, amplitude times the
// transmitted signal `delay` samples earlier, measured from a reference level.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/AnalysisStream.h"

namespace corv::estimate {

struct EchoTerm {
    int delay;
    double amplitude;
};

// The analysis streams of a set of frames and their second differences.
class FrameSet {
public:
    FrameSet(const std::vector<const int16_t *> &frames, const LineSignal &signal);
    int Count() const { return static_cast<int>(streams_.size()); }
    const float *Stream(int f) const { return streams_[f].data(); }
    const float *Detail(int f) const { return details_[f].data(); }

private:
    std::vector<std::vector<float>> streams_;
    std::vector<std::vector<float>> details_;
};

// The transmitted signal freed of the echoes: picture samples solved from
// received = clean + sum amplitude * (clean[t - delay] - reference); blanking
// and sync are taken as they are.
void Deconvolve(const float *received, const std::vector<EchoTerm> &echoes, double reference, float *clean);

struct AmplitudeFit {
    std::vector<EchoTerm> echoes;   // delays as given, amplitudes fitted
    std::vector<double> stdError;   // from the spread of the fit over horizontal bands
    double residualEnergy = 0.0;    // second differences of the freed signal, picture interior
    double residualL1 = 0.0;
};

// Fits the amplitudes of echoes at the given delays: the received second
// differences against those of the freed signal at each delay, refined by
// freeing the signal again with the new amplitudes.
AmplitudeFit FitAmplitudes(const FrameSet &frames, std::vector<EchoTerm> echoes, double reference, int iterations);

// The second differences of every frame freed of the echoes, for the next search.
void FreedDetail(const FrameSet &frames, int f, const std::vector<EchoTerm> &echoes, double reference,
                 float *detail);

}  // namespace corv::estimate
