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

// The stream as whole numbers, each sample + 256 (so that a picture
// sample's code is its y), for lines smoothed straight from the rows without
// the float stream. out[x] = row[x].y for x below width.
using LumaCodesFn = void (*)(int32_t *out, const PixelYC *row, int width);
void LumaCodes_c(int32_t *out, const PixelYC *row, int width);
void LumaCodes_sse2(int32_t *out, const PixelYC *row, int width);
void LumaCodes_avx2(int32_t *out, const PixelYC *row, int width);
void LumaCodes_avx512(int32_t *out, const PixelYC *row, int width);

// out[t] for t below count: the smoothing of codes[t] to codes[t + 10] (the
// weights 1 1 1 1 2 4 2 1 1 1 1) as (sum - 8192) / 16, which is the float
// smoothing's value exactly: the sum is a whole number below 2^24 in
// magnitude. Reads codes[0] to codes[count + 9] only.
using SmoothCodesFn = void (*)(const int32_t *codes, float *out, int count);
void SmoothCodes_c(const int32_t *codes, float *out, int count);
void SmoothCodes_sse2(const int32_t *codes, float *out, int count);
void SmoothCodes_avx2(const int32_t *codes, float *out, int count);
void SmoothCodes_avx512(const int32_t *codes, float *out, int count);

// The same in 16-bit lanes: the codes as 16-bit words, and false (the codes
// written all the same) when some y lies outside 0 to 4095, where the sums
// would not fit.
using LumaCodes16Fn = bool (*)(int16_t *out, const PixelYC *row, int width);
bool LumaCodes16_sse2(int16_t *out, const PixelYC *row, int width);
bool LumaCodes16_avx2(int16_t *out, const PixelYC *row, int width);
bool LumaCodes16_avx512(int16_t *out, const PixelYC *row, int width);
// Every code from 0 to 4095, so that every sum fits 16 bits unsigned.
using SmoothCodes16Fn = void (*)(const int16_t *codes, float *out, int count);
void SmoothCodes16_sse2(const int16_t *codes, float *out, int count);
void SmoothCodes16_avx2(const int16_t *codes, float *out, int count);
void SmoothCodes16_avx512(const int16_t *codes, float *out, int count);

}  // namespace corv
