// The luma of a frame re-laid, field by field, as one continuous scan-line
// stream: every picture row followed by synthetic blanking with a sync pulse.
#pragma once

#include <cstdint>

#include "host/FilterAbi.h"
#include "host/Settings.h"

namespace corv {

// Stream line layout: 720 picture samples, front blanking, 64 sync samples,
// back blanking; front + back is always 136, so every line is 920 samples.
constexpr int kSyncRunLength = 64;

struct StreamLevels {
    int32_t blackLevel;
    int16_t syncLevel;
    int32_t frontBlanking;
    int32_t backBlanking;
};

// The settings the stream lines depend on, already held to their ranges;
// the filter's defaults unless given.
struct StreamSettings {
    int32_t syncPos = kSliderSettings[kSyncPos].defaultValue;
    int32_t syncLv = kSliderSettings[kSyncLv].defaultValue;
    bool hSyncReduction = kCheckSettings[kHSyncReduction].defaultValue == 1;
};

// SyncLevel and the blanking lengths from the black level and the settings.
constexpr StreamLevels ComputeStreamLevels(const StreamSettings &settings, int blackLevel) {
    StreamLevels levels{};
    levels.blackLevel = blackLevel;
    levels.frontBlanking = 64 + settings.syncPos;
    levels.backBlanking = 72 - settings.syncPos;
    levels.syncLevel = settings.hSyncReduction
                           ? static_cast<int16_t>(static_cast<uint16_t>(blackLevel - 64 * settings.syncLv - 2592))
                           : static_cast<int16_t>(blackLevel);
    return levels;
}

// Truncated mean of the edge samples (columns 0-3 and w-5 to w-2 of every row)
// that lie within 31 of 256, with one sample of 256 always counted.
int MeasureBlackLevel(const ProcessInfo *info);

// The same from the live settings.
StreamLevels ComputeStreamLevels(const FilterRecord *record, int blackLevel);

// Writes all of `stream` (kStreamLength floats) from a 720 x 480 frame: the
// even field, then the odd field, each between repeats of its first and last row.
void BuildScanStream(const ProcessInfo *info, const StreamLevels &levels, float *stream);

// The same for stream lines first to end - 1 only, each at its own place in
// `stream`; the rest of the stream is not touched.
void BuildScanStreamLines(const ProcessInfo *info, const StreamLevels &levels, float *stream, int first, int end);

// Stream lines first to end - 1 written one after the other from `out`, line
// `first` at out[0]: the same lines anywhere, such as a window that a frame
// cycles through.
void BuildScanStreamLinesAt(const ProcessInfo *info, const StreamLevels &levels, float *out, int first, int end);

// The stream line that carries picture row m of a frame of height h.
inline int StreamLineOfRow(int m, int h) { return (m % 2 == 0) ? m / 2 + 1 : h / 2 + (m - 1) / 2 + 3; }

// The picture row whose samples stream line L of a frame of height h holds,
// and whether the line only repeats the first or last row of its field.
struct LineSource {
    int row;
    bool edge;
};
inline LineSource RowOfStreamLine(int line, int h) {
    const int fieldLines = h / 2 + 2;
    const int field = line < fieldLines ? 0 : 1;
    const int i = line - field * fieldLines;  // 0 to h / 2 + 1 within the field
    if (i == 0) return {field, true};
    if (i == fieldLines - 1) return {h - 2 + field, true};
    return {2 * (i - 1) + field, false};
}

// One stream line: `width` picture samples (Y - 256), `front` blanking
// samples, the sync run, `back` blanking samples.
using StreamLineFn = void (*)(float *out, const PixelYC *row, int width, int front, int back, float blanking,
                              float sync);
// Every form gives the same bits; the 4-wide form needs SSE2.
void StreamLine_c(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync);
void StreamLine_sse2(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync);
void StreamLine_avx512(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync);
void StreamLine_avx2(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync);

}  // namespace corv
