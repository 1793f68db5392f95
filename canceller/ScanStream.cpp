/*
 * Turns a frame's luma into float lines in which a picture row is followed by blanking and a sync
 * run. Edge samples give the black level, the settings turn it into blanking and sync levels, and
 * the line builders map each stream line to its source row and pass that to the line kernel. The
 * whole-number functions are a separate path on raw y values.
 */
#include "canceller/ScanStream.h"

#include "cpu/Dispatch.h"
#include "host/Settings.h"
#include "host/WorkingState.h"

namespace corv {
namespace {

// The stride counts pixels, not bytes, as it is added to a pixel pointer.
inline const PixelYC *Row(const ProcessInfo *info, int r) { return info->image + r * info->stride; }

// The rows of a field are two rows apart, so each stream line starts where
// the processor's own prefetch has lost the pattern: the next line's row is
// asked for while this one is built and worked on. Nothing without SSE, as on
// the 32-bit plain build.
inline void PrefetchRow(const PixelYC *row, int width) {
#if defined(__SSE__)
    const char *bytes = reinterpret_cast<const char *>(row);
    const int length = width * static_cast<int>(sizeof(PixelYC));
    for (int b = 0; b < length; b += 64) __builtin_prefetch(bytes + b, 0, 3);
#else
    (void)row;
    (void)width;
#endif
}

// Returns the end of the run, so that consecutive runs can be chained.
float *Fill(float *out, int count, float value) {
    for (int i = 0; i < count; ++i) out[i] = value;
    return out + count;
}

}  // namespace

void StreamLine_c(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync) {
    for (int x = 0; x < width; ++x) out[x] = static_cast<float>(row[x].y - 256);
    out += width;
    out = Fill(out, front, blanking);
    out = Fill(out, kSyncRunLength, sync);
    Fill(out, back, blanking);
}

void LumaCodes_c(int32_t *out, const PixelYC *row, int width) {
    for (int x = 0; x < width; ++x) out[x] = row[x].y;
}

void SmoothCodes_c(const int32_t *codes, float *out, int count) {
    for (int t = 0; t < count; ++t) {
        const int32_t *c = codes + t;
        // The weights add up to 16 around the centre codes[t + 5]; scaling by 0.0625, a power of
        // two, adds no rounding.
        const int32_t sum = (c[0] + c[1] + c[2] + c[3]) + 2 * (c[4] + c[6]) + 4 * c[5] + (c[7] + c[8] + c[9] + c[10]);
        out[t] = static_cast<float>(sum - 8192) * 0.0625f;
    }
}

int MeasureBlackLevel(const ProcessInfo *info) {
    const int w = static_cast<int>(info->width);
    const int h = static_cast<int>(info->height);
    // Starting from one sample of 256 keeps the divisor above zero: with no sample in range the
    // result is 256, with 240 and 250 it is 746 / 3 = 248.
    int64_t sum = 256;
    int64_t count = 1;
    for (int r = 0; r < h; ++r) {
        const PixelYC *row = Row(info, r);
        // Needs a width of at least 5, or w - 5 falls before the row.
        const int columns[8] = {0, 1, 2, 3, w - 5, w - 4, w - 3, w - 2};
        for (int x : columns) {
            const int y = row[x].y;
            if (y >= 225 && y <= 287) {
                sum += y;
                ++count;
            }
        }
    }
    return static_cast<int>(sum / count);
}

StreamLevels ComputeStreamLevels(const FilterRecord *record, int blackLevel) {
    StreamSettings settings;
    settings.syncPos = SliderValue(record, kSyncPos);
    settings.syncLv = SliderValue(record, kSyncLv);
    settings.hSyncReduction = CheckBoxOn(record, kHSyncReduction);
    return ComputeStreamLevels(settings, blackLevel);
}

void BuildScanStreamLinesAt(const ProcessInfo *info, const StreamLevels &levels, float *out, int first, int end) {
    const int w = static_cast<int>(info->width);
    const int h = static_cast<int>(info->height);
    const int length = w + levels.frontBlanking + kSyncRunLength + levels.backBlanking;
    const float black = static_cast<float>(levels.blackLevel);
    const float sync = static_cast<float>(levels.syncLevel);
    const StreamLineFn line = StreamLineKernel();
    for (int l = first; l < end; ++l) {
        if (l + 1 < h + 4) PrefetchRow(Row(info, RowOfStreamLine(l + 1, h).row), w);
        const LineSource source = RowOfStreamLine(l, h);
        // Edge lines (0, 241, 242 and 483 for h = 480) take a fixed blanking of 256, whatever
        // black level was measured.
        line(out + (l - first) * length, Row(info, source.row), w, levels.frontBlanking, levels.backBlanking,
             source.edge ? 256.0f : black, sync);
    }
}

void BuildScanStreamLines(const ProcessInfo *info, const StreamLevels &levels, float *stream, int first, int end) {
    const int length = static_cast<int>(info->width) + levels.frontBlanking + kSyncRunLength + levels.backBlanking;
    // Offsetting by first lines puts line l at l * length.
    BuildScanStreamLinesAt(info, levels, stream + first * length, first, end);
}

void BuildScanStream(const ProcessInfo *info, const StreamLevels &levels, float *stream) {
    BuildScanStreamLines(info, levels, stream, 0, static_cast<int>(info->height) + 4);
}

}  // namespace corv
