/*
 * Decides whether a frame's luma is blurred, then filters its columns and, if asked, its rows in
 * place. Each pass hands out lines in the widest groups that the level's kernels accept and does
 * the rest singly. The single-line path keeps its work in three shared scratch buffers, so its
 * lines must run one after another.
 */
#include "blur/PreviewBlur.h"

#include "blur/D4.h"
#include "cpu/Dispatch.h"
#include "host/Settings.h"
#include "host/Truncate.h"
#include "host/WorkingState.h"

namespace corv {
namespace {

constexpr int32_t kHalf = kBlurLineLength / 2;

// One line of `length` luma samples, `step` pixels apart.
void BlurLine(PixelYC *first, intptr_t step, int length, D4ForwardFn forward, D4InverseFn inverse) {
    // The transforms cannot work in place, so the line moves between three buffers. A 4-wide
    // kernel also needs a and b 16-byte aligned, as it loads from or stores to them.
    float *a = State.transformScratchA.data;
    float *b = State.transformScratchB.data;
    float *c = State.transformScratchC.data;

    for (int j = 0; j < length; ++j) b[j] = static_cast<float>(first[j * step].y);
    for (int j = length; j < kBlurLineLength; ++j) b[j] = 0.0f;

    forward(b, kBlurLineLength, c);       // coarse and detail of the line
    D4SynthesizeLowShifted(c, kHalf, a);  // coarse part, delayed one sample
    forward(a, kBlurLineLength, b);
    // Clearing the detail halves makes both inverses rebuild from coarse values alone. The zeros
    // in c last until the final inverse because D4AnalyzeLowOdd writes only the lower half.
    for (int j = kHalf; j < kBlurLineLength; ++j) b[j] = c[j] = 0.0f;
    inverse(b, b + kHalf, kHalf, a);         // coarse part at the other phase
    D4AnalyzeLowOdd(a, kBlurLineLength, c);  // advanced back one sample
    inverse(c, c + kHalf, kHalf, b);

    StoreLuma(first, step, length, b);
}

}  // namespace

void BlurLines(BlurDirection direction, int32_t level, ProcessInfo *info) {
    const D4ForwardFn forward = ForwardTransformTable[KernelIndex(level)];
    const D4InverseFn inverse = InverseTransformTable[KernelIndex(level)];
    const BlurLines16Fn sixteen = BlurLines16Kernel(level);
    const BlurLines8Fn eight = BlurLines8Kernel(level);
    const int w = static_cast<int>(info->width);
    const int h = static_cast<int>(info->height);
    if (direction == kBlurColumns) {
        int x = 0;
        // A refusal leaves x unchanged, so the narrower loops take over from the same column. With
        // w = 45 and h = 600, two groups of 16 reach column 32, one of 8 reaches 40, and five
        // columns go singly.
        if (sixteen)
            for (; x + 16 <= w && sixteen(info->image + x, 1, info->stride, h); x += 16) {
            }
        if (eight)
            for (; x + 8 <= w; x += 8) eight(info->image + x, 1, info->stride, h);
        for (; x < w; ++x) BlurLine(info->image + x, info->stride, h, forward, inverse);
    } else {
        int y = 0;
        if (sixteen)
            for (; y + 16 <= h && sixteen(info->image + y * info->stride, info->stride, 1, w); y += 16) {
            }
        if (eight)
            for (; y + 8 <= h; y += 8) eight(info->image + y * info->stride, info->stride, 1, w);
        for (; y < h; ++y) BlurLine(info->image + y * info->stride, 1, w, forward, inverse);
    }
}

bool ApplyPreviewBlur(const FilterRecord *record, ProcessInfo *info) {
    if (!CheckBoxOn(record, kVerticalBlur)) return false;
    if (record->services->IsSaving(info) != 0) return false;
    BlurLines(kBlurColumns, ProcessorLevel, info);
    // Rows start from the luma the column pass has already truncated to integers, so swapping the
    // passes could change the result.
    if (CheckBoxOn(record, kHorizontalBlur)) BlurLines(kBlurRows, ProcessorLevel, info);
    return true;
}

}  // namespace corv
