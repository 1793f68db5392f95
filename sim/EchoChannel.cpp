#include "sim/EchoChannel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace corv::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrameSamples = kFrameLines * kLineSamples;  // 450,450 = 2 3^2 5^2 7 11 13: a quick transform
constexpr int kBins = kFrameSamples / 2 + 1;
const double kHalfPower = std::sqrt(0.5);

// sinc(x)^4 = 1/sqrt 2, sinc(x) = sin(pi x) / (pi x).
const double kSplineWidth = [] {
    double lo = 0.0, hi = 0.5;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi), x = kPi * mid, s = std::sin(x) / x;
        (s * s * s * s > std::sqrt(0.5) ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}();

// Raised-cosine roll-off width as a share of the -3 dB frequency, and where
// in the roll-off the response falls to 1/sqrt 2.
constexpr double kRollOffShare = 1.0;
const double kRollOffAtHalfPower = std::acos(2.0 * std::sqrt(0.5) - 1.0) / kPi;

constexpr double kChebyshevRippleDb = 1.0;

// Gaussian magnitude with its -3 dB point at fc.
double GaussianAt(double fc, double f) { return std::exp(std::log(kHalfPower) * (f / fc) * (f / fc)); }

// The edge of a Gaussian whose value at fc is `level` rather than 1/sqrt 2.
double GaussianEdgeFor(double fc, double level) { return fc * std::sqrt(std::log(kHalfPower) / std::log(level)); }

// tan(pi f) / tan(pi edge): the bilinear map's analogue frequency, 1 at the
// edge and unbounded at the Nyquist frequency.
double Warped(double edge, double f) { return std::tan(kPi * std::min(f, 0.4999999)) / std::tan(kPi * edge); }

// Dispersive: the all-pass's poles at 0.8 of the edge (analogue), Q 1.2.
constexpr double kAllPassCentre = 0.8, kAllPassQ = 1.2;

// Cluster: the later arrival's share and the spacing times the edge
// frequency. Two rays of ratio r spaced s pass |1 + r e^(-j 2 pi f s)| / (1 + r),
// which must stay above 1/sqrt 2 up to the edge: s fc below about 0.27 for
// r = 0.6. The Gaussian takes the rest of the fall.
constexpr double kClusterRatio = 0.6, kClusterSpan = 0.22;
const double kClusterRaysAtEdge =
    std::abs(1.0 + kClusterRatio * std::polar(1.0, -2.0 * kPi * kClusterSpan)) / (1.0 + kClusterRatio);

// Notch: |1 - (w / wz)^2| / sqrt(1 + w^6) on the warped axis; the zero lies
// at wz, the stop-band lobe beyond it. kNotchEdge is where it falls to
// 1/sqrt 2 (it falls monotonically up to the zero).
constexpr double kNotchZero = 1.5;
double NotchMagnitude(double w) {
    return std::fabs(1.0 - (w / kNotchZero) * (w / kNotchZero)) / std::sqrt(1.0 + w * w * w * w * w * w);
}
const double kNotchEdge = [] {
    double lo = 0.0, hi = kNotchZero;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (NotchMagnitude(mid) > kHalfPower ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}();

// Tilted: the share that passes every frequency.
constexpr double kTiltFloor = 0.3;

constexpr int kMaxflatOrder = 10;
constexpr double kRootCosineRollOff = 0.35;

// LongTail: two equal real poles and a shelf whose own pole lies
// kTailRatio times lower, in discrete time so that the response is causal:
// ((1 - a) / (1 - a z^-1))^2 (1 + b (1 - c) / (1 - c z^-1)) / (1 + b),
// a = exp(-2 pi fp), c = exp(-2 pi fp / kTailRatio). The shelf hands
// b / (1 + b) of the echo to a decay of kTailRatio / (2 pi fp) samples.
constexpr double kTailShare = 0.15 / 0.85, kTailRatio = 50.0;
std::complex<double> LongTailAt(double fp, double f) {
    const double a = std::exp(-2.0 * kPi * fp), c = std::exp(-2.0 * kPi * fp / kTailRatio);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f);
    const std::complex<double> pole = (1.0 - a) / (1.0 - a * z1);
    return pole * pole * (1.0 + kTailShare * (1.0 - c) / (1.0 - c * z1)) / (1.0 + kTailShare);
}
// The pole frequency that puts the -3 dB point at fc (|H(fc)| grows with
// fp); the last answer is kept, as a channel asks for every bin.
double LongTailPole(double fc) {
    thread_local double lastFc = -1.0, lastFp = 0.0;
    if (fc == lastFc) return lastFp;
    double lo = 0.01 * fc, hi = 10.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = std::sqrt(lo * hi);
        (std::abs(LongTailAt(mid, fc)) > kHalfPower ? hi : lo) = mid;
    }
    lastFc = fc;
    lastFp = std::sqrt(lo * hi);
    return lastFp;
}

// Bessel: 105 / (s^4 + 10 s^3 + 45 s^2 + 105 s + 105), group delay 1 at DC;
// kBesselEdge is where it falls to 1/sqrt 2.
std::complex<double> BesselAt(double w) {
    const std::complex<double> s(0.0, w);
    return 105.0 / ((((s + 10.0) * s + 45.0) * s + 105.0) * s + 105.0);
}
const double kBesselEdge = [] {
    double lo = 0.0, hi = 10.0;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (std::abs(BesselAt(mid)) > kHalfPower ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}();

// DelayRipple: the all-pass's phase kRippleDepth sin(2 pi f T), T =
// kRipplePeriods / fc rounded to whole samples, so that the phase is 0 at
// the Nyquist frequency and the sampled response real; exp(j b sin x) =
// sum J_n(b) e^(j n x), so the paired echoes are J_1(b) = 0.075 of the echo
// at -T and J_-1(b) = -0.075 at +T.
constexpr double kRippleDepth = 0.15, kRipplePeriods = 1.5;

// Vsb: where the lone upper sideband starts, in MHz.
constexpr double kVsbSlopeMHz = 0.75;

// A causal analogue low-pass, brought to discrete time by the bilinear map:
// H(s) = prod(s^2 + y) / prod(s - p) over its transmission zeros at w^2 = y
// and its left-half-plane poles, scaled to pass DC unchanged.
struct Prototype {
    std::vector<std::complex<double>> poles;
    std::vector<double> zeros;
    std::complex<double> dc = 1.0;
    double edge = 1.0;   // where it falls to 1/sqrt 2, on the analogue axis
    double delay = 0.0;  // its group delay at DC, analogue units: sum of -Re p / |p|^2
};

std::complex<double> PrototypeAt(const Prototype &p, double w) {
    const std::complex<double> s(0.0, w);
    std::complex<double> h = 1.0;
    for (double y : p.zeros) h *= s * s + y;
    for (const std::complex<double> &pole : p.poles) h /= s - pole;
    return h / p.dc;
}

// Fills in the DC gain, the -3 dB point (searched below `below`, where the
// response has fallen past it) and the DC group delay.
Prototype Finished(Prototype p, double below) {
    p.dc = 1.0;
    p.dc = PrototypeAt(p, 0.0);
    double lo = 0.0, hi = below;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (std::abs(PrototypeAt(p, mid)) > kHalfPower ? lo : hi) = mid;
    }
    p.edge = 0.5 * (lo + hi);
    p.delay = 0.0;
    for (const std::complex<double> &pole : p.poles) p.delay -= pole.real() / std::norm(pole);
    return p;
}

// The prototype's -3 dB point mapped to fc, its DC group delay (edge / (2
// tan(pi fc)) samples an analogue unit through the map) taken back as
// RcTail's is, so that the impulse response's centroid sits at the delay.
std::complex<double> Causal(const Prototype &p, double fc, double f) {
    const double scale = p.edge / std::tan(kPi * fc);
    const double advance = 0.5 * p.delay * scale;
    return PrototypeAt(p, scale * std::tan(kPi * std::min(f, 0.4999999))) * std::polar(1.0, 2.0 * kPi * f * advance);
}

// Elliptic: |H|^2 = 1 / (1 + e^2 R4(w)^2), R4 the rational elliptic function
// of order 4 and selectivity kEllipticSelectivity, nested from order 2:
// R2(x) = ((1 + t) x^2 - 1) / ((t - 1) x^2 + 1), t = sqrt(1 - 1 / xi^2), and
// R4(x) = R2'(R2(x)), R2' the order-2 function of selectivity R2(xi). Every
// root follows by inverting the two steps: poles where R4 = +-j / e, zeros
// where R2' has its poles.
constexpr double kEllipticRippleDb = 0.5, kEllipticSelectivity = 1.5;
const Prototype kElliptic = [] {
    const double e = std::sqrt(std::pow(10.0, kEllipticRippleDb / 10.0) - 1.0), xi = kEllipticSelectivity;
    const double t = std::sqrt(1.0 - 1.0 / (xi * xi)), a = 1.0 + t, b = t - 1.0;
    const double l2 = (a * xi * xi - 1.0) / (b * xi * xi + 1.0);
    const double t2 = std::sqrt(1.0 - 1.0 / (l2 * l2)), a2 = 1.0 + t2, b2 = t2 - 1.0;
    // x^2 for an inner value u: the inverse of R2.
    auto square = [&](std::complex<double> u) { return (1.0 + u) / (a - b * u); };
    Prototype p;
    for (double sign : {1.0, -1.0}) {
        const std::complex<double> c(0.0, sign / e);
        const std::complex<double> u = std::sqrt((1.0 + c) / (a2 - b2 * c));
        for (const std::complex<double> &root : {u, -u}) {
            const std::complex<double> s = std::sqrt(-square(root));
            p.poles.push_back(s.real() > 0 ? -s : s);
        }
    }
    const double u = 1.0 / std::sqrt(1.0 - t2);
    p.zeros = {square(u).real(), square(-u).real()};
    return Finished(p, xi);
}();

// MinPhase: the fourth-order Butterworth's poles, e^(j pi (2k + 5) / 8).
const Prototype kMinPhase = [] {
    Prototype p;
    for (int k = 0; k < 4; ++k) p.poles.push_back(std::polar(1.0, kPi * (2 * k + 5) / 8.0));
    return Finished(p, 10.0);
}();

// Peaking: (1 + kPeakLift x^2) exp(-b x^4), b chosen so that x = 1 is the
// -3 dB point.
constexpr double kPeakLift = 1.5;
const double kPeakFall = std::log((1.0 + kPeakLift) / kHalfPower);

// Feeder: the skin effect's loss exp(-n sqrt(f / fc) (1 + j)), n nepers at
// the edge (its phase lag in radians equal to its loss in nepers: the
// minimum phase of a loss that grows as sqrt f), then a Gaussian that falls
// by the rest of 3 dB there.
const double kFeederNepers = 2.0 * std::log(10.0) / 20.0;
const double kFeederGaussian = std::sqrt(std::log(kHalfPower) / std::log(kHalfPower * std::exp(kFeederNepers)));
std::complex<double> FeederLoss(double fc, double f) {
    const double x = kFeederNepers * std::sqrt(f / fc);
    return std::polar(std::exp(-x), -x) * GaussianAt(kFeederGaussian * fc, f);
}
// Where the sampled response peaks, in samples after the delay: its tail has
// no centroid to centre. h(t) = 2 Re of the integral of H(f) e^(j 2 pi f t)
// over 0 to 1/2, scanned, then narrowed by golden section. A few answers are
// kept, as a channel asks for every bin of each of its echoes in turn.
double FeederPeak(double fc) {
    thread_local std::vector<std::pair<double, double>> known;
    for (const auto &[k, v] : known)
        if (k == fc) return v;
    constexpr int kSteps = 4096;
    const auto h = [fc](double t) {
        double sum = 0.0;
        for (int i = 0; i < kSteps; ++i) {
            const double f = (i + 0.5) * 0.5 / kSteps;
            sum += (FeederLoss(fc, f) * std::polar(1.0, 2.0 * kPi * f * t)).real();
        }
        return sum;
    };
    double best = 0.0, top = h(0.0);
    for (double t = -1.0; t <= 4.0; t += 0.05)
        if (const double v = h(t); v > top) top = v, best = t;
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    double lo = best - 0.05, hi = best + 0.05;
    for (int i = 0; i < 40; ++i) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        const bool left = h(a) > h(b);
        (left ? hi : lo) = left ? b : a;
    }
    if (known.size() >= 8) known.erase(known.begin());
    known.emplace_back(fc, 0.5 * (lo + hi));
    return known.back().second;
}

// Saw: ripple (1 + r cos(2 pi f T)) / (1 + r), 0.8 dB from top to bottom,
// DC at its top, over an order-6 skirt placed so that the product is 1/sqrt 2
// at the edge.
constexpr double kSawPeriod = 12.0;
constexpr int kSawOrder = 6;
const double kSawRipple = (std::pow(10.0, 0.8 / 20.0) - 1.0) / (std::pow(10.0, 0.8 / 20.0) + 1.0);
double SawRipple(double f) { return (1.0 + kSawRipple * std::cos(2.0 * kPi * f * kSawPeriod)) / (1.0 + kSawRipple); }

// Trap: a series-resonant load matched at resonance reflects (Z - Z0) / (Z +
// Z0) = (1 - x^2) / (1 - x^2 + j x / Q), x = f / f0 (here on the bilinear
// map's axis, so that it is causal and real at the Nyquist frequency),
// through a Gaussian kTrapWidth times the edge. With the Gaussian's g at the
// edge, |reflection| = L = 1 / (sqrt 2 g) there: 1 - x^2 = m x, m = L / (Q
// sqrt(1 - L^2)), which places the resonance.
constexpr double kTrapQ = 2.0, kTrapWidth = 2.5;
const double kTrapEdge = [] {
    const double level = kHalfPower / GaussianAt(kTrapWidth, 1.0);
    const double m = level / (kTrapQ * std::sqrt(1.0 - level * level));
    return 0.5 * (std::sqrt(m * m + 4.0) - m);  // the edge's x
}();

// TwoPath and Mismatch: what the paths' geometry makes of the echo, over an
// order-8 skirt (zero-phase) placed so that the product is 1/sqrt 2 at the
// edge. Their ripple stays within 2.6 dB, so that the skirt, not a trough,
// sets where the echo first falls by 3 dB. Each is centred on its centroid,
// its group delay at DC.
constexpr int kPathSkirtOrder = 8;
template <typename Paths>
std::complex<double> OverPathSkirt(Paths paths, double centroid, double fc, double f) {
    const double skirt = kHalfPower / std::abs(paths(fc));
    const double fb = fc / std::pow(1.0 / (skirt * skirt) - 1.0, 0.5 / kPathSkirtOrder);
    return paths(f) / std::sqrt(1.0 + std::pow(f / fb, 2 * kPathSkirtOrder)) *
           std::polar(1.0, 2.0 * kPi * f * centroid);
}
// TwoPath: a second reflection kTwoPathSamples (0.3 us) after the first, off
// another face of the same building, at kTwoPathShare of it.
constexpr double kTwoPathSamples = 4.0, kTwoPathShare = 0.15;
std::complex<double> TwoPaths(double f) {
    return (1.0 + kTwoPathShare * std::polar(1.0, -2.0 * kPi * f * kTwoPathSamples)) / (1.0 + kTwoPathShare);
}
// Mismatch: the echo arrives down a feeder mismatched at both ends, the
// reflections' product kMismatchProduct (negative: one end above the line's
// impedance, the other below), so each copy follows the one before a round
// trip (kMismatchSamples, 0.59 us) later, kMismatchProduct times as large.
constexpr double kMismatchSamples = 8.0, kMismatchProduct = -0.15;
std::complex<double> Rereflections(double f) {
    return (1.0 - kMismatchProduct) / (1.0 - kMismatchProduct * std::polar(1.0, -2.0 * kPi * f * kMismatchSamples));
}

// Magnitude and phase of a shape at f cycles per sample, fc the -3 dB point.
std::complex<double> ShapeResponse(ChannelShape shape, double fc, double f) {
    if (shape == ChannelShape::Flat || fc <= 0) return 1.0;
    switch (shape) {
    case ChannelShape::Flat: return 1.0;
    case ChannelShape::Binomial: {
        // Four cascaded moving averages of width w, the limit of binomial
        // smoothing: a cubic B-spline, never negative. sinc(w fc)^4 is
        // 1/sqrt 2 at w fc = kSplineWidth.
        const double x = kPi * kSplineWidth * f / fc;
        const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
        return sinc * sinc * sinc * sinc;
    }
    case ChannelShape::Gaussian: return std::exp(std::log(kHalfPower) * (f / fc) * (f / fc));
    case ChannelShape::Ringing: {
        // Flat to f1, a half cosine down to f2, kept below the Nyquist frequency.
        const double width = std::min(kRollOffShare * fc, (0.5 - fc) / (1.0 - kRollOffAtHalfPower));
        const double f1 = fc - kRollOffAtHalfPower * width, f2 = f1 + width;
        if (f <= f1) return 1.0;
        if (f >= f2) return 0.0;
        return 0.5 * (1.0 + std::cos(kPi * (f - f1) / width));
    }
    case ChannelShape::Butterworth: return 1.0 / std::sqrt(1.0 + std::pow(f / fc, 8));
    case ChannelShape::RcTail: {
        // (1 + j f / fp)^-2 falls to 1/sqrt 2 at fp sqrt(sqrt 2 - 1); its
        // group delay at DC, 1 / (pi fp), is taken back so that the
        // impulse response's centroid sits at the echo's delay.
        const double fp = fc / std::sqrt(std::sqrt(2.0) - 1.0);
        const std::complex<double> pole(1.0, f / fp);
        const double advance = 1.0 / (kPi * fp);
        return std::polar(1.0, 2.0 * kPi * f * advance) / (pole * pole);
    }
    case ChannelShape::Chebyshev: {
        // |H|^2 = (1 + e^2) / (1 + e^2 T4(f / fp)^2), scaled to pass DC
        // unchanged, so it swings between 1 and +1 dB in the band; it is
        // 1/2 where T4 = sqrt(1 + 2 e^2) / e.
        const double e2 = std::pow(10.0, kChebyshevRippleDb / 10.0) - 1.0;
        const double edge = std::cosh(std::acosh(std::sqrt(1.0 + 2.0 * e2) / std::sqrt(e2)) / 4.0);
        const double x = f / fc * edge, x2 = x * x, t = 8.0 * x2 * x2 - 8.0 * x2 + 1.0;
        return std::sqrt((1.0 + e2) / (1.0 + e2 * t * t));
    }
    case ChannelShape::Skewed: {
        // 1 / ((1 + s)(1 + s + s^2)) through the bilinear map, s = j tan(pi f)
        // / tan(pi fc): |H|^2 = 1 / (1 + |s|^6), nothing left at the Nyquist
        // frequency, so the sampled response is causal. Its group delay at
        // DC, 2 / (2 tan(pi fc)), is taken back as RcTail's is.
        const std::complex<double> s(0.0, std::tan(kPi * std::min(f, 0.4999999)) / std::tan(kPi * fc));
        const double advance = 1.0 / std::tan(kPi * fc);
        return std::polar(1.0, 2.0 * kPi * f * advance) / ((1.0 + s) * (1.0 + s + s * s));
    }
    case ChannelShape::Dispersive: {
        // (s^2 - s w0/Q + w0^2) / (s^2 + s w0/Q + w0^2) has unit magnitude and
        // a group delay of 2 / (Q w0) analogue units at DC, 1 / (Q w0
        // tan(pi fc)) samples through the map, taken back as RcTail's is.
        const std::complex<double> s(0.0, Warped(fc, f));
        const double w0 = kAllPassCentre, damping = kAllPassCentre / kAllPassQ;
        const std::complex<double> allPass = (s * s - damping * s + w0 * w0) / (s * s + damping * s + w0 * w0);
        const double advance = 1.0 / (kAllPassQ * w0 * std::tan(kPi * fc));
        return GaussianAt(fc, f) * allPass * std::polar(1.0, 2.0 * kPi * f * advance);
    }
    case ChannelShape::Cluster: {
        const double spacing = kClusterSpan / fc;
        const std::complex<double> rays =
            (1.0 + kClusterRatio * std::polar(1.0, -2.0 * kPi * f * spacing)) / (1.0 + kClusterRatio);
        const double centroid = kClusterRatio * spacing / (1.0 + kClusterRatio);
        const double edge = GaussianEdgeFor(fc, kHalfPower / kClusterRaysAtEdge);
        return GaussianAt(edge, f) * rays * std::polar(1.0, 2.0 * kPi * f * centroid);
    }
    case ChannelShape::Notch: {
        // The analogue edge is placed so that the map brings kNotchEdge to fc.
        const double edge = std::atan(std::tan(kPi * fc) / kNotchEdge) / kPi;
        return NotchMagnitude(Warped(edge, f));
    }
    case ChannelShape::Tilted: {
        const double edge = GaussianEdgeFor(fc, (kHalfPower - kTiltFloor) / (1.0 - kTiltFloor));
        return kTiltFloor + (1.0 - kTiltFloor) * GaussianAt(edge, f);
    }
    case ChannelShape::Maxflat: return 1.0 / std::sqrt(1.0 + std::pow(f / fc, 2 * kMaxflatOrder));
    case ChannelShape::RootCosine: {
        // The square root of a raised cosine centred on fc, where it is 1/2;
        // the roll-off narrows to stay below the Nyquist frequency.
        const double share = std::min(kRootCosineRollOff, (0.5 - fc) / fc);
        const double f1 = fc * (1.0 - share), f2 = fc * (1.0 + share);
        if (f <= f1) return 1.0;
        if (f >= f2) return 0.0;
        return std::cos(0.5 * kPi * (f - f1) / (f2 - f1));
    }
    case ChannelShape::LongTail: {
        // The main pulse's centroid, each one-pole's a / (1 - a), taken back
        // as RcTail's is. The whole response's would lie in the tail, up to
        // five samples after the pulse the eye and the filter take for the
        // echo.
        const double fp = LongTailPole(fc);
        const double a = std::exp(-2.0 * kPi * fp);
        const double advance = 2.0 * a / (1.0 - a);
        return LongTailAt(fp, f) * std::polar(1.0, 2.0 * kPi * f * advance);
    }
    case ChannelShape::Bessel:
        // Its group delay at DC, kBesselEdge / (2 pi fc) samples, taken back
        // as RcTail's is.
        return BesselAt(kBesselEdge * f / fc) * std::polar(1.0, kBesselEdge * f / fc);
    case ChannelShape::DelayRipple: {
        const double w = f / fc;
        return std::polar(1.0 / std::sqrt(1.0 + w * w * w * w),
                          kRippleDepth * std::sin(2.0 * kPi * f * std::round(kRipplePeriods / fc)));
    }
    case ChannelShape::Vsb: return f < 2.0 * fc ? std::cos(0.25 * kPi * f / fc) : 0.0;
    case ChannelShape::Elliptic: return Causal(kElliptic, fc, f);
    case ChannelShape::MinPhase: return Causal(kMinPhase, fc, f);
    case ChannelShape::Peaking: {
        const double x2 = (f / fc) * (f / fc);
        return (1.0 + kPeakLift * x2) * std::exp(-kPeakFall * x2 * x2);
    }
    case ChannelShape::Feeder: return FeederLoss(fc, f) * std::polar(1.0, 2.0 * kPi * f * FeederPeak(fc));
    case ChannelShape::Saw: {
        const double skirt = kHalfPower / SawRipple(fc);
        const double fb = fc / std::pow(1.0 / (skirt * skirt) - 1.0, 0.5 / kSawOrder);
        return SawRipple(f) / std::sqrt(1.0 + std::pow(f / fb, 2 * kSawOrder));
    }
    case ChannelShape::Trap: {
        // tan(pi f0), and the reflection's group delay at DC, 1 / (2 Q
        // tan(pi f0)) samples, taken back as RcTail's is.
        const double resonance = std::tan(kPi * fc) / kTrapEdge;
        const double x = std::tan(kPi * std::min(f, 0.4999999)) / resonance;
        const std::complex<double> reflection = (1.0 - x * x) / std::complex<double>(1.0 - x * x, x / kTrapQ);
        const double advance = 1.0 / (2.0 * kTrapQ * resonance);
        return GaussianAt(kTrapWidth * fc, f) * reflection * std::polar(1.0, 2.0 * kPi * f * advance);
    }
    case ChannelShape::TwoPath:
        return OverPathSkirt(TwoPaths, kTwoPathShare * kTwoPathSamples / (1.0 + kTwoPathShare), fc, f);
    case ChannelShape::Mismatch:
        return OverPathSkirt(Rereflections, kMismatchProduct * kMismatchSamples / (1.0 - kMismatchProduct), fc, f);
    }
    return 1.0;
}

void CheckPath(const EchoPath &p) {
    if (!std::isfinite(p.delay) || !std::isfinite(p.gain) || !std::isfinite(p.phaseDeg) ||
        !std::isfinite(p.bandwidthMHz))
        throw std::invalid_argument("echo: every value must be finite");
    if (std::fabs(p.delay) >= 20.0 * kLineSamples)
        throw std::invalid_argument("echo: a delay of 20 lines or more would reach the other field's picture");
    if (p.bandwidthMHz < 0 || p.bandwidthMHz > kMaxBandwidthMHz)
        throw std::invalid_argument("echo: bandwidth must lie between 0 (not band-limited) and 6.5 MHz");
    if (!(p.flutterGain >= 0 && p.flutterGain < 1) || !std::isfinite(p.flutterDeg) || !(p.flutterFrames > 0) ||
        !std::isfinite(p.flutterFrames) || !std::isfinite(p.flutterStartDeg))
        throw std::invalid_argument("echo: flutter gain must lie in 0 to 1 and its period be positive");
}

bool Flutters(const EchoPath &p) { return p.flutterGain != 0 || p.flutterDeg != 0; }

// A path's response at unit gain in phase (cos(phase) = 1) and in
// quadrature (sin(phase) = 1), delay and shape included.
std::complex<double> InPhase(const EchoPath &p, double f) {
    return ShapeResponse(p.shape, p.bandwidthMHz / kSampleRateMHz, f) * std::polar(1.0, -2.0 * kPi * f * p.delay);
}
// The Hilbert transform is -j sgn(f), with no DC and, on a sampled signal,
// no Nyquist component; off a vestigial-sideband carrier, only the part of
// the band above the Nyquist slope is single-sideband.
double HilbertSign(const EchoPath &p, double f) {
    const double sgn = f > 0.0 && f < 0.5 ? 1.0 : 0.0;
    return p.shape == ChannelShape::Vsb ? sgn * std::min(1.0, f * kSampleRateMHz / kVsbSlopeMHz) : sgn;
}
std::complex<double> Quadrature(const EchoPath &p, double f) {
    return std::complex<double>(0.0, -HilbertSign(p, f)) * InPhase(p, f);
}

// A fixed-size transform pair. FFTW's planner is not thread-safe; executing a
// plan on other arrays is.
struct Plans {
    fftw_plan forward, backward;
    Plans() {
        double *r = fftw_alloc_real(kFrameSamples);
        fftw_complex *c = fftw_alloc_complex(kBins);
        forward = fftw_plan_dft_r2c_1d(kFrameSamples, r, c, FFTW_ESTIMATE);
        backward = fftw_plan_dft_c2r_1d(kFrameSamples, c, r, FFTW_ESTIMATE);
        fftw_free(r);
        fftw_free(c);
    }
    ~Plans() {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(backward);
    }
    Plans(const Plans &) = delete;
    Plans &operator=(const Plans &) = delete;
};

const Plans &FramePlans() {
    static std::once_flag once;
    static std::unique_ptr<Plans> plans;
    std::call_once(once, [] { plans = std::make_unique<Plans>(); });
    return *plans;
}

struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};

// Seeded and portable: splitmix64 and Box-Muller, so that a seed gives the
// same noise with any standard library.
class Noise {
public:
    Noise(uint64_t seed, uint64_t frame) : state_(seed * 0x9E3779B97F4A7C15ull ^ (frame + 0x632BE59BD9B4E019ull)) {
        Next();
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Gaussian() {
        if (spare_) {
            spare_ = false;
            return other_;
        }
        double u1;
        do u1 = Uniform();
        while (u1 <= 0.0);
        const double u2 = Uniform(), r = std::sqrt(-2.0 * std::log(u1));
        other_ = r * std::sin(2.0 * kPi * u2);
        spare_ = true;
        return r * std::cos(2.0 * kPi * u2);
    }

private:
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
    bool spare_ = false;
    double other_ = 0.0;
};

// What of a head switch's timing jump is left on the next line.
constexpr double kHeadSwitchHold = 0.75;

constexpr double kColouredCorrelation = 0.6;
constexpr double kImpulseShare = 1e-3, kImpulseSigmas = 12.0;

double IreUnits(const Reception &r) { return (kWhiteLevel - kBlackLevel) / (100.0 - r.setupIre); }

void CheckFrame(const std::vector<int16_t> &luma) {
    if (luma.size() != static_cast<size_t>(kFrameWidth) * kFrameHeight)
        throw std::invalid_argument("the echo channel takes 720 x 480 frames");
}

}  // namespace

const char *ShapeName(ChannelShape shape) {
    switch (shape) {
    case ChannelShape::Flat: return "flat";
    case ChannelShape::Binomial: return "binomial";
    case ChannelShape::Gaussian: return "gaussian";
    case ChannelShape::Ringing: return "ringing";
    case ChannelShape::Butterworth: return "butterworth";
    case ChannelShape::RcTail: return "rctail";
    case ChannelShape::Chebyshev: return "chebyshev";
    case ChannelShape::Skewed: return "skewed";
    case ChannelShape::Dispersive: return "dispersive";
    case ChannelShape::Cluster: return "cluster";
    case ChannelShape::Notch: return "notch";
    case ChannelShape::Tilted: return "tilted";
    case ChannelShape::Maxflat: return "maxflat";
    case ChannelShape::RootCosine: return "rootcosine";
    case ChannelShape::LongTail: return "longtail";
    case ChannelShape::Bessel: return "bessel";
    case ChannelShape::DelayRipple: return "delayripple";
    case ChannelShape::Vsb: return "vsb";
    case ChannelShape::Elliptic: return "elliptic";
    case ChannelShape::MinPhase: return "minphase";
    case ChannelShape::Peaking: return "peaking";
    case ChannelShape::Feeder: return "feeder";
    case ChannelShape::Saw: return "saw";
    case ChannelShape::Trap: return "trap";
    case ChannelShape::TwoPath: return "twopath";
    case ChannelShape::Mismatch: return "mismatch";
    }
    return "?";
}

bool ParseShape(const std::string &name, ChannelShape &shape) {
    for (ChannelShape s : kAllShapes)
        if (name == ShapeName(s)) {
            shape = s;
            return true;
        }
    return false;
}

const char *NoiseKindName(NoiseKind kind) {
    switch (kind) {
    case NoiseKind::Gaussian: return "gaussian";
    case NoiseKind::Coloured: return "coloured";
    case NoiseKind::Impulsive: return "impulsive";
    case NoiseKind::Streaky: return "streaky";
    }
    return "?";
}

bool ParseNoiseKind(const std::string &name, NoiseKind &kind) {
    for (NoiseKind k : {NoiseKind::Gaussian, NoiseKind::Coloured, NoiseKind::Impulsive, NoiseKind::Streaky})
        if (name == NoiseKindName(k)) {
            kind = k;
            return true;
        }
    return false;
}

std::complex<double> PathResponse(const EchoPath &p, double f) {
    const double phase = p.phaseDeg * kPi / 180.0;
    // cos(phase) + sin(phase) x the Hilbert transform's -j sgn(f), as
    // Quadrature has it, in one product.
    const std::complex<double> rotation(std::cos(phase), -std::sin(phase) * HilbertSign(p, f));
    return p.gain * rotation * ShapeResponse(p.shape, p.bandwidthMHz / kSampleRateMHz, f) *
           std::polar(1.0, -2.0 * kPi * f * p.delay);
}

EchoPath AtFrame(const EchoPath &p, uint64_t frame) {
    EchoPath out = p;
    const double w =
        std::sin(2.0 * kPi * static_cast<double>(frame) / p.flutterFrames + p.flutterStartDeg * kPi / 180.0);
    out.gain = p.gain * (1.0 + p.flutterGain * w);
    out.phaseDeg = p.phaseDeg + p.flutterDeg * w;
    out.flutterGain = out.flutterDeg = 0;
    return out;
}

std::vector<double> LineJitter(const Reception &r, uint64_t frameIndex) {
    std::vector<double> out(kFrameLines, 0.0);
    if (r.headSwitchSamples != 0 && r.headSwitchLines > 0) {
        // Its own stream, so that a head switch leaves the jitter as it was.
        Noise draw(r.seed ^ 0x6865616400000000ull, frameIndex);
        int fieldStart = 0;
        for (int field = 0; field < 2; ++field) {
            const int end = fieldStart + kFieldLines[field];
            double shift = r.headSwitchSamples * (0.75 + 0.5 * draw.Uniform());
            const int last = fieldStart + kBlankingLinesBefore + kFrameHeight / 2 - 1;
            for (int line = last - r.headSwitchLines + 1; line < end; ++line, shift *= kHeadSwitchHold)
                out[static_cast<size_t>(line)] = shift;
            fieldStart = end;
        }
    }
    if (r.jitterSamples <= 0) return out;
    // A stream of its own, so that jitter leaves the noise as it was.
    Noise draw(r.seed ^ 0x6A69747465720000ull, frameIndex);
    constexpr double kCorrelation = 0.9;
    const double sigma = r.jitterSamples / 3.0;
    double v = draw.Gaussian();
    for (int line = 0; line < kFrameLines; ++line) {
        if (line > 0) v = kCorrelation * v + std::sqrt(1.0 - kCorrelation * kCorrelation) * draw.Gaussian();
        out[static_cast<size_t>(line)] += std::clamp(sigma * v, -r.jitterSamples, r.jitterSamples);
    }
    return out;
}

int SignalIndexOfRow(int row) {
    const int field = row % 2;
    const int line = (field ? kFieldLines[0] : 0) + kBlankingLinesBefore + row / 2;
    return line * kLineSamples;
}

std::vector<double> TransmittedFrame(const std::vector<int16_t> &luma, const Reception &r) {
    CheckFrame(luma);
    const double ire = IreUnits(r);
    const double setup = r.setupIre * ire, sync = -r.syncDepthIre * ire;
    std::vector<double> s(kFrameSamples, 0.0);
    for (int line = 0; line < kFrameLines; ++line)
        std::fill_n(&s[static_cast<size_t>(line) * kLineSamples + kSyncStart], kSyncSamples, sync);
    for (int row = 0; row < kFrameHeight; ++row) {
        double *dst = &s[static_cast<size_t>(SignalIndexOfRow(row))];
        const int16_t *src = &luma[static_cast<size_t>(row) * kFrameWidth];
        for (int x = 0; x < kFrameWidth; ++x) dst[x] = src[x] - kBlackLevel + setup;
    }
    return s;
}

Receiver::Receiver(const Reception &r) : reception_(r) {
    if (r.bits < 8 || r.bits > 16) throw std::invalid_argument("reception: bits must lie between 8 and 16");
    if (!(r.noiseSigma8 >= 0) || !(r.syncDepthIre >= 0) || !(r.setupIre >= 0 && r.setupIre < 50))
        throw std::invalid_argument("reception: noise, sync depth and setup must be non-negative (setup below 50)");
    if (!(r.jitterSamples >= 0 && r.jitterSamples <= 4))
        throw std::invalid_argument("reception: jitter must lie between 0 and 4 samples");
    if (!(r.toneIre >= 0 && r.toneIre <= 10) || !(r.toneMHz >= 0 && r.toneMHz <= 0.5 * kSampleRateMHz) ||
        !std::isfinite(r.toneDriftDeg))
        throw std::invalid_argument("reception: a tone must lie between 0 and 10 IRE and 0 and 6.75 MHz");
    if (!(std::fabs(r.headSwitchSamples) <= 40) || r.headSwitchLines < 0 || r.headSwitchLines > kFrameHeight / 2)
        throw std::invalid_argument("reception: a head switch must jump by 40 samples at most, over 0 to 240 lines");
    if (!(r.agcShare >= 0 && r.agcShare <= 0.5) ||
        (r.agcShare > 0 && !(r.agcFrames >= 1 && std::isfinite(r.agcFrames))))
        throw std::invalid_argument("reception: a gain must pump by a share of 0 to 0.5 over 1 frame or more");
    for (const EchoPath &p : r.echoes) CheckPath(p);
    if (r.echoes.empty()) return;
    response_.assign(kBins, 0.0);
    for (const EchoPath &p : r.echoes)
        if (Flutters(p))
            wandering_.push_back(
                {p, std::vector<std::complex<double>>(kBins), std::vector<std::complex<double>>(kBins)});
    for (int k = 0; k < kBins; ++k) {
        const double f = static_cast<double>(k) / kFrameSamples;
        for (const EchoPath &p : r.echoes)
            if (!Flutters(p)) response_[k] += PathResponse(p, f);
        for (Wandering &w : wandering_) {
            w.inPhase[k] = InPhase(w.path, f);
            w.quadrature[k] = Quadrature(w.path, f);
        }
    }
}

std::vector<double> Receiver::Analog(const std::vector<int16_t> &luma, uint64_t frameIndex) const {
    std::vector<double> sent = TransmittedFrame(luma, reception_);
    const double setup = reception_.setupIre * IreUnits(reception_);
    if (!response_.empty()) {
        // One period of the transform is one frame: what an echo carries past
        // the frame's end lands in the blanking at its start, as the next
        // frame's would.
        std::unique_ptr<double, FftwFree> real(fftw_alloc_real(kFrameSamples));
        std::unique_ptr<fftw_complex, FftwFree> spectrum(fftw_alloc_complex(kBins));
        std::copy(sent.begin(), sent.end(), real.get());
        const Plans &plans = FramePlans();
        fftw_execute_dft_r2c(plans.forward, real.get(), spectrum.get());
        std::vector<std::pair<double, double>> weights;  // of each wandering echo's two parts this frame
        for (const Wandering &w : wandering_) {
            const EchoPath now = AtFrame(w.path, frameIndex);
            const double phase = now.phaseDeg * kPi / 180.0;
            weights.emplace_back(now.gain * std::cos(phase), now.gain * std::sin(phase));
        }
        for (int k = 0; k < kBins; ++k) {
            std::complex<double> h = response_[k];
            for (size_t i = 0; i < wandering_.size(); ++i)
                h += weights[i].first * wandering_[i].inPhase[k] + weights[i].second * wandering_[i].quadrature[k];
            const std::complex<double> v =
                std::complex<double>(spectrum.get()[k][0], spectrum.get()[k][1]) * h / double(kFrameSamples);
            spectrum.get()[k][0] = v.real();
            spectrum.get()[k][1] = v.imag();
        }
        fftw_execute_dft_c2r(plans.backward, spectrum.get(), real.get());
        for (int i = 0; i < kFrameSamples; ++i) sent[static_cast<size_t>(i)] += real.get()[i];
    }
    if (reception_.toneIre > 0) {
        // Its own stream, so that a tone leaves the noise as it was.
        Noise draw(reception_.seed ^ 0x746F6E6500000000ull, 0);
        const double start =
            2.0 * kPi * draw.Uniform() + static_cast<double>(frameIndex) * reception_.toneDriftDeg * kPi / 180.0;
        const double step = 2.0 * kPi * reception_.toneMHz / kSampleRateMHz,
                     peak = reception_.toneIre * IreUnits(reception_);
        for (int i = 0; i < kFrameSamples; ++i) sent[static_cast<size_t>(i)] += peak * std::sin(start + step * i);
    }
    if (reception_.agcShare > 0) {
        // Its own stream, so that the pumping leaves the noise as it was.
        Noise draw(reception_.seed ^ 0x6167630000000000ull, 0);
        const double start = 2.0 * kPi * draw.Uniform(), step = 2.0 * kPi / (reception_.agcFrames * kFrameSamples);
        const double first = static_cast<double>(frameIndex) * kFrameSamples;
        for (int i = 0; i < kFrameSamples; ++i)
            sent[static_cast<size_t>(i)] *= 1.0 + reception_.agcShare * std::sin(start + step * (first + i));
    }
    const std::vector<double> jitter = LineJitter(reception_, frameIndex);
    std::vector<double> out(luma.size());
    for (int row = 0; row < kFrameHeight; ++row) {
        const int at = SignalIndexOfRow(row);
        const double shift = jitter[static_cast<size_t>(at / kLineSamples)];
        double *dst = &out[static_cast<size_t>(row) * kFrameWidth];
        if (shift == 0.0) {
            for (int x = 0; x < kFrameWidth; ++x) dst[x] = sent[static_cast<size_t>(at + x)] - setup + kBlackLevel;
            continue;
        }
        // The line sampled `shift` late: Lanczos interpolation (8 taps,
        // weights normalised) of the received signal, echoes included.
        const int whole = static_cast<int>(std::floor(shift));
        const double t = shift - whole;
        double w[8], sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            const double x = kPi * (k - 3 - t);
            w[k] = x == 0.0 ? 1.0 : 4.0 * std::sin(x) * std::sin(x / 4.0) / (x * x);
            sum += w[k];
        }
        for (int x = 0; x < kFrameWidth; ++x) {
            double v = 0.0;
            for (int k = 0; k < 8; ++k) v += w[k] * sent[static_cast<size_t>(at + x + whole + k - 3)];
            dst[x] = v / sum - setup + kBlackLevel;
        }
    }
    return out;
}

std::vector<int16_t> Receiver::Receive(const std::vector<int16_t> &luma, uint64_t frameIndex) const {
    const std::vector<double> analog = Analog(luma, frameIndex);
    const int bits = reception_.bits;
    const double scale = std::ldexp(1.0, bits - 12);
    const long top = (1L << bits) - 1;
    const double sigma = 16.0 * reception_.noiseSigma8;
    Noise noise(reception_.seed, frameIndex);
    std::vector<int16_t> out(analog.size());
    double previous = 0.0;  // the coloured noise's last value on this row; the streaky noise's row offset
    for (size_t i = 0; i < analog.size(); ++i) {
        double v = analog[i];
        if (sigma > 0) switch (reception_.noiseKind) {
            case NoiseKind::Gaussian: v += sigma * noise.Gaussian(); break;
            case NoiseKind::Coloured:
                // Each row starts from the stationary distribution.
                previous = i % kFrameWidth == 0
                               ? noise.Gaussian()
                               : kColouredCorrelation * previous +
                                     std::sqrt(1.0 - kColouredCorrelation * kColouredCorrelation) * noise.Gaussian();
                v += sigma * previous;
                break;
            case NoiseKind::Impulsive:
                v += noise.Uniform() < kImpulseShare
                         ? (noise.Uniform() < 0.5 ? -kImpulseSigmas : kImpulseSigmas) * sigma
                         : std::sqrt(1.0 - kImpulseShare * kImpulseSigmas * kImpulseSigmas) * sigma * noise.Gaussian();
                break;
            case NoiseKind::Streaky:
                if (i % kFrameWidth == 0) previous = kHalfPower * noise.Gaussian();
                v += sigma * (previous + kHalfPower * noise.Gaussian());
                break;
            }
        const long code = std::clamp(std::lround(v * scale), 0L, top);
        const long units = bits <= 12 ? code << (12 - bits) : (code + (1L << (bits - 13))) >> (bits - 12);
        out[i] = static_cast<int16_t>(units);
    }
    return out;
}

std::vector<int16_t> Receive(const std::vector<int16_t> &luma, const Reception &r, uint64_t frameIndex) {
    return Receiver(r).Receive(luma, frameIndex);
}

}  // namespace corv::sim
