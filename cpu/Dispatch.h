// The kernel tables, indexed by ProcessorLevel: 0 and 1 hold the plain forms,
// 2 the 4-wide forms. Constant for the library's lifetime.
#pragma once

#include <cstdint>

#include "blur/D4.h"
#include "blur/PreviewBlur.h"
#include "canceller/EchoCanceller.h"
#include "canceller/EchoRow.h"
#include "canceller/ScanStream.h"

namespace corv {

extern const D4ForwardFn ForwardTransformTable[3];
extern const D4InverseFn InverseTransformTable[3];
extern const EchoRowFn EchoRowTable[3];

// The table index for a level: 2 picks the 4-wide forms, anything else the plain.
constexpr int KernelIndex(int32_t level) { return level == 2 ? 2 : 0; }

// Floats per vector of the bodies that level-2 frames run: 4 for the SSE
// forms, 8 for the AVX2 forms of the echo rows, the stream lines and the
// smoothing, which compute every output with the same roundings.
constexpr int32_t kFourWide = 4;
constexpr int32_t kEightWide = 8;
// The echo rows, the stream lines and the smoothing sixteen at a time
// (AVX-512), at both levels; the blur stays 8-wide.
constexpr int32_t kSixteenWide = 16;
// No vector body at all, at any level: the plain code only.
constexpr int32_t kPlainOnly = 1;

// The one way the processor level is set: InitFilter sets the level its rule
// picks; tests, fuzzing and benchmarks force one after InitFilter (2 only
// where the 4-wide kernels run). At level 2 the widest bodies that the
// processor and the operating system both run, up to `widest`, are chosen
// here, once, so that every caller gets them and no frame asks again. Below
// level 2 the same holds for the bodies that compute the plain forms' bits:
// 128-bit (SSE2), 256-bit (AVX2) or 512-bit (AVX-512) registers, up to `widest`.
void SetProcessorLevel(int32_t level, int32_t widest = kSixteenWide);

// 1 below level 2, else the width SetProcessorLevel chose.
int32_t BodyWidth();

// 1 at level 2 or where only the plain code runs; below level 2 the register
// width (in floats, as above) of the bodies that stand in for the plain forms.
int32_t PlainBodyWidth();

// The echo-row kernel that frames at `level` run with.
EchoRowFn EchoRowKernel(int32_t level);

// Its form that reads the luma from the row's gathered y words; null where
// the chosen bodies have none.
EchoRowWordsFn EchoRowWordsKernel(int32_t level);

// The eight-lines-at-once blur that frames at `level` run with, where the
// 8-wide bodies were chosen for it; null otherwise (one line at a time).
BlurLines8Fn BlurLines8Kernel(int32_t level);
// Likewise sixteen lines at once, where the 16-wide bodies were chosen.
BlurLines16Fn BlurLines16Kernel(int32_t level);

// The stream kernels of the width chosen at either level (one form: the same
// bits at every width); at 4 the smoothing needs SSE, the stream lines SSE2.
StreamLineFn StreamLineKernel();
SmoothRangeFn SmoothRangeKernel();
// Whether frames smooth their stream lines straight from the rows (where it
// measured faster: with the 8- and 16-wide bodies, and the 4-wide ones
// where SSE2 runs), and the bodies that do
// it; the 16-bit ones null where none was chosen.
bool SmoothsFromRows();
LumaCodesFn LumaCodesKernel();
SmoothCodesFn SmoothCodesKernel();
LumaCodes16Fn LumaCodes16Kernel();
SmoothCodes16Fn SmoothCodes16Kernel();

}  // namespace corv
