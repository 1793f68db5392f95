// Measures the echo estimator on ten-frame clips received through simulated
// echo channels (sim/), filtering through the real plug-in with the estimated
// and with the true taps. The sets' figures side by side, then every set's
// cases, one row each: in the report itself, or with --cases DIR in DIR/SET.md,
// linked from the report (which then belongs beside DIR) with each set's
// clips worse than not filtering.
//
//   measure_estimator [--set dev|heldout|fresh|blind|sealed|reserve|spare|vault|cellar|both|all|SET,SET...]
//                     [--quick] [--jobs N] [--case ID[,ID...]] [--testdata DIR]
//                     [--plugin FILE] [--report FILE.md] [--cases DIR] [--oracle]
//                     [--tone IRE:MHZ] [--scan]
// --tone puts a carrier on every case (its phase turning 37 degrees a frame),
// to see what one does to clips of any set.
// --oracle reports the true taps as the estimate: the measurement's own check
// and the ceiling the figures can reach.
// --scan adds to each estimate the PSNR of its strengths all scaled by the
// best of 0.6 to 1.8 (" [best xF: PSNR]"): how much the delays found would
// give with better strengths, and which way the strengths err.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cli/Plugin.h"
#include "estimate/EchoEstimator.h"
#include "estimate/TapSettings.h"
#include "estimate/measure/Cases.h"
#include "estimate/measure/Scoring.h"
#include "sim/Clips.h"
#include "sim/EchoChannel.h"

namespace {

using corv::estimate::Tap;
using corv::measure::Case;
using corv::measure::Matches;
using corv::measure::SecondOrder;
using corv::measure::Set;

// Frame size in samples and lines; every frame handed to the filter is taken to be of this size.
constexpr int kW = 720, kH = 480;
// 255 x 16 = 4080. Psnr uses it as the peak, so its figures read on the same scale as 8-bit ones.
constexpr double kPeak = 4080.0;      // 255 at 8 bits in 12-bit units
// Also the strength from which Measure counts a tap that matches no echo as spurious, so changing
// it moves the "delays right" figures as well as the clean-clip ones.
constexpr int kCleanLimit = 20;       // thousandths: an estimate on a clean clip must stay below
// Compared with the size of the gain, whatever its sign. As a tap strength it is 50 thousandths.
constexpr double kStrongGain = 0.05;  // echoes whose delays must be found
// Clips with any echo stronger than this are left out of the share that must come within 1 dB of
// the true taps; their other figures still count.
constexpr double kPsnrGainLimit = 0.35;

// Processor time of the whole process, all its threads included, not elapsed time. Each worker is
// a process of its own, so running several jobs does not add one worker's time to another's, and
// time spent waiting is not counted.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// ---- The estimator's call site: adapt here when its interface changes. ----
struct Estimate {
    // Kept beside the settings because scoring needs delays and strengths one by one, and Scaled
    // starts from them again.
    std::vector<Tap> taps;
    corv::estimate::FilterSettings settings;  // the taps and the stream settings they were fitted with
    std::string detail;                       // what the estimator says about each echo
};

// Gives the estimator one pointer a frame, borrowed from `frames`, which must stay unchanged
// during the call. The taps go to the scoring, the settings to the filter, and the text to the
// report. That text must hold no '|' and no line break, because Encode separates its fields with
// them.
Estimate RunEstimator(const std::vector<std::vector<int16_t>> &frames) {
    std::vector<const int16_t *> pointers;
    for (const auto &f : frames) pointers.push_back(f.data());
    const corv::estimate::EstimateResult r = corv::estimate::EstimateEchoes(pointers);
    Estimate e;
    for (const auto &echo : r.echoes) {
        e.taps.push_back({echo.delay, echo.strength});
        char b[64];
        // The strength always carries its sign: echoes at 35 and 60 read "35:-120 60:+40".
        std::snprintf(b, sizeof b, "%s%d:%+d", e.detail.empty() ? "" : " ", echo.delay, echo.strength);
        e.detail += b;
    }
    if (e.detail.empty()) e.detail = "none";
    e.settings = corv::estimate::SettingsOf(r);
    // The stream settings are shown only where they depart from position 0, level 0 and H-sync on,
    // so a plain clip's cell holds its taps alone.
    if (r.stream.syncPos != 0 || r.stream.syncLevel != 0 || !r.stream.hSync) {
        char b[64];
        std::snprintf(b, sizeof b, " (SyncPos %d, SyncLv %d%s)", r.stream.syncPos, r.stream.syncLevel,
                      r.stream.hSync ? "" : ", H-sync off");
        e.detail += b;
    }
    return e;
}

// The true taps as the estimate (--oracle), filled in as RunEstimator fills it.
Estimate OracleEstimate(const std::vector<Tap> &truth) {
    Estimate e;
    e.taps = truth;
    e.detail = "oracle";
    e.settings = corv::estimate::ToFilterSettings(truth);
    return e;
}
// ----------------------------------------------------------------------------

// The taps that cancel the echoes as well as the filter's taps can: at the
// rounded delay, -1000 x the in-phase gain, split evenly over taps at that
// delay where one cannot hold it. A tap holds its own -100 to 100 plus the
// common -50 to 50 that all taps share, so the common value that needs the
// fewest taps is chosen; beyond six taps the smallest parts are left out.
// An echo in quadrature keeps a tap of strength 0: its delay is known.
std::vector<Tap> TrueTaps(const corv::sim::Reception &r) {
    std::vector<Tap> best;
    // Starts above any real count so that the first pass, with no common value, always stores its
    // taps; a clip without echoes ends with an empty list.
    size_t fewest = SIZE_MAX;
    // Small values come first and only a strictly smaller count replaces the best, so among equals
    // the common value nearest 0 wins.
    for (int common = 0; common <= 50; common = common > 0 ? -common : 1 - common) {  // 0, 1, -1, 2, -2, ...
        std::vector<Tap> taps;
        for (const auto &e : r.echoes) {
            // Only the in-phase part can be cancelled: a gain of 0.2 at 0 degrees gives -200, at
            // 60 degrees -100, at 180 degrees +200, and at 90 degrees 0.
            const int strength = static_cast<int>(std::lround(-1000.0 * e.gain * std::cos(e.phaseDeg * M_PI / 180.0)));
            const int delay = static_cast<int>(std::lround(e.delay));
            const bool withCommon = common != 0 && (strength > 0) == (common > 0);
            // The common value widens the range on its own side and narrows it on the other: with
            // -50 a negative tap reaches -150 but a positive one only +50. One echo's gain in taps
            // may thus cost another echo more of them, which is why the total is compared.
            const int cap = 100 + (withCommon ? std::abs(common) : -std::abs(common));
            // Rounds up, with at least one tap so that strength 0 still keeps its delay. A
            // strength of -300 takes three taps with no common value, and two of -150 with -50.
            const int n = std::max(1, (std::abs(strength) + cap - 1) / cap);
            // The remainder goes one unit each to the first taps, so that the parts add up
            // exactly: -205 over two taps gives -103 and -102.
            for (int k = 0; k < n; ++k)
                taps.push_back({delay, strength / n + (k < std::abs(strength) % n ? (strength > 0 ? 1 : -1) : 0)});
        }
        if (taps.size() < fewest) fewest = taps.size(), best = taps;
        if (common == -50) break;
    }
    if (best.size() > 6) {
        // Stable, so that equal parts keep the order of the echoes and the same clip always loses
        // the same taps.
        std::stable_sort(best.begin(), best.end(),
                         [](const Tap &a, const Tap &b) { return std::abs(a.strength) > std::abs(b.strength); });
        best.resize(6);
    }
    return best;
}

// PSNR in dB over all samples of the clip together, not the mean of the frames' figures, so one
// bad frame weighs by its squared error. An rms error of 40.8 units gives 20 x log10(4080 / 40.8)
// = 40 dB. `clean` must have at least the frames and samples of `frames`.
double Psnr(const std::vector<std::vector<int16_t>> &frames, const std::vector<std::vector<int16_t>> &clean) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t f = 0; f < frames.size(); ++f)
        for (size_t i = 0; i < frames[f].size(); ++i, ++n) sum += std::pow(double(frames[f][i]) - clean[f][i], 2);
    // Equal clips would divide by zero; 99 stands in for an infinite figure, and also covers a
    // clip with no samples.
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(kPeak * kPeak / (sum / n));
}

// Sends the clip through the plug-in with the given settings and returns the luma. Measure calls
// it for the true taps, for the estimate and for each step of the scan, and each call makes its
// own filter, so no run can start from another's state.
std::vector<std::vector<int16_t>> Filtered(const corv::cli::Plugin &plugin,
                                           const std::vector<std::vector<int16_t>> &frames,
                                           const corv::estimate::FilterSettings &s) {
    // One instance takes all frames in order, so whatever it carries from frame to frame behaves
    // as in a running clip.
    corv::cli::FilterInstance filter(plugin, std::vector<int32_t>(s.sliders, s.sliders + CORV_SLIDER_COUNT),
                                     std::vector<int32_t>(s.checks, s.checks + CORV_CHECK_COUNT));
    std::vector<std::vector<int16_t>> out;
    std::vector<PixelYC> image(static_cast<size_t>(kW) * kH);
    for (const auto &frame : frames) {
        // The buffer is used again for each frame and the filter writes into it, so every pixel is
        // set anew. Only luma is measured; chroma goes in as zero. A frame must not hold more than
        // kW x kH samples.
        for (size_t i = 0; i < frame.size(); ++i) image[i] = {frame[i], 0, 0};
        filter.Process(image.data(), kW, kH, kW, true);
        std::vector<int16_t> y(frame.size());
        for (size_t i = 0; i < y.size(); ++i) y[i] = image[i].y;
        out.push_back(std::move(y));
    }
    return out;
}

// What one case yields. It crosses from worker to parent as text, so a field that the figures or
// tables need must be added to both Encode and Decode, at the same place in each.
struct Result {
    int id = 0;
    bool delaysRight = false;        // strict: every tap of 20 or more at a true delay
    bool delaysRightSecond = false;  // second-order taps allowed as well
    // Each pair is echoes present and echoes matched by a tap. Pre- and long echoes are subsets of
    // the strong ones, and an echo can be in both counts of its kind; gains above 0.03 and below
    // 0.05 are in none.
    int strongEchoes = 0, strongFound = 0;
    int weakEchoes = 0, weakFound = 0;
    int preEchoes = 0, preFound = 0;
    int longEchoes = 0, longFound = 0;
    int spurious = 0;        // estimated taps of 20 or more that stand for no echo
    // Stays in the worker; the parent gets delaysRightSecond, which is worked out from it.
    int spuriousSecond = 0;  // of those, the ones that stand for no second-order echo either
    // The largest size over all taps, matched or not, those under 20 included; Summarise reads it
    // for clean clips.
    int largestStrength = 0;
    bool psnrEligible = false;
    double psnrNone = 0, psnrTrue = 0, psnrEstimate = 0, cpu = 0;
    std::string estimated, truth;
};

// Both switches are set while main reads its arguments, before RunAll forks, so each worker starts
// with its own copy of them.
bool gOracle = false;
bool gScan = false;

// The estimate's strengths all scaled by one factor, with its stream settings.
corv::estimate::FilterSettings Scaled(const Estimate &e, double factor) {
    std::vector<Tap> taps = e.taps;
    // 150 is the most a tap can hold, its own 100 plus a common 50: -100 scaled by 1.8 stops at
    // -150.
    for (Tap &t : taps) t.strength = std::clamp(static_cast<int>(std::lround(t.strength * factor)), -150, 150);
    corv::estimate::FilterSettings s = corv::estimate::ToFilterSettings(taps);
    s.sliders[0] = e.settings.sliders[0];
    s.sliders[1] = e.settings.sliders[1];
    s.checks[0] = e.settings.checks[0];
    return s;
}

// Runs one case from end to end: receives the clean clip through the case's channel, estimates
// from the received frames, scores the delays against the channel's echoes, then filters the
// received frames and compares with the clean clip. It runs inside a worker.
Result Measure(const corv::cli::Plugin &plugin, const Case &c, const std::vector<std::vector<int16_t>> &clean) {
    const corv::sim::Receiver receiver(c.reception);
    std::vector<std::vector<int16_t>> received;
    // The frame number goes along with the frame, so frames must be received under their place in
    // the clip.
    for (size_t f = 0; f < clean.size(); ++f) received.push_back(receiver.Receive(clean[f], f));

    Result r;
    r.id = c.id;
    const double c0 = CpuSeconds();
    // Only the estimation lies between the two clock readings; receiving, filtering and the scan
    // are not in the reported time.
    const Estimate e = gOracle ? OracleEstimate(TrueTaps(c.reception)) : RunEstimator(received);
    r.cpu = CpuSeconds() - c0;
    r.estimated = e.detail;

    for (const auto &echo : c.reception.echoes) {
        bool found = false;
        // The strength plays no part here: a tap at the right delay counts as finding the echo
        // even with a poor strength, which the PSNR shows instead.
        for (const Tap &t : e.taps) found = found || Matches(t.delay, echo.delay);
        const double g = std::fabs(echo.gain);
        if (g >= kStrongGain) {
            ++r.strongEchoes;
            r.strongFound += found;
            if (echo.delay < 0) ++r.preEchoes, r.preFound += found;
            // 135 samples are the 10 us of the summary's row, at 13.5 samples a microsecond.
            if (echo.delay > 135) ++r.longEchoes, r.longFound += found;
        } else if (g >= 0.02 && g <= 0.03) {
            ++r.weakEchoes;
            r.weakFound += found;
        }
    }
    for (const Tap &t : e.taps) {
        r.largestStrength = std::max(r.largestStrength, std::abs(t.strength));
        bool stands = false;
        // Compared with every echo, weak ones included, so a tap on a 0.02 echo is not spurious
        // although that echo need not be found.
        for (const auto &echo : c.reception.echoes) stands = stands || Matches(t.delay, echo.delay);
        if (!stands && std::abs(t.strength) >= kCleanLimit) {
            ++r.spurious;
            if (!SecondOrder(t.delay, t.strength, c.reception.echoes)) ++r.spuriousSecond;
        }
    }
    // Both verdicts ask for every strong echo and differ only in which extra taps they forgive.
    // Without strong echoes the first test holds as 0 == 0, so Summarise and CaseTable look at
    // strongEchoes before using them.
    r.delaysRight = r.strongFound == r.strongEchoes && r.spurious == 0;
    r.delaysRightSecond = r.strongFound == r.strongEchoes && r.spuriousSecond == 0;

    // The text shown is of the very taps the true-tap run uses, after splitting and the limit of
    // six.
    const std::vector<Tap> truth = TrueTaps(c.reception);
    for (const Tap &t : truth)
        r.truth += (r.truth.empty() ? "" : " ") + std::to_string(t.delay) + ":" + std::to_string(t.strength);
    if (r.truth.empty()) r.truth = "none";
    double largestGain = 0;
    for (const auto &echo : c.reception.echoes) largestGain = std::max(largestGain, std::fabs(echo.gain));
    r.psnrEligible = largestGain <= kPsnrGainLimit;
    // All three figures are against the same clean clip, so they can be compared directly: the
    // received clip as it is, filtered with the true taps, and filtered with the estimate and the
    // stream settings found with it.
    r.psnrNone = Psnr(received, clean);
    r.psnrTrue = Psnr(Filtered(plugin, received, corv::estimate::ToFilterSettings(truth)), clean);
    r.psnrEstimate = Psnr(Filtered(plugin, received, e.settings), clean);
    // Without taps there is nothing to scale. Otherwise the clip is filtered 13 more times, for
    // factors 0.6 to 1.8 in steps of 0.1, which makes --scan slow.
    if (gScan && !e.taps.empty()) {
        // Starts from the estimate itself, and a step must be strictly better to replace it, so
        // "x1.0" means that no scaling helped.
        double best = r.psnrEstimate, bestFactor = 1.0;
        for (int i = 6; i <= 18; ++i) {
            const double p = Psnr(Filtered(plugin, received, Scaled(e, i / 10.0)), clean);
            if (p > best) best = p, bestFactor = i / 10.0;
        }
        char b[96];
        std::snprintf(b, sizeof b, " [best x%.1f: %.2f]", bestFactor, best);
        r.estimated += b;
    }
    return r;
}

// One line per result between the worker processes and the parent.
std::string Encode(const Result &r) {
    char b[256];
    std::snprintf(b, sizeof b, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %.17g %.17g %.17g %.17g|", r.id,
                  r.delaysRight, r.delaysRightSecond, r.strongEchoes, r.strongFound, r.weakEchoes, r.weakFound,
                  r.preEchoes, r.preFound, r.longEchoes, r.longFound, r.spurious, r.largestStrength, r.psnrEligible,
                  r.psnrNone, r.psnrTrue, r.psnrEstimate, r.cpu);
    return b + r.estimated + "|" + r.truth + "\n";
}

// Takes the fields in Encode's order; false when a bar is missing or fewer than 18 numbers are
// read, as with a line cut short.
bool Decode(const std::string &line, Result &r) {
    const size_t bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
    if (bar1 == std::string::npos || bar2 == std::string::npos) return false;
    // sscanf's %d needs an int to write to, so the flags are read here and turned into bools
    // afterwards.
    int right = 0, rightSecond = 0, eligible = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %lf %lf %lf %lf", &r.id, &right,
                    &rightSecond, &r.strongEchoes, &r.strongFound, &r.weakEchoes, &r.weakFound, &r.preEchoes,
                    &r.preFound, &r.longEchoes, &r.longFound, &r.spurious, &r.largestStrength, &eligible, &r.psnrNone,
                    &r.psnrTrue, &r.psnrEstimate, &r.cpu) != 18)
        return false;
    r.delaysRight = right;
    r.delaysRightSecond = rightSecond;
    r.psnrEligible = eligible;
    r.estimated = line.substr(bar1 + 1, bar2 - bar1 - 1);
    r.truth = line.substr(bar2 + 1);
    while (!r.truth.empty() && r.truth.back() == '\n') r.truth.pop_back();
    return true;
}

// The loaded pictures of one set, in the order of its plan, because Case::picture and Case::cutTo
// are indexes into that order.
struct Pictures {
    std::vector<corv::sim::Picture> list;
};

// The clip before the channel: one picture, or two when the case cuts. MakeClip takes them in
// order of appearance, the motion and the rest coming from the case's plan.
std::vector<std::vector<int16_t>> CleanClip(const Case &c, const Pictures &pictures) {
    std::vector<corv::sim::Picture> order{pictures.list[static_cast<size_t>(c.picture)]};
    if (c.cutTo >= 0) order.push_back(pictures.list[static_cast<size_t>(c.cutTo)]);
    return corv::sim::MakeClip(order, c.plan);
}

// Runs the cases on `jobs` processes, each taking every jobs-th case.
std::vector<Result> RunAll(const std::string &pluginPath, const std::vector<Case> &cases,
                           const std::map<Set, Pictures> &pictures, int jobs) {
    std::vector<int> fds;
    std::vector<pid_t> pids;
    // Worker j takes cases j, j + jobs, j + 2 x jobs and so on: with two jobs, worker 1 has cases
    // 1, 3, 5. The parent counts the same way when reading, so no index is sent.
    for (int j = 0; j < jobs; ++j) {
        int p[2];
        if (pipe(p) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            FILE *out = fdopen(p[1], "w");
            // Opened in each worker after the fork, so no loaded plug-in is shared between
            // processes.
            corv::cli::Plugin plugin(pluginPath);
            for (size_t i = static_cast<size_t>(j); i < cases.size(); i += static_cast<size_t>(jobs)) {
                const Case &c = cases[i];
                const Result r = Measure(plugin, c, CleanClip(c, pictures.at(c.set)));
                std::fputs(Encode(r).c_str(), out);
                std::fflush(out);
                // Progress goes to stderr, which leaves stdout to the summary table.
                std::fprintf(stderr, "%s %3d %-7s %-6s %-60s -> %s\n", corv::measure::SetName(c.set), c.id,
                             c.kind.c_str(), c.group.c_str(), corv::measure::Describe(c.reception).c_str(),
                             r.estimated.c_str());
            }
            std::fclose(out);
            // Leaves without the exit handlers and stdio flushing of the copied parent, which
            // would write its pending output twice; the pipe's own stream was therefore closed
            // just before.
            _exit(0);
        }
        // The parent must give up its writing end, or fgets would never see the end of the stream.
        // Doing it before the next fork also keeps later workers from inheriting it.
        close(p[1]);
        fds.push_back(p[0]);
        pids.push_back(pid);
    }
    std::vector<Result> results(cases.size());
    std::vector<bool> have(cases.size(), false);
    // The pipes are read one after another. A worker whose pipe fills up waits until its turn
    // comes, so no result is lost. A line has to fit in the buffer, or it arrives in pieces.
    for (int j = 0; j < jobs; ++j) {
        FILE *in = fdopen(fds[static_cast<size_t>(j)], "r");
        char line[4096];
        size_t i = static_cast<size_t>(j);
        while (std::fgets(line, sizeof line, in) && i < cases.size()) {
            if (!Decode(line, results[i])) break;
            have[i] = true;
            i += static_cast<size_t>(jobs);
        }
        std::fclose(in);
    }
    // A clean exit is not enough: each case must also have its result, so that no figure is drawn
    // from a default one. Any gap ends the program before a table is written.
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    for (bool h : have) ok = ok && h;
    if (!ok) {
        std::fprintf(stderr, "measure_estimator: a worker failed\n");
        std::exit(1);
    }
    return results;
}

// ---- Figures ----
struct Share {
    int hit = 0, of = 0;
    void Add(bool h) { hit += h, ++of; }
    void Add(int h, int n) { hit += h, of += n; }
    std::string Text() const {
        if (!of) return "-";
        char b[48];
        std::snprintf(b, sizeof b, "%.0f %% (%d/%d)", 100.0 * hit / of, hit, of);
        return b;
    }
};

struct Figures {
    Share singleRight, multiRight, singleRightSecond, multiRightSecond, psnrWithin, worseThanNone, weak, pre, lng;
    int cleanLargest = 0, cleanCases = 0;
    std::vector<double> cpu;
};

// Gathers one set's figures. `cases` and `results` run in parallel, so results[i] must belong to
// cases[i], as RunAll returns them.
Figures Summarise(const std::vector<Case> &cases, const std::vector<Result> &results, Set set) {
    Figures f;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const Result &r = results[i];
        if (c.set != set) continue;
        // Weak singles and clean clips have no strong echo and would pass or fail on spurious taps
        // alone, so they stay out of the "delays right" shares.
        if (r.strongEchoes > 0) {
            (c.kind == "single" ? f.singleRight : f.multiRight).Add(r.delaysRight);
            (c.kind == "single" ? f.singleRightSecond : f.multiRightSecond).Add(r.delaysRightSecond);
        }
        // An estimate may fall 1 dB short of the true taps: with 34.0 dB for those, 33.0 still
        // counts.
        if (c.kind != "clean" && r.psnrEligible) f.psnrWithin.Add(r.psnrEstimate >= r.psnrTrue - 1.0);
        // Counts clean clips too, where taps on echoes that do not exist can only be seen as
        // damage.
        f.worseThanNone.Add(r.psnrEstimate < r.psnrNone);
        f.weak.Add(r.weakFound, r.weakEchoes);
        f.pre.Add(r.preFound, r.preEchoes);
        f.lng.Add(r.longFound, r.longEchoes);
        if (c.kind == "clean") {
            ++f.cleanCases;
            f.cleanLargest = std::max(f.cleanLargest, r.largestStrength);
        }
        f.cpu.push_back(r.cpu);
    }
    return f;
}

// Takes its list by value because it sorts it. With an even number of values the median is the
// upper of the middle two: the third of four.
std::string Seconds(std::vector<double> v, bool worst) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char b[32];
    std::snprintf(b, sizeof b, "%.2f s", worst ? v.back() : v[v.size() / 2]);
    return b;
}

// What each set has been seen by, for the report's columns.
const char *SetLabel(Set s) {
    // Without a default, a compiler that checks enum switches can point out a set that has no
    // label yet.
    switch (s) {
    case Set::Dev: return "development";
    case Set::HeldOut: return "held out, used in development";
    case Set::Fresh: return "fresh (seen 6 times)";
    case Set::Blind: return "blind (seen 5 times)";
    case Set::Sealed: return "sealed (seen 4 times)";
    case Set::Reserve: return "reserve (seen 3 times)";
    case Set::Spare: return "spare (seen twice)";
    case Set::Vault: return "vault (seen once)";
    case Set::Cellar: return "cellar, first run";
    }
    return "?";
}

// One row a figure, one column a set. `figures` must hold every set in `sets`, since at() throws
// for one that is absent.
std::string SummaryTable(const std::vector<Set> &sets, const std::map<Set, Figures> &figures) {
    struct Row {
        const char *name;
        const char *goal;
        // A plain function pointer, so the lambdas in the rows cannot capture; whatever a row
        // shows has to be in Figures. The goal is only printed, and nothing compares the value
        // with it.
        std::string (*value)(const Figures &);
    };
    const Row rows[] = {
        {"delays right, single echoes", ">= 90 %", [](const Figures &f) { return f.singleRight.Text(); }},
        {"delays right, double and triple echoes", ">= 80 %", [](const Figures &f) { return f.multiRight.Text(); }},
        {"delays right, single echoes, second-order taps allowed", "-",
         [](const Figures &f) { return f.singleRightSecond.Text(); }},
        {"delays right, double and triple echoes, second-order taps allowed", "-",
         [](const Figures &f) { return f.multiRightSecond.Text(); }},
        {"PSNR estimated >= PSNR true taps - 1 dB (gains <= 0.35)", ">= 90 %",
         [](const Figures &f) { return f.psnrWithin.Text(); }},
        {"PSNR estimated below not filtering", "0", [](const Figures &f) { return f.worseThanNone.Text(); }},
        {"weak echoes (0.02-0.03) found", ">= 50 %", [](const Figures &f) { return f.weak.Text(); }},
        {"pre-echoes (>= 0.05) found", "-", [](const Figures &f) { return f.pre.Text(); }},
        {"long echoes (> 10 us, >= 0.05) found", "-", [](const Figures &f) { return f.lng.Text(); }},
        {"clean clips: largest tap strength", "< 20",
         [](const Figures &f) {
             return std::to_string(f.cleanLargest) + " (" + std::to_string(f.cleanCases) + " clips)";
         }},
        {"ten frames estimated, median processor time", "-", [](const Figures &f) { return Seconds(f.cpu, false); }},
        {"ten frames estimated, worst processor time", "< 2 s", [](const Figures &f) { return Seconds(f.cpu, true); }},
    };
    std::string out = "| figure | goal |";
    std::string rule = "|---|---|";
    for (Set s : sets) out += std::string(" ") + SetLabel(s) + " |", rule += "---|";
    out += "\n" + rule + "\n";
    for (const Row &row : rows) {
        out += std::string("| ") + row.name + " | " + row.goal + " |";
        for (Set s : sets) out += " " + row.value(figures.at(s)) + " |";
        out += "\n";
    }
    return out;
}

// The date is in UTC, so near midnight it can differ from the local one.
std::string Today() {
    char b[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(b, sizeof b, "%Y-%m-%d", std::gmtime(&now));
    return b;
}

// The same strict test as in Summarise, so the clips listed and set in bold are those counted in
// the summary; equal figures are not worse.
bool Worse(const Result &r) { return r.psnrEstimate < r.psnrNone; }

// "#3, #17" or "none".
std::string WorseList(const std::vector<Case> &cases, const std::vector<Result> &results, Set set) {
    std::string out;
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].set == set && Worse(results[i])) out += (out.empty() ? "#" : ", #") + std::to_string(cases[i].id);
    return out.empty() ? "none" : out;
}

// Writes one set's rows, to a file of its own or into the report. The header's columns and the
// row's format must change together.
void CaseTable(FILE *out, const std::vector<Case> &cases, const std::vector<Result> &results, Set set) {
    std::fprintf(out,
                 "True echoes: delay:gain[:bandwidth MHz:phase:shape]; taps delay:strength; PSNR in dB against the "
                 "clean clip.\n\n"
                 "| # | kind | picture | noise | bits | true echoes | true taps | estimated taps | delays right | "
                 "PSNR received | PSNR true taps | PSNR estimated | processor time |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // The plan is needed for the picture names, which a case holds only as indexes.
    const corv::measure::SetPlan plan = corv::measure::PlanOf(set);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const Result &r = results[i];
        if (c.set != set) continue;
        std::string picture = plan.pictures[static_cast<size_t>(c.picture)];
        if (c.cutTo >= 0) picture += " / " + plan.pictures[static_cast<size_t>(c.cutTo)];
        char sigma[32];
        std::snprintf(sigma, sizeof sigma, "%g", c.reception.noiseSigma8);
        std::string noise = sigma;
        // The kind of noise is named only when it is not Gaussian and there is noise at all, which
        // keeps the usual cells short.
        if (c.reception.noiseKind != corv::sim::NoiseKind::Gaussian && c.reception.noiseSigma8 > 0)
            noise += std::string(" ") + corv::sim::NoiseKindName(c.reception.noiseKind);
        if (c.reception.jitterSamples > 0) {
            std::snprintf(sigma, sizeof sigma, ", jitter %g", c.reception.jitterSamples);
            noise += sigma;
        }
        const char *bold = Worse(r) ? "**" : "";
        std::fprintf(out, "| %d | %s %s | %s | %s | %d | %s | %s | %s | %s | %.2f | %.2f | %s%.2f%s | %.2f s |\n", c.id,
                     c.kind.c_str(), c.group.c_str(), picture.c_str(), noise.c_str(), c.reception.bits,
                     corv::measure::Describe(c.reception).c_str(), r.truth.c_str(), r.estimated.c_str(),
                     r.strongEchoes ? (r.delaysRight         ? "yes"
                                       : r.delaysRightSecond ? "second order"
                                                             : "**no**")
                                    : "-",
                     r.psnrNone, r.psnrTrue, bold, r.psnrEstimate, bold, r.cpu);
    }
}

// Returns the exit status, so that main can return it and the argument helper can pass it to exit.
int Usage() {
    std::fprintf(stderr,
                 "usage: measure_estimator [--set dev|heldout|fresh|blind|sealed|reserve|spare|vault|cellar|both|all|"
                 "SET,SET...] "
                 "[--quick] [--jobs N] "
                 "[--case ID[,ID...]] [--testdata DIR] [--plugin FILE] [--report FILE.md] [--cases DIR] [--oracle] [--scan] "
                 "[--tone IRE:MHZ]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string setName = "dev", testdata = CORV_TESTDATA_DIR, pluginPath = CORV_PLUGIN_FILE, report, casesDir;
    bool quick = false;
    int jobs = 2;
    std::vector<int> only;  // empty: every case
    double toneIre = 0.0, toneMHz = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves `i` past it; an option at the very
        // end has none, and the program stops with the usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(Usage());
            return argv[++i];
        };
        if (a == "--set")
            setName = value();
        else if (a == "--quick")
            quick = true;
        else if (a == "--jobs")
            jobs = std::atoi(value().c_str());
        else if (a == "--testdata")
            testdata = value();
        else if (a == "--plugin")
            pluginPath = value();
        else if (a == "--report")
            report = value();
        else if (a == "--cases")
            casesDir = value();
        else if (a == "--oracle")
            gOracle = true;
        else if (a == "--scan")
            gScan = true;
        else if (a == "--case") {
            // Held in a variable because the loop's pointers run through its characters.
            const std::string ids = value();
            for (const char *at = ids.c_str(); *at;) {
                char *end = nullptr;
                only.push_back(static_cast<int>(std::strtol(at, &end, 10)));
                // No digits were read, so going on would loop for ever at the same place.
                if (end == at) return Usage();
                at = *end == ',' ? end + 1 : end;
            }
        } else if (a == "--tone") {
            if (std::sscanf(value().c_str(), "%lf:%lf", &toneIre, &toneMHz) != 2) return Usage();
        } else
            return Usage();
    }
    std::vector<Set> sets;
    // atoi turns text that is no number into 0, which is refused here together with the other job
    // counts outside 1 to 16.
    if (!corv::measure::ParseSets(setName, sets) || jobs < 1 || jobs > 16) return Usage();

    // Filled before the fork, so the workers find the pictures in their copy of the memory and
    // load nothing themselves.
    std::map<Set, Pictures> pictures;
    std::vector<Case> cases;
    for (Set s : sets) {
        std::string error;
        if (!corv::measure::LoadPictures(testdata, s, pictures[s].list, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const std::vector<Case> some = corv::measure::MakeCases(s, quick);
        // A copy, because --tone changes the reception. An id is looked for in each chosen set,
        // and with --quick only among the cases kept.
        for (Case c : some)
            if (only.empty() || std::find(only.begin(), only.end(), c.id) != only.end()) {
                // Replaces any tone the case had of its own; a level of 0 or below leaves the case
                // as it was.
                if (toneIre > 0) {
                    c.reception.toneIre = toneIre;
                    c.reception.toneMHz = toneMHz;
                    c.reception.toneDriftDeg = 37.0;
                }
                cases.push_back(c);
            }
    }
    { corv::cli::Plugin check(pluginPath); }  // fail early, before the workers

    const std::vector<Result> results = RunAll(pluginPath, cases, pictures, jobs);
    std::map<Set, Figures> figures;
    for (Set s : sets) figures[s] = Summarise(cases, results, s);
    const std::string summary = SummaryTable(sets, figures);
    std::printf("%s", summary.c_str());

    // One file a set, when asked, linked from the report.
    std::string link;
    if (!casesDir.empty()) {
        // The result is not looked at: a folder that exists already is fine, and any other failure
        // shows when the first file is opened. Only the last folder of the path is made.
        mkdir(casesDir.c_str(), 0777);
        // The search leaves out the last character, so that a closing slash is not taken for the
        // separator: both "docs/cases" and "docs/cases/" give the link "cases/".
        const size_t slash = casesDir.find_last_of('/', casesDir.size() - 2);
        link = slash == std::string::npos ? casesDir : casesDir.substr(slash + 1);
        if (link.back() != '/') link += '/';
        for (Set s : sets) {
            const std::string path = casesDir + "/" + corv::measure::SetName(s) + ".md";
            FILE *table = std::fopen(path.c_str(), "w");
            if (!table) {
                std::perror(path.c_str());
                return 1;
            }
            std::fprintf(table,
                         "# The estimator's cases: %s\n\nMeasured %s%s; the figures are in "
                         "[ESTIMATOR.md](../ESTIMATOR.md).\n\n",
                         SetLabel(s), Today().c_str(), quick ? " (a third of the cases)" : "");
            CaseTable(table, cases, results, s);
            std::fclose(table);
        }
    }
    // With separate case files the report holds the summary, links and lists of worse clips;
    // otherwise every set's table follows the summary in the report itself.
    if (!report.empty()) {
        FILE *out = std::fopen(report.c_str(), "w");
        if (!out) {
            std::perror(report.c_str());
            return 1;
        }
        std::fprintf(out, "%s\n", summary.c_str());
        if (!casesDir.empty()) {
            std::fprintf(out, "Every case, one row each (clips worse than not filtering in bold):\n\n");
            for (Set s : sets)
                std::fprintf(out, "- %s: [%s%s.md](%s%s.md); worse than not filtering: %s\n", SetLabel(s), link.c_str(),
                             corv::measure::SetName(s), link.c_str(), corv::measure::SetName(s),
                             WorseList(cases, results, s).c_str());
        } else {
            for (Set s : sets) {
                std::fprintf(out, "\nCases, %s:\n\n", SetLabel(s));
                CaseTable(out, cases, results, s);
            }
        }
        std::fclose(out);
    }
    return 0;
}
