// The kernel tables, indexed by ProcessorLevel: 0 and 1 hold the plain forms,
// 2 the 4-wide forms. Constant for the library's lifetime.
#pragma once

#include <cstdint>

#include "blur/D4.h"
#include "canceller/EchoRow.h"

namespace corv {

extern const D4ForwardFn ForwardTransformTable[3];
extern const D4InverseFn InverseTransformTable[3];
extern const EchoRowFn EchoRowTable[3];

// The table index for a level: 2 picks the 4-wide forms, anything else the plain.
constexpr int KernelIndex(int32_t level) { return level == 2 ? 2 : 0; }

// The one way the processor level is set: InitFilter sets the level its rule
// picks; tests, fuzzing and benchmarks force one after InitFilter (2 only
// where the 4-wide kernels run). Whatever a level decides beyond the table
// index, such as a wider body for the level-2 echo rows where the processor
// has one, is decided here, once, so that every caller gets it.
void SetProcessorLevel(int32_t level);

// The echo-row kernel that frames at `level` run with.
EchoRowFn EchoRowKernel(int32_t level);

}  // namespace corv
