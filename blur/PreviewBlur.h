// The wavelet blur that softens the luma while the user tunes the taps.
#pragma once

#include <cstdint>

#include "host/FilterAbi.h"

namespace corv {

enum BlurDirection : int { kBlurColumns = 0, kBlurRows = 1 };

// Step 2 of every processed frame: with box 7 on and the host not saving, the
// vertical pass, then with box 8 on the horizontal pass. IsSaving is called at
// most once, and not at all while box 7 is off. True when it blurred the frame.
bool ApplyPreviewBlur(const FilterRecord *record, ProcessInfo *info);

// Blurs every column (or every row) of the w x h picture in place, one line at
// a time: padded with zeros to 832 samples, projected onto the coarse space of
// the transform at both sample phases, and stored back as truncated integers.
// Lines may be at most 832 samples; the three transform buffers must exist.
void BlurLines(BlurDirection direction, int32_t level, ProcessInfo *info);

// Eight lines of `length` samples blurred as BlurLines blurs each at level 2,
// bit for bit, one line per vector lane: line l starts l * lineStep pixels
// after `first`, its samples `sampleStep` pixels apart. The 8-wide (AVX2)
// body that level-2 frames run where the processor has AVX2.
using BlurLines8Fn = void (*)(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length);
void BlurLines8_avx2(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length);

// Sixteen lines the same way (AVX-512), where the processor has it. Lines
// longer than 815 samples are left alone and false returned: they wrap around
// the period, which only the 8-wide body follows.
using BlurLines16Fn = bool (*)(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length);
bool BlurLines16_avx512(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length);

}  // namespace corv
