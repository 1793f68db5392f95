/*
 * Makes received luma from clean luma. Receive has Expand turn each echo into taps at whole-sample
 * delays, all added into one map, so that echoes which overlap sum up. AddEchoes applies the taps
 * away from delay 0; the one at 0, the noise and the rounding follow in Receive. Pan works on its
 * own and supplies the motion between frames.
 */
#include "estimate/tests/ArrivingEcho.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "sim/EchoSimulator.h"

namespace corv::estimate::testing {
namespace {

constexpr int kW = 720, kH = 480;
constexpr double kPi = 3.14159265358979323846;

// The echo path as integer-delay echoes: the shaped kernel, rotated towards
// its Hilbert transform by the phase.
void Expand(const ArrivingEcho &e, std::map<int, double> &taps) {
    // Rounds down, also for pre-echoes, so the fraction stays from 0 to below 1: -60.4 becomes -61
    // and 0.6, which without a low-pass gives weights 0.4 at -61 and 0.6 at -60.
    const int whole = static_cast<int>(std::floor(e.delay));
    const double frac = e.delay - whole;
    std::map<int, double> shape;
    // An explicit kernel takes precedence over sigma and ignores the fraction of the delay.
    if (!e.kernel.empty()) {
        const int half = static_cast<int>(e.kernel.size()) / 2;
        for (int i = 0; i < static_cast<int>(e.kernel.size()); ++i) shape[i - half] = e.kernel[i];
    } else if (e.sigma <= 0.0) {
        shape[0] = 1.0 - frac;
        if (frac > 0.0) shape[1] = frac;
    } else {
        const int reach = static_cast<int>(std::ceil(4.0 * e.sigma)) + 1;
        double sum = 0.0;
        for (int n = -reach; n <= reach + 1; ++n) sum += shape[n] = std::exp(-0.5 * std::pow((n - frac) / e.sigma, 2));
        for (auto &s : shape) s.second /= sum;
    }
    std::map<int, double> path;
    for (const auto &[n, v] : shape) path[n] += std::cos(e.phase) * v;
    if (std::sin(e.phase) != 0.0)
        for (const auto &[n, v] : shape)
            for (int j = -15; j <= 15; j += 2) {
                // A Hilbert transformer has weights 2 / (pi j) at odd offsets only, hence the step
                // of 2; the Hamming window tapers the cut at 15.
                const double window = 0.54 + 0.46 * std::cos(kPi * j / 16.0);
                path[n + j] += std::sin(e.phase) * v * window * 2.0 / (kPi * j);
            }
    for (const auto &[n, v] : path) taps[whole + n] += e.gain * v;
}

}  // namespace

std::vector<int16_t> Receive(const std::vector<int16_t> &clean, const std::vector<ArrivingEcho> &echoes, double noise,
                             unsigned seed) {
    std::map<int, double> taps;
    for (const ArrivingEcho &e : echoes) Expand(e, taps);
    std::vector<sim::Echo> list;
    for (const auto &[d, g] : taps)
        if (d != 0 && g != 0.0) list.push_back({d, g});
    sim::SignalLevels line;  // BT.601 525-line timing: 720 + 16 + 64 + 58 = 858 samples
    line.frontPorch = 16;
    line.syncWidth = 64;
    line.backPorch = 58;
    std::vector<int16_t> out = sim::AddEchoes(clean, kW, kH, list, line);
    const double direct = taps.count(0) ? taps[0] : 0.0;
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (size_t i = 0; i < out.size(); ++i) {
        // The tap at delay 0 scales the clean signal's height above black, so black stays black
        // and the other echoes are not scaled with it.
        double v = out[i] + direct * (clean[i] - sim::kBlack12);
        if (noise > 0.0) v += noise * gauss(random);
        out[i] = static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
    }
    return out;
}

std::vector<int16_t> Pan(const std::vector<int16_t> &luma, int shift) {
    std::vector<int16_t> out(luma.size());
    for (int m = 0; m < kH; ++m)
        for (int x = 0; x < kW; ++x) out[m * kW + x] = luma[m * kW + std::clamp(x + shift, 0, kW - 1)];
    return out;
}

}  // namespace corv::estimate::testing
