// The luma of a frame re-laid, field by field, as one continuous scan-line
// stream: every picture row followed by synthetic blanking with a sync pulse.
#pragma once

#include <cstdint>

#include "host/FilterAbi.h"

namespace corv {

// Stream line layout: 720 picture samples, front blanking, 64 sync samples,
// back blanking; front + back is always 136, so every line is 920 samples.
constexpr int kSyncRunLength = 64;
constexpr int kBlankingTotal = 136;

struct StreamLevels {
    int32_t blackLevel;
    int16_t syncLevel;
    int32_t frontBlanking;
    int32_t backBlanking;
};

// Truncated mean of the edge samples (columns 0-3 and w-5 to w-2 of every row)
// that lie within 31 of 256, with one sample of 256 always counted.
int MeasureBlackLevel(const ProcessInfo *info);

// SyncLevel and the blanking lengths from the black level and the settings.
StreamLevels ComputeStreamLevels(const FilterRecord *record, int blackLevel);

// Writes all of `stream` (kStreamLength floats) from a 720 x 480 frame: the
// even field, then the odd field, each between repeats of its first and last row.
void BuildScanStream(const ProcessInfo *info, const StreamLevels &levels, float *stream);

// The stream line that carries picture row m of a frame of height h.
inline int StreamLineOfRow(int m, int h) { return (m % 2 == 0) ? m / 2 + 1 : h / 2 + (m - 1) / 2 + 3; }

}  // namespace corv
