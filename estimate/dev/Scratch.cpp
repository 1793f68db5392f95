/*
 * Probes the gain fit on a single frame with one known echo, at delay 40 with gain 0.1. It prints
 * the relative cost drop at delays on, beside and far from the echo, the PSNR over a range of tap
 * strengths, and last the full estimator's taps and time.
 */
#include <cstdio>
#include <cmath>
#include <string>
#include <ctime>
#include "estimate/EchoEstimator.h"
#include "estimate/OutputFit.h"
#include "estimate/tests/ArrivingEcho.h"
#include "tools/GrayPicture.h"
#include "estimate/GainFit.h"
#include <sstream>
using namespace corv::estimate;
int main(int argc, char **argv) {
    std::vector<int16_t> l; std::string e;
    corv::pictures::LoadGrayPng(std::string(argv[1]) + "/coffee.png", 720, 480, l, e);
    // This has to precede the FilterFrame below, whose constructor takes DetailKernel() as its
    // default argument.
    if (argc > 3) { std::vector<float> k; std::stringstream ss(argv[3]); float v; while (ss >> v) k.push_back(v); SetDetailKernel(k); }
    testing::ArrivingEcho echo{40, 0.1, 0, 0, {}};
    echo.kernel = {0.25, 0.5, 0.25};
    auto rx = testing::Receive(l, {echo}, argc > 2 ? atof(argv[2]) : 0.0);
    FilterFrame f(rx.data(), {});
    std::vector<const FilterFrame*> fr{&f};
    Criterion c; c.eps = std::max(4.0, DetailScale(fr));
    std::printf("eps %.1f\n", c.eps);
    auto rows = RowsEvery(2);
    // With no delays this is the cost of the untouched stream, the reference for every drop below.
    double base = FitGains(fr, rows, {}, {}, c, 1).cost;
    for (int d : {38, 39, 40, 41, 42, 13, 80}) {
        auto g = FitGains(fr, rows, {d}, {}, c, 4);
        std::printf("d %d gain %.4f drop %.4f\n", d, g.gains[0], (base - g.cost) / base);
    }
    // The strengths lie around -100, the negated gain in thousandths.
    for (int st : {-80, -90, -100, -110, -120, -133}) std::printf("strength %d psnr %.2f\n", st, 10*std::log10(4080.0*4080*720*480/FilteredError(rx.data(), l.data(), {40}, {st}, -1)));
    auto g = FitGains(fr, rows, {39, 40, 41}, {}, c, 4);
    std::printf("3 taps %.4f %.4f %.4f drop %.4f\n", g.gains[0], g.gains[1], g.gains[2], (base - g.cost) / base);
    std::clock_t t0 = std::clock();
    auto r = EstimateEchoes({rx.data()});
    for (auto &x : r.echoes) std::printf("est %d %d\n", x.delay, x.strength);
    std::printf("%.2fs\n", double(std::clock() - t0) / CLOCKS_PER_SEC);
}
