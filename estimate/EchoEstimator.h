// Automatic echo estimation: the filter's tap settings found from the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/AnalysisStream.h"

namespace corv::estimate {

constexpr int kMinDelay = -150;    // stream samples; negative: the echo leads
constexpr int kMaxDelay = 550;
constexpr int kMinAbsDelay = 8;    // shorter delays are picture detail, not echoes
constexpr int kMaxEchoes = 6;      // one per filter tap
constexpr int kMaxStrength = 150;  // thousandths, own plus common strength

struct EstimatorOptions {
    int maxEchoes = kMaxEchoes;
    LineSignal signal;              // the transmitted line the echoes are copies of
    int searchPeaks = 8;            // delays screened closely per round
    int screenFrames = 2;           // frames that screen the delays
    int fitFrames = 2;              // frames the amplitudes and strengths are fitted on
    double minSparsityGain = 0.001; // relative drop in picture detail an echo must bring
    double minAmplitude = 0.008;    // smaller echoes are not reported
    bool fitGains = true;           // fit the tap strengths through the filter
    int32_t processorLevel = -1;    // the filter's arithmetic path; -1: as the filter picks it
};

struct EstimatedEcho {
    int delay = 0;            // stream samples
    double amplitude = 0.0;   // echo gain as measured in the picture
    int strength = 0;         // filter tap strength in thousandths (removes the echo)
    double confidence = 0.0;  // 0 to 1
};

struct EstimateResult {
    std::vector<EstimatedEcho> echoes;  // strongest first; empty: no echo found
};

// Estimates the echoes in a set of 720 x 480 frames of 12-bit luma (row-major,
// black 256).
EstimateResult EstimateEchoes(const std::vector<const int16_t *> &frames, const EstimatorOptions &options = {});

}  // namespace corv::estimate
