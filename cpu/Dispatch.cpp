#include "cpu/Dispatch.h"

#include "host/WorkingState.h"

namespace corv {

const D4ForwardFn ForwardTransformTable[3] = {D4Forward_c, D4Forward_c, D4Forward_sse};
const D4InverseFn InverseTransformTable[3] = {D4Inverse_c, D4Inverse_c, D4Inverse_sse};
const EchoRowFn EchoRowTable[3] = {EchoRow_c, EchoRow_c, EchoRow_sse};

void SetProcessorLevel(int32_t level) { ProcessorLevel = level; }

EchoRowFn EchoRowKernel(int32_t level) { return EchoRowTable[KernelIndex(level)]; }

}  // namespace corv
