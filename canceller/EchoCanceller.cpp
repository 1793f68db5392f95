#include "canceller/EchoCanceller.h"

#include <cstring>

#include "canceller/EchoRow.h"
#include "canceller/ScanStream.h"
#include "cpu/Dispatch.h"
#include "host/WorkingState.h"

namespace corv {

void SmoothRange_c(const float *scan, float *smoothed, int begin, int end) {
    // Every input is an integer below 2^16 in magnitude and the weights sum to
    // 16, so every partial sum, every scaling by a power of two and the offset
    // are exact in single precision: any grouping gives the same result. The
    // one used shares work between neighbours, with r the pair sums and q the
    // sums of four:
    //   sum(i) = q(i-5) + q(i+2) + 2 (r(i-1) + r(i)),
    //   r(j) = s(j) + s(j+1),  q(j) = r(j) + r(j+2),
    // computed a chunk at a time in buffers that stay in the first-level cache.
    constexpr int kChunk = 1024;
    float r[kChunk + 9];  // r[t] = r(i0 - 5 + t)
    float q[kChunk + 7];  // q[t] = q(i0 - 5 + t)
    for (int i0 = begin; i0 < end; i0 += kChunk) {
        const int n = end - i0 < kChunk ? end - i0 : kChunk;
        const float *s = scan + i0 - 5;
        for (int t = 0; t < n + 9; ++t) r[t] = s[t] + s[t + 1];
        for (int t = 0; t < n + 7; ++t) q[t] = r[t] + r[t + 2];
        float *out = smoothed + i0;
        for (int t = 0; t < n; ++t) out[t] = ((q[t] + q[t + 7]) * 0.0625f + (r[t + 4] + r[t + 5]) * 0.125f) - 256.0f;
    }
}

void SmoothStreamRange(const float *scan, float *smoothed, int begin, int end) {
    SmoothRangeKernel()(scan, smoothed, begin, end);
}

void SmoothStreamLine(const float *scan, float *smoothed, int at, int begin, int end, int front) {
    // Eleven equal whole numbers c sum to 16 c exactly, which smooths to
    // c - 256: away from the ends of the blanking and sync runs the line is
    // filled, not summed. Each run's value is read from the line itself.
    struct Run {
        int from, to;  // within the line
    };
    const Run runs[3] = {{kFrameWidth, kFrameWidth + front},
                         {kFrameWidth + front, kFrameWidth + front + kSyncRunLength},
                         {kFrameWidth + front + kSyncRunLength, kStreamLineLength}};
    const SmoothRangeFn smooth = SmoothRangeKernel();
    int i = begin;
    for (const Run &run : runs) {
        const int fillFrom = at + run.from + 5, fillTo = at + run.to - 5;
        if (fillTo <= fillFrom || fillFrom < i || fillTo > end) continue;
        smooth(scan, smoothed, i, fillFrom);
        const float value = scan[at + run.from] - 256.0f;
        for (int k = fillFrom; k < fillTo; ++k) smoothed[k] = value;
        i = fillTo;
    }
    if (i < end) smooth(scan, smoothed, i, end);
}

bool SmoothStreamLineFromRows(const ProcessInfo *info, const StreamLevels &levels, int line, float *out, int begin,
                              int end, int16_t *words, const SmoothedTails *tails) {
    // codes[k] holds line sample k - 5 plus 256 (a picture sample's code is
    // its y): the five before the line are the previous line's back blanking
    // (at least 52 samples long), the five after it the start of the next
    // line's row.
    constexpr int kReach = 5;
    int32_t codes[kReach + kStreamLineLength + kReach];
    const int w = static_cast<int>(info->width);
    const int h = static_cast<int>(info->height);
    auto blankingOf = [&](int l) { return (RowOfStreamLine(l, h).edge ? 256 : levels.blackLevel) + 256; };
    const int32_t blanking = blankingOf(line);
    const int32_t before = line > 0 ? blankingOf(line - 1) : 0;
    const PixelYC *row = info->image + RowOfStreamLine(line, h).row * info->stride;
    // The rows of a field are two rows apart: the next line's row is asked
    // for while this one is worked on. Nothing without SSE, as on the 32-bit
    // plain build.
#if defined(__SSE__)
    if (line + 1 < h + 4) {
        const char *bytes =
            reinterpret_cast<const char *>(info->image + RowOfStreamLine(line + 1, h).row * info->stride);
        for (int b = 0; b < w * static_cast<int>(sizeof(PixelYC)); b += 64) __builtin_prefetch(bytes + b, 0, 3);
    }
#endif
    // With every code of the picture and the blanking on either side from 0
    // to 4095 each weighted sum is below 2^16: the picture part is summed in
    // 16-bit lanes where a body for them was chosen. Other rows take the
    // 32-bit codes.
    int i = begin;
    bool kept = false;
    const int pictureEnd = w + kReach;  // the last output that reads only the row and blanking, plus one
    const LumaCodes16Fn codes16Of = LumaCodes16Kernel();
    if (codes16Of && begin < pictureEnd && w <= kFrameWidth && blanking >= 0 && blanking <= 4095 && before >= 0 &&
        before <= 4095) {
        int16_t own[kReach + kFrameWidth + 2 * kReach];  // the last output reads the front blanking's first ten
        int16_t *codes16 = words ? words - kReach : own;
        kept = words != nullptr;
        if (codes16Of(codes16 + kReach, row, w)) {
            for (int k = 0; k < kReach; ++k) codes16[k] = static_cast<int16_t>(before);
            for (int k = 0; k < 2 * kReach; ++k) codes16[kReach + w + k] = static_cast<int16_t>(blanking);
            i = pictureEnd < end ? pictureEnd : end;
            SmoothCodes16Kernel()(codes16 + begin, out + begin, i - begin);
        }
    }
    if (i < pictureEnd) {
        for (int k = 0; k < kReach; ++k) codes[k] = before;
        LumaCodesKernel()(codes + kReach, row, w);
    }
    const int tailEnd = kStreamLineLength - kReach;
    if (tails && i == pictureEnd && end > i) {
        const float *tail = RowOfStreamLine(line, h).edge ? tails->edge : tails->inner;
        const int to = end < tailEnd ? end : tailEnd;
        std::memcpy(out + i, tail + i, (to - i) * sizeof(float));
        i = to;
    }
    struct Run {
        int from, to;  // within the line
        int32_t code;
    };
    const int syncAt = w + levels.frontBlanking;
    const Run runs[3] = {{w, syncAt, blanking},
                         {syncAt, syncAt + kSyncRunLength, levels.syncLevel + 256},
                         {syncAt + kSyncRunLength, kStreamLineLength, blanking}};
    // Only the codes that outputs i to end - 1 read.
    for (const Run &run : runs) {
        const int from = run.from > i - kReach ? run.from : i - kReach;
        const int to = run.to < end + kReach ? run.to : end + kReach;
        for (int k = from; k < to; ++k) codes[kReach + k] = run.code;
    }
    if (end > kStreamLineLength - kReach) {
        const PixelYC *next = info->image + RowOfStreamLine(line + 1, h).row * info->stride;
        for (int k = 0; k < kReach; ++k) codes[kReach + kStreamLineLength + k] = next[k].y;
    }
    // Eleven equal codes smooth to the run's own value: away from the ends of
    // each run the line is filled, not summed.
    const SmoothCodesFn smooth = SmoothCodesKernel();
    for (const Run &run : runs) {
        const int fillFrom = run.from + kReach, fillTo = run.to - kReach;
        if (fillTo <= fillFrom || fillFrom < i || fillTo > end) continue;
        smooth(codes + i, out + i, fillFrom - i);
        const float value = static_cast<float>(run.code - 512);
        for (int k = fillFrom; k < fillTo; ++k) out[k] = value;
        i = fillTo;
    }
    // The last few outputs read codes just stored one at a time, which a
    // vector load would wait for: the plain sums (the same bits) there.
    if (i < end) (end - i <= kReach ? SmoothCodes_c : smooth)(codes + i, out + i, end - i);
    return kept;
}

void SmoothLineTails(const ProcessInfo *info, const StreamLevels &levels, SmoothedTails &tails) {
    // Line 0 repeats a row; line 1 carries one (a frame has at least two rows).
    const int w = static_cast<int>(info->width);
    SmoothStreamLineFromRows(info, levels, 0, tails.edge, w + 5, kStreamLineLength - 5);
    SmoothStreamLineFromRows(info, levels, 1, tails.inner, w + 5, kStreamLineLength - 5);
}

void SmoothStream(const float *scan, float *smoothed) { SmoothStreamRange(scan, smoothed, 5, kStreamLength - 5); }

EchoTap MakeEchoTap(int32_t offset, int32_t strength, bool on) {
    return {offset, on ? static_cast<float>(strength) * kGainPerStrength : 0.0f};
}

void BuildEchoTaps(const FilterRecord *record, EchoTaps taps) {
    const int32_t commonPosition = SliderValue(record, kCommonPosition);
    const int32_t commonStrength = SliderValue(record, kCommonStrength);
    for (int k = 1; k <= kTapCount; ++k) {
        taps[k - 1] = MakeEchoTap(commonPosition + SliderValue(record, TapPositionSlider(k)),
                                  SliderValue(record, TapStrengthSlider(k)) + commonStrength, CheckBoxOn(record, k));
    }
}

bool AnyTapOn(const EchoTaps taps) {
    for (int k = 0; k < kTapCount; ++k)
        if (taps[k].gain != 0.0f) return true;
    return false;
}

ActiveTaps PrepareEchoTaps(const EchoTaps taps, int32_t level) {
    // A tap of gain 0 changes no sample on either path (its product is a zero
    // that leaves every sum as it was), so only the others are handed on.
    ActiveTaps active{};
    for (int k = 0; k < kTapCount; ++k) {
        if (taps[k].gain == 0.0f) continue;
        active.offsets[active.count] = taps[k].offset;
        active.gains[active.count] = taps[k].gain;
        ++active.count;
    }
    active.row = EchoRowKernel(level);
    active.rowWords = EchoRowWordsKernel(level);
    return active;
}

void ApplyEchoTapsAt(const ProcessInfo *info, const ActiveTaps &taps, const float *smoothedFirst, float *lineScratch,
                     int first, int end) {
    for (int line = first; line < end; ++line)
        ApplyEchoTapsLine(info, taps, smoothedFirst + kStreamLineLength * (line - first), lineScratch, line, nullptr);
}

void ApplyEchoTapsLine(const ProcessInfo *info, const ActiveTaps &taps, const float *smoothed, float *lineScratch,
                       int line, const int16_t *words) {
    if (taps.count == 0) return;
    const LineSource source = RowOfStreamLine(line, static_cast<int>(info->height));
    if (source.edge) return;
    const float *src[kTapCount];
    for (int k = 0; k < taps.count; ++k) src[k] = smoothed - taps.offsets[k];
    PixelYC *row = info->image + source.row * info->stride;
    if (words && taps.rowWords)
        taps.rowWords(row, words, src, taps.gains, taps.count, static_cast<int>(info->width));
    else
        taps.row(row, src, taps.gains, taps.count, static_cast<int>(info->width), lineScratch);
}

void ApplyEchoTapsLines(const ProcessInfo *info, const EchoTaps taps, const float *smoothed, int32_t level,
                        float *lineScratch, int first, int end) {
    ApplyEchoTapsAt(info, PrepareEchoTaps(taps, level), smoothed + kStreamLineLength * first, lineScratch, first, end);
}

void ApplyEchoTaps(const ProcessInfo *info, const EchoTaps taps, const float *smoothed, int32_t level,
                   float *lineScratch) {
    ApplyEchoTapsLines(info, taps, smoothed, level, lineScratch, 0, static_cast<int>(info->height) + 4);
}

}  // namespace corv
