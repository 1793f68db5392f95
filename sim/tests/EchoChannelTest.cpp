// The echo channel against the physics it claims: where an echo lands on the
// 858-sample line, what band it keeps, what its RF phase does, and what the
// capture card adds (noise) and takes away (quantisation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <set>
#include <stdexcept>
#include <utility>

#include "sim/EchoChannel.h"

namespace {

using corv::sim::ChannelShape;
using corv::sim::EchoPath;
using corv::sim::Receiver;
using corv::sim::Reception;

constexpr int kW = 720, kH = 480;
constexpr double kPi = 3.14159265358979323846;
const double kIre = (3760 - 256) / 100.0;  // 12-bit units per IRE without setup

std::vector<int16_t> Flat(int16_t level) { return std::vector<int16_t>(kW * kH, level); }
size_t At(int x, int y) { return static_cast<size_t>(y) * kW + x; }

Reception With(std::vector<EchoPath> echoes, int bits = 12) {
    Reception r;
    r.echoes = std::move(echoes);
    r.bits = bits;
    return r;
}

// The echo part alone of the received picture: the channel is linear, so the
// received picture minus the picture without the feature isolates the
// feature's echo (the sync's echoes cancel).
std::vector<double> EchoOf(const std::vector<int16_t> &luma, const Reception &r) {
    const Receiver rx(r);
    std::vector<double> a = rx.Analog(luma), b = rx.Analog(Flat(256));
    for (size_t i = 0; i < a.size(); ++i) a[i] -= b[i] + (luma[i] - 256);
    return a;
}

TEST(EchoChannel, AFlatEchoOfAWholeDelayIsTheScaledShiftedSignal) {
    // A picture of every level, so that any misplaced sample shows.
    std::vector<int16_t> luma(kW * kH);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<int16_t>(256 + (i * 2654435761u >> 7) % 3505);
    const struct {
        double delay, gain;
    } cases[] = {{1, 0.3}, {30, 0.25}, {-7, -0.4}, {200, 0.1}, {540, -0.2}, {-140, 0.05}, {858 * 3 + 5, 0.02}};
    for (const auto &c : cases) {
        Reception r = With({{c.delay, c.gain, 0, 0, ChannelShape::Flat}});
        const std::vector<double> sent = corv::sim::TransmittedFrame(luma, r);
        const std::vector<double> got = Receiver(r).Analog(luma);
        const long d = std::lround(c.delay);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const long at = corv::sim::SignalIndexOfRow(y) + x;
                ASSERT_NEAR(got[At(x, y)], 256 + sent[at] + c.gain * sent[at - d], 1e-6)
                    << "delay " << c.delay << " x " << x << " y " << y;
            }
    }
}

// Magnitude of the discrete-time Fourier transform of h at f cycles/sample.
double Magnitude(const std::vector<double> &h, double f) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -2 * kPi * f * n);
    return std::abs(sum);
}

TEST(EchoChannel, EveryShapeFallsByThreeDecibelsWhereAskedAndCentresOnTheDelay) {
    // One bright sample; its echo is the path's impulse response, read off a
    // picture line and transformed.
    std::vector<int16_t> luma = Flat(256);
    luma[At(200, 101)] = 256 + 2000;
    const double gain = 0.25, delay = 150.3;
    for (ChannelShape shape : corv::sim::kAllShapes)
        for (double mhz : {1.5, 3.0, 5.0}) {
            const std::string name = std::string(corv::sim::ShapeName(shape)) + " " + std::to_string(mhz);
            const std::vector<double> echo = EchoOf(luma, With({{delay, gain, mhz, 0, shape}}));
            std::vector<double> h;
            double sum = 0, moment = 0;
            for (int x = 0; x < kW; ++x) {
                const double v = echo[At(x, 101)] / (gain * 2000);
                h.push_back(v);
                sum += v;
                moment += v * (x - 200);
            }
            // DC passes unchanged; of Feeder's t^-3/2 tail about 1 % lies
            // beyond the line.
            if (shape == ChannelShape::Feeder) {
                EXPECT_NEAR(corv::sim::PathResponse({delay, gain, mhz, 0, shape}, 0.0).real(), gain, 1e-12) << name;
                EXPECT_GT(sum, 0.98) << name;
                EXPECT_LT(sum, 1.0) << name;
            } else {
                EXPECT_NEAR(sum, 1.0, 2e-3) << name;
            }
            // LongTail and DelayRipple centre their main pulse, not their
            // tail or paired echoes, and Feeder its peak (their own tests).
            if (shape != ChannelShape::LongTail && shape != ChannelShape::DelayRipple &&
                shape != ChannelShape::Feeder) {
                EXPECT_NEAR(moment / sum, delay, 0.02) << name;
            }
            const double fc = mhz / 13.5;
            if (shape == ChannelShape::Flat) {
                EXPECT_NEAR(Magnitude(h, 0.45), 1.0, 0.01) << name;  // the bandwidth does not apply
                continue;
            }
            EXPECT_NEAR(Magnitude(h, fc), std::sqrt(0.5), 0.01) << name;
            EXPECT_GT(Magnitude(h, 0.9 * fc), std::sqrt(0.5) + 0.01) << name;
            EXPECT_LT(Magnitude(h, 1.1 * fc), std::sqrt(0.5) - 0.01) << name;
        }
}

TEST(EchoChannel, ChebyshevRipplesInTheBandAndSkewedRingsOnlyAfterItsPeak) {
    // The two shapes the others lack: ripple of about +1 dB below the band
    // edge, and a response whose ringing trails.
    std::vector<int16_t> luma = Flat(256);
    luma[At(200, 101)] = 256 + 2000;
    const double gain = 0.25, delay = 150;
    for (double mhz : {1.5, 3.0, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        auto impulse = [&](ChannelShape shape) {
            const std::vector<double> echo = EchoOf(luma, With({{delay, gain, mhz, 0, shape}}));
            std::vector<double> h;
            for (int x = 0; x < kW; ++x) h.push_back(echo[At(x, 101)] / (gain * 2000));
            return h;
        };
        const double fc = mhz / 13.5;
        const std::vector<double> cheb = impulse(ChannelShape::Chebyshev);
        double top = 0;
        for (int i = 0; i <= 200; ++i) top = std::max(top, Magnitude(cheb, fc * i / 200.0));
        EXPECT_NEAR(20 * std::log10(top), 1.0, 0.05) << "chebyshev" << at;
        EXPECT_NEAR(Magnitude(cheb, 0), 1.0, 2e-3) << "chebyshev" << at;

        // Undershoot before and after the peak: the causal shape's lies after
        // it, a zero-phase shape's on both sides alike.
        auto lobes = [](const std::vector<double> &h) {
            const size_t peak = static_cast<size_t>(std::max_element(h.begin(), h.end()) - h.begin());
            std::pair<double, double> under{0, 0};
            for (size_t x = 0; x < h.size(); ++x) (x < peak ? under.first : under.second) += std::max(0.0, -h[x]);
            return under;
        };
        const auto skew = lobes(impulse(ChannelShape::Skewed)), sym = lobes(impulse(ChannelShape::Butterworth));
        EXPECT_GT(skew.second, 0.02) << "skewed" << at;
        EXPECT_GT(skew.second, 4 * skew.first) << "skewed" << at;
        EXPECT_NEAR(sym.first, sym.second, 0.1 * sym.second) << "butterworth" << at;
    }
}

// The path's impulse response at unit gain: one bright sample at column 200
// of a picture line, its echo read off that line (column x is lag x - 200).
std::vector<double> Impulse(ChannelShape shape, double mhz, double delay) {
    std::vector<int16_t> luma = Flat(256);
    luma[At(200, 101)] = 256 + 2000;
    const double gain = 0.25;
    const std::vector<double> echo = EchoOf(luma, With({{delay, gain, mhz, 0, shape}}));
    std::vector<double> h;
    for (int x = 0; x < kW; ++x) h.push_back(echo[At(x, 101)] / (gain * 2000));
    return h;
}

// A zero-phase response, placed at column 350, is even about it.
void ExpectEvenAboutTheDelay(const std::vector<double> &h, const std::string &at) {
    double odd = 0, even = 0;
    for (int k = 1; k < 150; ++k) {
        odd += std::fabs(h[350 + k] - h[350 - k]);
        even += std::fabs(h[350 + k] + h[350 - k]);
    }
    EXPECT_LT(odd, 1e-3 * even) << at;
}

// The discrete-time Fourier transform of h at f cycles a sample.
std::complex<double> Dtft(const std::vector<double> &h, double f) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -2 * kPi * f * n);
    return sum;
}

// -d(phase)/d(2 pi f), in samples from column 0.
double GroupDelay(const std::vector<double> &h, double f) {
    const double df = 1e-5;
    return -std::arg(Dtft(h, f + df) / Dtft(h, f - df)) / (2 * kPi * 2 * df);
}

// Undershoot before and after the impulse response's peak.
std::pair<double, double> Lobes(const std::vector<double> &h) {
    const size_t peak = static_cast<size_t>(std::max_element(h.begin(), h.end()) - h.begin());
    std::pair<double, double> under{0, 0};
    for (size_t x = 0; x < h.size(); ++x) (x < peak ? under.first : under.second) += std::max(0.0, -h[x]);
    return under;
}

// The mean of each sample and the next: takes out what alternates from
// sample to sample (a response's Nyquist-frequency part).
std::vector<double> Paired(const std::vector<double> &h) {
    std::vector<double> s(h.size() - 1);
    for (size_t x = 0; x + 1 < h.size(); ++x) s[x] = 0.5 * (h[x] + h[x + 1]);
    return s;
}

TEST(EchoChannel, EllipticRipplesInTheBandThenFallsThroughTwoZerosToItsStopBand) {
    // 0.5 dB of ripple, DC at its bottom; past the edge two transmission
    // zeros and stop-band lobes 36 dB down; causal, so its ringing trails.
    for (double mhz : {1.5, 3.0, 4.5}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> h = Impulse(ChannelShape::Elliptic, mhz, 150);
        double top = 0, bottom = 2;
        for (int i = 0; i <= 200; ++i) {
            const double m = std::abs(Dtft(h, 0.9 * fc * i / 200.0));
            top = std::max(top, m);
            bottom = std::min(bottom, m);
        }
        EXPECT_NEAR(20 * std::log10(top), 0.5, 0.05) << at;
        EXPECT_NEAR(bottom, 1.0, 0.005) << at;
        // Local minima of the magnitude beyond the edge: the zeros.
        const double step = 0.0002;
        std::vector<double> zeros;
        double stopBand = 0;
        for (double f = fc + step; f < 0.5 - step; f += step) {
            const double m = std::abs(Dtft(h, f));
            if (m < 0.003 && m < std::abs(Dtft(h, f - step)) && m <= std::abs(Dtft(h, f + step))) zeros.push_back(f);
            if (f >= 1.5 * fc) stopBand = std::max(stopBand, m);
        }
        EXPECT_EQ(zeros.size(), 2u) << at;
        if (!zeros.empty()) {
            EXPECT_GT(zeros[0], 1.1 * fc) << at;
        }
        if (1.5 * fc < 0.5) {
            EXPECT_LT(20 * std::log10(stopBand), -34.0) << at;
            EXPECT_GT(20 * std::log10(stopBand), -40.0) << at;
        }
        // From its -3 dB point to below -26 dB within 30 % of the edge
        // further; the order-4 Chebyshev, no gentle shape itself, keeps
        // above -20 dB there.
        const std::vector<double> cheb = Impulse(ChannelShape::Chebyshev, mhz, 150);
        EXPECT_LT(std::abs(Dtft(h, 1.3 * fc)), 0.05) << at;
        EXPECT_GT(std::abs(Dtft(cheb, 1.3 * fc)), 0.1) << at;
        const auto lobes = Lobes(h);
        EXPECT_GT(lobes.second, 4 * lobes.first) << at;
    }
}

TEST(EchoChannel, MinPhaseIsButterworthsMagnitudeWithItsRingingAllAfterThePeak) {
    // The same |H| as order-4 Butterworth on the bilinear map's axis; the
    // causal minimum-phase response gathers its energy as early as that
    // magnitude allows, so it starts abruptly and rings after its peak only.
    for (double mhz : {1.5, 3.0, 4.5}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> h = Impulse(ChannelShape::MinPhase, mhz, 150);
        for (double share : {0.5, 0.8, 1.25, 1.4})
            if (share * fc < 0.49) {
                const double w = std::tan(kPi * share * fc) / std::tan(kPi * fc);
                EXPECT_NEAR(std::abs(Dtft(h, share * fc)), 1 / std::sqrt(1 + std::pow(w, 8)), 0.005) << share << at;
            }
        const auto lobes = Lobes(h), sym = Lobes(Impulse(ChannelShape::Butterworth, mhz, 150));
        EXPECT_GT(lobes.second, 0.02) << at;
        EXPECT_GT(lobes.second, 10 * lobes.first) << at;
        EXPECT_NEAR(sym.first, sym.second, 0.1 * sym.second) << at;
        // Centred on its centroid, the causal pulse peaks after the delay
        // by less than the ringing's period, and rises from next to
        // nothing within it.
        const size_t peak = static_cast<size_t>(std::max_element(h.begin(), h.end()) - h.begin());
        EXPECT_GT(static_cast<double>(peak), 200 + 150 - 1.0 / fc) << at;
        double ahead = 0, total = 0;
        for (size_t x = 0; x < h.size(); ++x) {
            total += std::fabs(h[x]);
            if (static_cast<double>(x) < static_cast<double>(peak) - 0.75 / fc) ahead += std::fabs(h[x]);
        }
        EXPECT_LT(ahead, 0.01 * total) << at;
    }
}

TEST(EchoChannel, PeakingLiftsTheBandBeforeItsEdgeAndKeepsNoPhase) {
    for (double mhz : {1.5, 3.0, 4.5}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> h = Impulse(ChannelShape::Peaking, mhz, 150);
        double top = 0, where = 0;
        for (int i = 0; i <= 400; ++i) {
            const double f = fc * i / 400.0, m = std::abs(Dtft(h, f));
            if (m > top) top = m, where = f;
        }
        EXPECT_NEAR(20 * std::log10(top), 2.3, 0.1) << at;
        EXPECT_NEAR(where / fc, 0.62, 0.03) << at;
        if (1.5 * fc < 0.5) {
            EXPECT_LT(std::abs(Dtft(h, 1.5 * fc)), 0.02) << at;
        }
        ExpectEvenAboutTheDelay(h, at);
    }
}

TEST(EchoChannel, FeederLosesAsTheRootOfFrequencyWithItsOwnPhaseAndTrailsAPowerLawTail) {
    for (double mhz : {1.5, 3.0, 4.5}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const EchoPath path{150, 1.0, mhz, 0, ChannelShape::Feeder};
        // The skin effect alone far below the edge, where a Gaussian loses
        // nothing: 2 dB at the edge would be 0.2 dB at a hundredth of it,
        // and four times the frequency loses twice as much.
        const auto loss = [&](double f) { return -std::log(std::abs(corv::sim::PathResponse(path, f))); };
        EXPECT_NEAR(20 / std::log(10.0) * loss(fc / 100), 0.2, 0.005) << at;
        EXPECT_NEAR(loss(fc / 16) / loss(fc / 64), 2.0, 0.02) << at;
        // Its own phase: the lag in radians equals the loss in nepers, so
        // that what is left once the loss is added is a constant delay.
        const auto rest = [&](double f) {
            return (std::arg(corv::sim::PathResponse(path, f) * std::polar(1.0, 2 * kPi * f * 150)) + loss(f)) / f;
        };
        EXPECT_NEAR(rest(fc / 400), rest(fc / 25), 0.02 * std::fabs(rest(fc / 25)) + 0.05) << at;
        EXPECT_NEAR(rest(fc / 100), rest(fc / 25), 0.02 * std::fabs(rest(fc / 25)) + 0.05) << at;

        const std::vector<double> h = Impulse(ChannelShape::Feeder, mhz, 150);
        const size_t peak = static_cast<size_t>(std::max_element(h.begin(), h.end()) - h.begin());
        const double p =
            static_cast<double>(peak) + 0.5 * (h[peak - 1] - h[peak + 1]) / (h[peak - 1] - 2 * h[peak] + h[peak + 1]);
        EXPECT_NEAR(p, 350.0, 0.05) << at;  // peaks on the delay
        // Beside the pulse, what the sampled response keeps at the Nyquist
        // frequency alternates from sample to sample; Paired takes it out.
        // A sharp front, then a tail that never rings and falls as t^-3/2:
        // an eighth of the height four times as late.
        const std::vector<double> s = Paired(h);
        double ahead = 0, tail = 0;
        for (size_t x = 0; x + 1 < s.size(); ++x) {
            if (static_cast<double>(x) < 349 - 1 / fc) ahead += std::fabs(s[x]);
            if (x >= 390) tail += s[x];
        }
        EXPECT_LT(ahead, 0.01) << at;
        EXPECT_GT(tail, 0.012) << at;
        for (size_t x = 355; x + 1 < s.size(); ++x) ASSERT_GT(s[x], 0.0) << x << at;
        EXPECT_NEAR(s[390] / s[510], 8.0, 0.8) << at;
        EXPECT_NEAR(s[430] / s[670], 8.0, 0.8) << at;
        // So a step creeps up to its level, never overshooting: a hundred
        // samples on, more than 1 % of it is still to come.
        double rise = 0, most = 0, at450 = 0;
        for (size_t x = 0; x < h.size(); ++x) {
            rise += h[x];
            if (x >= 352) most = std::max(most, rise);
            if (x == 450) at450 = rise;
        }
        EXPECT_LT(at450, 0.99) << at;
        EXPECT_LT(most, rise + 0.002) << at;
    }
}

TEST(EchoChannel, SawRipplesWithTheDevicesPeriodInsideSteepSkirtsAndKeepsNoPhase) {
    for (double mhz : {1.5, 3.0, 4.5}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> h = Impulse(ChannelShape::Saw, mhz, 150);
        // 0.8 dB from top to bottom below 0.8 of the edge, DC at the top;
        // its troughs at odd multiples of 1/24 cycles a sample whatever
        // the bandwidth, so the wider band holds more of them.
        double top = 0, bottom = 2;
        std::vector<double> troughs;
        const double step = 0.0002;
        for (double f = 0; f <= 0.8 * fc; f += step) {
            const double m = std::abs(Dtft(h, f));
            top = std::max(top, m);
            bottom = std::min(bottom, m);
            if (f > 0 && m < std::abs(Dtft(h, f - step)) && m <= std::abs(Dtft(h, f + step))) troughs.push_back(f);
        }
        EXPECT_NEAR(20 * std::log10(top / bottom), 0.8, 0.05) << at;
        EXPECT_NEAR(std::abs(Dtft(h, 0)), top, 0.002) << at;
        ASSERT_EQ(troughs.size(), static_cast<size_t>(std::floor(0.8 * fc * 12 - 0.5)) + 1) << at;
        for (size_t k = 0; k < troughs.size(); ++k) EXPECT_NEAR(troughs[k], (k + 0.5) / 12, 0.003) << k << at;
        // Order-6 skirts: a Gaussian keeps 0.46 at 1.5 times its edge.
        if (1.5 * fc < 0.5) {
            EXPECT_LT(std::abs(Dtft(h, 1.5 * fc)), 0.12) << at;
        }
        ExpectEvenAboutTheDelay(h, at);
    }
}

TEST(EchoChannel, TrapFallsThroughATrueNullTurnsItsPhaseThereAndComesBack) {
    for (double mhz : {1.5, 3.0, 4.5, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const EchoPath path{0, 1.0, mhz, 0, ChannelShape::Trap};
        const auto m = [&](double f) { return std::abs(corv::sim::PathResponse(path, f)); };
        double null = fc, least = 1;
        for (double f = fc; f < 0.5; f += 1e-5)
            if (m(f) < least) least = m(f), null = f;
        EXPECT_LT(least, 1e-3) << at;
        EXPECT_GT(null / fc, 1.05) << at;
        EXPECT_LT(null / fc, 1.35) << at;
        // Half a cycle across it, and most of the echo back above it.
        const std::complex<double> below = corv::sim::PathResponse(path, null - 1e-4),
                                   above = corv::sim::PathResponse(path, null + 1e-4);
        EXPECT_NEAR(std::fabs(std::arg(above / below)), kPi, 0.05) << at;
        double back = 0;
        for (double f = null; f < 0.5; f += 1e-3) back = std::max(back, m(f));
        EXPECT_GT(back, 0.5) << at;
        // Causal: the resonance rings after the pulse.
        const auto lobes = Lobes(Paired(Impulse(ChannelShape::Trap, mhz, 150)));
        EXPECT_GT(lobes.second, 4 * lobes.first) << at;
    }
}

// Where |H| first falls below 1/sqrt 2, scanning up from DC.
double FirstHalfPower(const EchoPath &path) {
    for (double f = 1e-5; f < 0.5; f += 1e-5)
        if (std::abs(corv::sim::PathResponse(path, f)) < std::sqrt(0.5)) return f;
    return 0.5;
}

// Local extrema of |H| (minima when `troughs`) between DC and `top`.
std::vector<double> Extrema(const EchoPath &path, double top, bool troughs) {
    std::vector<double> at;
    const double step = 1e-4;
    const auto m = [&](double f) { return std::abs(corv::sim::PathResponse(path, f)) * (troughs ? -1 : 1); };
    for (double f = step; f < top; f += step)
        if (m(f) > m(f - step) && m(f) >= m(f + step)) at.push_back(f);
    return at;
}

TEST(EchoChannel, TwoPathAndMismatchRippleInsideTheirBandButFirstFallBy3dBAtTheEdge) {
    // The ripple of their paths stays within 2.6 dB, so that wherever the
    // band edge falls among its peaks and troughs the echo first loses 3 dB
    // there and stays below it above.
    for (ChannelShape shape : {ChannelShape::TwoPath, ChannelShape::Mismatch})
        for (double mhz = 1.5; mhz <= 5.0; mhz += 0.125) {
            const std::string at = std::string(corv::sim::ShapeName(shape)) + " at " + std::to_string(mhz);
            const double fc = mhz / 13.5;
            const EchoPath path{0, 1.0, mhz, 0, shape};
            EXPECT_NEAR(FirstHalfPower(path) / fc, 1.0, 2e-3) << at;
            double above = 0;
            for (double f = 1.03 * fc; f < 0.5; f += 1e-4)
                above = std::max(above, std::abs(corv::sim::PathResponse(path, f)));
            EXPECT_LT(above, std::sqrt(0.5)) << at;
        }
}

TEST(EchoChannel, TwoPathCombsTheBandWithASecondCopyFourSamplesOn) {
    for (double mhz : {3.0, 4.5, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const EchoPath path{0, 1.0, mhz, 0, ChannelShape::TwoPath};
        // A trough where the copy 4 samples on comes back in antiphase, at
        // 1/8 cycle a sample (1.69 MHz) whatever the bandwidth, 2.6 dB below
        // DC: (1 + 0.15) / (1 - 0.15). The next (5.06 MHz) lies past the edge.
        const std::vector<double> troughs = Extrema(path, 0.8 * fc, true);
        ASSERT_EQ(troughs.size(), 1u) << at;
        EXPECT_NEAR(troughs[0], 0.125, 2e-3) << at;
        const double dip =
            std::abs(corv::sim::PathResponse(path, 0)) / std::abs(corv::sim::PathResponse(path, troughs[0]));
        EXPECT_NEAR(20 * std::log10(dip), 2.63, 0.1) << at;
        // Its phase ripples with it: the group delay, nil at DC (centred on
        // its centroid), is 1.23 samples early at the trough, where the
        // copy's share of the delay turns negative.
        const auto groupDelay = [&](double f) {
            const double df = 1e-6;
            return -std::arg(corv::sim::PathResponse(path, f + df) / corv::sim::PathResponse(path, f - df)) /
                   (4 * kPi * df);
        };
        EXPECT_NEAR(groupDelay(1e-4), 0.0, 0.01) << at;
        EXPECT_NEAR(groupDelay(0.125), -1.23, 0.03) << at;
    }
    // In time, on a wide band: the first copy 0.52 samples ahead of the
    // centroid, the second 4 samples after it at about 0.15 of it, and
    // nothing more after (the mismatch's train has a third copy there).
    const std::vector<double> h = Impulse(ChannelShape::TwoPath, 5.0, 150 + 0.6 / 1.15);
    const size_t peak = static_cast<size_t>(std::max_element(h.begin(), h.end()) - h.begin());
    EXPECT_EQ(peak, 350u);
    EXPECT_NEAR(h[354] / h[350], 0.15, 0.05);
    EXPECT_GT(h[354], h[353]);
    EXPECT_GT(h[354], h[355]);
    EXPECT_LT(std::fabs(h[358] / h[350]), 0.02);
}

TEST(EchoChannel, MismatchTrailsATrainOfReReflectionsARoundTripApart) {
    for (double mhz : {3.0, 4.5, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const EchoPath path{0, 1.0, mhz, 0, ChannelShape::Mismatch};
        // The product of the reflections is negative, so the train's copies
        // alternate in sign and the band rises above DC, by 2.6 dB ((1 +
        // 0.15) / (1 - 0.15)), at odd multiples of 1/16 cycle a sample
        // (0.84 MHz) whatever the bandwidth, the troughs at DC's level
        // between.
        const std::vector<double> peaks = Extrema(path, 0.8 * fc, false);
        ASSERT_EQ(peaks.size(), static_cast<size_t>(std::floor(0.8 * fc * 8 + 0.5))) << at;
        for (size_t k = 0; k < peaks.size(); ++k) EXPECT_NEAR(peaks[k], (2 * k + 1) / 16.0, 2e-3) << k << at;
        const double dc = std::abs(corv::sim::PathResponse(path, 0));
        EXPECT_NEAR(20 * std::log10(std::abs(corv::sim::PathResponse(path, peaks[0])) / dc), 2.63, 0.05) << at;
        EXPECT_NEAR(std::abs(corv::sim::PathResponse(path, 0.125)) / dc, 1.0, 0.01) << at;
    }
    // In time, on a wide band: the first copy 1.04 samples after the
    // centroid (which the train's negative copies pull ahead), then copies
    // 8 and 16 samples on at -0.15 and 0.0225 of it, nothing before it.
    const std::vector<double> h = Impulse(ChannelShape::Mismatch, 5.0, 150 - 1.2 / 1.15);
    const size_t peak = static_cast<size_t>(std::max_element(h.begin(), h.end()) - h.begin());
    EXPECT_EQ(peak, 350u);
    EXPECT_NEAR(h[358] / h[350], -0.15, 0.02);
    EXPECT_LT(h[358], h[357]);
    EXPECT_LT(h[358], h[359]);
    EXPECT_NEAR(h[366] / h[350], 0.0225, 0.01);
    EXPECT_LT(std::fabs(h[342] / h[350]), 0.02);
}

TEST(EchoChannel, DispersiveKeepsTheGaussianMagnitudeButSpreadsTheBandInTime) {
    // An all-pass in series: the magnitude is the Gaussian's, the group delay
    // (constant for every zero-phase shape) climbs from DC towards the band
    // edge by several samples.
    const double delay = 150;
    for (double mhz : {1.5, 2.0, 3.0, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> h = Impulse(ChannelShape::Dispersive, mhz, delay);
        const std::vector<double> g = Impulse(ChannelShape::Gaussian, mhz, delay);
        for (double share : {0.25, 0.5, 0.75, 1.0, 1.25})
            EXPECT_NEAR(std::abs(Dtft(h, share * fc)), std::abs(Dtft(g, share * fc)), 2e-3) << share << at;
        const double atDc = GroupDelay(h, 0.02 * fc);
        double most = atDc;
        for (int i = 0; i <= 60; ++i) most = std::max(most, GroupDelay(h, fc * (0.3 + i / 60.0)));
        EXPECT_NEAR(atDc, 200 + delay, 0.1) << at;
        EXPECT_GT(most - atDc, 3.5) << at;
        EXPECT_LT(most - atDc, 8.0) << at;
        EXPECT_NEAR(GroupDelay(g, fc), GroupDelay(g, 0.02 * fc), 0.01) << at;
    }
}

TEST(EchoChannel, ClusterIsTwoArrivalsSmearedIntoOne) {
    // Two arrivals of weights 1 and 0.6, 0.22 / fc samples apart, through a
    // zero-phase low-pass: with the centroid's delay taken out, the phase is
    // the two arrivals' alone, whatever the low-pass.
    const double delay = 150;
    for (double mhz : {1.5, 3.0, 5.0}) {
        const double fc = mhz / 13.5, spacing = 0.22 / fc, centre = 200 + delay;
        const std::vector<double> cluster = Impulse(ChannelShape::Cluster, mhz, delay);
        const std::vector<double> gaussian = Impulse(ChannelShape::Gaussian, mhz, delay);
        for (double share : {0.5, 1.0, 1.5, 2.0}) {
            const double f = share * fc;
            if (f >= 0.45) continue;
            const std::string at = " at " + std::to_string(share) + " x " + std::to_string(mhz);
            // The arrivals at centre - lead and centre - lead + spacing.
            const double lead = 0.6 / 1.6 * spacing;
            const double expected =
                std::arg(std::polar(1.0, 2 * kPi * f * lead) * (1.0 + 0.6 * std::polar(1.0, -2 * kPi * f * spacing)));
            EXPECT_NEAR(std::arg(Dtft(cluster, f) * std::polar(1.0, 2 * kPi * f * centre)), expected, 5e-3) << at;
            EXPECT_NEAR(std::arg(Dtft(gaussian, f) * std::polar(1.0, 2 * kPi * f * centre)), 0, 5e-3) << at;
        }
    }
    // Where the arrivals' phases oppose, 1 / (2 spacing), the response dips
    // and then recovers before the low-pass takes it (at 1.5 MHz that lies
    // below the Nyquist frequency).
    const double mhz = 1.5, spacing = 0.22 * 13.5 / mhz, f = 1 / (2 * spacing);
    const std::vector<double> h = Impulse(ChannelShape::Cluster, mhz, delay);
    double trough = 0.7 * f;
    for (double g = 0.7 * f; g <= 1.3 * f; g += 0.002 * f)
        if (std::abs(Dtft(h, g)) < std::abs(Dtft(h, trough))) trough = g;
    EXPECT_NEAR(trough, f, 0.06 * f);
    EXPECT_GT(std::abs(Dtft(h, 1.3 * f)), 1.1 * std::abs(Dtft(h, trough)));
}

TEST(EchoChannel, NotchHasAZeroBeyondTheBandThenALobeAndTiltedKeepsAFloor) {
    for (double mhz : {1.5, 3.0, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> notch = Impulse(ChannelShape::Notch, mhz, 150);
        // A zero beyond the band edge, then a lobe before the response dies
        // at the Nyquist frequency.
        const double step = 0.0005;
        double zeroAt = fc;
        for (double f = fc; f < 0.47; f += step)
            if (std::abs(Dtft(notch, f)) < std::abs(Dtft(notch, zeroAt))) zeroAt = f;
        const double zero = std::abs(Dtft(notch, zeroAt));
        double lobe = 0;
        for (double f = zeroAt; f < 0.5; f += step) lobe = std::max(lobe, std::abs(Dtft(notch, f)));
        EXPECT_LT(zero, 0.01) << at;
        EXPECT_GT(zeroAt, 1.1 * fc) << at;
        EXPECT_GT(lobe, 0.05) << at;
        EXPECT_LT(lobe, 0.2) << at;
    }
    // 0.3 passes every frequency: well beyond a narrow band nothing else is
    // left, where a plain Gaussian passes nothing.
    for (double mhz : {1.5, 2.0}) {
        const std::string at = " at " + std::to_string(mhz);
        EXPECT_NEAR(std::abs(Dtft(Impulse(ChannelShape::Tilted, mhz, 150), 0.49)), 0.3, 0.01) << at;
        EXPECT_LT(std::abs(Dtft(Impulse(ChannelShape::Gaussian, mhz, 150), 0.49)), 0.05) << at;
    }
}

TEST(EchoChannel, MaxflatKeepsTheBandFlatterAndFallsSteeperThanButterworth) {
    // Order 10 against order 4, both -3 dB at fc: nearer 1 inside the band,
    // nearer 0 beyond it.
    for (double mhz : {1.5, 3.0, 4.5}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> maxflat = Impulse(ChannelShape::Maxflat, mhz, 150);
        const std::vector<double> butterworth = Impulse(ChannelShape::Butterworth, mhz, 150);
        EXPECT_NEAR(std::abs(Dtft(maxflat, 0.7 * fc)), 1.0, 0.01) << at;
        EXPECT_NEAR(std::abs(Dtft(maxflat, 0.9 * fc)), 1 / std::sqrt(1 + std::pow(0.9, 20)), 0.01) << at;
        EXPECT_LT(std::abs(Dtft(butterworth, 0.9 * fc)), 0.86) << at;
        if (1.25 * fc < 0.5) {
            EXPECT_NEAR(std::abs(Dtft(maxflat, 1.25 * fc)), 1 / std::sqrt(1 + std::pow(1.25, 20)), 0.01) << at;
            EXPECT_GT(std::abs(Dtft(butterworth, 1.25 * fc)), 0.35) << at;
        }
    }
}

TEST(EchoChannel, RootCosineSquaredMeetsTheNyquistCriterionAboutItsEdge) {
    // A raised cosine's two halves: |H|^2 mirrored about fc sums to 1 across
    // the roll-off (35 % of fc each side), with the band flat below it and
    // nothing left above.
    for (double mhz : {1.5, 3.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> h = Impulse(ChannelShape::RootCosine, mhz, 150);
        for (double d : {0.05, 0.15, 0.25, 0.32}) {
            const double lo = std::norm(Dtft(h, fc * (1 - d))), hi = std::norm(Dtft(h, fc * (1 + d)));
            EXPECT_NEAR(lo + hi, 1.0, 0.02) << d << at;
            EXPECT_GT(lo, hi) << d << at;
        }
        EXPECT_NEAR(std::abs(Dtft(h, 0.6 * fc)), 1.0, 0.01) << at;
        EXPECT_LT(std::abs(Dtft(h, 1.4 * fc)), 0.01) << at;
    }
}

TEST(EchoChannel, LongTailTrailsFarLongerThanRcTailAndLeadsWithNothing) {
    // 0.15 of the echo decays over tens of samples after the response's
    // peak, where two poles alone have died away; before the peak there is
    // only the fractional delay's ringing, whose signs alternate. The peak
    // lies at the delay, the tail's weight after it.
    const double delay = 150.3;
    for (double mhz : {1.5, 3.0, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> tail = Impulse(ChannelShape::LongTail, mhz, delay);
        const std::vector<double> rc = Impulse(ChannelShape::RcTail, mhz, delay);
        const auto peak = [](const std::vector<double> &h) {
            return static_cast<int>(std::max_element(h.begin(), h.end()) - h.begin());
        };
        const int top = peak(tail), topRc = peak(rc);
        double early = 0, late = 0, later = 0, lateRc = 0, sum = 0, moment = 0;
        for (int x = 0; x < kW; ++x) {
            if (x < top - 4 / fc) early += tail[x];
            if (x > top + 4 / fc) late += tail[x];
            if (x > top + 8 / fc) later += tail[x];
            if (x > topRc + 4 / fc) lateRc += rc[x];
            sum += tail[x];
            moment += tail[x] * (x - 200);
        }
        EXPECT_LE(std::fabs(top - 200 - delay), 1.0) << at;
        EXPECT_GT(moment / sum - delay, 2.0) << at;
        EXPECT_LT(moment / sum - delay, 6.0) << at;
        EXPECT_LT(std::fabs(early), 0.015) << at;
        EXPECT_GT(late, 0.02) << at;
        EXPECT_GT(late, 4 * std::fabs(early)) << at;
        EXPECT_GT(later, 0.005) << at;
        EXPECT_LT(later, late / 2) << at;
        EXPECT_LT(std::fabs(lateRc), 0.01) << at;
        EXPECT_GT(late, 4 * std::fabs(lateRc)) << at;
    }
}

TEST(EchoChannel, RingingOvershootsAStepALittleAndTheSmoothShapesDoNot) {
    // The echo of a black-to-grey edge: its largest value over its settled
    // value. A response that keeps some of the band up to 6.75 MHz cannot be
    // free of ringing on a sampled signal; the smooth shapes keep it below 1 %.
    std::vector<int16_t> luma = Flat(256);
    for (int y = 0; y < kH; ++y)
        for (int x = 300; x < 500; ++x) luma[At(x, y)] = 256 + 2000;
    const struct {
        ChannelShape shape;
        double least, most;  // overshoot as a share of the step
    } cases[] = {
        {ChannelShape::Binomial, 0, 0.01},      {ChannelShape::Gaussian, 0, 0.01},  {ChannelShape::Ringing, 0.02, 0.12},
        {ChannelShape::Butterworth, 0.02, 0.2}, {ChannelShape::Bessel, 0, 0.01},    {ChannelShape::MinPhase, 0.1, 0.22},
        {ChannelShape::Elliptic, 0.15, 0.3},    {ChannelShape::Peaking, 0.1, 0.25},
    };
    for (const auto &c : cases) {
        const std::vector<double> echo = EchoOf(luma, With({{20, 0.2, 3.0, 0, c.shape}}));
        double peak = 0;
        for (int x = 300; x < 400; ++x) peak = std::max(peak, echo[At(x, 41)]);
        const double settled = echo[At(420, 41)];
        EXPECT_NEAR(settled, 400, 0.5) << ShapeName(c.shape);
        EXPECT_GE(peak / settled - 1, c.least) << ShapeName(c.shape);
        EXPECT_LE(peak / settled - 1, c.most) << ShapeName(c.shape);
    }
}

TEST(EchoChannel, TheRfPhaseTurnsEachEdgeIntoABumpAndKeepsTheEnergy) {
    // A bar from 200 to 260: in phase its echo is a copy; in quadrature (the
    // Hilbert transform, ln|(t - a)/(t - b)| / pi) a negative bump at the
    // rising edge, a positive one at the falling edge and nothing between.
    std::vector<int16_t> bar = Flat(256);
    for (int y = 0; y < kH; ++y)
        for (int x = 200; x < 260; ++x) bar[At(x, y)] = 256 + 2000;
    std::vector<int16_t> spike = Flat(256);
    spike[At(300, 11)] = 256 + 2000;
    const int y = 11, delay = 40, rise = 200 + delay, fall = 260 + delay;
    for (ChannelShape shape : {ChannelShape::Flat, ChannelShape::Gaussian, ChannelShape::RcTail}) {
        const char *name = ShapeName(shape);
        const std::vector<double> inPhase = EchoOf(bar, With({{delay, 0.2, 3.0, 0, shape}}));
        const std::vector<double> quadrature = EchoOf(bar, With({{delay, 0.2, 3.0, 90, shape}}));
        const std::vector<double> inverted = EchoOf(bar, With({{delay, 0.2, 3.0, 180, shape}}));
        EXPECT_NEAR(inPhase[At(rise + 30, y)], 400, 2) << name;
        int low = 0, high = 0;
        for (int x = 0; x < kW; ++x) {
            if (quadrature[At(x, y)] < quadrature[At(low, y)]) low = x;
            if (quadrature[At(x, y)] > quadrature[At(high, y)]) high = x;
        }
        EXPECT_NEAR(low, rise, 2) << name;
        EXPECT_NEAR(high, fall - 1, 2) << name;
        EXPECT_GT(-quadrature[At(low, y)], 150) << name;
        // Up to the bars of the other lines, whose Hilbert tails reach this one.
        EXPECT_NEAR(quadrature[At(low, y)], -quadrature[At(high, y)], 40) << name;
        EXPECT_NEAR(quadrature[At(rise + 30, y)], 0, 20) << name;  // the middle of the bar
        for (int x = 0; x < kW; ++x) ASSERT_NEAR(inverted[At(x, y)], -inPhase[At(x, y)], 1e-6);
        // All-pass: the echo of a single sample has the same energy at any phase.
        double e0 = 0, e90 = 0;
        const std::vector<double> s0 = EchoOf(spike, With({{delay, 0.2, 3.0, 0, shape}}));
        const std::vector<double> s90 = EchoOf(spike, With({{delay, 0.2, 3.0, 90, shape}}));
        for (int x = 0; x < kW; ++x) {
            e0 += s0[At(x, 11)] * s0[At(x, 11)];
            e90 += s90[At(x, 11)] * s90[At(x, 11)];
        }
        EXPECT_NEAR(e90 / e0, 1.0, 0.01) << name;
    }
}

// The previous line's sync pulse as the 858-sample line places it: it ends
// 58 samples before the picture starts and is 64 samples long.
TEST(EchoChannel, LongAndPreEchoesBringTheSyncPulseWhereTheLinePutsIt) {
    const struct {
        double delay;
        int first, end;  // darkened columns of every picture row
    } cases[] = {
        {-140, 596, 660},    // a pre-echo reads later samples: this line's own sync
        {-20, 716, 720},     // the front porch is 16 samples: only the last 4 columns
        {100, 0, 42},        // the sync's echo at the start of the next line
        {300, 178, 242},     // past the picture-to-sync distance
        {540, 418, 482},     //
        {858 + 122, 0, 64},  // from two lines back, as far as the previous line's sync start
    };
    const double gain = -0.2;  // brightens, clear of the clipping at code 0
    for (const auto &c : cases) {
        Reception r = With({{c.delay, gain, 0, 0, ChannelShape::Flat}});
        r.syncDepthIre = 40;
        const std::vector<double> got = Receiver(r).Analog(Flat(256));
        for (int y = 0; y < kH; ++y)  // the first rows of each field follow blanking lines with sync
            for (int x = 0; x < kW; ++x) {
                const bool hit = x >= c.first && x < c.end;
                ASSERT_NEAR(got[At(x, y)], 256 - (hit ? gain * 40 * kIre : 0), 1e-6)
                    << "delay " << c.delay << " x " << x << " y " << y;
            }
    }
}

TEST(EchoChannel, SetupAndSyncDepthSetTheLevelsThatEchoesCopy) {
    // With 7.5 IRE setup black stands above the restored blanking level, so
    // an echo of black is no longer nothing.
    Reception r = With({{10, 0.2, 0, 0, ChannelShape::Flat}});
    r.setupIre = 7.5;
    r.syncDepthIre = 30;
    const double ire = (3760 - 256) / 92.5;
    const std::vector<double> got = Receiver(r).Analog(Flat(256));
    EXPECT_NEAR(got[At(5, 0)], 256, 1e-6);  // the back porch's echo: blanking, the restored level
    EXPECT_NEAR(got[At(100, 0)], 256 + 0.2 * 7.5 * ire, 1e-6);
    Reception deep = With({{200, 0.2, 0, 0, ChannelShape::Flat}});
    deep.syncDepthIre = 30;
    EXPECT_NEAR(Receiver(deep).Analog(Flat(256))[At(100, 2)], 256 - 0.2 * 30 * kIre, 1e-6);
}

TEST(EchoChannel, NoiseHasTheSigmaAskedAndFollowsTheSeed) {
    for (double sigma : {0.5, 2.0, 4.0}) {
        Reception r;
        r.noiseSigma8 = sigma;
        r.bits = 16;
        r.seed = 7;
        const Receiver rx(r);
        const std::vector<int16_t> a = rx.Receive(Flat(2000), 3);
        double sum = 0, squares = 0;
        for (int16_t v : a) {
            sum += v - 2000;
            squares += (v - 2000.0) * (v - 2000.0);
        }
        const double n = a.size(), mean = sum / n;
        EXPECT_NEAR(mean, 0, 0.2) << sigma;
        EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 16 * sigma, 0.01 * 16 * sigma + 0.05) << sigma;
        EXPECT_EQ(rx.Receive(Flat(2000), 3), a);
        EXPECT_NE(rx.Receive(Flat(2000), 4), a);
        r.seed = 8;
        EXPECT_NE(Receiver(r).Receive(Flat(2000), 3), a);
    }
}

TEST(EchoChannel, EachNoiseKindHasTheSigmaAskedAndItsOwnCharacter) {
    // Along a row: the correlation of neighbours, the kurtosis, the share of
    // samples beyond 8 sigma; across rows, the last sample of one and the
    // first of the next are unrelated.
    const struct {
        corv::sim::NoiseKind kind;
        double neighbours, kurtosis, kurtosisTolerance, beyond8;
    } cases[] = {{corv::sim::NoiseKind::Gaussian, 0.0, 3.0, 0.1, 0.0},
                 {corv::sim::NoiseKind::Coloured, 0.6, 3.0, 0.1, 0.0},
                 {corv::sim::NoiseKind::Impulsive, 0.0, 3.0 * 0.856 * 0.856 + 1e-3 * std::pow(12, 4), 3.0, 1e-3}};
    const double sigma = 32;  // 2 codes at 8 bits
    for (const auto &c : cases) {
        const std::string name = corv::sim::NoiseKindName(c.kind);
        Reception r;
        r.noiseSigma8 = sigma / 16;
        r.noiseKind = c.kind;
        r.bits = 16;
        r.seed = 11;
        const Receiver rx(r);
        const std::vector<int16_t> a = rx.Receive(Flat(2000), 0);
        double sum2 = 0, sum4 = 0, pairs = 0, across = 0, across2 = 0;
        int beyond = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double v = a[At(x, y)] - 2000.0;
                sum2 += v * v;
                sum4 += v * v * v * v;
                beyond += std::fabs(v) > 8 * sigma;
                if (x > 0) pairs += v * (a[At(x - 1, y)] - 2000.0);
                if (x == 0 && y > 0) across += v * (a[At(kW - 1, y - 1)] - 2000.0), across2 += v * v;
            }
        const double n = a.size(), variance = sum2 / n;
        EXPECT_NEAR(std::sqrt(variance), sigma, 0.015 * sigma) << name;
        EXPECT_NEAR(pairs / (n - kH) / variance, c.neighbours, 0.01) << name;
        EXPECT_NEAR(sum4 / n / (variance * variance), c.kurtosis, c.kurtosisTolerance) << name;
        EXPECT_NEAR(beyond / n, c.beyond8, 0.25 * c.beyond8 + 1e-5) << name;
        EXPECT_LT(std::fabs(across / across2), 0.2) << name;
        EXPECT_EQ(rx.Receive(Flat(2000), 0), a) << name;
        EXPECT_NE(rx.Receive(Flat(2000), 1), a) << name;
    }
}

TEST(EchoChannel, StreakyNoiseSplitsItsPowerBetweenRowOffsetsAndWhiteNoise) {
    // Half the variance is an offset shared by a whole row, half varies
    // sample by sample; the offsets of neighbouring rows are unrelated, and
    // each frame draws its own.
    const double sigma = 32;
    Reception r;
    r.noiseSigma8 = sigma / 16;
    r.noiseKind = corv::sim::NoiseKind::Streaky;
    r.bits = 16;
    r.seed = 5;
    const Receiver rx(r);
    double total = 0, within = 0, rowMeans = 0, neighbours = 0, n = 0;
    std::vector<double> means;
    for (uint64_t frame = 0; frame < 4; ++frame) {
        const std::vector<int16_t> a = rx.Receive(Flat(2000), frame);
        EXPECT_NE(rx.Receive(Flat(2000), frame + 4), a);
        for (int y = 0; y < kH; ++y) {
            double mean = 0;
            for (int x = 0; x < kW; ++x) mean += (a[At(x, y)] - 2000.0) / kW;
            for (int x = 0; x < kW; ++x) {
                const double v = a[At(x, y)] - 2000.0;
                total += v * v;
                within += (v - mean) * (v - mean);
                ++n;
            }
            rowMeans += mean * mean;
            if (y > 0) neighbours += mean * means.back();
            means.push_back(mean);
        }
    }
    const double rows = static_cast<double>(means.size());
    EXPECT_NEAR(std::sqrt(total / n), sigma, 0.03 * sigma);
    EXPECT_NEAR(within / n, 0.5 * sigma * sigma, 0.03 * sigma * sigma);
    EXPECT_NEAR(rowMeans / rows, 0.5 * sigma * sigma, 0.08 * sigma * sigma);
    EXPECT_LT(std::fabs(neighbours / rowMeans), 0.1);
    // Gaussian white noise of the same sigma leaves row means of sigma^2 / 720.
    r.noiseKind = corv::sim::NoiseKind::Gaussian;
    const std::vector<int16_t> white = Receiver(r).Receive(Flat(2000), 0);
    double whiteRows = 0;
    for (int y = 0; y < kH; ++y) {
        double mean = 0;
        for (int x = 0; x < kW; ++x) mean += (white[At(x, y)] - 2000.0) / kW;
        whiteRows += mean * mean / kH;
    }
    EXPECT_LT(whiteRows, 0.01 * sigma * sigma);
}

TEST(EchoChannel, QuantisesToTheCodeWidthAndClipsAtTheCodeRange) {
    std::vector<int16_t> ramp(kW * kH);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(256 + i % 3505);
    for (int bits : {8, 10, 12, 14, 16}) {
        const Reception r = With({{3.4, 0.13, 4.0, 30, ChannelShape::Gaussian}}, bits);
        const Receiver rx(r);
        const std::vector<double> analog = rx.Analog(ramp);
        const std::vector<int16_t> got = rx.Receive(ramp, 0);
        const int step = bits <= 12 ? 1 << (12 - bits) : 1;
        // Beyond 12 bits the host rounds the code back to 12 bits: two roundings.
        const double most = bits <= 12 ? step / 2.0 : 0.5 + std::ldexp(0.5, 12 - bits);
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i] % step, 0) << bits;
            if (analog[i] > 0 && analog[i] < 4080) {
                ASSERT_LE(std::fabs(got[i] - analog[i]), most + 1e-9) << bits << " " << i;
            }
        }
    }
    // A strong sync echo goes below code 0, white with an echo above the top.
    std::vector<int16_t> white = Flat(3760);
    const Reception r = With({{200, 0.4, 0, 0, ChannelShape::Flat}}, 8);
    const std::vector<int16_t> got = Receiver(r).Receive(white, 0);
    EXPECT_EQ(got[At(300, 10)], 4080);  // 3760 + 0.4 x 3504 clipped at code 255
    const std::vector<int16_t> black = Receiver(r).Receive(Flat(256), 0);
    EXPECT_EQ(black[At(100, 10)], 0);  // 256 - 0.4 x 40 IRE clipped at code 0
}

TEST(EchoChannel, RefusesWhatItCannotModel) {
    const auto build = [](Reception r) { Receiver rx(r); };
    EXPECT_THROW(build(With({}, 7)), std::invalid_argument);
    EXPECT_THROW(build(With({}, 17)), std::invalid_argument);
    EXPECT_THROW(build(With({{10, 0.1, 6.6, 0, ChannelShape::Gaussian}})), std::invalid_argument);
    EXPECT_THROW(build(With({{10, 0.1, -1, 0, ChannelShape::Gaussian}})), std::invalid_argument);
    EXPECT_THROW(build(With({{-858.0 * 20, 0.1}})), std::invalid_argument);
    EXPECT_THROW(build(With({{NAN, 0.1}})), std::invalid_argument);
    Reception noisy;
    noisy.noiseSigma8 = -1;
    EXPECT_THROW(build(noisy), std::invalid_argument);
    EXPECT_THROW(Receiver(Reception{}).Receive(std::vector<int16_t>(720 * 479, 256), 0), std::invalid_argument);
}

TEST(EchoChannel, BesselIsLinearInPhaseAndGentlerThanButterworth) {
    // Centred, a linear-phase response leaves next to no phase in the band
    // (the group delay of order 4 sags 2 % by the edge, rctail's by far
    // more); beyond the edge it falls slowly: about 0.21 at twice it, where
    // order-4 Butterworth keeps 0.06.
    const double delay = 150;
    for (double mhz : {1.5, 3.0, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const std::vector<double> bessel = Impulse(ChannelShape::Bessel, mhz, delay);
        const std::vector<double> rc = Impulse(ChannelShape::RcTail, mhz, delay);
        const auto phase = [&](const std::vector<double> &h, double f) {
            return std::arg(Dtft(h, f) * std::polar(1.0, 2 * kPi * f * (200 + delay)));
        };
        for (double share : {0.25, 0.5, 0.75, 1.0}) {
            EXPECT_LT(std::fabs(phase(bessel, share * fc)), 0.03) << share << at;
            EXPECT_NEAR(GroupDelay(bessel, share * fc), 200 + delay, 0.025 * 2.114 / (2 * kPi * fc)) << share << at;
        }
        EXPECT_GT(std::fabs(phase(rc, fc)), 0.1) << at;
        if (2 * fc < 0.5) {
            EXPECT_NEAR(std::abs(Dtft(bessel, 2 * fc)), 0.214, 0.01) << at;
            EXPECT_LT(std::abs(Dtft(Impulse(ChannelShape::Butterworth, mhz, delay), 2 * fc)), 0.08) << at;
        }
    }
}

TEST(EchoChannel, DelayRippleSpreadsTheBandInTimeAndPairsTheEcho) {
    // A second-order Butterworth magnitude; the phase about the delay is
    // 0.15 sin(2 pi f T), T = 1.5 / fc whole samples: the group delay swings
    // either side of the delay about one and a half times across the band,
    // and the impulse response carries a small echo of either sign T samples
    // either side of its main pulse, which lies at the delay.
    const double delay = 150.3;
    for (double mhz : {1.5, 3.0, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5, period = std::round(1.5 / fc);
        const std::vector<double> h = Impulse(ChannelShape::DelayRipple, mhz, delay);
        const auto phase = [&](double f) {
            return std::arg(Dtft(h, f) * std::polar(1.0, 2 * kPi * f * (200 + delay)));
        };
        for (double f : {0.25 / period, 0.5 / period, 0.75 / period, 1.25 / period})
            EXPECT_NEAR(phase(f), 0.15 * std::sin(2 * kPi * f * period), 0.01) << f << at;
        for (double f : {0.1 / period, 0.5 / period, 1.0 / period})
            EXPECT_NEAR(GroupDelay(h, f) - 200 - delay, -0.15 * period * std::cos(2 * kPi * f * period), 0.03 * period)
                << f << at;
        for (double share : {0.5, 1.5})
            if (share * fc < 0.5) {
                EXPECT_NEAR(std::abs(Dtft(h, share * fc)), 1 / std::sqrt(1 + std::pow(share, 4)), 0.01) << at;
            }
        const int top = static_cast<int>(std::max_element(h.begin(), h.end()) - h.begin());
        EXPECT_LE(std::fabs(top - 200 - delay), 1.0) << at;
        // The paired echoes' sign: what lies a period before the pulse
        // against what lies a period after it, where the low-pass alone is
        // symmetric.
        if (period > 6) {
            const int before = static_cast<int>(std::lround(200 + delay - period));
            const int after = static_cast<int>(std::lround(200 + delay + period));
            EXPECT_GT(h[before] - h[after], 0.05 * h[top]) << at;
        }
    }
}

TEST(EchoChannel, VsbBringsTheQuadraturePartInOverTheNyquistSlope) {
    // In phase, a cosine roll-off to nothing at twice the edge. Turned 90
    // degrees, the echo's low frequencies carry nothing (both sidebands,
    // whose quadrature parts cancel) and its share grows to all of it at
    // 0.75 MHz; a plain shape in quadrature keeps every frequency.
    const double delay = 40;
    for (double mhz : {1.5, 3.0, 5.0}) {
        const std::string at = " at " + std::to_string(mhz);
        const double fc = mhz / 13.5;
        const EchoPath inPhase{delay, 0.2, mhz, 0, ChannelShape::Vsb};
        EchoPath turned = inPhase;
        turned.phaseDeg = 90;
        EchoPath gaussian = turned;
        gaussian.shape = ChannelShape::Gaussian;
        for (double fMHz : {0.15, 0.3, 0.5, 0.75, 1.0, 1.4}) {
            const double f = fMHz / 13.5;
            const double full = std::abs(corv::sim::PathResponse(inPhase, f));
            EXPECT_NEAR(full, 0.2 * std::cos(kPi * f / (4 * fc)), 1e-9) << fMHz << at;
            EXPECT_NEAR(std::abs(corv::sim::PathResponse(turned, f)) / full, std::min(1.0, fMHz / 0.75), 1e-9)
                << fMHz << at;
            EXPECT_NEAR(std::abs(corv::sim::PathResponse(gaussian, f)),
                        0.2 * std::abs(corv::sim::PathResponse({delay, 1, mhz, 0, ChannelShape::Gaussian}, f)), 1e-9)
                << fMHz << at;
        }
        if (2 * fc < 0.5) {
            EXPECT_EQ(std::abs(corv::sim::PathResponse(inPhase, 2.05 * fc)), 0.0) << at;
        }
    }
    // Through the channel: a wide bar's echo in quadrature keeps the bumps at
    // its edges but loses the long low-frequency tails the Hilbert transform
    // gives it elsewhere (100 samples beyond the bar's end).
    std::vector<int16_t> luma = Flat(256);
    for (int y = 0; y < kH; ++y)
        for (int x = 100; x < 500; ++x) luma[At(x, y)] = 256 + 2000;
    const std::vector<double> vsb = EchoOf(luma, With({{20, 0.2, 3.0, 90, ChannelShape::Vsb}}));
    const std::vector<double> plain = EchoOf(luma, With({{20, 0.2, 3.0, 90, ChannelShape::Gaussian}}));
    double vsbBump = 0, plainBump = 0;
    for (int x = 100; x < 140; ++x) {
        vsbBump = std::max(vsbBump, std::fabs(vsb[At(x, 41)]));
        plainBump = std::max(plainBump, std::fabs(plain[At(x, 41)]));
    }
    EXPECT_GT(vsbBump, 0.2 * plainBump);
    EXPECT_GT(std::fabs(plain[At(620, 41)]), 50);
    EXPECT_LT(std::fabs(vsb[At(620, 41)]), 0.05 * std::fabs(plain[At(620, 41)]));
}

TEST(EchoChannel, AFlutteringEchoIsFrameByFrameTheSteadyEchoItWanders) {
    // Each frame's received picture equals that of a steady echo at the
    // frame's gain and phase, whatever the shape; over ten frames the gain
    // swings by the share asked, and the echo follows it.
    std::vector<int16_t> luma(kW * kH);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<int16_t>(256 + (i * 2654435761u >> 9) % 3505);
    EchoPath a{60.4, 0.2, 2.2, 25, ChannelShape::Vsb};
    a.flutterGain = 0.2;
    a.flutterDeg = 15;
    a.flutterFrames = 12;
    a.flutterStartDeg = 40;
    EchoPath b{-30.2, -0.1, 0, 0, ChannelShape::Flat};  // steady beside it
    const Receiver wandering(With({a, b}));
    double lo = 1e9, hi = -1e9;
    for (uint64_t t : {0u, 2u, 5u, 9u}) {
        const EchoPath now = corv::sim::AtFrame(a, t);
        const double w = std::sin(2 * kPi * t / 12.0 + 40 * kPi / 180);
        EXPECT_NEAR(now.gain, 0.2 * (1 + 0.2 * w), 1e-12) << t;
        EXPECT_NEAR(now.phaseDeg, 25 + 15 * w, 1e-12) << t;
        EXPECT_EQ(now.flutterGain, 0.0);
        const std::vector<double> got = wandering.Analog(luma, t), want = Receiver(With({now, b})).Analog(luma);
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LT(worst, 1e-6) << "frame " << t;
        lo = std::min(lo, now.gain);
        hi = std::max(hi, now.gain);
    }
    EXPECT_GT(hi - lo, 0.05);
    // Frames differ; the same frame again is the same.
    EXPECT_NE(wandering.Analog(luma, 1), wandering.Analog(luma, 3));
    EXPECT_EQ(wandering.Analog(luma, 3), wandering.Analog(luma, 3));
    const auto build = [](EchoPath p) { Receiver rx(With({p})); };
    for (double bad : {-0.1, 1.0, double(NAN)}) {
        EchoPath p = a;
        p.flutterGain = bad;
        EXPECT_THROW(build(p), std::invalid_argument) << bad;
    }
    EchoPath still = a;
    still.flutterFrames = 0;
    EXPECT_THROW(build(still), std::invalid_argument);
}

TEST(EchoChannel, LineJitterWandersWithinItsPeakAndShiftsEachWholeLine) {
    Reception r;
    r.jitterSamples = 0.5;
    r.seed = 11;
    // Bounded, a third of the peak for sigma, correlated from line to line,
    // new each frame, the same again for the same seed and frame.
    double sum2 = 0, lag = 0;
    int n = 0;
    for (uint64_t t = 0; t < 20; ++t) {
        const std::vector<double> j = corv::sim::LineJitter(r, t);
        ASSERT_EQ(j.size(), 525u);
        for (size_t i = 0; i < j.size(); ++i) {
            ASSERT_LE(std::fabs(j[i]), 0.5);
            sum2 += j[i] * j[i];
            if (i) lag += j[i] * j[i - 1];
            ++n;
        }
    }
    EXPECT_NEAR(std::sqrt(sum2 / n), 0.5 / 3, 0.03);
    EXPECT_NEAR(lag / sum2, 0.9, 0.05);
    EXPECT_EQ(corv::sim::LineJitter(r, 4), corv::sim::LineJitter(r, 4));
    EXPECT_NE(corv::sim::LineJitter(r, 4), corv::sim::LineJitter(r, 5));
    Reception steady = r;
    steady.jitterSamples = 0;
    EXPECT_EQ(corv::sim::LineJitter(steady, 4), std::vector<double>(525, 0.0));

    // A soft vertical edge at 360, and an echo of it at 100 samples: on each
    // row both move by the row's line jitter, the other way (a line sampled
    // late shows its content early), and the picture between keeps its level.
    std::vector<int16_t> luma = Flat(256);
    for (int y = 0; y < kH; ++y)
        for (int x = 352; x < kW; ++x)
            luma[At(x, y)] =
                static_cast<int16_t>(x >= 368 ? 2256 : 256 + std::lround(1000 * (1 - std::cos(kPi * (x - 352) / 16))));
    r.echoes = {{100, 0.25, 0, 0, ChannelShape::Flat}};
    const std::vector<double> jitter = corv::sim::LineJitter(r, 7);
    const std::vector<double> got = Receiver(r).Analog(luma, 7);
    const auto crossing = [&](int y, int from, double level) {
        for (int x = from; x < kW - 1; ++x) {
            const double a = got[At(x, y)], b = got[At(x + 1, y)];
            if ((a - level) * (b - level) <= 0 && a != b) return x + (level - a) / (b - a);
        }
        return -1.0;
    };
    double moved = 0;
    for (int y = 0; y < kH; y += 7) {
        const double j = jitter[static_cast<size_t>(corv::sim::SignalIndexOfRow(y) / 858)];
        moved = std::max(moved, std::fabs(j));
        EXPECT_NEAR(crossing(y, 300, 1256), 360 - j, 0.03) << "row " << y;
        EXPECT_NEAR(crossing(y, 440, 2256 + 250), 460 - j, 0.03) << "row " << y;
        EXPECT_NEAR(got[At(400, y)], 2256, 0.5) << "row " << y;
    }
    EXPECT_GT(moved, 0.2);
    Reception wild = r;
    wild.jitterSamples = 5;
    EXPECT_THROW(Receiver{wild}, std::invalid_argument);
}

TEST(EchoChannel, AHeadSwitchMovesTheBottomLinesOfEachFieldAndLetsThemBack) {
    Reception r;
    r.seed = 5;
    r.headSwitchSamples = -9;
    r.headSwitchLines = 7;
    // Each field's last 7 picture lines (254 to 260 and 517 to 523) and the
    // blanking after them: a jump of 0.75 to 1.25 times the size asked,
    // early here, then 0.75 of it left on each line; nothing elsewhere;
    // anew each field and frame, the same again for the same seed and frame.
    std::set<double> jumps;
    for (uint64_t t = 0; t < 12; ++t) {
        const std::vector<double> j = corv::sim::LineJitter(r, t);
        ASSERT_EQ(j.size(), 525u);
        for (int line = 0; line < 525; ++line)
            if (line < 254 || (line >= 263 && line < 517)) {
                ASSERT_EQ(j[line], 0.0) << line;
            }
        for (const auto &[first, end] : {std::pair{254, 263}, {517, 525}}) {
            EXPECT_LE(j[first], -0.75 * 9) << t;
            EXPECT_GE(j[first], -1.25 * 9) << t;
            jumps.insert(j[first]);
            for (int line = first + 1; line < end; ++line) ASSERT_NEAR(j[line], 0.75 * j[line - 1], 1e-12) << line;
        }
    }
    EXPECT_EQ(jumps.size(), 24u);
    EXPECT_EQ(corv::sim::LineJitter(r, 4), corv::sim::LineJitter(r, 4));
    // It adds to the jitter, which it leaves as it was.
    Reception both = r, jitterOnly = r;
    both.jitterSamples = jitterOnly.jitterSamples = 0.5;
    jitterOnly.headSwitchSamples = 0;
    const std::vector<double> j = corv::sim::LineJitter(both, 3), a = corv::sim::LineJitter(r, 3),
                              b = corv::sim::LineJitter(jitterOnly, 3);
    for (size_t i = 0; i < j.size(); ++i) ASSERT_NEAR(j[i], a[i] + b[i], 1e-12) << i;

    // In the picture: a vertical edge at 360 on the bottom rows of each
    // field moves by the line's shift (early: to the right), the rows above
    // keep it where it was.
    std::vector<int16_t> luma = Flat(256);
    for (int y = 0; y < kH; ++y)
        for (int x = 352; x < kW; ++x)
            luma[At(x, y)] =
                static_cast<int16_t>(x >= 368 ? 2256 : 256 + std::lround(1000 * (1 - std::cos(kPi * (x - 352) / 16))));
    const std::vector<double> shift = corv::sim::LineJitter(r, 6);
    const std::vector<double> got = Receiver(r).Analog(luma, 6);
    const auto crossing = [&](int y) {
        for (int x = 300; x < kW - 1; ++x) {
            const double a = got[At(x, y)] - 1256, b = got[At(x + 1, y)] - 1256;
            if (a * b <= 0 && a != b) return x - a / (b - a);
        }
        return -1.0;
    };
    for (int y : {460, 464, 465, 466, 467, 470, 475, 478, 479}) {
        const double s = shift[static_cast<size_t>(corv::sim::SignalIndexOfRow(y) / 858)];
        EXPECT_EQ(s != 0, y >= 466) << y;
        EXPECT_NEAR(crossing(y), 360 - s, 0.03) << "row " << y;
    }
    for (auto [samples, lines] : {std::pair{41.0, 7}, {-41.0, 7}, {9.0, -1}, {9.0, 241}}) {
        Reception wild = r;
        wild.headSwitchSamples = samples;
        wild.headSwitchLines = lines;
        EXPECT_THROW(Receiver{wild}, std::invalid_argument) << samples << " over " << lines;
    }
    r.headSwitchSamples = 40;
    r.headSwitchLines = 240;
    EXPECT_NO_THROW(Receiver{r});
}

TEST(EchoChannel, AGainPumpingScalesTheWholeSignalFrameByFrameAndLeavesTheNoise) {
    Reception r;
    r.seed = 3;
    r.agcShare = 0.04;
    r.agcFrames = 8;
    // A grey picture shows the gain at each sample: 2000 above black.
    const std::vector<int16_t> grey = Flat(256 + 2000);
    const Receiver rx(r);
    const auto gain = [&](uint64_t t) {
        std::vector<double> g = rx.Analog(grey, t);
        for (double &v : g) v = (v - 256) / 2000;
        return g;
    };
    // Within the share either way, about 1 over a period; from frame to
    // frame it moves by up to 2 pi 0.04 / 8, the same again a period on,
    // and a little from a frame's top to its bottom.
    double lowest = 2, highest = 0, mean = 0, steepest = 0;
    for (uint64_t t = 0; t < 8; ++t) {
        const std::vector<double> g = gain(t), next = gain(t + 1), again = gain(t + 8);
        for (size_t i = 0; i < g.size(); i += 97) {
            ASSERT_NEAR(again[i], g[i], 1e-9) << t << " " << i;
            lowest = std::min(lowest, g[i]);
            highest = std::max(highest, g[i]);
        }
        mean += g[At(360, 0)] / 8;
        steepest = std::max(steepest, std::fabs(next[At(360, 0)] - g[At(360, 0)]));
        EXPECT_GT(std::fabs(g[At(360, 479)] - g[At(360, 0)]), 1e-5) << t;
        EXPECT_LT(std::fabs(g[At(360, 479)] - g[At(360, 0)]), 2 * kPi * 0.04 / 8) << t;
    }
    EXPECT_GE(lowest, 0.96 - 1e-12);
    EXPECT_LE(highest, 1.04 + 1e-12);
    EXPECT_GT(highest - lowest, 0.07);
    EXPECT_NEAR(mean, 1.0, 1e-3);
    EXPECT_LT(steepest, 2 * kPi * 0.04 / 8);
    EXPECT_GT(steepest, 0.02);

    // After the channel: the echoes come through the same gain as the
    // picture they ride on.
    std::vector<int16_t> luma(kW * kH);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<int16_t>(256 + (i * 2654435761u >> 9) % 3505);
    Reception echoed = r, plain = r;
    echoed.echoes = plain.echoes = {{37.5, 0.3, 3.0, 40, ChannelShape::TwoPath}};
    plain.agcShare = 0;
    const std::vector<double> g = gain(5), a = Receiver(echoed).Analog(luma, 5), b = Receiver(plain).Analog(luma, 5);
    for (size_t i = 0; i < a.size(); i += 13) ASSERT_NEAR(a[i] - 256, g[i] * (b[i] - 256), 1e-6) << i;

    // Black (blanking, without setup) stays where it is, and the noise is
    // drawn as without the pumping.
    Reception noisy = r, calm = r;
    noisy.noiseSigma8 = calm.noiseSigma8 = 2;
    calm.agcShare = 0;
    EXPECT_EQ(Receiver(noisy).Receive(Flat(256), 4), Receiver(calm).Receive(Flat(256), 4));
    EXPECT_NE(Receiver(noisy).Receive(grey, 4), Receiver(calm).Receive(grey, 4));

    for (auto [share, frames] : {std::pair{-0.01, 8.0}, {0.51, 8.0}, {0.04, 0.5}, {0.04, 0.0}}) {
        Reception wild = r;
        wild.agcShare = share;
        wild.agcFrames = frames;
        EXPECT_THROW(Receiver{wild}, std::invalid_argument) << share << " over " << frames;
    }
    r.agcShare = 0.5;
    r.agcFrames = 1;
    EXPECT_NO_THROW(Receiver{r});
    r.agcShare = 0;
    r.agcFrames = 0;
    EXPECT_NO_THROW(Receiver{r});
}

TEST(EchoChannel, ACarrierLeaksInAtItsLevelAndFrequencyAndDriftsFrameByFrame) {
    // A sine along the transmitted signal: its level and frequency as asked,
    // its phase running on from line to line as the signal does, turning by
    // the drift from frame to frame, and the noise left as it was.
    const std::vector<int16_t> luma = Flat(1256);
    Reception r = With({});
    r.seed = 9;
    r.toneIre = 2;
    r.toneMHz = 1.9;
    r.toneDriftDeg = 37;
    const double w = 2 * kPi * 1.9 / 13.5, peak = 2 * kIre;
    const Receiver rx(r);
    // The phase of the sine at column 0 of a row, from two samples.
    const auto phase = [&](const std::vector<double> &got, int row) {
        const double v0 = got[At(0, row)] - 1256, v1 = got[At(1, row)] - 1256;
        return std::atan2(v0, (v1 - v0 * std::cos(w)) / std::sin(w));
    };
    const auto turn = [](double a) { return std::remainder(a, 2 * kPi); };
    const std::vector<double> first = rx.Analog(luma, 0), second = rx.Analog(luma, 1);
    for (int y : {0, 101, 476}) {
        double top = 0;
        for (int x = 1; x < kW - 1; ++x) {
            const double v = first[At(x, y)] - 1256;
            top = std::max(top, std::fabs(v));
            ASSERT_NEAR(first[At(x - 1, y)] + first[At(x + 1, y)] - 2 * 1256, 2 * std::cos(w) * v, 1e-6) << y;
        }
        EXPECT_NEAR(top, peak, 0.01 * peak) << y;
        // Rows y and y + 2 are consecutive lines of one field.
        EXPECT_NEAR(turn(phase(first, y + 2) - phase(first, y) - w * 858), 0.0, 1e-6) << y;
        EXPECT_NEAR(turn(phase(second, y) - phase(first, y)), 37 * kPi / 180, 1e-6) << y;
    }
    // The same noise with the tone as without, the tone added.
    r.noiseSigma8 = 2;
    Reception quiet = r;
    quiet.toneIre = 0;
    const std::vector<int16_t> noisy = Receiver(r).Receive(luma, 3), plain = Receiver(quiet).Receive(luma, 3);
    const std::vector<double> tone = Receiver(r).Analog(luma, 3);
    for (size_t i = 0; i < noisy.size(); i += 97) ASSERT_NEAR(noisy[i] - plain[i], tone[i] - 1256, 1.0) << i;
    for (auto [ire, mhz] : {std::pair{11.0, 1.0}, {-1.0, 1.0}, {1.0, 7.0}, {1.0, -0.5}}) {
        Reception wild = r;
        wild.toneIre = ire;
        wild.toneMHz = mhz;
        EXPECT_THROW(Receiver{wild}, std::invalid_argument) << ire << " IRE at " << mhz << " MHz";
    }
}

TEST(EchoChannel, ShapeNamesReadBack) {
    for (ChannelShape s : corv::sim::kAllShapes) {
        ChannelShape back = ChannelShape::Flat;
        ASSERT_TRUE(corv::sim::ParseShape(corv::sim::ShapeName(s), back));
        EXPECT_EQ(back, s);
    }
    ChannelShape unused;
    EXPECT_FALSE(corv::sim::ParseShape("sinc", unused));
    for (corv::sim::NoiseKind k : {corv::sim::NoiseKind::Gaussian, corv::sim::NoiseKind::Coloured,
                                   corv::sim::NoiseKind::Impulsive, corv::sim::NoiseKind::Streaky}) {
        corv::sim::NoiseKind back = corv::sim::NoiseKind::Gaussian;
        ASSERT_TRUE(corv::sim::ParseNoiseKind(corv::sim::NoiseKindName(k), back));
        EXPECT_EQ(back, k);
    }
    corv::sim::NoiseKind none;
    EXPECT_FALSE(corv::sim::ParseNoiseKind("pink", none));
}

}  // namespace
