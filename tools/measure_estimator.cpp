// Measures the echo estimator: simulated echoes on the test pictures and the
// built-in pattern, the estimate, and the luma after filtering through the
// plug-in with the true and with the estimated taps. Writes a Markdown report.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Plugin.h"
#include "estimate/EchoEstimator.h"
#include "estimate/TapSettings.h"
#include "sim/EchoSimulator.h"
#include "tools/GrayPicture.h"

namespace {

using corv::estimate::Tap;

// The one frame size used here. EstimateEchoes gets bare sample pointers without a size, so a
// change must match what the estimator works on.
constexpr int kW = 720, kH = 480;
constexpr double kPeak = 4080.0;  // 255 at 8 bits in 12-bit units

struct Picture {
    std::string name;
    std::vector<int16_t> luma;
};

// picture points into the pictures vector in main, so that vector must not grow or move once the
// cases are built.
struct Case {
    std::string kind;  // single, double, clean
    const Picture *picture;
    std::vector<corv::sim::Echo> echoes;
};

// Compares luma alone, over as many samples as clean has, so image must hold at least that many.
// Equal images count as 99 dB, as the formula would divide by zero. An RMS error of 40.8 gives
// 4080 / 40.8 = 100, which is 40 dB.
double Psnr(const std::vector<PixelYC> &image, const std::vector<int16_t> &clean) {
    double sum = 0.0;
    for (size_t i = 0; i < clean.size(); ++i) sum += std::pow(image[i].y - clean[i], 2);
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(kPeak * kPeak / (sum / clean.size()));
}

// Runs one frame through a new filter instance with the given taps and returns the PSNR against
// the clean luma. An empty tap list still goes through the plug-in, with the settings
// ToFilterSettings gives for no taps; that is the unfiltered figure in the report.
double Filtered(const corv::cli::Plugin &plugin, const std::vector<int16_t> &received,
                const std::vector<int16_t> &clean, const std::vector<Tap> &taps) {
    const corv::estimate::FilterSettings s = corv::estimate::ToFilterSettings(taps);
    corv::cli::FilterInstance filter(plugin, std::vector<int32_t>(s.sliders, s.sliders + CORV_SLIDER_COUNT),
                                     std::vector<int32_t>(s.checks, s.checks + CORV_CHECK_COUNT));
    std::vector<PixelYC> image(received.size());
    // Process works in place, so the samples are copied: main filters the same received frame
    // three times. The chroma is zero, as the pictures are grey and Psnr ignores it.
    for (size_t i = 0; i < received.size(); ++i) image[i] = {received[i], 0, 0};
    filter.Process(image.data(), kW, kH, kW, true);
    return Psnr(image, clean);
}

std::string Taps(const std::vector<Tap> &taps) {
    if (taps.empty()) return "none";
    std::string s;
    for (const Tap &t : taps) s += (s.empty() ? "" : ", ") + std::to_string(t.delay) + " : " + std::to_string(t.strength);
    return s;
}

}  // namespace

// Returns 2 for a wrong argument count and 1 when a picture cannot be loaded or the report cannot
// be opened. A missed goal still returns 0 and shows as "no" in the report.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: measure_estimator TESTDATA_DIR PLUGIN REPORT.md\n");
        return 2;
    }
    const std::string dir = argv[1];
    corv::cli::Plugin plugin(argv[2]);

    std::vector<Picture> pictures;
    for (const char *name : {"coffee", "astronaut", "rocket"}) {
        Picture p{name, {}};
        std::string error;
        if (!corv::pictures::LoadGrayPng(dir + "/" + name + ".png", kW, kH, p.luma, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        pictures.push_back(std::move(p));
    }
    pictures.push_back({"pattern", corv::sim::TestPattern()});

    std::vector<Case> cases;
    // Eight delays by six gains make 48 single echoes per picture; with eight doubles and one
    // clean case that is 57, or 228 for the four pictures.
    const int delays[] = {-100, -20, 12, 40, 90, 150, 300, 500};
    const double gains[] = {0.04, -0.04, 0.08, -0.08, 0.12, -0.12};
    const std::vector<std::vector<corv::sim::Echo>> doubles = {
        {{40, 0.08}, {300, -0.04}},  {{-20, 0.08}, {150, 0.12}},  {{12, -0.12}, {500, 0.04}},
        {{-100, 0.04}, {90, -0.08}}, {{20, 0.08}, {60, -0.08}},   {{150, -0.12}, {450, 0.08}},
        {{-60, -0.08}, {250, 0.04}}, {{30, 0.12}, {200, 0.12}},
    };
    for (const Picture &p : pictures) {
        for (int d : delays)
            for (double g : gains) cases.push_back({"single", &p, {{d, g}}});
        for (const auto &e : doubles) cases.push_back({"double", &p, e});
        cases.push_back({"clean", &p, {}});
    }

    struct Tally {
        int cases = 0, delayExact = 0, psnrOk = 0;
    } single, dbl, clean;
    int cleanFalse = 0, maxCleanStrength = 0;
    std::string rows;
    for (const Case &c : cases) {
        const std::vector<int16_t> received = corv::sim::AddEchoes(c.picture->luma, kW, kH, c.echoes);
        const corv::estimate::EstimateResult r = corv::estimate::EstimateEchoes({received.data()});
        std::vector<Tap> truth, estimate;
        std::vector<int> trueDelays, estimatedDelays;
        for (const auto &e : c.echoes) {
            // A tap cancels an echo with the opposite sign, in thousandths: gain 0.08 becomes
            // strength -80. lround keeps a product that lands just beside a whole number from
            // being cut towards zero.
            truth.push_back({e.delay, static_cast<int>(std::lround(-1000.0 * e.gain))});
            trueDelays.push_back(e.delay);
        }
        for (const auto &e : r.echoes) {
            estimate.push_back({e.delay, e.strength});
            estimatedDelays.push_back(e.delay);
        }
        // Sorted, so the order in which the estimator lists its echoes does not matter. An extra
        // or missing echo still makes the lists differ, and a clean case is exact only with an
        // empty estimate.
        std::sort(trueDelays.begin(), trueDelays.end());
        std::sort(estimatedDelays.begin(), estimatedDelays.end());
        const bool exact = trueDelays == estimatedDelays;
        const double psnrTrue = Filtered(plugin, received, c.picture->luma, truth);
        const double psnrEstimate = Filtered(plugin, received, c.picture->luma, estimate);
        const double psnrNone = Filtered(plugin, received, c.picture->luma, {});
        // The true taps set the mark, since even they need not restore the picture fully. With
        // 45.0 dB from them, an estimate at 44.0 dB passes and one at 43.9 does not.
        const bool psnrOk = psnrEstimate >= psnrTrue - 1.0;
        Tally &t = c.kind == "single" ? single : c.kind == "double" ? dbl : clean;
        ++t.cases;
        t.delayExact += exact;
        t.psnrOk += psnrOk;
        for (const auto &e : r.echoes) {
            if (c.kind == "clean") maxCleanStrength = std::max(maxCleanStrength, std::abs(e.strength));
            // Strength 19 on a clean picture is not counted here but still raises
            // maxCleanStrength, which the report shows beside the count.
            if (c.kind == "clean" && std::abs(e.strength) >= 20) ++cleanFalse;
        }
        std::string echoes;
        for (const auto &e : c.echoes) {
            char b[48];
            std::snprintf(b, sizeof b, "%s%d : %+.2f", echoes.empty() ? "" : ", ", e.delay, e.gain);
            echoes += b;
        }
        std::string est;
        for (const auto &e : r.echoes) {
            char b[64];
            std::snprintf(b, sizeof b, "%s%d : %+.3f (%.2f)", est.empty() ? "" : ", ", e.delay, e.amplitude, e.confidence);
            est += b;
        }
        char row[512];
        std::snprintf(row, sizeof row, "| %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f |\n", c.kind.c_str(),
                      c.picture->name.c_str(), echoes.empty() ? "none" : echoes.c_str(), est.empty() ? "none" : est.c_str(),
                      Taps(truth).c_str(), Taps(estimate).c_str(), exact ? "yes" : "**no**", psnrNone, psnrTrue,
                      psnrEstimate);
        rows += row;
        // Shown at once as progress; rows keeps a copy because the goal table, known only at the
        // end, goes first in the report.
        std::fprintf(stderr, "%s", row);
    }

    // Ten different frames with one echo pair, estimated as the subcommand does.
    std::vector<std::vector<int16_t>> clip;
    for (int i = 0; i < 10; ++i) {
        std::vector<int16_t> frame = pictures[i % pictures.size()].luma;
        // Four pictures serve ten frames, so repeats are lifted: frames 0 to 3 by 0, 4 to 7 by 8,
        // 8 and 9 by 16. Frame 4 has frame 0's picture but not the same samples.
        for (int16_t &v : frame) v = static_cast<int16_t>(v + (i / 4) * 8);
        clip.push_back(corv::sim::AddEchoes(frame, kW, kH, {{90, 0.08}, {-20, -0.04}}));
    }
    std::vector<const int16_t *> frames;
    for (const auto &f : clip) frames.push_back(f.data());
    // Processor time is what one core spends; on a shared machine the wall
    // clock also counts the time other work held the core.
    auto cpuSeconds = [] {
        timespec t{};
        // This clock adds up the time of all threads of the process, so spreading the work over
        // cores would not make the figure smaller.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec + 1e-9 * t.tv_nsec;
    };
    double best = 1e9, bestWall = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        corv::estimate::EstimateEchoes(frames);
        // The least of three runs is the one least disturbed by other load. The two minima may
        // come from different runs.
        best = std::min(best, cpuSeconds() - c0);
        bestWall = std::min(bestWall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    // An empty group counts as 0 percent and so misses its goal, instead of dividing by zero.
    auto percent = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
    FILE *out = std::fopen(argv[3], "w");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    const int all = single.cases + dbl.cases + clean.cases;
    const int psnrAll = single.psnrOk + dbl.psnrOk + clean.psnrOk;
    std::fprintf(out, "| target | goal | measured | met |\n|---|---|---|---|\n");
    // With 192 single cases, 183 exact ones are 95.3 % and pass, 182 are 94.8 % and fail.
    std::fprintf(out, "| delay exact, single echoes | >= 95 %% | %.1f %% (%d of %d) | %s |\n", percent(single.delayExact, single.cases),
                 single.delayExact, single.cases, percent(single.delayExact, single.cases) >= 95 ? "yes" : "no");
    std::fprintf(out, "| delay exact, double echoes | >= 90 %% | %.1f %% (%d of %d) | %s |\n", percent(dbl.delayExact, dbl.cases),
                 dbl.delayExact, dbl.cases, percent(dbl.delayExact, dbl.cases) >= 90 ? "yes" : "no");
    std::fprintf(out, "| PSNR (estimated) >= PSNR (true) - 1 dB, all cases | >= 90 %% | %.1f %% (%d of %d) | %s |\n",
                 percent(psnrAll, all), psnrAll, all, percent(psnrAll, all) >= 90 ? "yes" : "no");
    std::fprintf(out, "| echoes of 20 thousandths or more on clean input | none | %d (largest strength %d) | %s |\n", cleanFalse,
                 maxCleanStrength, cleanFalse == 0 ? "yes" : "no");
    std::fprintf(out, "| ten frames estimated, one core | < 2 s | %.2f s processor time (%.2f s wall clock) | %s |\n\n", best,
                 bestWall, best < 2.0 ? "yes" : "no");
    std::fprintf(out, "| kind | picture | true echoes (delay : gain) | estimated echoes (delay : amplitude (confidence)) | "
                      "true taps (delay : strength) | estimated taps | delays exact | PSNR unfiltered | PSNR true taps | "
                      "PSNR estimated taps |\n|---|---|---|---|---|---|---|---|---|---|\n%s",
                 rows.c_str());
    std::fclose(out);
    return 0;
}
