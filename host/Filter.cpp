// The three callbacks the host calls, and the step sequence of one frame.
#include "host/Filter.h"

#include "blur/PreviewBlur.h"
#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "host/WorkingState.h"

using namespace corv;

extern "C" {

int CORV_CDECL InitFilter(FilterRecord * /*record*/) {
    SetProcessorLevel(ChooseProcessorLevel(DetectProcessorLevel, ProbeOsSse));
    // A failed allocation leaves the state empty; frames then pass untouched.
    AllocateWorkingState();
    return 1;
}

int CORV_CDECL ExitFilter(FilterRecord * /*record*/) {
    ReleaseWorkingState();
    return 1;
}

int CORV_CDECL ProcessFrame(FilterRecord *record, ProcessInfo *info) {
    if (info->width != kFrameWidth || info->height != kFrameHeight) return 1;
    if (!WorkingStateReady()) return 1;

    EchoTaps taps;
    BuildEchoTaps(record, taps);
    const bool blurred = ApplyPreviewBlur(record, info);
    // With every gain 0 both paths give back each sample as it was (the 4-wide
    // one through float and back, exact for 16-bit luma), so a frame that no
    // blur touched needs no stream either.
    if (!blurred && !AnyTapOn(taps)) return 1;

    const int blackLevel = MeasureBlackLevel(info);
    const StreamLevels levels = ComputeStreamLevels(record, blackLevel);
    BuildScanStream(info, levels, State.scanStream.data);

    SmoothStream(State.scanStream.data, State.smoothedStream.data);
    ApplyEchoTaps(info, taps, State.smoothedStream.data, ProcessorLevel, State.lineScratch.data);
    return 1;
}

}  // extern "C"
