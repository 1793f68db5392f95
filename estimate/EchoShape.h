// The echoes themselves, for the taps' strengths. The taps found by the
// output's sparsity sit at the right delays, but that criterion weighs the
// fine detail the filter's smoothed copies cannot match, so its gains follow
// the echo's sharpness rather than what serves the picture. Here each echo is
// modelled as it arrives: a copy of the transmitted line signal (525-line
// timing: 858 samples a line at 13.5 MHz, sync of unknown depth left out),
// low-passed by a Gaussian of fitted width, at a fitted gain. The clean
// picture that model predicts is then the target the filter's taps are fitted
// to by least squares, so that the strengths serve the picture the user sees.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/OutputFit.h"

namespace corv::estimate {

struct ShapedEcho {
    int delay;
    double gain;
    double width;  // Gaussian sigma of the echo path, samples; 0: sharp
    bool refined = false;  // gain refitted on the clean picture the first fit predicts
};

// Fits gain and width of echoes at the given delays (primary echoes only; no
// second-order ones) on the frames' picture sparsity.
std::vector<ShapedEcho> FitEchoShapes(const std::vector<const int16_t *> &frames, const std::vector<int> &delays);

// Tap gains at the given delays, on the given filter frames, whose output is
// closest (least squares) to the clean picture the echoes predict. Samples
// whose prediction involves a sync, or that a tap fills from the filter's
// sync, are left out (`skipColumns` per picture column, 1: leave out).
std::vector<double> FitTapsToEchoes(const std::vector<const int16_t *> &frames,
                                    const std::vector<const FilterFrame *> &views,
                                    const std::vector<ShapedEcho> &echoes, const std::vector<int> &tapDelays,
                                    const std::vector<float> &skipColumns);

}  // namespace corv::estimate
