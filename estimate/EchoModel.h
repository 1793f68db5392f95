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

// The sum of the absolute second differences of the freed signal over the
// picture interior of the given frames. Picture detail is sparse; an echo
// adds copies of it, and only the true echoes, removed at their true
// amplitudes, leave it as sparse as it was.
double FreedSparsity(const FrameSet &frames, const std::vector<int> &which, const std::vector<EchoTerm> &echoes,
                     double reference);

// The amplitudes of echoes at the given delays that minimise FreedSparsity,
// one echo at a time, starting from the amplitudes given.
std::vector<EchoTerm> FitAmplitudes(const FrameSet &frames, const std::vector<int> &which,
                                    std::vector<EchoTerm> echoes, double reference);

// The second differences of every frame freed of the echoes, for the next search.
void FreedDetail(const FrameSet &frames, int f, const std::vector<EchoTerm> &echoes, double reference,
                 float *detail);

}  // namespace corv::estimate
