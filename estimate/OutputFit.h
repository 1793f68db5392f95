// The filter's output as a function of its taps. The filter can only add
// scaled copies of its own smoothed stream, so for fixed delays the output of
// a frame is affine in the tap gains, and so is its row-wise first difference:
//   H o(m, x) = H Y(m, x) + sum_k g_k D[base(m) - d_k + x],
// D being the first difference of the smoothed stream. A natural picture has
// sparse first differences; an echo adds displaced copies of its edges, and
// only taps that remove them make the output sparse again. The criterion is
// a smoothed L1 norm of H o, convex in the gains.
#pragma once

#include <cstdint>
#include <vector>

namespace corv::estimate {

constexpr int kWidth = 720;
constexpr int kHeight = 480;

// The settings that shape the smoothed stream itself.
struct StreamSettings {
    int syncPos = 0;    // slider 0
    int syncLevel = 0;  // slider 1
    bool hSync = true;  // check box 0
    bool operator==(const StreamSettings &o) const {
        return syncPos == o.syncPos && syncLevel == o.syncLevel && hSync == o.hSync;
    }
};

// The high-pass along the row whose output the search keeps sparse:
// detail(x) = sum_j k[j] y(x - j). The first difference: it whitens a
// natural picture, so that the picture correlates little with itself.
const std::vector<float> &DetailKernel();
// The smoother high-pass the gains are fitted on: the filter's copies are
// smoother than the echoes, and the first difference would weigh the fine
// detail they cannot match, overrating the gains.
const std::vector<float> &GainKernel();
// First picture sample whose detail (by either kernel) lies wholly inside the row.
int FirstDetailSample();

// One received frame as the filter sees it.
class FilterFrame {
public:
    FilterFrame(const int16_t *luma, const StreamSettings &settings,
                const std::vector<float> &detailKernel = DetailKernel());
    // Rebuilds the smoothed stream for other stream settings.
    void Rebuild(const StreamSettings &settings);

    const int16_t *Luma() const { return luma_; }
    const float *Smoothed() const { return smoothed_.data(); }
    // D: the same high-pass of the smoothed stream along the stream.
    const float *Slope() const { return slope_.data(); }
    // The detail of Y laid out on the stream: at base(m) + x for x from
    // FirstDetailSample() to 719, 0 elsewhere.
    const float *Detail() const { return detail_.data(); }

private:
    const int16_t *luma_;
    std::vector<float> kernel_;
    std::vector<float> smoothed_, slope_, detail_;
};

// Stream element of picture sample x of row m.
int RowBase(int m);

// A set of picture rows over which the criterion is summed.
std::vector<int> RowsEvery(int step, int offset = 0);

// Smoothed L1: sum over samples of sqrt(r^2 + eps^2) - eps.
struct Criterion {
    double eps = 16.0;
    std::vector<float> columns;  // weight of each picture column; empty: all 1
};

struct GainFit {
    std::vector<double> gains;
    double cost = 0.0;
};

// Cost of the output at the given taps, summed over frames and rows.
double OutputCost(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                  const std::vector<int> &delays, const std::vector<double> &gains, const Criterion &c);

// The gains at fixed delays that minimise the cost (iteratively reweighted
// least squares, starting from `start`, zeros when empty). The first `held`
// gains stay at their start.
GainFit FitGains(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                 const std::vector<int> &delays, std::vector<double> start, const Criterion &c, int iterations,
                 int held = 0);

// Per block of the picture (row bands by column parts, summed over the
// frames): how much one more tap at `delay` lowers the cost there when its
// gain is fitted on the other blocks alone, the taps found kept as they are.
// A gain that only serves the block itself does not carry over; an echo's
// does.
std::vector<double> HeldOutDrops(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                                 int rowBands, int columnParts, const std::vector<int> &delays,
                                 const std::vector<double> &gains, int delay, const Criterion &c);

// Noise-level scale of a frame's row detail, for the criterion's eps.
double DetailScale(const std::vector<const FilterFrame *> &frames);

}  // namespace corv::estimate
