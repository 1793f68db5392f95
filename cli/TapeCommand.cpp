#include "cli/TapeCommand.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "cli/Errors.h"
#include "cli/Media.h"
#include "cli/OutputFile.h"
#include "cli/Plugin.h"
#include "cli/Y4m.h"
#include "estimate/OutputFit.h"
#include "host/WorkingState.h"

namespace corv::cli {
namespace {

using estimate::EstimateResult;
using Luma = std::vector<int16_t>;

// Weaker taps come and go with the picture; they do not mark a new reception.
constexpr int kClearStrength = 20;

struct Sample {
    long long index;
    std::shared_ptr<const Luma> luma;
};

struct Window {
    long long first = 0;
    std::vector<std::shared_ptr<const Luma>> frames;
    std::vector<Sample> samples;
    EstimateResult estimate;
};

std::vector<size_t> EvenSpread(size_t count, size_t take) {
    std::vector<size_t> picked;
    take = std::min(count, take);
    for (size_t i = 0; i < take; ++i) picked.push_back((2 * i + 1) * count / (2 * take));
    return picked;
}

EstimateResult EstimateOn(const std::vector<Sample> &samples, int maxEchoes) {
    std::vector<const int16_t *> lumas;
    for (const Sample &s : samples) lumas.push_back(s.luma->data());
    estimate::EstimatorOptions options;
    options.maxEchoes = maxEchoes;
    return estimate::EstimateEchoes(lumas, options);
}

// An estimate as the output criterion sees it: its delays, and gains fitted
// on frames that it holds for.
struct Model {
    estimate::StreamSettings stream;
    std::vector<int> delays;
    std::vector<double> gains;
};

Model FitModel(const EstimateResult &e, const std::vector<Sample> &frames, const estimate::Criterion &c) {
    Model m{e.stream, {}, {}};
    for (const auto &echo : e.echoes) m.delays.push_back(echo.delay);
    if (m.delays.empty()) return m;
    std::vector<std::unique_ptr<estimate::FilterFrame>> owned;
    std::vector<const estimate::FilterFrame *> fit;
    for (size_t i : EvenSpread(frames.size(), 4)) {
        owned.push_back(std::make_unique<estimate::FilterFrame>(frames[i].luma->data(), m.stream));
        fit.push_back(owned.back().get());
    }
    m.gains = estimate::FitGains(fit, estimate::RowsEvery(3), m.delays, {}, c, 4).gains;
    return m;
}

double FrameCost(const Luma &luma, const Model &m, const estimate::Criterion &c) {
    const estimate::FilterFrame frame(luma.data(), m.stream);
    return estimate::OutputCost({&frame}, estimate::RowsEvery(4, 2), m.delays, m.gains, c);
}

// The frame among `windows` from which `after` explains the picture better
// than `before`: the split that minimises the cost of the frames before it
// under one and after it under the other.
long long ChangeFrame(const std::vector<const Window *> &windows, const EstimateResult &before,
                      const std::vector<Sample> &beforeFrames, const EstimateResult &after,
                      const std::vector<Sample> &afterFrames) {
    std::vector<Sample> all;
    for (const Window *w : windows)
        for (size_t i = 0; i < w->frames.size(); ++i)
            all.push_back({w->first + static_cast<long long>(i), w->frames[i]});
    std::vector<const estimate::FilterFrame *> scale;
    std::vector<std::unique_ptr<estimate::FilterFrame>> owned;
    for (size_t i : EvenSpread(all.size(), 3)) {
        owned.push_back(std::make_unique<estimate::FilterFrame>(all[i].luma->data(), estimate::StreamSettings{}));
        scale.push_back(owned.back().get());
    }
    estimate::Criterion c;
    c.eps = std::max(4.0, estimate::DetailScale(scale));
    const Model a = FitModel(before, beforeFrames, c), b = FitModel(after, afterFrames, c);
    // Costs of frames before the split under a, from the split on under b.
    std::vector<double> diff;
    for (const Sample &s : all) diff.push_back(FrameCost(*s.luma, b, c) - FrameCost(*s.luma, a, c));
    double total = 0, best = 0;
    for (double d : diff) total += d;
    size_t split = 0;
    double running = total;  // split at 0: every frame under b
    best = running;
    for (size_t i = 0; i < diff.size(); ++i) {
        running -= diff[i];
        if (running < best) best = running, split = i + 1;
    }
    return all.front().index + static_cast<long long>(split);
}

class SegmentFinder {
public:
    explicit SegmentFinder(const SegmentSearch &s) : search_(s) {}

    void Add(Window w) {
        w.estimate = EstimateOn(w.samples, search_.maxEchoes);
        windows_.push_back(std::move(w));
        if (windows_.size() > 3) windows_.pop_front();
        const Window &now = windows_.back();
        if (windows_.size() == 1) {
            Start(0, now.estimate, now.samples);
        } else if (!pending_) {
            if (EchoesAgree(anchor_, now.estimate))
                Keep(now.samples);
            else
                pending_ = true;
        } else {
            const Window &held = windows_[windows_.size() - 2];
            if (EchoesAgree(anchor_, now.estimate)) {
                // A window the estimator misread, no change.
                Keep(held.samples);
                Keep(now.samples);
            } else if (EchoesAgree(held.estimate, now.estimate)) {
                std::vector<const Window *> around;
                if (windows_.size() == 3) around.push_back(&windows_[0]);
                around.push_back(&held);
                Change(around, held.estimate, Join(held.samples, now.samples));
            } else {
                // The change lies inside the held window, whose frames show both.
                Change({&held, &now}, now.estimate, Join(held.samples, now.samples), &now.samples);
            }
            pending_ = false;
        }
    }

    std::vector<FoundSegment> Finish() {
        if (pending_) {
            const Window &held = windows_.back();
            std::vector<const Window *> around;
            if (windows_.size() >= 2) around.push_back(&windows_[windows_.size() - 2]);
            around.push_back(&held);
            Change(around, held.estimate, held.samples);
        }
        Close();
        return std::move(found_);
    }

private:
    static std::vector<Sample> Join(std::vector<Sample> a, const std::vector<Sample> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    void Start(long long first, const EstimateResult &anchor, const std::vector<Sample> &samples) {
        first_ = first;
        anchor_ = anchor;
        samples_.clear();
        Keep(samples);
    }

    // Every other sample goes when they outgrow the limit: an even spread
    // over a segment of any length.
    void Keep(const std::vector<Sample> &samples) {
        for (const Sample &s : samples)
            if (s.index >= first_ && (samples_.empty() || s.index > samples_.back().index)) samples_.push_back(s);
        const size_t limit = 4 * static_cast<size_t>(std::max(1, search_.finalFrames));
        while (samples_.size() > limit) {
            std::vector<Sample> half;
            for (size_t i = 0; i < samples_.size(); i += 2) half.push_back(samples_[i]);
            samples_ = std::move(half);
        }
    }

    // `fitOn`, when given, are the frames that surely show `after`.
    void Change(const std::vector<const Window *> &around, const EstimateResult &after,
                const std::vector<Sample> &afterSamples, const std::vector<Sample> *fitOn = nullptr) {
        long long at = ChangeFrame(around, anchor_, samples_, after, fitOn ? *fitOn : afterSamples);
        at = std::max(at, first_ + 1);
        std::vector<Sample> before;
        for (const Sample &s : samples_)
            if (s.index < at) before.push_back(s);
        samples_ = before;
        Close();
        Start(at, after, afterSamples);
    }

    void Close() {
        std::vector<Sample> spread;
        for (size_t i : EvenSpread(samples_.size(), static_cast<size_t>(search_.finalFrames)))
            spread.push_back(samples_[i]);
        // Frames whose echo drifts can lead the estimator to taps none of them
        // has; the segment's first window then speaks for it.
        EstimateResult whole = spread.empty() ? anchor_ : EstimateOn(spread, search_.maxEchoes);
        if (!EchoesAgree(whole, anchor_)) whole = anchor_;
        found_.push_back({first_, std::move(whole)});
    }

    SegmentSearch search_;
    std::deque<Window> windows_;
    bool pending_ = false;
    long long first_ = 0;
    EstimateResult anchor_;
    std::vector<Sample> samples_;
    std::vector<FoundSegment> found_;
};

}  // namespace

bool EchoesAgree(const EstimateResult &a, const EstimateResult &b) {
    // An echo too strong for one tap comes as several at one delay.
    const auto combined = [](const EstimateResult &e) {
        std::vector<estimate::Tap> taps;
        for (const auto &echo : e.echoes) {
            auto same = std::find_if(taps.begin(), taps.end(),
                                     [&](const estimate::Tap &t) { return std::abs(t.delay - echo.delay) <= 1; });
            if (same == taps.end())
                taps.push_back({echo.delay, echo.strength});
            else
                same->strength += echo.strength;
        }
        return taps;
    };
    const auto covered = [](const std::vector<estimate::Tap> &these, const std::vector<estimate::Tap> &others) {
        for (const auto &e : these) {
            if (std::abs(e.strength) < kClearStrength) continue;
            bool matched = false;
            for (const auto &o : others)
                matched = matched || (std::abs(o.delay - e.delay) <= 3 &&
                                      std::abs(o.strength - e.strength) <= std::max(12.0, 0.4 * std::abs(e.strength)));
            if (!matched) return false;
        }
        return true;
    };
    const std::vector<estimate::Tap> ta = combined(a), tb = combined(b);
    return covered(ta, tb) && covered(tb, ta);
}

std::vector<FoundSegment> FindSegments(FrameSource &source, const SegmentSearch &search) {
    if (search.window < 2 || search.samples < 1 || search.samples > search.window || search.finalFrames < 1)
        throw UsageError("a window takes at least 2 frames, and 1 to that many samples");
    const Y4mFormat &format = source.Format();
    if (format.width != kFrameWidth || format.height != kFrameHeight)
        throw InputError(source.Name() + ": frames are " + std::to_string(format.width) + " x " +
                         std::to_string(format.height) + "; the estimator works on 720 x 480");
    SegmentFinder finder(search);
    Y4mFrame frame;
    std::vector<PixelYC> image;
    Window window;
    const auto flush = [&] {
        // From the middle half: an echo that drifts drifts less there, and
        // frames with different echoes mislead the estimator.
        const size_t count = window.frames.size(), from = count / 4;
        for (size_t i : EvenSpread(count - 2 * from, static_cast<size_t>(search.samples)))
            window.samples.push_back({window.first + static_cast<long long>(from + i), window.frames[from + i]});
        finder.Add(std::move(window));
        window = Window{};
    };
    long long n = 0;
    for (; source.Next(frame); ++n) {
        if (window.frames.empty()) window.first = n;
        ReadLuma(format, frame, image);
        window.frames.push_back(std::make_shared<const Luma>(LumaSamples(image)));
        if (static_cast<int>(window.frames.size()) == search.window) flush();
    }
    if (n == 0) throw InputError(source.Name() + ": no frames");
    if (!window.frames.empty()) flush();
    return finder.Finish();
}

Segment ScheduleSegment(const FoundSegment &found, const FilterDescriptor &descriptor) {
    const estimate::FilterSettings s = estimate::SettingsOf(found.estimate);
    Segment segment;
    segment.first = found.first;
    segment.sliders.assign(s.sliders, s.sliders + CORV_SLIDER_COUNT);
    segment.checks.assign(s.checks, s.checks + CORV_CHECK_COUNT);
    // Settings the plug-in would refuse are a fault here, not the user's.
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i)
        segment.sliders[i] = std::clamp(segment.sliders[i], descriptor.sliderMinimums[i], descriptor.sliderMaximums[i]);
    for (const auto &e : found.estimate.echoes)
        segment.confidence = segment.confidence < 0 ? e.confidence : std::min(segment.confidence, e.confidence);
    return segment;
}

int EstimateSegments(const std::string &pluginPath, const std::string &input, const std::string &schedulePath,
                     const SegmentSearch &search, std::FILE *out) {
    CheckOutputBeforeReading(input, schedulePath);
    Plugin plugin(pluginPath);
    const std::unique_ptr<FrameSource> source = OpenFrameSource(input);
    const std::vector<FoundSegment> found = FindSegments(*source, search);
    std::vector<Segment> segments;
    for (const FoundSegment &f : found) segments.push_back(ScheduleSegment(f, plugin.Descriptor()));
    const long long frames = source->FramesRead();
    for (size_t i = 0; i < found.size(); ++i) {
        const long long end = i + 1 < found.size() ? found[i + 1].first : frames;
        std::fprintf(out, "frames %lld to %lld: ", found[i].first, end - 1);
        if (found[i].estimate.echoes.empty()) std::fprintf(out, "no echo found");
        for (size_t k = 0; k < found[i].estimate.echoes.size(); ++k) {
            const auto &e = found[i].estimate.echoes[k];
            std::fprintf(out, "%sT%zu %d, %d (confidence %.2f)", k ? "; " : "", k + 1, e.delay, e.strength,
                         e.confidence);
        }
        std::fprintf(out, "\n");
    }
    WriteTextFile(schedulePath, SerializeSchedule(segments, plugin.Descriptor(), frames));
    return kExitOk;
}

int RunAuto(RunOptions options, const std::string &saveSchedule, const SegmentSearch &search) {
    if (options.input == "-") throw UsageError("--auto reads the input twice: name a file, not standard input");
    CheckOutputBeforeReading(options.input, options.output);
    if (!saveSchedule.empty()) CheckOutputBeforeReading(options.input, saveSchedule);
    long long frames = -1;
    std::vector<FoundSegment> found;
    {
        const std::unique_ptr<FrameSource> source = OpenFrameSource(options.input);
        found = FindSegments(*source, search);
        frames = source->FramesRead();
    }
    Plugin plugin(options.plugin);
    for (const FoundSegment &f : found) options.segments.push_back(ScheduleSegment(f, plugin.Descriptor()));
    if (!saveSchedule.empty())
        WriteTextFile(saveSchedule, SerializeSchedule(options.segments, plugin.Descriptor(), frames));
    return RunFilter(options);
}

}  // namespace corv::cli
