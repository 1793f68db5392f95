// The received luma re-laid as the transmitted scan-line signal: each field a
// run of lines of picture, front porch, sync and back porch, preceded by one
// blanking line. Every echo the estimator looks for is a delay along this run.
#pragma once

#include <cstdint>
#include <vector>

#include "canceller/ScanStream.h"
#include "host/WorkingState.h"

namespace corv::estimate {

constexpr int kWidth = kFrameWidth;
constexpr int kHeight = kFrameHeight;
constexpr int kLineLength = kStreamLineLength;
constexpr int kLinesPerField = kHeight / 2 + 1;  // a blanking line, then the picture lines
constexpr int kAnalysisLength = 2 * kLinesPerField * kLineLength;

// The filter's stream line at its default settings, black at 256: what was
// transmitted, as far as the filter's own model of it goes.
constexpr StreamLevels kTransmittedLevels = ComputeStreamLevels(StreamSettings{}, 256);

// Levels and timing of the transmitted line, in the filter's 12-bit units.
struct LineSignal {
    int black = kTransmittedLevels.blackLevel;
    int sync = kTransmittedLevels.syncLevel;
    int frontPorch = kTransmittedLevels.frontBlanking;
    int syncWidth = kSyncRunLength;
    int backPorch = kTransmittedLevels.backBlanking;
};

// Where picture row m starts in the analysis stream.
inline int AnalysisRowStart(int m) { return ((m % 2) * kLinesPerField + 1 + m / 2) * kLineLength; }

// The stream of one 720 x 480 frame (row-major luma): picture samples as
// received, blanking and sync as transmitted (they carry no echo).
void BuildAnalysisStream(const int16_t *luma, const LineSignal &signal, float *stream);

// Second difference along the stream; the two end samples are 0.
void SecondDifference(const float *in, float *out, int length);

}  // namespace corv::estimate
