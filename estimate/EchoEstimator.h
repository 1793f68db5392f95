// Automatic echo estimation: the filter's tap settings found from the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "estimate/OutputFit.h"
#include "estimate/TapSettings.h"

namespace corv::estimate {

constexpr int kMinDelay = -150;  // stream samples; negative: the echo leads
constexpr int kMaxDelay = 550;
constexpr int kMinAbsDelay = 8;    // shorter delays are picture detail, not echoes
constexpr int kMaxEchoes = 6;      // one per filter tap
constexpr int kMaxStrength = 150;  // thousandths, own plus common strength

struct EstimatorOptions {
    int maxEchoes = kMaxEchoes;  // taps at most
    int screenFrames = 3;        // frames on which every delay is scored
    int fitFrames = 4;           // frames the gains are fitted on
    int candidates = 3;          // best-scoring delays tried exactly per round
    double minDrop = 0.0;        // relative drop of the criterion, less twice its mirror delay's, a tap must beat
    double minAgreement = 6.0;   // how consistent a tap's gain must be over parts of the picture
    // t statistic a tap's drop of the output's detail must reach over blocks
    // of the picture (see Significance): the normal quantile at 5 % shared
    // over the ~700 delays screened, so that chance alone passes one delay
    // in twenty clips.
    double minSignificance = 3.8;
    double minRatio = 20.0;  // how far a tap's score must stand above the median of all delays
    bool fitShapes = true;   // strengths from a model of the echoes rather than the output's sparsity
    bool fitStream = true;   // fit SyncPos, SyncLv and H-sync reduction where long taps see them
};

struct EstimatedEcho {
    int delay = 0;           // stream samples
    double amplitude = 0.0;  // echo gain as the taps measure it (all taps at this delay together)
    int strength = 0;        // filter tap strength in thousandths (removes the echo)
    // 0 to 1: 1 - exp(-t / minSignificance), t how far the tap's drop of the
    // output's detail stands out of the picture's own variation, times the
    // ratio of the two strength estimates (sparsity, echo model) where they
    // differ. A tap just significant is "fair"; one whose strengths disagree
    // by half or more, "poor".
    double confidence = 0.0;
};

constexpr double kGoodConfidence = 0.8;
constexpr double kFairConfidence = 0.5;
// "good", "fair" or "poor".
const char *ConfidenceWord(double confidence);

struct EstimateResult {
    std::vector<EstimatedEcho> echoes;  // one per tap, strongest first; empty: no echo found
    StreamSettings stream;              // SyncPos, SyncLv and H-sync reduction the taps were fitted with
    double improvement = 0.0;           // relative drop of the output's detail the taps bring
};

// The filter settings that apply an estimate: its taps, and the stream
// settings they were fitted with.
FilterSettings SettingsOf(const EstimateResult &result);

// Estimates the echoes in a set of 720 x 480 frames of 12-bit luma (row-major,
// black 256).
EstimateResult EstimateEchoes(const std::vector<const int16_t *> &frames, const EstimatorOptions &options = {});

}  // namespace corv::estimate
