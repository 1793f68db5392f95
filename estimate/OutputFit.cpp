/*
 * Predicts the filter's output detail without running the filter, and fits tap gains on it.
 * FilterFrame passes the luma and the smoothed stream through the same high-pass and keeps both at
 * the same stream positions, so the output detail is the picture's detail plus each gain times the
 * slope `delay` samples earlier. OutputCost measures that sum with a smoothed L1 norm, FitGains
 * lowers it by reweighted least squares, and HeldOutDrops tests one further delay on picture
 * blocks its gain was not fitted on. DetailScale supplies a typical detail size from the same
 * frames.
 */
#include "estimate/OutputFit.h"

#include <algorithm>
#include <cmath>

#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "host/Settings.h"
#include "host/WorkingState.h"
#include "hostkit/HostRecords.h"

namespace corv::estimate {
namespace {

// Solves a small symmetric positive system by Cholesky; a tiny ridge keeps
// nearly equal neighbouring taps from blowing up.
std::vector<double> Solve(std::vector<double> a, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    double trace = 0.0;
    for (int i = 0; i < n; ++i) trace += a[i * n + i];
    // The ridge follows the mean diagonal, so it acts alike whatever the scale of the weights. The
    // constant part keeps an all-zero matrix solvable, with zero gains as the result.
    for (int i = 0; i < n; ++i) a[i * n + i] += 1e-7 * trace / n + 1e-12;
    for (int j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        // A pivot that is not positive means the system cannot be trusted to give gains; all zeros
        // stand for no change by the taps.
        if (d <= 0.0) return std::vector<double>(n, 0.0);
        d = std::sqrt(d);
        a[j * n + j] = d;
        for (int i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / d;
        }
    }
    // Forward and back substitution both work in b and read only the lower triangle; the second
    // loop swaps the indexes to use it as its own transpose.
    for (int i = 0; i < n; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    return b;
}

// sum a[i] b[i] in eight fixed partial sums, so that it vectorises without
// any reassociation left to the compiler.
double Dot(const float *a, const float *b, int n) {
    float lanes[8] = {};
    int i = 0;
    // From sample 6 on, a row of 720 has 714 samples: 89 rounds of eight and a tail of 2, which is
    // added in double.
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) lanes[j] += a[i + j] * b[i + j];
    double sum = 0.0;
    for (float l : lanes) sum += l;
    for (; i < n; ++i) sum += double(a[i]) * b[i];
    return sum;
}

}  // namespace

int RowBase(int m) { return kStreamLineLength * StreamLineOfRow(m, kHeight); }

// The step must be positive or the loop would not end. RowsEvery(8, 2) gives rows 2, 10 and so on
// to 474; an offset past the last row gives an empty list.
std::vector<int> RowsEvery(int step, int offset) {
    std::vector<int> rows;
    for (int m = offset; m < kHeight; m += step) rows.push_back(m);
    return rows;
}

const std::vector<float> &DetailKernel() {
    static const std::vector<float> kernel = {1.0f, -1.0f};
    return kernel;
}

// Three samples minus the three that lie four earlier: a constant level cancels, as with the
// shorter kernel, while a ramp of 1 per sample gives 12 and single-sample detail is partly
// averaged out.
const std::vector<float> &GainKernel() {
    static const std::vector<float> kernel = {1.0f, 1.0f, 1.0f, 0.0f, -1.0f, -1.0f, -1.0f};
    return kernel;
}

// The longer kernel has 7 samples, so this is 6 for both. Costs and fits thus cover the same
// columns whichever kernel a frame was built with.
int FirstDetailSample() { return static_cast<int>(std::max(DetailKernel().size(), GainKernel().size())) - 1; }

FilterFrame::FilterFrame(const int16_t *luma, const StreamSettings &settings, const std::vector<float> &detailKernel)
    : luma_(luma),
      kernel_(detailKernel),
      smoothed_(kStreamLength, 0.0f),
      slope_(kStreamLength, 0.0f),
      detail_(kStreamLength, 0.0f) {
    const int taps = static_cast<int>(kernel_.size());
    for (int m = 0; m < kHeight; ++m) {
        const int16_t *row = luma + m * kWidth;
        float *out = detail_.data() + RowBase(m);
        // The kernel stays inside the row, so the first samples keep 0 and are left out by
        // FirstDetailSample. This detail comes from the luma alone, which is why Rebuild has no
        // need to touch it when the stream settings change.
        for (int x = taps - 1; x < kWidth; ++x) {
            float v = 0.0f;
            for (int j = 0; j < taps; ++j) v += kernel_[j] * row[x - j];
            out[x] = v;
        }
    }
    Rebuild(settings);
}

void FilterFrame::Rebuild(const StreamSettings &settings) {
    std::vector<PixelYC> pixels(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = {luma_[i], 0, 0};
    const ProcessInfo info = hostkit::ImageInfo(pixels.data(), kWidth, kHeight, kWidth);
    std::vector<float> scan(kStreamLength);
    const StreamLevels levels = ComputeStreamLevels(
        corv::StreamSettings{settings.syncPos, settings.syncLevel, settings.hSync}, MeasureBlackLevel(&info));
    BuildScanStream(&info, levels, scan.data());
    SmoothStream(scan.data(), smoothed_.data());
    // The first and last five elements are never written; no tap reads them.
    for (int i = 0; i < 5; ++i)
        smoothed_[i] = smoothed_[5], smoothed_[kStreamLength - 1 - i] = smoothed_[kStreamLength - 6];
    const int taps = static_cast<int>(kernel_.size());
    for (int i = 0; i < kStreamLength; ++i) {
        float v = 0.0f;
        // The slope must use the detail's kernel: only then can a tap's copy be added to the
        // picture's detail as if the filter had run first and the high-pass after it.
        if (i >= taps - 1)
            for (int j = 0; j < taps; ++j) v += kernel_[j] * smoothed_[i - j];
        slope_[i] = v;
    }
}

// The filter's output detail on one stream line, from `first` on: the line's
// detail plus every tap's scaled slope.
static void OutputDetail(const FilterFrame &f, int base, const std::vector<int> &delays,
                         const std::vector<double> &gains, int first, std::vector<float> &r) {
    const float *detail = f.Detail() + base;
    for (int x = first; x < kWidth; ++x) r[x] = detail[x];
    for (size_t k = 0; k < delays.size(); ++k) {
        // A positive delay reads earlier samples. As the slope is added, an echo of gain 0.2 is
        // cancelled by a tap gain near -0.2.
        const float *s = f.Slope() + base - delays[k];
        const float g = static_cast<float>(gains[k]);
        for (int x = first; x < kWidth; ++x) r[x] += g * s[x];
    }
}

double OutputCost(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                  const std::vector<int> &delays, const std::vector<double> &gains, const Criterion &c) {
    const int first = FirstDetailSample();
    const double eps2 = c.eps * c.eps;
    double cost = 0.0;
    std::vector<float> r(kWidth);
    for (const FilterFrame *f : frames)
        for (int m : rows) {
            OutputDetail(*f, RowBase(m), delays, gains, first, r);
            double part = 0.0;
            if (c.columns.empty()) {
                // With eps 4 a residual of 0 costs 0 and one of 3 costs 1; a large one costs
                // nearly its size less 4, so edges count linearly and not by their square.
                for (int x = first; x < kWidth; ++x) part += std::sqrt(double(r[x]) * r[x] + eps2) - c.eps;
            } else {
                for (int x = first; x < kWidth; ++x)
                    part += c.columns[x] * (std::sqrt(double(r[x]) * r[x] + eps2) - c.eps);
            }
            cost += part;
        }
    return cost;
}

GainFit FitGains(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                 const std::vector<int> &delays, std::vector<double> start, const Criterion &c, int iterations,
                 int held) {
    const int n = static_cast<int>(delays.size());
    // A start of the wrong length, such as an empty one, means starting from zero gains.
    if (start.size() != delays.size()) start.assign(n, 0.0);
    GainFit fit{start, 0.0};
    // The first `held` delays keep their starting gains and only the rest are solved, so held taps
    // must come first in the list.
    held = std::clamp(held, 0, n);
    const int free = n - held;
    if (free == 0) {
        fit.cost = OutputCost(frames, rows, delays, fit.gains, c);
        return fit;
    }
    const int first = FirstDetailSample();
    const double eps2 = c.eps * c.eps;
    std::vector<float> r(kWidth), w(kWidth), wd(kWidth), ws(kWidth), base(kWidth);
    std::vector<const float *> src(n);
    for (int it = 0; it < iterations; ++it) {
        std::vector<double> a(free * free, 0.0), b(free, 0.0);
        for (const FilterFrame *f : frames)
            for (int m : rows) {
                const int line = RowBase(m);
                const float *detail = f->Detail() + line;
                for (int k = 0; k < n; ++k) src[k] = f->Slope() + line - delays[k];
                // The picture's own detail with the held taps: what the free
                // ones act on.
                for (int x = first; x < kWidth; ++x) base[x] = detail[x];
                for (int k = 0; k < held; ++k) {
                    const float g = static_cast<float>(fit.gains[k]);
                    for (int x = first; x < kWidth; ++x) base[x] += g * src[k][x];
                }
                for (int x = first; x < kWidth; ++x) r[x] = base[x];
                for (int k = held; k < n; ++k) {
                    const float g = static_cast<float>(fit.gains[k]);
                    for (int x = first; x < kWidth; ++x) r[x] += g * src[k][x];
                }
                // Dividing by the residual's size turns the squares into an approximate L1 norm:
                // at eps 4 a residual of 3 weighs 0.2. With an eps far above all residuals the
                // weights are equal and the fit is plain least squares.
                for (int x = first; x < kWidth; ++x) w[x] = 1.0f / std::sqrt(r[x] * r[x] + float(eps2));
                if (!c.columns.empty())
                    for (int x = first; x < kWidth; ++x) w[x] *= c.columns[x];
                // Normal equations of the weighted least squares around the
                // current gains: solve for the whole gain, with the base
                // residual being the picture's own detail.
                for (int x = first; x < kWidth; ++x) wd[x] = w[x] * base[x];
                for (int j = 0; j < free; ++j) {
                    const float *sj = src[held + j];
                    // The minus sign comes from minimising base plus gain times slope: a base
                    // equal to 0.2 times the slope solves to a gain of -0.2.
                    b[j] -= Dot(wd.data() + first, sj + first, kWidth - first);
                    for (int x = first; x < kWidth; ++x) ws[x] = w[x] * sj[x];
                    for (int k = 0; k <= j; ++k)
                        a[j * free + k] += Dot(ws.data() + first, src[held + k] + first, kWidth - first);
                }
            }
        for (int j = 0; j < free; ++j)
            for (int k = 0; k < j; ++k) a[k * free + j] = a[j * free + k];
        const std::vector<double> solved = Solve(a, b);
        std::copy(solved.begin(), solved.end(), fit.gains.begin() + held);
    }
    // Measured after the last solve, so the cost matches the returned gains; with no iterations it
    // is the cost of the start.
    fit.cost = OutputCost(frames, rows, delays, fit.gains, c);
    return fit;
}

// Cross-validation over blocks of the picture, the same block being pooled over all frames. Each
// block is judged with a gain fitted on all the others, so a positive drop says that what helps
// elsewhere helps here too. A single block has no others and gets a gain and a drop of 0.
std::vector<double> HeldOutDrops(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                                 int rowBands, int columnParts, const std::vector<int> &delays,
                                 const std::vector<double> &gains, int delay, const Criterion &c) {
    const int kHalves = columnParts;
    const int blocks = rowBands * kHalves;
    const int first = FirstDetailSample();
    std::vector<int> from(kHalves), to(kHalves);
    for (int h = 0; h < kHalves; ++h) {
        // Each part ends where the next begins, so no column is lost or counted twice. Two parts
        // split at 363: columns 6 to 362 and 363 to 719.
        from[h] = first + (kWidth - first) * h / kHalves;
        to[h] = first + (kWidth - first) * (h + 1) / kHalves;
    }
    const double eps2 = c.eps * c.eps;
    auto column = [&](int x) { return c.columns.empty() ? 1.0f : c.columns[x]; };
    auto band = [&](int m) { return std::min(rowBands - 1, m * rowBands / kHeight); };
    // Each row's output detail, kept for the second pass.
    std::vector<float> details(frames.size() * rows.size() * kWidth);
    std::vector<float> r(kWidth);
    // One reweighted least-squares step per block: sum w r s and sum w s^2.
    std::vector<double> cross(blocks, 0.0), energy(blocks, 0.0);
    // Details are stored in the order of the loops, one full row each. The second pass has to walk
    // frames and rows in the same order.
    float *kept = details.data();
    for (const FilterFrame *f : frames)
        for (int m : rows) {
            const int base = RowBase(m);
            OutputDetail(*f, base, delays, gains, first, r);
            std::copy(r.begin(), r.end(), kept);
            kept += kWidth;
            const float *s = f->Slope() + base - delay;
            for (int h = 0; h < kHalves; ++h) {
                double cs = 0.0, es = 0.0;
                for (int x = from[h]; x < to[h]; ++x) {
                    const double w = column(x) / std::sqrt(double(r[x]) * r[x] + eps2);
                    cs += w * r[x] * s[x];
                    es += w * s[x] * s[x];
                }
                cross[band(m) * kHalves + h] += cs;
                energy[band(m) * kHalves + h] += es;
            }
        }
    double crossAll = 0.0, energyAll = 0.0;
    for (int b = 0; b < blocks; ++b) crossAll += cross[b], energyAll += energy[b];
    std::vector<double> gainOf(blocks, 0.0);
    for (int b = 0; b < blocks; ++b) {
        // Subtracting a block's own sums from the totals leaves the others' without another pass.
        // If the others hold a cross sum of 80 and an energy of 400, the gain is -0.2.
        const double e = energyAll - energy[b];
        gainOf[b] = e > 0.0 ? -(crossAll - cross[b]) / e : 0.0;
    }
    std::vector<double> drops(blocks, 0.0);
    const float *next = details.data();
    for (const FilterFrame *f : frames)
        for (int m : rows) {
            const float *r = next;
            next += kWidth;
            const float *s = f->Slope() + RowBase(m) - delay;
            for (int h = 0; h < kHalves; ++h) {
                const int b = band(m) * kHalves + h;
                const double g = gainOf[b];
                double d = 0.0;
                for (int x = from[h]; x < to[h]; ++x) {
                    const double after = r[x] + g * s[x];
                    // The cost before less the cost after, so positive is better; eps would cancel
                    // and is not subtracted. The drops are sums, not means, and grow with the rows
                    // and frames given.
                    d += column(x) * (std::sqrt(double(r[x]) * r[x] + eps2) - std::sqrt(after * after + eps2));
                }
                drops[b] += d;
            }
        }
    return drops;
}

// The median absolute detail on a coarse grid, which a few strong edges hardly move. It depends on
// the kernel the frames were built with; without frames it falls back to 16.
double DetailScale(const std::vector<const FilterFrame *> &frames) {
    std::vector<float> values;
    for (const FilterFrame *f : frames)
        for (int m = 0; m < kHeight; m += 7) {
            const float *d = f->Detail() + RowBase(m);
            for (int x = FirstDetailSample(); x < kWidth; x += 3) values.push_back(std::fabs(d[x]));
        }
    if (values.empty()) return 16.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace corv::estimate
