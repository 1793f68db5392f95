#include "cpu/Dispatch.h"

#include "cpu/ProcessorLevel.h"
#include "host/WorkingState.h"

namespace corv {

const D4ForwardFn ForwardTransformTable[3] = {D4Forward_c, D4Forward_c, D4Forward_sse};
const D4InverseFn InverseTransformTable[3] = {D4Inverse_c, D4Inverse_c, D4Inverse_sse};
const EchoRowFn EchoRowTable[3] = {EchoRow_c, EchoRow_c, EchoRow_sse};

namespace {
int32_t ChosenWidth = 1;
}  // namespace

void SetProcessorLevel(int32_t level, int32_t widest) {
    ProcessorLevel = level;
    ChosenWidth = 1;
    if (KernelIndex(level) != 2) return;
    ChosenWidth = widest >= kEightWide && Avx2Usable() ? kEightWide : kFourWide;
}

int32_t BodyWidth() { return ChosenWidth; }

EchoRowFn EchoRowKernel(int32_t level) {
    if (KernelIndex(level) == 2 && ChosenWidth == kEightWide) return EchoRow_avx2;
    return EchoRowTable[KernelIndex(level)];
}

StreamLineFn StreamLineKernel() { return ChosenWidth == kEightWide ? StreamLine_avx2 : StreamLine_c; }

SmoothRangeFn SmoothRangeKernel() { return ChosenWidth == kEightWide ? SmoothRange_avx2 : SmoothRange_c; }

}  // namespace corv
