// Stream smoothing and echo subtraction: the last stage of every processed frame.
#pragma once

#include <cstdint>

#include "canceller/EchoRow.h"
#include "canceller/ScanStream.h"
#include "host/FilterAbi.h"
#include "host/Settings.h"
#include "host/WorkingState.h"

namespace corv {

struct EchoTap {
    int32_t offset;  // the tap reads this many stream samples before the luma's own place
    float gain;      // 0 when the tap is off
};

using EchoTaps = EchoTap[kTapCount];

// The gain of one unit of tap strength: the float nearest to 0.001, bits 0x3A83126F.
constexpr float kGainPerStrength = 0x1.0624dep-10f;

// smoothed[i] = (11-tap weighted sum of scan around i) / 16 - 256 for every i
// from 5 to kStreamLength - 6; the first and last five elements are not written.
void SmoothStream(const float *scan, float *smoothed);

// The same for i from begin to end - 1 only (within 5 to kStreamLength - 6),
// reading scan[begin - 5] to scan[end + 4].
void SmoothStreamRange(const float *scan, float *smoothed, int begin, int end);

// The same for elements begin to end - 1 of the stream line whose first
// element is at `at` (begin and end within it), a line as the stream builds
// it with `front` blanking samples: its constant runs are filled.
void SmoothStreamLine(const float *scan, float *smoothed, int at, int begin, int end, int front);

// The same line (number `line` of the frame's stream) smoothed straight from
// the frame's rows, elements begin to end - 1 into out[begin] to out[end - 1]:
// the float stream is never written. It reads the first five luma samples of
// the next line's row (none for end <= kStreamLineLength - 5); line 0 starts
// at 5 at the earliest, as the stream does.
// The smoothed samples of a line from the first that reads past its row's
// blanking to the last that reads no next row (width + 5 to
// kStreamLineLength - 6): the same on every line whose blanking is alike, one
// set for the lines that repeat a row, one for the others.
struct SmoothedTails {
    float edge[kStreamLineLength];
    float inner[kStreamLineLength];
};
// Worked out once a frame (only those elements are written).
void SmoothLineTails(const ProcessInfo *info, const StreamLevels &levels, SmoothedTails &tails);

// With `words` not null the row's y words are kept there when the 16-bit sums
// gather them (then true): words[0] to words[width - 1], with words[-5] and
// words[width] to words[width + 9] written as well. With `tails` the elements
// those hold are copied from them, not summed.
bool SmoothStreamLineFromRows(const ProcessInfo *info, const StreamLevels &levels, int line, float *out, int begin,
                              int end, int16_t *words = nullptr, const SmoothedTails *tails = nullptr);

// The kernel behind all three: every input a whole number (as every stream sample
// is), the sum is exact, and every form gives the same bits. The 4-wide form
// needs SSE alone.
using SmoothRangeFn = void (*)(const float *scan, float *smoothed, int begin, int end);
void SmoothRange_c(const float *scan, float *smoothed, int begin, int end);
void SmoothRange_sse(const float *scan, float *smoothed, int begin, int end);
void SmoothRange_avx2(const float *scan, float *smoothed, int begin, int end);
void SmoothRange_avx512(const float *scan, float *smoothed, int begin, int end);

// One tap from its offset and strength, the common ones already added in.
EchoTap MakeEchoTap(int32_t offset, int32_t strength, bool on);

// The six taps of this frame from the live settings.
void BuildEchoTaps(const FilterRecord *record, EchoTaps taps);

// True when some tap has a gain other than 0: only then can the echo
// subtraction change a sample.
bool AnyTapOn(const EchoTaps taps);

// Adds the taps' scaled smoothed samples to every luma sample of a 720 x 480
// frame, with the plain kernel, or the 4-wide one when level is 2.
void ApplyEchoTaps(const ProcessInfo *info, const EchoTaps taps, const float *smoothed, int32_t level,
                   float *lineScratch);

// The same for the rows that stream lines first to end - 1 carry.
void ApplyEchoTapsLines(const ProcessInfo *info, const EchoTaps taps, const float *smoothed, int32_t level,
                        float *lineScratch, int first, int end);

// The taps that can change a sample (gain not 0), in tap order, with the row
// kernel of a level: worked out once a frame.
struct ActiveTaps {
    int32_t offsets[kTapCount];
    float gains[kTapCount];
    int count;
    EchoRowFn row;
    EchoRowWordsFn rowWords;  // null where the level's bodies have no such form
};
ActiveTaps PrepareEchoTaps(const EchoTaps taps, int32_t level);

// ApplyEchoTapsLines with the smoothed samples of line `first` at
// smoothedFirst[0], each later line right after it and the line before right
// before it, wherever they lie.
void ApplyEchoTapsAt(const ProcessInfo *info, const ActiveTaps &taps, const float *smoothedFirst, float *lineScratch,
                     int first, int end);

// The same for one line, with its row's y words where `words` is not null
// (as SmoothStreamLineFromRows kept them, the row unchanged since).
void ApplyEchoTapsLine(const ProcessInfo *info, const ActiveTaps &taps, const float *smoothed, float *lineScratch,
                       int line, const int16_t *words);

}  // namespace corv
