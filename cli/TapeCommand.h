// A whole tape: where the echo changes, one estimate for each stretch between
// changes, and the filter run with each stretch's settings.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Schedule.h"
#include "estimate/EchoEstimator.h"

namespace corv::cli {

class FrameSource;

struct SegmentSearch {
    int window = 24;       // frames a window; neighbouring windows' echoes are compared
    int samples = 4;       // frames of each window the estimator sees
    int finalFrames = 12;  // frames spread over a segment for its own estimate
    int maxEchoes = 6;
};

struct FoundSegment {
    long long first = 0;
    estimate::EstimateResult estimate;
};

// A cheap echo signature of one frame: the strength of a lone tap at each
// delay, less that at the mirror delay (the picture lines up with itself
// both ways, an echo one way only). A scene cut moves it a little
// everywhere, a new echo a lot at its delay.
struct EchoTrace {
    int firstDelay = 0;
    std::vector<float> strength;  // thousandths, from firstDelay on
};
constexpr int kTraceRowStep = 8;
EchoTrace TraceEchoes(const int16_t *luma);
// How far the traces differ at their most different delay, in robust
// standard deviations of their difference over the delays around it.
double TraceDistance(const std::vector<float> &a, const std::vector<float> &b);
// A change is suspected beyond this distance from the segment's trace; the
// estimator then decides.
constexpr double kTraceChange = 6.0;

// Whether two estimates describe the same reception: every clear echo of one
// is matched in delay and strength by the other.
bool EchoesAgree(const estimate::EstimateResult &a, const estimate::EstimateResult &b);

// Where the echo changes among consecutive frames, from `excess[i]`, frame
// i's output cost under the new echo's taps less that under the old's: the
// split s (frames before it under the old taps) in [lo, hi], 1 <= s < size.
// Where the costs cross if they cross there; else where the mean excess
// drops most clearly, since taps that suit the picture whatever the echo (a
// short strong tap does) can keep the old ones the cheaper on every frame.
// Without a drop, hi.
size_t ChangeSplit(const std::vector<double> &excess, size_t lo, size_t hi);

// Reads the source to its end once, holding the windows of frames since the
// last one estimated to show the segment's echo (nine at most) and a bounded
// spread of each segment's frames. Throws InputError for frames
// that are not 720 x 480 or an empty clip.
std::vector<FoundSegment> FindSegments(FrameSource &source, const SegmentSearch &search);

// The schedule segment that applies an estimate, with its confidence (the
// weakest tap's).
Segment ScheduleSegment(const FoundSegment &found, const FilterDescriptor &descriptor);

// `estimate --segments`: the schedule written to `schedulePath`, a line per
// segment on `out`.
int EstimateSegments(const std::string &plugin, const std::string &input, const std::string &schedulePath,
                     const SegmentSearch &search, std::FILE *out);

// `run --auto`: the segments found on a first read of the input, the filter
// run over a second; the schedule saved too when `saveSchedule` is given.
int RunAuto(RunOptions options, const std::string &saveSchedule, const SegmentSearch &search);

}  // namespace corv::cli
