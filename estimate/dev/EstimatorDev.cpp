// Development measurement of the estimator on echoes as they arrive.
// Usage: estimator_dev TESTDATA_DIR CASES [SEED] [kind]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>
#include <sstream>
#include "estimate/OutputFit.h"

#include "estimate/EchoEstimator.h"
#include "estimate/GainFit.h"
#include "estimate/TapSettings.h"
#include "estimate/tests/ArrivingEcho.h"
#include "sim/EchoSimulator.h"
#include "tools/GrayPicture.h"

using namespace corv::estimate;
using corv::estimate::testing::ArrivingEcho;

// The peak 4080 is 255 * 16, so samples count in sixteenths of an 8-bit level. A constant error of
// 16 gives 20 log10(255), about 48.1 dB. Identical pictures return 99 instead of dividing by zero.
// b must be at least as long as a.
static double Psnr(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += std::pow(double(a[i]) - b[i], 2);
    return s == 0 ? 99 : 10 * std::log10(4080.0 * 4080.0 / (s / a.size()));
}

// Each case draws echoes of known delay and gain, receives ten noisy frames, runs the estimator on
// them and compares the filter's output under no taps, the true taps and the estimated taps with
// the clean picture. The tallies per kind are printed after the last case.
int main(int argc, char **argv) {
    const std::string dir = argv[1];
    const int cases = std::atoi(argv[2]);
    const unsigned seed0 = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::string only = argc > 4 ? argv[4] : "";
    // Kernels are replaced here, ahead of the first estimate, so that all cases of a run share
    // them.
    if (getenv("KERNEL")) { std::vector<float> k; std::stringstream ss(getenv("KERNEL")); float v; while (ss >> v) k.push_back(v); SetDetailKernel(k); }
    if (getenv("GKERNEL")) { std::vector<float> k; std::stringstream ss(getenv("GKERNEL")); float v; while (ss >> v) k.push_back(v); SetGainKernel(k); }
    std::vector<std::vector<int16_t>> pics;
    for (const char *n : {"coffee", "astronaut", "rocket"}) {
        std::vector<int16_t> l;
        std::string e;
        corv::pictures::LoadGrayPng(dir + "/" + n + ".png", 720, 480, l, e);
        pics.push_back(l);
    }
    // A fourth picture changes the modulus of the picture draw, so the same seed then picks other
    // pictures.
    if (getenv("PATTERN")) pics.push_back(corv::sim::TestPattern());
    int stats[8][4] = {};  // per kind: count, delays right, psnr within 1 dB, worse than none
    const char *kinds[] = {"single", "multi", "weak", "pre", "long", "clean", "strong"};
    double cpuMax = 0, cpuSum = 0;
    for (int c = 0; c < cases; ++c) {
        // Each case seeds its own generator, so case 3 of seed 1 (1003) is the same however many
        // cases run.
        std::mt19937 rng(seed0 * 1000 + c);
        auto U = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        int kind = c % 7;
        if (!only.empty()) kind = std::find(kinds, kinds + 7, only) - kinds;
        const auto &pic = pics[rng() % pics.size()];
        std::vector<ArrivingEcho> echoes;
        auto echo = [&](double dlo, double dhi, double glo, double ghi) {
            ArrivingEcho e;
            e.delay = U(dlo, dhi);
            e.gain = U(glo, ghi) * (rng() % 2 ? 1 : -1);
            const double mhz = U(1.5, 5.0);
            // Standard deviation in samples of a Gaussian whose response falls to one half at mhz,
            // sampled at 13.5 MHz: 3 MHz gives about 0.84.
            e.sigma = std::sqrt(std::log(2.0) / 2) / (3.14159265 * mhz / 13.5);
            e.phase = U(-0.6, 0.6);
            echoes.push_back(e);
        };
        if (kind == 0) echo(8, 550, 0.05, 0.15);
        if (kind == 1) { echo(8, 300, 0.05, 0.2); echo(-150, 550, 0.05, 0.15); if (rng() % 2) echo(-150, 550, 0.05, 0.1); }
        if (kind == 2) echo(-150, 550, 0.02, 0.03);
        if (kind == 3) echo(-150, -8, 0.03, 0.15);
        if (kind == 4) echo(135, 550, 0.05, 0.2);
        if (kind == 6) echo(8, 250, 0.15, 0.35);
        // Ranges that span 0 could put an echo on top of the picture itself; 3.2 becomes 8 and -5
        // becomes -8.
        for (auto &e : echoes) if (std::fabs(e.delay) < 8) e.delay = e.delay < 0 ? -8 : 8;
        const double noise = U(1.5, 4.0) * 16;
        const int pan = rng() % 3;
        std::vector<std::vector<int16_t>> clean, rx;
        for (int f = 0; f < 10; ++f) {
            // Frame f is shifted by pan * f. With pan 0 the picture stands still and only the
            // noise differs, since every frame has its own seed.
            clean.push_back(corv::estimate::testing::Pan(pic, pan * f));
            rx.push_back(corv::estimate::testing::Receive(clean.back(), echoes, noise, seed0 * 77 + c * 10 + f));
        }
        std::vector<const int16_t *> ptr;
        for (auto &r : rx) ptr.push_back(r.data());
        const std::clock_t t0 = std::clock();
        EstimatorOptions eo;
        if (getenv("RATIO")) eo.minRatio = atof(getenv("RATIO"));
        if (getenv("AGREE")) eo.minAgreement = atof(getenv("AGREE"));
        const EstimateResult r = EstimateEchoes(ptr, eo);
        const double cpu = double(std::clock() - t0) / CLOCKS_PER_SEC;
        cpuMax = std::max(cpuMax, cpu);
        cpuSum += cpu;
        // true taps
        std::vector<Tap> trueTaps, estTaps;
        for (auto &e : echoes) {
            int s = (int)std::lround(-1000 * e.gain);
            // A tap holds at most 150 thousandths, so the division rounds up: 350 takes three taps
            // at one delay, 150 takes one.
            const int pieces = (std::abs(s) + 149) / 150;
            for (int p = 0; p < pieces; ++p) trueTaps.push_back({(int)std::lround(e.delay), s / pieces + (p < s % pieces ? (s > 0 ? 1 : -1) : 0)});
        }
        for (auto &e : r.echoes) estTaps.push_back({e.delay, e.strength});
        FilterSettings es = ToFilterSettings(estTaps);
        // These must follow the conversion, which fills every setting outside the taps with
        // defaults. The runs with no taps and with true taps keep the default stream settings.
        es.sliders[0] = r.stream.syncPos;
        es.sliders[1] = r.stream.syncLevel;
        es.checks[0] = r.stream.hSync;
        const FilterSettings ts = ToFilterSettings(trueTaps);
        double pn = 0, pt = 0, pe = 0;
        for (int f : {0, 5}) {
            pn += Psnr(FilterOutput(rx[f].data(), ToFilterSettings({}), -1), clean[f]) / 2;
            pt += Psnr(FilterOutput(rx[f].data(), ts, -1), clean[f]) / 2;
            pe += Psnr(FilterOutput(rx[f].data(), es, -1), clean[f]) / 2;
        }
        bool right = true;
        for (auto &e : echoes) {
            bool found = false;
            // Every true echo needs an estimated tap within 1.5 samples; additional taps do not
            // count against the result.
            for (auto &t : estTaps) found |= std::fabs(t.delay - e.delay) <= 1.5;
            right &= found;
        }
        int strongest = 0;
        for (auto &t : estTaps) strongest = std::max(strongest, std::abs(t.strength));
        // Without echoes the loop above leaves right true, so a clean case is judged by its
        // strongest tap staying below 20 thousandths.
        if (kind == 5) right = strongest < 20;
        stats[kind][0]++;
        stats[kind][1] += right;
        stats[kind][2] += kind == 5 ? (pe >= pn - 1) : (pe >= pt - 1);
        stats[kind][3] += pe < pn - 0.05;
        std::printf("%-6s n%4.1f pan%d |", kinds[kind], noise / 16, pan);
        for (auto &e : echoes) std::printf(" %6.1f:%+.3f(s%.1f,p%+.1f)", e.delay, e.gain, e.sigma, e.phase);
        std::printf(" | est");
        for (auto &e : r.echoes) std::printf(" %d:%d", e.delay, e.strength);
        std::printf(" | sync %d %d %d | psnr none %.2f true %.2f est %.2f | %s %.2fs\n", r.stream.syncPos,
                    r.stream.syncLevel, r.stream.hSync, pn, pt, pe, right ? "ok" : "MISS", cpu);
        std::fflush(stdout);
    }
    // Kinds that did not run are skipped, which also keeps the percentages from dividing by zero.
    for (int k = 0; k < 7; ++k)
        if (stats[k][0])
            std::printf("%-6s %3d cases: delays right %5.1f%%  within 1 dB %5.1f%%  worse than none %d\n", kinds[k], stats[k][0],
                        100.0 * stats[k][1] / stats[k][0], 100.0 * stats[k][2] / stats[k][0], stats[k][3]);
    std::printf("cpu mean %.2fs max %.2fs\n", cpuSum / cases, cpuMax);
}
