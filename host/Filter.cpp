// The three callbacks the host calls, and the step sequence of one frame.
#include "host/Filter.h"

#include "blur/PreviewBlur.h"
#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "host/WorkingState.h"

using namespace corv;

namespace {
// Stream lines per band: their stream, smoothed stream and rows take about
// 90 KB, well inside the second-level cache.
constexpr int kBandLines = 8;
}  // namespace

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

    // A band of stream lines at a time, so that what the taps read is still in
    // cache. The taps of a row read its own line of the smoothed stream and
    // the one before; smoothing a line reads five samples of the next, so the
    // stream is built one line ahead. That also builds the repeat of a field's
    // last row before the row itself is changed.
    float *scan = State.scanStream.data;
    float *smoothed = State.smoothedStream.data;
    const int lines = kFrameHeight + 4;
    for (int first = 0; first < lines; first += kBandLines) {
        const int end = first + kBandLines < lines ? first + kBandLines : lines;
        BuildScanStreamLines(info, levels, scan, first == 0 ? 0 : first + 1, end < lines ? end + 1 : lines);
        const int from = first == 0 ? 5 : kStreamLineLength * first;
        const int to = end < lines ? kStreamLineLength * end : kStreamLength - 5;
        SmoothStreamRange(scan, smoothed, from, to);
        ApplyEchoTapsLines(info, taps, smoothed, ProcessorLevel, State.lineScratch.data, first, end);
    }
    return 1;
}

}  // extern "C"
