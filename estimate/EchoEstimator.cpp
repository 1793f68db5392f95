#include "estimate/EchoEstimator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>

#include "estimate/Carrier.h"
#include "estimate/EchoShape.h"
#include "estimate/GainFit.h"
#include "estimate/TapSettings.h"
#include "host/Settings.h"
#include "host/WorkingState.h"

namespace corv::estimate {
namespace {

using Complex = std::complex<float>;

// Lags scored: the delays and their mirrors. A picture correlates with itself
// symmetrically; an echo only at its own delay.
constexpr int kMinLag = -kMaxDelay;
constexpr int kLags = kMaxDelay - kMinLag + 1;
constexpr int kShortDelay = 32;
constexpr int kNear = 6;
constexpr double kMirrorWeight = 1.0;  // share of its mirror delay's drop a tap must beat
constexpr double kClearRatio = 10.0;
// A drop this many times as significant as needed vouches for a tap as a score
// of kClearRatio does: candidates that stood for no echo and failed the
// quarters reached 1.6 times at most.
constexpr double kClearSignificance = 2.0;
constexpr int kBands = 4;
// An echo whose quadrature part is this many times its in-phase part (rotated
// beyond about 72 degrees) leaves a tap at most a tenth of its power to
// cancel, less than a tap at a slightly wrong delay or gain adds.
constexpr double kQuadratureRatio = 3.0;
// An echo whose quadrature part is at most half its in-phase part (rotated
// by 27 degrees or less): its tap's gain is the echo's own.
constexpr double kInPhaseRatio = 0.5;
// The echo model's share in the taps' strengths, against the sparsity's,
// where it refitted a strong echo.
constexpr double kModelWeight = 2.0 / 3.0;
// Delays from which a tap's copy of the line before's picture is wrong in a
// tenth of the picture's columns or more.
constexpr int kPreviousPictureReach = 200;
// The significance and agreement a tap must reach together when its t alone
// falls short: 1.9 (one-sided 3 %) and 10 over three degrees of freedom
// (two-sided 0.2 %) are jointly as unlikely by chance as t 3.8 alone.
constexpr double kJointSignificance = 0.5;
constexpr double kJointAgreement = 10.0;
// Two echoes of opposite signs this close (beyond a rotated echo's lobes)
// nearly cancel each other's low frequencies, where a tap on one alone adds
// its whole copy of the picture (a pair at -99.5 and -80.2 of 0.17 and 0.12:
// 5 dB worse than no taps with the first's alone). Beside its partner, each
// needs this share of the significance (the second of such pairs read t 3.3
// to 3.4, agreement 3 to 8), the agreement of a clear score, and a drop of
// the criterion (as a share of the clean picture's) that a stray match beside
// a true echo did not reach (0.0003, against 0.003 for the pairs' second).
constexpr int kPairReach = 40;
constexpr double kPairSignificance = 0.8;
constexpr double kPairDrop = 0.001;
// Below kShortDelay the first tap's gain must also agree over column quarters
// this well, unless its drop or its score stands out clearly: the picture's own
// standing structures drew taps of t 3.9 to 5.1 and scores of up to 160 times
// the median there, with column agreement below 3.6; echoes, whose gain the
// column parts share, mostly reach 4.5 and more. Beside taps found, what they
// leave of a strong echo varies over the picture, and true short echoes then
// fell short of it too (a 12-sample echo beside one of 180 read 0.7).
constexpr double kShortColumnAgreement = 4.0;
constexpr double kShortClearSignificance = 5.5;
// And over the frames: short echoes that needed the test reached 60 and more,
// the picture's own matches across a cut 4 to 44.
constexpr double kShortFrameAgreement = 50.0;
// A drop that stands out (t 5.5) without a score that does still needs one of
// the two: upright planks drew 9:+100 at t 5.5 to 6, columns 3.3, frames 26,
// t falling either side of 5.5 with the compiler's rounding.
// A first tap whose gain the copies of the sync read as well (0.6 to 2
// times its own, an echo of 0.01 or more and four times what the delays
// read at large) needs less of the drop, t 1.9 where its agreement over the
// row quarters reaches 6, or less agreement, 4 where t reaches 3.8 (a strong
// long echo's read 5.3; the pattern's own matches 2.6 to 2.9). The picture's own matches read gains of the other
// sign, a tenth, or three times theirs, or stood out less; true weak echoes
// read 0.66 to 1 of the tap's and stood out 5 to 23 times. Upright planks,
// steps at fixed columns in every row, read 1.9 times a false tap's at 415.
constexpr double kEndsLow = 0.6, kEndsHigh = 1.5, kEndsMinGain = 0.01;
// The screen's gain is rough: what the line ends read may be four times it.
constexpr double kEndsScreenLow = 0.3, kEndsScreenHigh = 4.0;
constexpr double kEndsAgreement = 6.0;
constexpr double kEndsClearAgreement = 4.0;  // with t 3.8
constexpr double kEndsStandOut = 4.0;  // times the spread of what all delays read
constexpr double kEndsRatio = 8.0;  // how far its score must stand out to be tried
constexpr int kEndsCandidates = 2;  // tried beside the best-scoring ones
// Such a delay's gain must hold from frame to frame: a picture's match in a
// fast pan (tree, 3 samples a frame) read 5.5, weak echoes 12 and more.
constexpr double kEndsFrameAgreement = 10.0;
constexpr double kMinStrength = 8.0;  // thousandths: weaker taps do nothing visible
// Blocks of the picture over which a tap's drop must hold: many, so that the
// spread of the drops from block to block (the picture's content differs)
// does not mask a consistent one.
constexpr int kSignificanceBands = 16;   // row bands
constexpr int kSignificanceColumns = 4;  // column parts
constexpr int kSignalSyncPos = 14;
constexpr int kSignalFrontPorch = 16;  // 525-line video at 13.5 MHz: picture end to sync
constexpr int kSignalSyncWidth = 64;
// The sync's leading edge before the next line's first picture sample.
constexpr int kSignalSyncLead = 858 - 720 - kSignalFrontPorch;
constexpr double kSyncDepth = 40.0 * (3760 - 256) / 100.0;  // 40 IRE in 12-bit luma (black 256, white 3760)
// Pre-echoes up to this delay bring the signal's sync into the picture, where
// the stream has none (further, its columns are left out of the checks: see
// WithoutForeignSyncs); and the standard errors by which its step may fall
// short of the tap's gain.
constexpr int kSyncInPicture = 64 + kSignalSyncPos;
constexpr double kSyncShortfall = 1.0;
// Delays beyond which a tap reaches the sync of the line before.
constexpr int kSyncReach = 136 - kSignalSyncPos - 64;

// A transform length with small factors above the stream length, so that the
// circular correlation at the lags in use never wraps into the picture.
constexpr int kTransformLength = 460800;  // 2^11 * 3^2 * 5^2
static_assert(kTransformLength >= kStreamLength + kMaxDelay - kMinLag, "correlation would wrap");
constexpr int kSpectrum = kTransformLength / 2 + 1;

// Cross-correlations over the whole stream at every delay at once:
// sum_i a[i] b[i - d].
class Transform {
public:
    Transform() {
        time_ = fftwf_alloc_real(kTransformLength);
        freq_ = reinterpret_cast<Complex *>(fftwf_alloc_complex(kSpectrum));
        forward_ =
            fftwf_plan_dft_r2c_1d(kTransformLength, time_, reinterpret_cast<fftwf_complex *>(freq_), FFTW_ESTIMATE);
        inverse_ =
            fftwf_plan_dft_c2r_1d(kTransformLength, reinterpret_cast<fftwf_complex *>(freq_), time_, FFTW_ESTIMATE);
    }
    ~Transform() {
        fftwf_destroy_plan(forward_);
        fftwf_destroy_plan(inverse_);
        fftwf_free(time_);
        fftwf_free(freq_);
    }
    Transform(const Transform &) = delete;
    Transform &operator=(const Transform &) = delete;

    float *Time() { return time_; }

    // Spectrum of Time() (which the call overwrites), valid until the next call.
    const Complex *Forward() {
        fftwf_execute(forward_);
        return freq_;
    }
    const Complex *Forward(const float *signal) {
        std::memcpy(time_, signal, sizeof(float) * kStreamLength);
        std::memset(time_ + kStreamLength, 0, sizeof(float) * (kTransformLength - kStreamLength));
        return Forward();
    }
    // sum_i a[i] b[i - d] for every delay from an accumulated A conj(B).
    std::vector<double> Lags(const std::vector<std::complex<double>> &cross) {
        for (int k = 0; k < kSpectrum; ++k) freq_[k] = Complex(cross[k]);
        fftwf_execute(inverse_);
        std::vector<double> out(kLags);
        for (int d = kMinLag; d <= kMaxDelay; ++d)
            out[d - kMinLag] = time_[(d + kTransformLength) % kTransformLength] / double(kTransformLength);
        return out;
    }

    // The signal of a spectrum, scaled by the transform's length.
    const float *Inverse(const std::vector<Complex> &spectrum) {
        std::copy(spectrum.begin(), spectrum.end(), freq_);
        fftwf_execute(inverse_);
        return time_;
    }

private:
    float *time_;
    Complex *freq_;
    fftwf_plan forward_, inverse_;
};

// Frames spread evenly over the set.
std::vector<int> Spread(int total, int count) {
    count = std::min(total, std::max(1, count));
    std::vector<int> which;
    for (int i = 0; i < count; ++i) which.push_back(static_cast<int>(static_cast<long>(i) * total / count));
    return which;
}

struct Taps {
    std::vector<int> delays;
    std::vector<double> gains;
};

bool Usable(int d, const std::vector<int> &delays) {
    if (d < kMinDelay || d > kMaxDelay || std::abs(d) < kMinAbsDelay) return false;
    // One tap per echo while searching: a neighbouring tap mostly reshapes the
    // copy, which the search's sharp criterion overrates.
    for (int e : delays)
        if (std::abs(e - d) <= kNear || std::abs(e + d) <= kNear) return false;
    std::vector<int> all = delays;
    all.push_back(d);
    return DelaysFitTogether(all);
}

// The weighted correlation score of one more tap at every delay, summed over
// the screening frames: with the output's residual detail R and the
// reweighting w of the current fit, a tap of gain g at d changes
// sum w R^2 by -(sum w R D_d)^2 / sum w D_d^2 at the best g.
struct Scores {
    std::vector<double> score, gain;
};

class Screen {
public:
    Screen(const std::vector<const FilterFrame *> &frames) : frames_(frames) {
        for (const FilterFrame *f : frames) {
            const Complex *spectrum = transform_.Forward(f->Slope());
            slope_.emplace_back(spectrum, spectrum + kSpectrum);
            float *t = transform_.Time();
            const float *s = f->Slope();
            for (int i = 0; i < kStreamLength; ++i) t[i] = s[i] * s[i];
            std::memset(t + kStreamLength, 0, sizeof(float) * (kTransformLength - kStreamLength));
            const Complex *squares = transform_.Forward();
            energy_.emplace_back(squares, squares + kSpectrum);
        }
    }

    Scores Score(const Taps &taps, const Criterion &c) {
        std::vector<std::complex<double>> cross(kSpectrum), energy(kSpectrum);
        const int n = static_cast<int>(taps.delays.size());
        std::vector<float> r(kWidth), w(kWidth);
        const int first = FirstDetailSample();
        for (size_t fi = 0; fi < frames_.size(); ++fi) {
            const FilterFrame *f = frames_[fi];
            std::vector<float> &weighted = weighted_, &weights = weights_;
            for (int m = 0; m < kHeight; ++m) {
                const int base = RowBase(m);
                const float *detail = f->Detail() + base;
                for (int x = first; x < kWidth; ++x) r[x] = detail[x];
                for (int k = 0; k < n; ++k) {
                    const float *s = f->Slope() + base - taps.delays[k];
                    const float g = static_cast<float>(taps.gains[k]);
                    for (int x = first; x < kWidth; ++x) r[x] += g * s[x];
                }
                for (int x = first; x < kWidth; ++x) {
                    const float wx = 1.0f / std::sqrt(r[x] * r[x] + float(c.eps * c.eps));
                    weights[base + x] = wx;
                    weighted[base + x] = wx * r[x];
                }
            }
            const Complex *a = transform_.Forward(weighted.data());
            for (int k = 0; k < kSpectrum; ++k)
                cross[k] += std::complex<double>(a[k]) * std::conj(std::complex<double>(slope_[fi][k]));
            const Complex *b = transform_.Forward(weights.data());
            for (int k = 0; k < kSpectrum; ++k)
                energy[k] += std::complex<double>(b[k]) * std::conj(std::complex<double>(energy_[fi][k]));
        }
        const std::vector<double> cw = transform_.Lags(cross), ew = transform_.Lags(energy);
        Scores out{std::vector<double>(kLags, 0.0), std::vector<double>(kLags, 0.0)};
        for (int i = 0; i < kLags; ++i)
            if (ew[i] > 0.0) {
                out.score[i] = cw[i] * cw[i] / ew[i];
                out.gain[i] = -cw[i] / ew[i];
            }
        return out;
    }

private:
    std::vector<const FilterFrame *> frames_;
    Transform transform_;
    std::vector<std::vector<Complex>> slope_, energy_;
    // Only picture samples are ever written; the rest stays 0.
    std::vector<float> weighted_ = std::vector<float>(kStreamLength, 0.0f),
                       weights_ = std::vector<float>(kStreamLength, 0.0f);
};

// The best-scoring usable delays, local maxima first.
std::vector<int> Candidates(const Scores &s, const std::vector<int> &delays, int count) {
    auto at = [&](int lag) { return lag < kMinLag || lag > kMaxDelay ? 0.0 : s.score[lag - kMinLag]; };
    auto excess = [&](int d) { return at(d) - at(-d); };
    std::vector<std::pair<double, int>> ranked;
    for (int d = kMinDelay; d <= kMaxDelay; ++d) {
        if (!Usable(d, delays)) continue;
        const double v = excess(d);
        const bool peak = v > 0.0 && v >= excess(d - 1) && v >= excess(d + 1);
        if (peak) ranked.push_back({v, d});
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    std::vector<int> out;
    for (size_t i = 0; i < ranked.size() && static_cast<int>(i) < count; ++i) out.push_back(ranked[i].second);
    return out;
}

// How far one more tap at d stands out of the picture's own variation: over
// blocks of the picture, its drop of the cost with a gain fitted on the
// other blocks, less the same for the mirror delay -d (which a picture's
// self-similarity serves as well as d, an echo not), as a t statistic.
double Significance(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows, const Taps &taps,
                    int d, const Criterion &c) {
    const std::vector<double> at =
        HeldOutDrops(frames, rows, kSignificanceBands, kSignificanceColumns, taps.delays, taps.gains, d, c);
    const std::vector<double> mirror =
        HeldOutDrops(frames, rows, kSignificanceBands, kSignificanceColumns, taps.delays, taps.gains, -d, c);
    const int n = static_cast<int>(at.size());
    double mean = 0.0;
    for (int b = 0; b < n; ++b) mean += (at[b] - mirror[b]) / n;
    double var = 0.0;
    for (int b = 0; b < n; ++b) var += std::pow(at[b] - mirror[b] - mean, 2) / (n - 1);
    return mean / std::sqrt(var / n + 1e-30);
}

// The picture columns where a tap at d brings a sync pulse: the filter's
// own, which may differ in depth from the signal's (`sync`), and, for a
// pre-echo, the signal's, which the stream holds elsewhere (`foreign`).
void MarkSyncColumns(int d, std::vector<float> &sync, std::vector<float> &foreign) {
    auto mark = [](std::vector<float> &columns, int from, int to) {
        for (int x = std::max(0, from - 8); x < std::min(kWidth, to + 8); ++x) columns[x] = 1.0f;
    };
    if (d > kSyncReach) mark(sync, d - 136 + kSignalSyncPos, d - 72 + kSignalSyncPos);
    if (-d > 64 + kSignalSyncPos) {
        mark(sync, kWidth + 64 + kSignalSyncPos + d, kWidth + 128 + kSignalSyncPos + d);
        mark(foreign, kWidth + kSignalFrontPorch + d, kWidth + kSignalFrontPorch + 64 + d);
    }
}

// The picture columns where a trailing echo at d brings the line before's
// picture: the signal's line has 138 samples of blanking, the stream's 200,
// so the stream holds that picture 62 samples further back and a tap at d
// copies the wrong part of it. A tap at d + 62 copies the right part there
// (and the wrong one beside d): where d and d + 62 are both among `delays`
// the columns stay, as each is fitted on them.
void MarkPreviousPicture(int d, const std::vector<int> &delays, std::vector<float> &columns) {
    constexpr int kSignalBlanking = 138;  // 858 - 720
    constexpr int kShift = (kStreamLineLength - kFrameWidth) - kSignalBlanking;
    const int end = std::min(kWidth, d - kSignalBlanking + 8);
    if (end <= 0) return;
    for (int e : delays)
        if (std::abs(e - d - kShift) <= 3 || std::abs(e - d + kShift) <= 3) return;
    for (int x = 0; x < end; ++x) columns[x] = 1.0f;
}

// The criterion without the columns where pre-echoes among the taps and the
// candidate bring the next line's sync: the stream holds it elsewhere, and
// the mismatch hides the echo. (A trailing echo's sync of the line before
// lies where the stream's does; its edges help.) Nor those where a long echo
// brings the line before's picture, which its tap there only adds to: a
// strong echo at 450 left a third of its columns so, and its drop fell short
// of significant (t 3.7 with them, well beyond without).
Criterion WithoutForeignSyncs(const Criterion &c, const std::vector<int> &delays, int candidate) {
    std::vector<float> sync(kWidth, 0.0f), foreign(kWidth, 0.0f);
    for (int d : delays)
        if (d < 0) MarkSyncColumns(d, sync, foreign);
    if (candidate < 0) MarkSyncColumns(candidate, sync, foreign);
    std::vector<int> all = delays;
    all.push_back(candidate);
    for (int d : all) MarkPreviousPicture(d, all, foreign);
    Criterion out = c;
    out.columns.assign(kWidth, 1.0f);
    for (int x = 0; x < kWidth; ++x) out.columns[x] = 1.0f - std::max(sync[x], foreign[x]);
    return out;
}

// Each frame's slope rotated by 90 degrees in RF phase (its Hilbert
// transform along the stream): what an echo in quadrature adds. The
// filter's copies cannot cancel it; only its in-phase part.
std::vector<std::vector<float>> QuadratureSlopes(const std::vector<const FilterFrame *> &frames) {
    Transform transform;
    std::vector<std::vector<float>> out;
    for (const FilterFrame *f : frames) {
        const Complex *spectrum = transform.Forward(f->Slope());
        std::vector<Complex> rotated(spectrum, spectrum + kSpectrum);
        const float scale = 1.0f / kTransformLength;
        rotated[0] = rotated[kSpectrum - 1] = 0.0f;
        for (int k = 1; k < kSpectrum - 1; ++k) rotated[k] *= Complex(0.0f, -scale);
        const float *t = transform.Inverse(rotated);
        out.emplace_back(t, t + kStreamLength);
    }
    return out;
}

// The echo around tap k as a pair of copies, in phase and in quadrature, at
// the delay near the tap where the pair explains the output best, the other
// taps held.
struct PhasedEcho {
    int delay = 0;
    double inPhase = 0.0, quadrature = 0.0;
    // Read with the delay between samples too (see below).
    double fineInPhase = 0.0, fineQuadrature = 0.0;
};
PhasedEcho FitPhasedEcho(const std::vector<const FilterFrame *> &frames,
                         const std::vector<std::vector<float>> &quadrature, const std::vector<int> &rows,
                         const Taps &taps, size_t k, const Criterion &c, int reach) {
    // Taps this close approximate one rotated echo together (an odd pair
    // of opposite signs stands in for its quadrature part): judged as one.
    auto together = [&](size_t j) { return std::abs(taps.delays[j] - taps.delays[k]) <= 2 * reach; };
    const int first = FirstDetailSample();
    const double eps2 = c.eps * c.eps;
    // What the other taps leave.
    std::vector<float> rest(frames.size() * rows.size() * kWidth, 0.0f);
    for (size_t fi = 0; fi < frames.size(); ++fi)
        for (size_t ri = 0; ri < rows.size(); ++ri) {
            const int base = RowBase(rows[ri]);
            float *r = rest.data() + (fi * rows.size() + ri) * kWidth;
            const float *detail = frames[fi]->Detail() + base;
            for (int x = first; x < kWidth; ++x) r[x] = detail[x];
            for (size_t j = 0; j < taps.delays.size(); ++j) {
                if (together(j)) continue;
                const float *s = frames[fi]->Slope() + base - taps.delays[j];
                const float g = static_cast<float>(taps.gains[j]);
                for (int x = first; x < kWidth; ++x) r[x] += g * s[x];
            }
        }
    // The copies at a delay of d + frac samples, interpolated by a windowed
    // sinc: an echo between samples read at the nearest whole delay rotates
    // by 2 pi f x its offset, which the fit takes for the other part (half a
    // sample turns detail at 3.4 MHz by a quarter turn) and reads its small
    // in-phase part several times too large.
    const size_t block = frames.size() * rows.size() * kWidth;
    std::vector<float> bufI(block, 0.0f), bufQ(block, 0.0f);
    auto regressors = [&](int d, double frac) {
        constexpr int kHalf = 8;
        double h[2 * kHalf];
        double sum = 0.0;
        for (int n = -kHalf + 1; n <= kHalf; ++n) {
            const double t = n - frac;
            const double sinc = std::fabs(t) < 1e-9 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
            const double w = std::fabs(t) >= kHalf ? 0.0 : 0.5 * (1.0 + std::cos(M_PI * t / kHalf));
            h[n + kHalf - 1] = sinc * w;
            sum += sinc * w;
        }
        for (double &v : h) v /= sum;
        for (size_t fi = 0; fi < frames.size(); ++fi)
            for (size_t ri = 0; ri < rows.size(); ++ri) {
                const int base = RowBase(rows[ri]);
                float *bi = bufI.data() + (fi * rows.size() + ri) * kWidth;
                float *bq = bufQ.data() + (fi * rows.size() + ri) * kWidth;
                const float *si = frames[fi]->Slope() + base - d;
                const float *sq = quadrature[fi].data() + base - d;
                for (int x = first; x < kWidth; ++x) {
                    if (frac == 0.0) {
                        bi[x] = si[x];
                        bq[x] = sq[x];
                        continue;
                    }
                    double ai = 0.0, aq = 0.0;
                    for (int n = -kHalf + 1; n <= kHalf; ++n) {
                        ai += h[n + kHalf - 1] * si[x - n];
                        aq += h[n + kHalf - 1] * sq[x - n];
                    }
                    bi[x] = static_cast<float>(ai);
                    bq[x] = static_cast<float>(aq);
                }
            }
    };
    auto fit = [&](double &gi, double &gq) {
        gi = taps.gains[k];
        gq = 0.0;
        double cost = 0.0;
        for (int iteration = 0; iteration <= 3; ++iteration) {
            double aii = 0, aiq = 0, aqq = 0, bi = 0, bq = 0;
            cost = 0.0;
            for (size_t i = 0; i < frames.size() * rows.size(); ++i) {
                const float *r = rest.data() + i * kWidth;
                const float *si = bufI.data() + i * kWidth;
                const float *sq = bufQ.data() + i * kWidth;
                for (int x = first; x < kWidth; ++x) {
                    const double column = c.columns.empty() ? 1.0 : c.columns[x];
                    if (column <= 0.0) continue;
                    const double o = r[x] + gi * si[x] + gq * sq[x];
                    const double root = std::sqrt(o * o + eps2);
                    cost += column * (root - c.eps);
                    const double w = column / root;
                    aii += w * si[x] * si[x];
                    aiq += w * si[x] * sq[x];
                    aqq += w * sq[x] * sq[x];
                    bi -= w * si[x] * r[x];
                    bq -= w * sq[x] * r[x];
                }
            }
            if (iteration == 3) break;  // the cost at the last gains
            const double det = aii * aqq - aiq * aiq;
            if (det <= 0.0) break;
            gi = (bi * aqq - bq * aiq) / det;
            gq = (bq * aii - bi * aiq) / det;
        }
        return cost;
    };
    PhasedEcho best;
    double bestCost = -1.0;
    for (int d = taps.delays[k] - reach; d <= taps.delays[k] + reach; ++d) {
        if (d < kMinDelay || d > kMaxDelay || std::abs(d) < kMinAbsDelay) continue;
        bool near = false;
        for (size_t j = 0; j < taps.delays.size(); ++j)
            near = near || (!together(j) && std::abs(taps.delays[j] - d) <= kNear);
        if (near) continue;
        regressors(d, 0.0);
        double gi = 0.0, gq = 0.0;
        const double cost = fit(gi, gq);
        if (bestCost < 0.0 || cost < bestCost) {
            bestCost = cost;
            best = {d, gi, gq, gi, gq};
        }
    }
    if (bestCost < 0.0) return best;
    // Then between samples, in quarters either side of the best whole delay.
    const int whole = best.delay;
    for (double frac : {-0.5, -0.25, 0.25, 0.5}) {
        regressors(whole, frac);
        double gi = 0.0, gq = 0.0;
        const double cost = fit(gi, gq);
        if (cost < bestCost) {
            bestCost = cost;
            best.fineInPhase = gi;
            best.fineQuadrature = gq;
        }
    }
    return best;
}

// How consistent the last tap's gain is over parts of the picture (mean over
// its spread, a t statistic of three degrees of freedom): an echo has one
// gain everywhere, a texture that matches itself at the delay has it in one
// part only. In each part only the last gain is fitted, on what the others
// leave as they stand: refitted part by part, a strong tap's own spread over
// the picture would pass into it.
double Consistency(const std::vector<double> &parts) {
    const double n = static_cast<double>(parts.size());
    double mean = 0.0, spread = 0.0;
    for (double g : parts) mean += g / n;
    for (double g : parts) spread += (g - mean) * (g - mean) / (n - 1);
    return std::fabs(mean) / std::sqrt(spread / n + 1e-12);
}

// Over row quarters.
double Agreement(const std::vector<const FilterFrame *> &frames, const std::vector<int> &delays,
                 const std::vector<double> &gains, const Criterion &c) {
    std::vector<double> band(kBands);
    for (int b = 0; b < kBands; ++b) {
        std::vector<int> rows;
        for (int m = b * kHeight / kBands; m < (b + 1) * kHeight / kBands; m += 3) rows.push_back(m);
        band[b] = FitGains(frames, rows, delays, gains, c, 2, static_cast<int>(delays.size()) - 1).gains.back();
    }
    return Consistency(band);
}

// Over column quarters: a standing structure (a rocket's body, a trunk, tall
// grass) is alike in every row quarter, and there its fine detail matches
// itself at a short delay better than at the mirror delay in every block of
// its column, which the blocks' t statistic counts as so many independent
// blocks; across the picture it holds in its own column only.
double ColumnAgreement(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                       const std::vector<int> &delays, const std::vector<double> &gains, const Criterion &c) {
    std::vector<double> part(kBands);
    const int first = FirstDetailSample();
    for (int b = 0; b < kBands; ++b) {
        Criterion quarter = c;
        if (quarter.columns.empty()) quarter.columns.assign(kWidth, 1.0f);
        const int from = first + (kWidth - first) * b / kBands, to = first + (kWidth - first) * (b + 1) / kBands;
        for (int x = 0; x < kWidth; ++x)
            if (x < from || x >= to) quarter.columns[x] = 0.0f;
        part[b] = FitGains(frames, rows, delays, gains, quarter, 2, static_cast<int>(delays.size()) - 1).gains.back();
    }
    return Consistency(part);
}

// The same over the frames, each alone: an echo has one gain in every frame;
// a picture's own match does not carry over a cut to another picture, where
// each shot's fine detail lends the tap a gain of its own (0.033 on the
// rocket, 0.06 on the astronaut it cuts to; echoes kept theirs to a few per
// cent). Without a cut the frames are one picture, and this tells nothing.
double FrameAgreement(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                      const std::vector<int> &delays, const std::vector<double> &gains, const Criterion &c) {
    std::vector<double> each;
    for (const FilterFrame *f : frames)
        each.push_back(FitGains({f}, rows, delays, gains, c, 2, static_cast<int>(delays.size()) - 1).gains.back());
    return each.size() < 2 ? 1e6 : Consistency(each);
}

// A pre-echo of e samples brings the whole line signal e samples early, the
// signal's sync (16 samples after the picture's end, 40 IRE below blanking)
// included: for e of 17 to 78 it lands in the picture at column 736 - e, a
// step of -40 IRE times the echo's gain in every row alike. The stream holds
// its own sync elsewhere, so the tap does not copy it, and no picture holds
// such a step in one column of every row; a picture lopsided along its rows
// (bright blobs that rise over a longer shoulder than they fall) passes every
// other test for a short pre-echo, as its likeness holds all over it. The
// step's mean over the rows of what the taps leave, as a gain, with its
// standard error from row bands (neighbouring rows and frames are alike).
struct SyncFit {
    double gain = 0.0, spread = 1e9;
};
SyncFit SyncGain(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                 const std::vector<int> &delays, const std::vector<double> &gains, int d) {
    constexpr int kReach = 2;  // columns either side of the step
    constexpr int kBands = 16;
    const int at = kWidth + kSignalFrontPorch + d;
    const int from = std::max(FirstDetailSample(), at - kReach), to = std::min(kWidth - 1, at + kReach);
    std::vector<double> band(kBands, 0.0), count(kBands, 0.0);
    for (const FilterFrame *f : frames)
        for (int m : rows) {
            const int base = RowBase(m);
            double y = 0.0;
            for (int x = from; x <= to; ++x) {
                double r = f->Detail()[base + x];
                for (size_t k = 0; k < delays.size(); ++k) r += gains[k] * f->Slope()[base + x - delays[k]];
                y += r;
            }
            band[m * kBands / kHeight] += y;
            count[m * kBands / kHeight] += 1.0;
        }
    double total = 0.0, n = 0.0;
    for (int b = 0; b < kBands; ++b) total += band[b], n += count[b];
    if (n <= 0.0) return {};
    const double mean = total / n;
    double var = 0.0;
    for (int b = 0; b < kBands; ++b) var += std::pow(band[b] - mean * count[b], 2);
    // The sync copied at gain a steps by -a kSyncDepth; the tap's gain is -a.
    return {mean / kSyncDepth, std::sqrt(var) / n / kSyncDepth + 1e-12};
}

// How many standard errors the sync's gain falls short of a share of the
// last tap's (the search's sparsity gain, which overrates a sharp echo up to
// threefold); below 0 where the sync does not land in the picture. A
// cancellation's second-order echo at twice a short pre-echo's delay brings
// no sync either (the stream's blanking is the filter's own), and goes too.
double SyncShortfall(const std::vector<const FilterFrame *> &frames, const std::vector<int> &rows,
                     const std::vector<int> &delays, const std::vector<double> &gains) {
    constexpr double kShare = 0.3;
    const int d = delays.back();
    if (-d <= kSignalFrontPorch || -d > kSyncInPicture) return -1.0;
    const std::vector<int> held(delays.begin(), delays.end() - 1);
    const std::vector<double> heldGains(gains.begin(), gains.end() - 1);
    const SyncFit sync = SyncGain(frames, rows, held, heldGains, d);
    const double g = gains.back();
    return (kShare * std::fabs(g) - std::copysign(1.0, g) * sync.gain) / sync.spread;
}

// What an echo copies of the line's blanking: every line of the signal holds
// the same sync pulse and the same steps between picture and blanking, so an
// echo at d lays the same small steps (its gain times the sync's depth) at
// the same columns of every row and frame, fixed while the picture pans or
// cuts. Averaged down the columns of all frames, the picture's own detail
// mostly averages away and the steps stay. Each delay's gain is read off
// those steps by least squares; how far it stands out of what every other
// delay reads (their robust spread) is its support.
class LineEnds {
public:
    explicit LineEnds(const std::vector<const int16_t *> &frames) : step_(kWidth, 0.0) {
        // Each column's step, row by row; its middle half's mean over the
        // rows of all frames: a picture's edges hold in some rows, the
        // copies of the blanking in all. Every other row, of one field and
        // then the other frame by frame.
        const size_t rows = frames.size() * (kHeight / 2);
        std::vector<float> steps(static_cast<size_t>(kWidth) * rows);  // by column
        size_t n = 0;
        for (size_t i = 0; i < frames.size(); ++i)
            for (int m = static_cast<int>(i % 2); m < kHeight; m += 2, ++n) {
                const int16_t *r = frames[i] + m * kWidth;
                for (int x = kHalf; x < kWidth - kHalf; ++x) {
                    int after = 0, before = 0;
                    for (int k = 1; k <= kHalf; ++k) after += r[x + k], before += r[x - k];
                    steps[static_cast<size_t>(x) * rows + n] = static_cast<float>(after - before) / kHalf;
                }
            }
        for (int x = kHalf; x < kWidth - kHalf && rows >= 4; ++x) {
            const auto begin = steps.begin() + static_cast<long>(static_cast<size_t>(x) * rows);
            const auto lo = begin + static_cast<long>(rows / 4), hi = begin + static_cast<long>(3 * rows / 4);
            std::nth_element(begin, lo, begin + static_cast<long>(rows));
            std::nth_element(lo, hi, begin + static_cast<long>(rows));
            double sum = 0.0;
            for (auto it = lo; it != hi; ++it) sum += *it;
            step_[x] = sum / static_cast<double>(hi - lo);
        }
        // What the picture's own steps read at any delay: the spread a
        // reading must stand out of.
        std::vector<double> all;
        for (int d = kMinDelay; d <= kMaxDelay; ++d) {
            double g = 0.0;
            if (std::abs(d) >= kMinAbsDelay && Gain(d, g)) all.push_back(std::fabs(g));
        }
        if (!all.empty()) {
            std::nth_element(all.begin(), all.begin() + static_cast<long>(all.size() / 2), all.end());
            spread_ = all[all.size() / 2] / 0.6745;
        }
    }
    double Spread() const { return spread_; }

    // The echo's gain that the copies of the sync at d read (the tap's
    // with the other sign), and whether any lands in the picture.
    bool Gain(int d, double &g) const {
        // The line before's sync for a trailing echo, the next line's for a
        // pre-echo: falling, then rising.
        const int fall = d > 0 ? d - kSignalSyncLead : kWidth + kSignalFrontPorch + d, rise = fall + kSignalSyncWidth;
        double sum = 0.0;
        int n = 0;
        for (const auto &[at, sign] : {std::pair<int, int>{fall, -1}, {rise, 1}})
            if (at - kReach >= kHalf && at + kReach < kWidth - kHalf) {
                // Less the steps either side: a picture's slow shading.
                sum += sign * (step_[at] - 0.5 * (step_[at - kReach] + step_[at + kReach]));
                ++n;
            }
        if (n == 0) return false;
        g = sum / (n * kSyncDepth);
        return true;
    }

private:
    static constexpr int kHalf = 4;   // samples averaged either side of a step
    static constexpr int kReach = 8;  // to the steps a step is judged against
    std::vector<double> step_;
    double spread_ = 0.0;
};

// Whether the line's ends read the tap's gain g at d (the tap cancels, so
// the echo's gain has the other sign).
bool EndsAgree(const LineEnds &ends, int d, double g, double low = kEndsLow, double high = kEndsHigh) {
    double echo = 0.0;
    if (!ends.Gain(d, echo) || std::fabs(echo) < std::max(kEndsMinGain, kEndsStandOut * ends.Spread())) return false;
    const double share = -echo / g;
    return share >= low && share <= high;
}

// Whether a tap at `delay` of `gain` has a partner of the opposite sign among
// the taps, close enough for the two to cancel each other's low frequencies,
// and does not lie where two of them put their second-order echo. Not below
// 32 samples, where a picture's fine structure matches itself (tree trunks,
// 8 samples along, beside a true echo at 45 drew +100 as its partner).
bool HasOppositePartner(const std::vector<int> &delays, const std::vector<double> &gains, int delay, double gain) {
    if (std::abs(delay) < kShortDelay) return false;
    for (size_t a = 0; a < delays.size(); ++a)
        for (size_t b = a; b < delays.size(); ++b)
            if (std::abs(delays[a] + delays[b] - delay) <= 2) return false;
    for (size_t j = 0; j < delays.size(); ++j) {
        const int apart = std::abs(delays[j] - delay);
        if (apart > 2 * kNear && apart <= kPairReach && gains[j] * gain < 0.0 && std::abs(delays[j]) >= kShortDelay)
            return true;
    }
    return false;
}

// A tap's drop is significant on its own (t at the threshold), or, for the
// first tap, at half the threshold where its gain is also that much more
// consistent over the picture: the two chances together are no larger. A
// weak echo's drop is small beside the picture's variation from block to
// block, but its gain is the same in every part. Beside taps found, what they
// leave of their echoes is the same all over the picture too: there only the
// drop counts.
bool Significant(double t, double agreement, bool first, const EstimatorOptions &options) {
    return t >= options.minSignificance ||
           (first && t >= kJointSignificance * options.minSignificance && agreement >= kJointAgreement);
}

}  // namespace

const char *ConfidenceWord(double confidence) {
    return confidence >= kGoodConfidence ? "good" : confidence >= kFairConfidence ? "fair" : "poor";
}

FilterSettings SettingsOf(const EstimateResult &result) {
    std::vector<Tap> taps;
    for (const EstimatedEcho &e : result.echoes) taps.push_back({e.delay, e.strength});
    FilterSettings settings = ToFilterSettings(taps);
    settings.sliders[kSyncPos] = result.stream.syncPos;
    settings.sliders[kSyncLv] = result.stream.syncLevel;
    settings.checks[kHSyncReduction] = result.stream.hSync ? 1 : 0;
    return settings;
}

EstimateResult EstimateEchoes(const std::vector<const int16_t *> &received, const EstimatorOptions &options) {
    EstimateResult result;
    if (received.empty()) return result;
    // A carrier leaking in matches itself at every whole number of its
    // periods, alike all over the picture, as an echo does: the taps are
    // judged on the frames without it. The filter's output keeps it, changed
    // only by the taps' few hundredths.
    std::vector<const int16_t *> frameList = received;
    std::vector<std::vector<int16_t>> withoutCarriers;
    if (const std::vector<double> carriers = FindCarriers(received); !carriers.empty()) {
        withoutCarriers.reserve(received.size());
        for (size_t i = 0; i < received.size(); ++i) {
            withoutCarriers.emplace_back(received[i], received[i] + kFrameWidth * kFrameHeight);
            RemoveCarriers(withoutCarriers[i].data(), carriers);
            frameList[i] = withoutCarriers[i].data();
        }
    }
    const int count = static_cast<int>(frameList.size());
    // In 525-line video sampled at 13.5 MHz the sync's leading edge lies 122
    // samples before the first picture sample of the next line; the filter's
    // stream puts it 136 - SyncPos samples before. Long echoes carry the sync
    // edge, the strongest edge there is, so the stream should carry it where
    // the signal does.
    StreamSettings stream;
    stream.syncPos = kSignalSyncPos;
    std::vector<std::unique_ptr<FilterFrame>> owned(count);
    auto frame = [&](int i) {
        if (!owned[i]) owned[i] = std::make_unique<FilterFrame>(frameList[i], stream);
        return static_cast<const FilterFrame *>(owned[i].get());
    };
    std::vector<const FilterFrame *> screenFrames, fitFrames;
    for (int i : Spread(count, options.screenFrames)) screenFrames.push_back(frame(i));
    for (int i : Spread(count, options.fitFrames)) fitFrames.push_back(frame(i));
    const std::vector<int> searchRows = RowsEvery(3, 1), checkRows = RowsEvery(3), fitRows = RowsEvery(2),
                           allRows = RowsEvery(1);

    Criterion criterion;
    criterion.eps = std::max(4.0, DetailScale(screenFrames));

    const int maxTaps = std::min(options.maxEchoes, kMaxEchoes);
    const LineEnds lineEnds(frameList);
    Screen screen(screenFrames);
    Taps taps;
    std::vector<double> ratios;  // each tap's significance, then its confidence
    std::vector<int> rejected;   // delays that failed a check; not tried again
    std::pair<int, double> first{0, 0.0};  // the first tap found, and its gain then
    const double clean = FitGains(fitFrames, checkRows, {}, {}, criterion, 1).cost;
    double cost = clean;
    while (static_cast<int>(taps.delays.size()) < maxTaps) {
        const Scores scores = screen.Score(taps, criterion);
        const double searchCost = FitGains(screenFrames, searchRows, taps.delays, taps.gains, criterion, 1).cost;
        // The scores of all delays are mostly the picture's and the noise's
        // chance correlations: their median sets the floor a tap must clear.
        std::vector<double> all;
        for (int d = kMinDelay; d <= kMaxDelay; ++d)
            if (Usable(d, taps.delays)) all.push_back(scores.score[d - kMinLag]);
        if (all.empty()) break;
        std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
        const double floor = all[all.size() / 2];
        auto ratioOf = [&](int d) { return (scores.score[d - kMinLag] - scores.score[-d - kMinLag]) / floor; };
        // Short delays compete with the picture's own fine structure.
        auto standsOut = [&](int d) {
            return ratioOf(d) >= options.minRatio * (std::abs(d) < kShortDelay ? 3.0 : 1.0);
        };
        // A delay that does not stand out is not fitted: it would take the
        // place of one that does.
        std::vector<int> candidates;
        const auto triedBefore = static_cast<long>(rejected.size());  // failed a check, not merely the score
        for (int d : Candidates(scores, taps.delays, 3 * options.candidates + static_cast<int>(rejected.size()))) {
            if (std::find(rejected.begin(), rejected.end(), d) != rejected.end()) continue;
            if (!standsOut(d)) {
                rejected.push_back(d);
                continue;
            }
            if (static_cast<int>(candidates.size()) < options.candidates) candidates.push_back(d);
        }
        // A first tap whose copies of the sync read its gain is tried though
        // its score falls short: a weak echo's score competes with the
        // picture's own matches.
        std::vector<int> endsOnly;  // tried for their line ends alone
        if (taps.delays.empty()) {
            int extra = 0;
            for (int d : Candidates(scores, taps.delays, 40)) {
                if (extra >= kEndsCandidates) break;
                if (std::find(candidates.begin(), candidates.end(), d) != candidates.end() ||
                    std::find(rejected.begin(), rejected.begin() + triedBefore, d) != rejected.begin() + triedBefore ||
                    ratioOf(d) < kEndsRatio ||
                    !EndsAgree(lineEnds, d, scores.gain[d - kMinLag], kEndsScreenLow, kEndsScreenHigh))
                    continue;
                candidates.push_back(d);
                endsOnly.push_back(d);
                ++extra;
            }
        }
        if (candidates.empty()) break;
        // Each candidate with the taps found, on a subset of rows, less what
        // its mirror delay would gain: the picture's share.
        std::vector<std::pair<double, int>> ranked;
        std::vector<std::vector<double>> gainsOf(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i) {
            const int d = candidates[i];
            std::vector<int> delays = taps.delays;
            std::vector<double> start = taps.gains;
            delays.push_back(d);
            start.push_back(scores.gain[d - kMinLag]);
            const GainFit fit = FitGains(screenFrames, searchRows, delays, start, criterion, 2);
            delays.back() = -d;
            start.back() = scores.gain[-d - kMinLag];
            const double mirror = FitGains(screenFrames, searchRows, delays, start, criterion, 2).cost;
            ranked.push_back({fit.cost + kMirrorWeight * std::max(0.0, searchCost - mirror), static_cast<int>(i)});
            gainsOf[i] = fit.gains;
        }
        std::sort(ranked.begin(), ranked.end());
        bool added = false;
        for (const auto &[effective, i] : ranked) {
            const int best = candidates[i];
            const double ratio = ratioOf(best);
            std::vector<int> delays = taps.delays;
            delays.push_back(best);
            const Criterion local = WithoutForeignSyncs(criterion, taps.delays, best);
            const double before = OutputCost(fitFrames, checkRows, taps.delays, taps.gains, local);
            const GainFit fit = FitGains(fitFrames, checkRows, delays, gainsOf[i], local, 3);
            std::vector<int> mirrored = taps.delays;
            mirrored.push_back(-best);
            std::vector<double> mirrorStart = taps.gains;
            mirrorStart.push_back(0.0);
            const double mirror = FitGains(fitFrames, checkRows, mirrored, mirrorStart, local, 2).cost;
            const double agreement = Agreement(fitFrames, delays, fit.gains, local);
            // A strong echo stands out by far; its gain varies more over the
            // picture where the picture's content does.
            const bool clear = ratio >= kClearRatio * options.minRatio && std::abs(best) >= kShortDelay;
            const double t = Significance(fitFrames, checkRows, taps, best, local);
            // So does a drop twice as significant as needed (a wide echo at
            // 40 on blinds, t 9.6, whose gain varied with the slats' rows).
            const bool clearDrop = t >= kClearSignificance * options.minSignificance;
            const double needed = clear || clearDrop ? options.minAgreement / 2.5 : options.minAgreement;
            const double drop = (before - fit.cost - kMirrorWeight * std::max(0.0, before - mirror)) / clean;
            const bool shortClear = t >= kShortClearSignificance || ratio >= kClearRatio * options.minRatio;
            // Computed only where the sync lands in the picture.
            const double shortfall = SyncShortfall(fitFrames, allRows, delays, fit.gains);
            const bool ends = taps.delays.empty() && EndsAgree(lineEnds, best, fit.gains.back()) &&
                              ((t >= options.minSignificance && agreement >= kEndsClearAgreement) ||
                               (t >= kJointSignificance * options.minSignificance && agreement >= kEndsAgreement));
            const bool endsOnlyCandidate = std::find(endsOnly.begin(), endsOnly.end(), best) != endsOnly.end();
            const bool pairOk = HasOppositePartner(taps.delays, taps.gains, best, fit.gains.back()) &&
                                t >= kPairSignificance * options.minSignificance && drop >= kPairDrop &&
                                agreement >= options.minAgreement / 2.5;
            if (drop < options.minDrop || shortfall > kSyncShortfall ||
                (endsOnlyCandidate && (!EndsAgree(lineEnds, best, fit.gains.back()) ||
                                       FrameAgreement(fitFrames, checkRows, delays, fit.gains, local) <
                                           kEndsFrameAgreement)) ||
                (!ends && !pairOk && (!Significant(t, agreement, taps.delays.empty(), options) || agreement < needed)) ||
                (taps.delays.empty() && std::abs(best) < kShortDelay && ratio < kClearRatio * options.minRatio &&
                 [&] {
                     // A clear drop needs one of the two agreements, any other both; the frames'
                     // (a fit per frame) only where the columns leave it open.
                     const bool columns = ColumnAgreement(fitFrames, checkRows, delays, fit.gains, local) >=
                                          kShortColumnAgreement;
                     if (columns == shortClear) return !columns;
                     return FrameAgreement(fitFrames, checkRows, delays, fit.gains, local) < kShortFrameAgreement;
                 }())) {
                rejected.push_back(best);
                continue;
            }
            if (taps.delays.empty()) first = {best, fit.gains.back()};
            ratios.push_back(t);
            taps.delays = delays;
            taps.gains = fit.gains;
            cost = fit.cost;
            added = true;
            // What the new tap leaves may show an echo that the taps before hid.
            rejected.clear();
            break;
        }
        if (!added) break;
    }

    // The taps `drop` does not name, refitted on their own.
    const auto dropAndRefit = [&](auto drop) {
        Taps kept;
        std::vector<double> keptRatios;
        for (size_t j = 0; j < taps.delays.size(); ++j)
            if (!drop(j)) {
                kept.delays.push_back(taps.delays[j]);
                kept.gains.push_back(taps.gains[j]);
                keptRatios.push_back(ratios[j]);
            }
        const GainFit fit = FitGains(fitFrames, checkRows, kept.delays, kept.gains, criterion, 3);
        taps.delays = kept.delays;
        taps.gains = fit.gains;
        cost = fit.cost;
        ratios = keptRatios;
    };
    // A tap taken early can lose its use to the taps found after it: each
    // must still be significant beside all the others.
    for (bool pruned = true; pruned && !taps.delays.empty();) {
        pruned = false;
        for (size_t k = 0; k < taps.delays.size(); ++k) {
            Taps others = taps;
            others.delays.erase(others.delays.begin() + static_cast<long>(k));
            others.gains.erase(others.gains.begin() + static_cast<long>(k));
            // A lone tap is judged as the search judged it: without the
            // columns where a pre-echo brings the next line's sync, which
            // hide a strong one (t 9 without them, 2.6 with them).
            const Criterion local =
                others.delays.empty() ? WithoutForeignSyncs(criterion, others.delays, taps.delays[k]) : criterion;
            const double t = Significance(fitFrames, checkRows, others, taps.delays[k], local);
            if (t >= options.minSignificance) continue;
            // Nor where it stands beside its partner in a close pair of
            // opposite signs: the partner alone would do more harm than both.
            if (HasOppositePartner(others.delays, others.gains, taps.delays[k], taps.gains[k]) &&
                t >= kPairSignificance * options.minSignificance)
                continue;
            if (others.delays.empty() && t >= kJointSignificance * options.minSignificance) {
                const double agreement = Agreement(fitFrames, taps.delays, taps.gains, local);
                if (Significant(t, agreement, true, options) ||
                    (agreement >= kEndsAgreement && EndsAgree(lineEnds, taps.delays[k], taps.gains[k])))
                    continue;
            }
            dropAndRefit([k](size_t j) { return j == k; });
            pruned = true;
            break;
        }
    }
    // An echo rotated in RF phase is partly its own quadrature copy, which no
    // tap reproduces: the search then places in-phase taps where they match
    // it best, beside it, on its quadrature lobes, and they only add error.
    // Around each tap the echo is fitted as an in-phase and a quadrature
    // copy at the delay that explains it best; taps on an echo mostly in
    // quadrature go, with the taps within reach that stand in for it with
    // them. Short delays are left alone: there the picture's own fine
    // structure passes for a quadrature part.
    std::map<int, bool> inPhase;         // of the taps judged, by delay
    std::map<int, double> inPhaseShare;  // the cosine of their rotation, by delay
    if (!taps.delays.empty()) {
        std::vector<const FilterFrame *> phaseFrames(fitFrames.begin(),
                                                     fitFrames.begin() + std::min<size_t>(2, fitFrames.size()));
        const std::vector<std::vector<float>> quadrature = QuadratureSlopes(phaseFrames);
        const std::vector<int> phaseRows = RowsEvery(12);
        for (bool dropped = true; dropped && !taps.delays.empty();) {
            dropped = false;
            for (size_t k = 0; k < taps.delays.size(); ++k) {
                if (std::abs(taps.delays[k]) < kShortDelay) continue;
                // A group of taps is judged once, from its strongest: a weak
                // neighbour fitted alone could take the echo's in-phase tap
                // down with it.
                bool weaker = false;
                for (size_t j = 0; j < taps.delays.size(); ++j)
                    weaker = weaker || (j != k && std::abs(taps.delays[j] - taps.delays[k]) <= 2 * kNear &&
                                        std::fabs(taps.gains[j]) > std::fabs(taps.gains[k]));
                if (weaker) continue;
                const PhasedEcho e = FitPhasedEcho(phaseFrames, quadrature, phaseRows, taps, k, criterion, kNear);
                inPhase[taps.delays[k]] = std::fabs(e.fineQuadrature) <= kInPhaseRatio * std::fabs(e.fineInPhase);
                // The share scales the gains of taps that stand where the
                // search put them, on whole delays: it keeps that reading
                // (from the finer one two in-phase echoes lost 0.6-0.8 dB).
                inPhaseShare[taps.delays[k]] =
                    std::fabs(e.inPhase) / std::max(std::hypot(e.inPhase, e.quadrature), 1e-12);
                if (std::fabs(e.fineQuadrature) <= kQuadratureRatio * std::fabs(e.fineInPhase)) continue;
                const int at = taps.delays[k];
                dropAndRefit([&](size_t j) { return std::abs(taps.delays[j] - at) <= 2 * kNear; });
                dropped = true;
                break;
            }
        }
    }
    result.improvement = (clean - cost) / clean;
    if (taps.delays.empty()) return result;

    // The gains on a smoother detail: the filter's copies are smoother than
    // the echoes they cancel, and the first difference would weigh the fine
    // detail they cannot match, overrating the gain.
    std::vector<std::unique_ptr<FilterFrame>> smooth;
    std::vector<const FilterFrame *> gainFrames;
    for (int i : Spread(count, options.fitFrames)) {
        smooth.push_back(std::make_unique<FilterFrame>(frameList[i], stream, GainKernel()));
        gainFrames.push_back(smooth.back().get());
    }
    Criterion gainCriterion;
    gainCriterion.eps = std::max(4.0, DetailScale(gainFrames));
    // Where a tap reaches the sync of the line before, the filter's sync
    // stands in for the signal's, whose depth differs between signals and
    // from the filter's: fit the gains without those columns, then the level
    // of the filter's sync on them alone (the output is affine in the level
    // for fixed gains, so the cost is convex in it).
    // A pre-echo brings the sync of the line after, which the 920-sample
    // stream holds later than a 525-line signal does: no tap matches it, and
    // the stream's own sync lands where the signal has none.
    std::vector<float> syncColumns, foreignColumns;
    bool reachesSync = false;
    auto markSyncs = [&]() {
        syncColumns.assign(kWidth, 0.0f);
        foreignColumns.assign(kWidth, 0.0f);
        for (int d : taps.delays) MarkSyncColumns(d, syncColumns, foreignColumns);
        reachesSync = std::any_of(syncColumns.begin(), syncColumns.end(), [](float w) { return w > 0.0f; });
    };
    for (;;) {
        markSyncs();
        Criterion pictureCriterion = gainCriterion;
        if (reachesSync)
            for (int x = 0; x < kWidth; ++x)
                pictureCriterion.columns.push_back(1.0f - std::max(syncColumns[x], foreignColumns[x]));
        const std::vector<double> start = taps.gains;
        taps.gains = FitGains(gainFrames, fitRows, taps.delays, start, pictureCriterion, 4).gains;
        // Where a long echo brings the line before's picture the tap copies
        // the wrong part of it, and those columns pull its gain down (a
        // strong flat echo at 390 kept 0.10 of 0.35 so): a strong in-phase
        // long tap takes its gain from a fit without them. A rotated echo's
        // gain is overrated already; it keeps the fit on every column.
        std::vector<float> previous(kWidth, 0.0f);
        std::vector<size_t> masked;
        for (size_t k = 0; k < taps.delays.size(); ++k) {
            const auto it = inPhase.find(taps.delays[k]);
            if (it == inPhase.end() || !it->second || taps.delays[k] < kPreviousPictureReach) continue;
            std::vector<float> own(kWidth, 0.0f);
            MarkPreviousPicture(taps.delays[k], taps.delays, own);
            if (std::none_of(own.begin(), own.end(), [](float w) { return w > 0.0f; })) continue;
            masked.push_back(k);
            for (int x = 0; x < kWidth; ++x) previous[x] = std::max(previous[x], own[x]);
        }
        if (!masked.empty()) {
            Criterion maskedCriterion = gainCriterion;
            maskedCriterion.columns.assign(kWidth, 1.0f);
            for (int x = 0; x < kWidth; ++x)
                maskedCriterion.columns[x] = 1.0f - std::max({syncColumns[x], foreignColumns[x], previous[x]});
            const std::vector<double> g = FitGains(gainFrames, fitRows, taps.delays, start, maskedCriterion, 4).gains;
            // Only a gain beyond what one tap holds: below, the dilution
            // costs little and the fit on fewer columns errs more (an echo
            // of 0.1 at 530 came out a third too strong).
            for (size_t k : masked)
                if (std::fabs(g[k]) * 1000.0 >= kMaxStrength) taps.gains[k] = g[k];
        }
        // Taps that the refit leaves at next to nothing go; the rest are refitted.
        // Unless it is the search's first and the copies of the sync read
        // the gain the search found: a weak long echo's refit lost to the
        // columns where its tap copies the line before's picture wrong (a
        // fifth of its gain kept). Taps found later may read the copies of
        // the picture an echo found makes.
        for (size_t k = 0; k < taps.delays.size(); ++k) {
            double echo = 0.0;
            if (std::fabs(taps.gains[k]) * 1000.0 < kMinStrength && taps.delays[k] == first.first &&
                EndsAgree(lineEnds, first.first, first.second) && lineEnds.Gain(first.first, echo))
                taps.gains[k] = -echo;
        }
        Taps kept;
        std::vector<double> keptRatios;
        for (size_t k = 0; k < taps.delays.size(); ++k)
            if (std::fabs(taps.gains[k]) * 1000.0 >= kMinStrength) {
                kept.delays.push_back(taps.delays[k]);
                kept.gains.push_back(taps.gains[k]);
                keptRatios.push_back(ratios[k]);
            }
        if (kept.delays.size() == taps.delays.size()) break;
        taps = kept;
        ratios = keptRatios;
        if (taps.delays.empty()) return result;
    }
    std::vector<double> modelled;
    std::vector<bool> refined;  // of the taps, whether the model refitted their echo
    if (options.fitShapes) {
        // The echoes themselves at the primary delays (not the sum of two
        // others', where the cancellation's own second-order echoes lie),
        // then the taps that best restore the picture they predict.
        std::vector<int> primary;
        for (size_t k = 0; k < taps.delays.size(); ++k) {
            bool secondOrder = false;
            for (size_t i = 0; i < taps.delays.size(); ++i)
                for (size_t j = i; j < taps.delays.size(); ++j)
                    if (i != k && j != k && std::abs(taps.delays[k] - taps.delays[i] - taps.delays[j]) <= 2)
                        secondOrder = true;
            if (!secondOrder) primary.push_back(taps.delays[k]);
        }
        std::vector<const int16_t *> shapeFrames;
        std::vector<const FilterFrame *> shapeViews;
        for (size_t i = 0; i < gainFrames.size() && i < 2; ++i) {
            shapeFrames.push_back(gainFrames[i]->Luma());
            shapeViews.push_back(gainFrames[i]);
        }
        std::vector<float> skip(kWidth, 0.0f);
        for (int x = 0; x < kWidth; ++x) skip[x] = std::max(syncColumns[x], foreignColumns[x]);
        const std::vector<ShapedEcho> shapes = FitEchoShapes(shapeFrames, primary);
        for (size_t k = 0; k < taps.delays.size(); ++k)
            refined.push_back(std::any_of(shapes.begin(), shapes.end(), [&](const ShapedEcho &e) {
                return e.delay == taps.delays[k] && e.refined;
            }));
        modelled = FitTapsToEchoes(shapeFrames, shapeViews, shapes, taps.delays, skip);
        // The model is in phase: for an echo rotated in phase its gain stands
        // for the whole echo, of which a tap cancels the in-phase part only.
        for (size_t k = 0; k < taps.delays.size(); ++k)
            if (const auto it = inPhaseShare.find(taps.delays[k]); it != inPhaseShare.end()) modelled[k] *= it->second;
    }
    {
        // A picture matches itself alike at d and -d, an echo at d only:
        // fitted together with the taps, a copy at the mirror delay takes
        // the picture's share, which comes off the tap's gain. The copy is
        // the plain stream: cancelled at an estimate of the echo, it would
        // hold that estimate's own overrating as a copy of the picture at
        // lag zero, and take back exactly the share it should find (a
        // texture that matches itself at 8 kept a tap of 0.35 so, and a
        // phase-rotated echo on coffee 1.3 times its gain).
        Criterion pictureCriterion = gainCriterion;
        if (reachesSync)
            for (int x = 0; x < kWidth; ++x)
                pictureCriterion.columns.push_back(1.0f - std::max(syncColumns[x], foreignColumns[x]));
        const std::vector<int> mirrorRows = RowsEvery(3);
        constexpr double kTextureGrowth = 1.1;  // of a tap beside its mirror copy, on a texture
        std::vector<double> corrected = taps.gains;
        for (size_t k = 0; k < taps.delays.size(); ++k) {
            const int m = -taps.delays[k];
            if (std::any_of(taps.delays.begin(), taps.delays.end(), [&](int d) { return std::abs(d - m) <= kNear; }))
                continue;
            std::vector<int> delays = taps.delays;
            std::vector<double> start = taps.gains;
            delays.push_back(m);
            start.push_back(0.0);
            const std::vector<double> joint =
                FitGains(gainFrames, mirrorRows, delays, start, pictureCriterion, 2).gains;
            const double found = joint.back();
            if (found * taps.gains[k] <= 0.0) continue;
            const double share = std::min(std::fabs(found) / std::fabs(taps.gains[k]), 1.0);
            corrected[k] *= 1.0 - share;
            // The model, fitted on the sparsity too, takes a texture that
            // matches itself at d for echo alike. Such a texture also
            // matches itself at -d, and the pair of copies smooths it, so the
            // tap grows beside the mirror copy (by 13 to 17 % where no echo
            // was, 4 % at most on true echoes, whose mirror copy holds the
            // echo's own copy of the picture and takes part of their gain
            // instead): there the model's gain loses the same fraction.
            // Elsewhere it stands; left in it, the geometric mean below keeps
            // half the share.
            if (!modelled.empty() && std::fabs(joint[k]) > kTextureGrowth * std::fabs(taps.gains[k]))
                modelled[k] *= 1.0 - share;
        }
        taps.gains = corrected;
    }
    if (options.fitShapes) {
        // Each way errs with the picture (the sparsity with the echo's
        // sharpness, the model with echoes it takes for wider than they are,
        // and both take part of a texture that matches itself for the echo),
        // in different directions: a weighted geometric mean is kept, and no
        // tap where they disagree in sign. Where the model refitted a strong
        // echo on the clean picture it weighs twice the sparsity: on the
        // development and held-out clips the best strengths for the delays
        // found lay nearer it. Weaker echoes, the model's first fit, keep the
        // even mean.
        Taps kept;
        std::vector<double> keptRatios;
        for (size_t k = 0; k < taps.gains.size(); ++k) {
            const double w = refined[k] ? kModelWeight : 0.5;
            const double g = modelled[k] * taps.gains[k] <= 0.0
                                 ? 0.0
                                 : std::copysign(std::pow(std::fabs(modelled[k]), w) *
                                                     std::pow(std::fabs(taps.gains[k]), 1.0 - w),
                                                 modelled[k]);
            if (std::fabs(g) * 1000.0 < kMinStrength) continue;
            kept.delays.push_back(taps.delays[k]);
            kept.gains.push_back(g);
            // Where the two ways disagree, neither strength is to be trusted.
            const double a = std::fabs(modelled[k]), b = std::fabs(taps.gains[k]);
            keptRatios.push_back(ratios[k] * std::min(a, b) / std::max(a, b));
        }
        taps = kept;
        ratios = keptRatios;
        if (taps.delays.empty()) return result;
        markSyncs();
    }
    if (!reachesSync) {
        stream.syncPos = 0;  // no tap sees it: leave the user's default
    } else if (options.fitStream) {
        Criterion syncCriterion = gainCriterion;
        syncCriterion.columns = syncColumns;
        const std::vector<int> levelRows = RowsEvery(4, 1);
        std::vector<FilterFrame *> levelFrames;
        for (size_t i = 0; i < smooth.size() && i < 2; ++i) levelFrames.push_back(smooth[i].get());
        const std::vector<const FilterFrame *> constFrames(levelFrames.begin(), levelFrames.end());
        std::map<int, double> tried;
        auto at = [&](int level) {
            auto it = tried.find(level);
            if (it != tried.end()) return it->second;
            StreamSettings trial = stream;
            trial.syncLevel = level;
            for (FilterFrame *f : levelFrames) f->Rebuild(trial);
            return tried[level] = OutputCost(constFrames, levelRows, taps.delays, taps.gains, syncCriterion);
        };
        const SliderSetting &range = kSliderSettings[kSyncLv];
        int lo = range.minimum, hi = range.maximum;
        while (hi - lo > 2) {
            const int a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
            if (at(a) <= at(b))
                hi = b;
            else
                lo = a;
        }
        int best = lo;
        for (int v = lo; v <= hi; ++v)
            if (at(v) < at(best)) best = v;
        if (at(0) <= at(best) * (1.0 + 1e-4)) best = 0;  // the default unless the syncs say otherwise
        stream.syncLevel = best;
        // Without the box the sync run holds black: no sync at all.
        StreamSettings off = stream;
        off.hSync = false;
        off.syncLevel = 0;
        for (FilterFrame *f : levelFrames) f->Rebuild(off);
        if (OutputCost(constFrames, levelRows, taps.delays, taps.gains, syncCriterion) < at(best)) stream = off;
    }

    // Taps: one per echo, more at one delay where a tap cannot hold the gain.
    std::vector<int> order(taps.delays.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return std::fabs(taps.gains[a]) > std::fabs(taps.gains[b]); });
    std::vector<int> pieces(taps.delays.size(), 1);
    int used = static_cast<int>(taps.delays.size());
    for (int k : order) {
        const int want =
            std::min(4, static_cast<int>(std::ceil(std::fabs(taps.gains[k]) * 1000.0 / kMaxStrength - 1e-9)));
        while (pieces[k] < want && used < maxTaps) ++pieces[k], ++used;
    }
    std::vector<Tap> out;
    std::vector<int> echoOf;
    for (int k : order)
        for (int p = 0; p < pieces[k]; ++p) {
            out.push_back({taps.delays[k], static_cast<int>(std::lround(1000.0 * taps.gains[k] / pieces[k]))});
            echoOf.push_back(k);
        }
    for (Tap &t : out) t.strength = std::clamp(t.strength, -kMaxStrength, kMaxStrength);
    std::vector<int> strengths;
    for (const Tap &t : out) strengths.push_back(t.strength);
    while (!StrengthsFitTogether(strengths)) {
        auto [lo, hi] = std::minmax_element(strengths.begin(), strengths.end());
        ++*lo;
        --*hi;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        EstimatedEcho e;
        e.delay = out[i].delay;
        e.amplitude = -taps.gains[echoOf[i]];
        e.strength = strengths[i];
        e.confidence = 1.0 - std::exp(-ratios[echoOf[i]] / options.minSignificance);
        result.echoes.push_back(e);
    }
    result.stream = stream;
    return result;
}

}  // namespace corv::estimate
