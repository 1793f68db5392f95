// The three callbacks the host calls, and the step sequence of one frame.
#include "host/Filter.h"

#include <cstring>

#include "blur/PreviewBlur.h"
#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "host/WorkingState.h"

using namespace corv;

namespace {

// Stream lines that a frame cycles through near the start of each stream
// buffer (the rest of them is not touched): about 120 KB of both streams,
// which stay in the second-level cache while the lines being worked on stay in
// the first.
constexpr int kWindowLines = 16;

// Both blocks start at the same place in a page. Reading a scan sample while
// writing the smoothed one at the same place in a 4 KB page makes the load
// wait for the store, so the smoothed window starts half a page further on.
constexpr int kSmoothedWindowStart = 512;

// One line at a time: build the next stream line, smooth this one (which
// reads five samples of the next), subtract the echoes from the row it
// carries (which reads it and the line before). Building a line ahead also
// builds the repeat of a field's last row before that row is changed. When
// the next line would fall off the window, the line before and this one move
// to its start: all that is read later.
void CancelEchoesTwoPass(const ProcessInfo *info, const StreamLevels &levels, const ActiveTaps &taps) {
    float *scan = State.scanStream.data;
    float *smoothed = State.smoothedStream.data + kSmoothedWindowStart;
    constexpr int n = kStreamLineLength;
    int base = 0;  // the line at the window's start
    BuildScanStreamLinesAt(info, levels, scan, 0, 1);
    for (int line = 0; line < kStreamLineCount; ++line) {
        if (line + 1 - base == kWindowLines) {
            const int before = line - 1 - base;
            std::memcpy(scan + n - 5, scan + before * n + n - 5, (n + 5) * sizeof(float));
            std::memcpy(smoothed, smoothed + before * n, n * sizeof(float));
            base = line - 1;
        }
        const int at = (line - base) * n;
        if (line + 1 < kStreamLineCount) BuildScanStreamLinesAt(info, levels, scan + at + n, line + 1, line + 2);
        SmoothStreamLine(scan, smoothed, at, line == 0 ? 5 : at, line + 1 == kStreamLineCount ? at + n - 5 : at + n,
                         levels.frontBlanking);
        ApplyEchoTapsAt(info, taps, smoothed + at, State.lineScratch.data, line, line + 1);
    }
}

// The same with each line smoothed straight from the rows, a line ahead (which
// also takes the repeat of a field's last row, and the first samples of the
// next row, before that row is changed): no float stream at all. When the
// next line would fall off the window, the line before and this one move to
// its start.
// The y words that the smoothing gathers from a line's row are kept for the
// echo row of that line, the next step: the only row changed in between is
// the line before's, another row (a field's first line, which repeats the
// row of its second, changes none).
void CancelEchoesFromRows(const ProcessInfo *info, const StreamLevels &levels, const ActiveTaps &taps) {
    float *smoothed = State.smoothedStream.data + kSmoothedWindowStart;
    constexpr int n = kStreamLineLength;
    // Each row's words start on a 64-byte boundary, with room for the
    // smoothing's five words before and ten after.
    constexpr int kWordsBefore = 32;
    alignas(64) int16_t words[2][kWordsBefore + kFrameWidth + 32];
    bool kept[2];
    // The parts of the lines between the picture and the next row, once.
    SmoothedTails tails;
    SmoothLineTails(info, levels, tails);
    int base = 0;  // the line at the window's start
    kept[0] = SmoothStreamLineFromRows(info, levels, 0, smoothed, 5, n, words[0] + kWordsBefore, &tails);
    for (int line = 0; line < kStreamLineCount; ++line) {
        const int next = line + 1;
        if (next < kStreamLineCount) {
            if (next - base == kWindowLines) {
                std::memcpy(smoothed, smoothed + (line - 1 - base) * n, 2 * n * sizeof(float));
                base = line - 1;
            }
            kept[next & 1] = SmoothStreamLineFromRows(info, levels, next, smoothed + (next - base) * n, 0,
                                                      next + 1 == kStreamLineCount ? n - 5 : n,
                                                      words[next & 1] + kWordsBefore, &tails);
        }
        ApplyEchoTapsLine(info, taps, smoothed + (line - base) * n, State.lineScratch.data, line,
                          kept[line & 1] ? words[line & 1] + kWordsBefore : nullptr);
    }
}

void CancelEchoes(const ProcessInfo *info, const StreamLevels &levels, const ActiveTaps &taps) {
    if (SmoothsFromRows())
        CancelEchoesFromRows(info, levels, taps);
    else
        CancelEchoesTwoPass(info, levels, taps);
}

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
    ApplyPreviewBlur(record, info);
    // With every gain 0 both paths give back each sample as it was (the 4-wide
    // one through float and back, exact for 16-bit luma), and nothing reads
    // the streams after a frame, so they are not built at all.
    if (!AnyTapOn(taps)) return 1;

    const int blackLevel = MeasureBlackLevel(info);
    const StreamLevels levels = ComputeStreamLevels(record, blackLevel);

    CancelEchoes(info, levels, PrepareEchoTaps(taps, ProcessorLevel));
    return 1;
}

}  // extern "C"
