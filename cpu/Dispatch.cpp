#include "cpu/Dispatch.h"

#include "cpu/ProcessorLevel.h"
#include "host/WorkingState.h"

namespace corv {

const D4ForwardFn ForwardTransformTable[3] = {D4Forward_c, D4Forward_c, D4Forward_sse};
const D4InverseFn InverseTransformTable[3] = {D4Inverse_c, D4Inverse_c, D4Inverse_sse};
const EchoRowFn EchoRowTable[3] = {EchoRow_c, EchoRow_c, EchoRow_sse};

namespace {
int32_t ChosenWidth = 1;
int32_t ChosenPlainWidth = 1;

// The stream kernels have one form: the widest bodies chosen at either level
// serve it.
int32_t StreamWidth() { return ChosenWidth > ChosenPlainWidth ? ChosenWidth : ChosenPlainWidth; }
}  // namespace

void SetProcessorLevel(int32_t level, int32_t widest) {
    ProcessorLevel = level;
    ChosenWidth = 1;
    ChosenPlainWidth = 1;
    if (KernelIndex(level) != 2) {
        if (widest >= kSixteenWide && Avx512Usable())
            ChosenPlainWidth = kSixteenWide;
        else if (widest >= kEightWide && Avx2Usable())
            ChosenPlainWidth = kEightWide;
        else if (widest >= kFourWide && Sse2Usable())
            ChosenPlainWidth = kFourWide;
        return;
    }
    if (widest >= kSixteenWide && Avx512Usable())
        ChosenWidth = kSixteenWide;
    else if (widest >= kEightWide && Avx2Usable())
        ChosenWidth = kEightWide;
    else
        ChosenWidth = kFourWide;
}

int32_t BodyWidth() { return ChosenWidth; }

int32_t PlainBodyWidth() { return ChosenPlainWidth; }

EchoRowFn EchoRowKernel(int32_t level) {
    if (KernelIndex(level) == 2) {
        if (ChosenWidth == kSixteenWide) return EchoRow_avx512;
        if (ChosenWidth == kEightWide) return EchoRow_avx2;
        // The SSE form converts through memory; SSE2 converts in registers.
        return ChosenWidth == kFourWide && Sse2Usable() ? EchoRow_sse2 : EchoRowTable[2];
    }
    // The kernel asked for by level need not be the level set: only a level
    // set through SetProcessorLevel has its bodies chosen.
    if (KernelIndex(level) != KernelIndex(ProcessorLevel)) return EchoRowTable[KernelIndex(level)];
    if (ChosenPlainWidth == kSixteenWide) return EchoRowExact_avx512;
    if (ChosenPlainWidth == kEightWide) return EchoRowExact_avx2;
    if (ChosenPlainWidth == kFourWide) return EchoRowExact_sse2;
    return EchoRowTable[KernelIndex(level)];
}

EchoRowWordsFn EchoRowWordsKernel(int32_t level) {
    if (KernelIndex(level) != 2) return nullptr;
    if (ChosenWidth == kSixteenWide) return EchoRowWords_avx512;
    if (ChosenWidth == kEightWide) return EchoRowWords_avx2;
    return ChosenWidth == kFourWide && Sse2Usable() ? EchoRowWords_sse2 : nullptr;
}

BlurLines8Fn BlurLines8Kernel(int32_t level) {
    return KernelIndex(level) == 2 && KernelIndex(ProcessorLevel) == 2 && ChosenWidth >= kEightWide ? BlurLines8_avx2
                                                                                                    : nullptr;
}

BlurLines16Fn BlurLines16Kernel(int32_t level) {
    return BlurLines8Kernel(level) && ChosenWidth == kSixteenWide ? BlurLines16_avx512 : nullptr;
}

// The 4-wide width at level 2 needs SSE alone: a Pentium III smooths in SSE
// registers but converts the luma in its plain code, which wants SSE2.
StreamLineFn StreamLineKernel() {
    const int32_t width = StreamWidth();
    if (width >= kSixteenWide) return StreamLine_avx512;
    if (width >= kEightWide) return StreamLine_avx2;
    if (width >= kFourWide && Sse2Usable()) return StreamLine_sse2;
    return StreamLine_c;
}

SmoothRangeFn SmoothRangeKernel() {
    const int32_t width = StreamWidth();
    if (width >= kSixteenWide) return SmoothRange_avx512;
    if (width >= kEightWide) return SmoothRange_avx2;
    if (width >= kFourWide) return SmoothRange_sse;
    return SmoothRange_c;
}

// At 4 wide only with SSE2: a Pentium III keeps the float stream.
bool SmoothsFromRows() {
    const int32_t width = StreamWidth();
    return width >= kEightWide || (width >= kFourWide && Sse2Usable());
}

LumaCodesFn LumaCodesKernel() {
    const int32_t width = StreamWidth();
    if (width >= kSixteenWide) return LumaCodes_avx512;
    if (width >= kEightWide) return LumaCodes_avx2;
    return SmoothsFromRows() ? LumaCodes_sse2 : LumaCodes_c;
}

SmoothCodesFn SmoothCodesKernel() {
    const int32_t width = StreamWidth();
    if (width >= kSixteenWide) return SmoothCodes_avx512;
    if (width >= kEightWide) return SmoothCodes_avx2;
    return SmoothsFromRows() ? SmoothCodes_sse2 : SmoothCodes_c;
}

LumaCodes16Fn LumaCodes16Kernel() {
    const int32_t width = StreamWidth();
    if (width >= kSixteenWide) return LumaCodes16_avx512;
    if (width >= kEightWide) return LumaCodes16_avx2;
    return SmoothsFromRows() ? LumaCodes16_sse2 : nullptr;
}

SmoothCodes16Fn SmoothCodes16Kernel() {
    const int32_t width = StreamWidth();
    if (width >= kSixteenWide) return SmoothCodes16_avx512;
    if (width >= kEightWide) return SmoothCodes16_avx2;
    return SmoothsFromRows() ? SmoothCodes16_sse2 : nullptr;
}

}  // namespace corv
