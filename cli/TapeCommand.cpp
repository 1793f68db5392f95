#include "cli/TapeCommand.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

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
// Samples of a window whose traces stand for it: the trace of a picture
// changes little while it pans, so one is as good as several.
constexpr size_t kTraceFrames = 1;
// Samples of a window the segment's gains are fitted on again.
constexpr size_t kCheckFrames = 2;

struct Sample {
    long long index;
    std::shared_ptr<const Luma> luma;
};

// Frames stay as read until something needs their luma: most never do.
struct Window {
    long long first = 0;
    std::vector<std::shared_ptr<const Y4mFrame>> frames;
    std::vector<Sample> samples;
    std::vector<float> trace;  // mean of the samples' traces
    EstimateResult estimate;
};

// Windows between estimates however quiet the trace: an echo that moves too
// little for the trace each time is still caught.
constexpr int kCheckEvery = 6;
// Windows whose traces make up a segment's.
constexpr int kAnchorTraces = 4;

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
Luma LumaOf(const Y4mFormat &format, const Y4mFrame &frame) {
    std::vector<PixelYC> image;
    ReadLuma(format, frame, image);
    return LumaSamples(image);
}

long long ChangeFrame(const Y4mFormat &format, const std::vector<const Window *> &windows, const EstimateResult &before,
                      const std::vector<Sample> &beforeFrames, const EstimateResult &after,
                      const std::vector<Sample> &afterFrames) {
    std::vector<Sample> all;
    for (const Window *w : windows)
        for (size_t i = 0; i < w->frames.size(); ++i)
            all.push_back(
                {w->first + static_cast<long long>(i), std::make_shared<const Luma>(LumaOf(format, *w->frames[i]))});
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
    // Frames the new echo's own estimate came from show it, whatever the costs.
    const long long latest = afterFrames.empty() ? all.back().index + 1 : afterFrames.front().index;
    const size_t hi =
        static_cast<size_t>(std::clamp(latest - all.front().index, 1LL, static_cast<long long>(all.size())));
    return all.front().index + static_cast<long long>(ChangeSplit(diff, 1, hi));
}

}  // namespace

size_t ChangeSplit(const std::vector<double> &excess, size_t lo, size_t hi) {
    const size_t n = excess.size();
    hi = std::min(hi, n > 1 ? n - 1 : n);
    lo = std::max<size_t>(lo, 1);
    if (lo > hi) return hi;
    double total = 0;
    for (double e : excess) total += e;
    // Where the costs cross: frames before it cheaper under the old taps,
    // from it on under the new.
    size_t crossing = 0;
    double after = total, least = total;
    for (size_t s = 1; s <= n; ++s) {
        after -= excess[s - 1];
        if (after < least) least = after, crossing = s;
    }
    if (crossing >= lo && crossing <= hi) return crossing;
    double before = 0, best = 0;
    size_t split = hi;
    for (size_t s = 1; s < n; ++s) {
        before += excess[s - 1];
        if (s < lo || s > hi) continue;
        const double a = static_cast<double>(s), b = static_cast<double>(n - s);
        // The drop in mean excess, as sure as the frames on each side make it.
        const double drop = (before / a - (total - before) / b) * std::sqrt(a * b / (a + b));
        if (drop > best) best = drop, split = s;
    }
    return split;
}

namespace {

// A segment's echoes as the gains of taps at their delays, fitted again on
// any window: where one has moved, the echo has, whatever the trace says.
class EchoCheck {
public:
    EchoCheck() = default;
    EchoCheck(const EstimateResult &e, const std::vector<Sample> &frames) : stream_(e.stream) {
        for (const auto &echo : e.echoes)
            if (std::abs(echo.strength) >= kClearStrength &&
                std::none_of(delays_.begin(), delays_.end(), [&](int d) { return std::abs(d - echo.delay) <= 1; }))
                delays_.push_back(echo.delay);
        if (!delays_.empty()) gains_ = Fit(frames);
    }

    bool Moved(const std::vector<Sample> &frames) const {
        if (delays_.empty()) return false;
        const std::vector<double> now = Fit(frames);
        for (size_t k = 0; k < gains_.size(); ++k)
            if (std::fabs(now[k] - gains_[k]) > std::max(0.015, 0.35 * std::fabs(gains_[k]))) return true;
        return false;
    }

private:
    std::vector<double> Fit(const std::vector<Sample> &frames) const {
        std::vector<std::unique_ptr<estimate::FilterFrame>> owned;
        std::vector<const estimate::FilterFrame *> fit;
        for (size_t i : EvenSpread(frames.size(), kCheckFrames)) {
            owned.push_back(std::make_unique<estimate::FilterFrame>(frames[i].luma->data(), stream_));
            fit.push_back(owned.back().get());
        }
        estimate::Criterion c;
        c.eps = std::max(4.0, estimate::DetailScale(fit));
        return estimate::FitGains(fit, estimate::RowsEvery(3), delays_, {}, c, 4).gains;
    }

    estimate::StreamSettings stream_;
    std::vector<int> delays_;
    std::vector<double> gains_;
};

// Frames handed back once no window holds them, and read into again: a fresh
// half-megabyte buffer a frame costs more in page faults than the search.
class FramePool {
public:
    std::shared_ptr<Y4mFrame> Take() {
        std::unique_ptr<Y4mFrame> frame;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                frame = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!frame) frame = std::make_unique<Y4mFrame>();
        return std::shared_ptr<Y4mFrame>(frame.release(), [this](Y4mFrame *f) {
            const std::lock_guard<std::mutex> lock(mutex_);
            free_.emplace_back(f);
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Y4mFrame>> free_;
};

class SegmentFinder {
public:
    SegmentFinder(const SegmentSearch &s, const Y4mFormat &format) : search_(s), format_(format) {}

    void Add(Window w) {
        windows_.push_back(std::move(w));
        // The frames since the last window that showed the segment's echo,
        // where a change the trace missed may lie, and that window.
        while (windows_.size() > 2 && windows_[1].first <= settled_) windows_.pop_front();
        Window &now = windows_.back();
        if (windows_.size() == 1) {
            now.estimate = Estimate(now);
            Start(0, now.estimate, now.samples, now.trace);
            settled_ = now.first;
        } else if (!pending_) {
            const bool suspect = TraceDistance(now.trace, anchorTrace_) > kTraceChange || check_.Moved(now.samples);
            if (!suspect && ++quiet_ < kCheckEvery) {
                Keep(now.samples, &now.trace);
                return;
            }
            now.estimate = Estimate(now);
            if (EchoesAgree(anchor_, now.estimate)) {
                // The picture moved the trace, not the echo: it is measured
                // against this picture from here on.
                if (suspect) {
                    Retrace(now.trace);
                    check_ = EchoCheck(anchor_, now.samples);
                }
                Keep(now.samples, suspect ? nullptr : &now.trace);
                settled_ = now.first;
            } else {
                pending_ = true;
            }
        } else {
            now.estimate = Estimate(now);
            const Window &held = windows_[windows_.size() - 2];
            if (EchoesAgree(anchor_, now.estimate)) {
                // A window the estimator misread, no change.
                Retrace(now.trace);
                Keep(held.samples);
                Keep(now.samples);
                settled_ = now.first;
            } else if (EchoesAgree(held.estimate, now.estimate)) {
                Change(Around(&held), held.estimate, Join(held.samples, now.samples), now.trace);
            } else {
                // The change lies inside the held window, whose frames show both.
                Change({&held, &now}, now.estimate, Join(held.samples, now.samples), now.trace, &now.samples);
            }
            pending_ = false;
        }
    }

    std::vector<FoundSegment> Finish() {
        if (pending_) {
            const Window &held = windows_.back();
            Change(Around(&held), held.estimate, held.samples, held.trace);
        }
        Close();
        return std::move(found_);
    }

private:
    static std::vector<Sample> Join(std::vector<Sample> a, const std::vector<Sample> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // The windows from the last settled one to `last`: the change lies in them.
    std::vector<const Window *> Around(const Window *last) const {
        std::vector<const Window *> around;
        for (const Window &w : windows_) {
            around.push_back(&w);
            if (&w == last) break;
        }
        return around;
    }

    EstimateResult Estimate(const Window &w) {
        quiet_ = 0;
        return EstimateOn(w.samples, search_.maxEchoes);
    }

    void Start(long long first, const EstimateResult &anchor, const std::vector<Sample> &samples,
               const std::vector<float> &trace) {
        first_ = first;
        anchor_ = anchor;
        // One window's estimate can be a misreading: the next one checks it.
        quiet_ = kCheckEvery;
        check_ = EchoCheck(anchor, samples);
        Retrace(trace);
        samples_.clear();
        Keep(samples);
    }

    void Retrace(const std::vector<float> &trace) {
        anchorTrace_ = trace;
        traces_ = 1;
    }

    // Every other sample goes when they outgrow the limit: an even spread
    // over a segment of any length. The segment's trace is the mean of its
    // first windows' (fewer would leave more of one picture in it).
    void Keep(const std::vector<Sample> &samples, const std::vector<float> *trace = nullptr) {
        if (trace && traces_ < kAnchorTraces) {
            ++traces_;
            for (size_t i = 0; i < anchorTrace_.size(); ++i)
                anchorTrace_[i] += ((*trace)[i] - anchorTrace_[i]) / static_cast<float>(traces_);
        }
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
                const std::vector<Sample> &afterSamples, const std::vector<float> &afterTrace,
                const std::vector<Sample> *fitOn = nullptr) {
        long long at = ChangeFrame(format_, around, anchor_, samples_, after, fitOn ? *fitOn : afterSamples);
        at = std::max(at, first_ + 1);
        std::vector<Sample> before;
        for (const Sample &s : samples_)
            if (s.index < at) before.push_back(s);
        samples_ = before;
        Close();
        Start(at, after, afterSamples, afterTrace);
        settled_ = windows_.back().first;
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
    const Y4mFormat &format_;
    std::deque<Window> windows_;
    bool pending_ = false;
    int quiet_ = 0;          // windows since the last estimate
    long long settled_ = 0;  // first frame of the last window known to show the segment's echo
    long long first_ = 0;
    EstimateResult anchor_;
    EchoCheck check_;
    std::vector<float> anchorTrace_;
    int traces_ = 0;
    std::vector<Sample> samples_;
    std::vector<FoundSegment> found_;
};

}  // namespace

EchoTrace TraceEchoes(const int16_t *luma) {
    const estimate::FilterFrame frame(luma, estimate::StreamSettings{});
    const std::vector<int> rows = estimate::RowsEvery(kTraceRowStep, kTraceRowStep / 2);
    const int first = estimate::FirstDetailSample();
    const double eps = std::max(4.0, estimate::DetailScale({&frame}));
    // One reweighting step of the output criterion from no taps: the gain of
    // a lone tap at each delay, with the picture's strongest edges weighed
    // down so that they do not swamp the echo's copies of all the others.
    const int reach = std::max(-estimate::kMinDelay, estimate::kMaxDelay);
    const int count = 2 * reach + 1;
    std::vector<double> cross(count, 0.0), energy(count, 0.0);
    std::vector<float> w(estimate::kWidth), wd(estimate::kWidth);
    for (int m : rows) {
        const float *detail = frame.Detail() + estimate::RowBase(m);
        for (int x = first; x < estimate::kWidth; ++x) {
            w[x] = static_cast<float>(1.0 / std::sqrt(double(detail[x]) * detail[x] + eps * eps));
            wd[x] = w[x] * detail[x];
        }
        // Eight running sums a delay, so that the loop runs on vector lanes
        // without reordering any one sum.
        constexpr int kLanes = 8;
        const int span = (estimate::kWidth - first) / kLanes * kLanes, from = estimate::kWidth - span;
        for (int d = -reach; d <= reach; ++d) {
            const float *s = frame.Slope() + estimate::RowBase(m) - d;
            float cs[kLanes] = {}, es[kLanes] = {};
            for (int x = from; x < estimate::kWidth; x += kLanes)
                for (int k = 0; k < kLanes; ++k) {
                    cs[k] += wd[x + k] * s[x + k];
                    es[k] += w[x + k] * s[x + k] * s[x + k];
                }
            for (int k = 0; k < kLanes; ++k) {
                cross[d + reach] += cs[k];
                energy[d + reach] += es[k];
            }
        }
    }
    EchoTrace trace;
    trace.firstDelay = estimate::kMinDelay;
    const auto gain = [&](int d) { return energy[d + reach] > 0 ? -1000.0 * cross[d + reach] / energy[d + reach] : 0; };
    for (int d = estimate::kMinDelay; d <= estimate::kMaxDelay; ++d) {
        // The picture lines up with itself at a delay and its mirror alike,
        // an echo with the picture at its own delay only.
        const bool echo = std::abs(d) >= estimate::kMinAbsDelay;
        trace.strength.push_back(echo ? static_cast<float>(gain(d) - gain(-d)) : 0.0f);
    }
    return trace;
}

double TraceDistance(const std::vector<float> &a, const std::vector<float> &b) {
    std::vector<float> diff(a.size());
    for (size_t i = 0; i < diff.size(); ++i) diff[i] = a[i] - b[i];
    const auto median = [](std::vector<float> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const float centre = median(diff);
    for (float &v : diff) v = std::fabs(v - centre);
    // The picture's own lines are stronger at short delays than at long
    // ones: each delay is measured against the spread of those around it.
    constexpr int kBlock = 32, kReach = 2;
    const int blocks = static_cast<int>((diff.size() + kBlock - 1) / kBlock);
    double worst = 0.0;
    for (int b = 0; b < blocks; ++b) {
        const size_t lo = static_cast<size_t>(std::max(0, b - kReach) * kBlock);
        const size_t hi = std::min(diff.size(), static_cast<size_t>((b + kReach + 1) * kBlock));
        const double scale = std::max(1e-3, 1.4826 * median(std::vector<float>(diff.begin() + lo, diff.begin() + hi)));
        for (size_t i = b * kBlock; i < std::min(diff.size(), static_cast<size_t>((b + 1) * kBlock)); ++i)
            worst = std::max(worst, diff[i] / scale);
    }
    return worst;
}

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
    // The estimator's frames are megabytes each, made and dropped by the
    // thousand: kept on the heap rather than mapped afresh every time, they
    // cost no page faults.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    FramePool pool;  // outlives every frame
    SegmentFinder finder(search, format);
    // The finder works on one window while the next is read and traced.
    std::future<void> busy;
    Window window;
    const auto flush = [&] {
        // From the middle half: an echo that drifts drifts less there, and
        // frames with different echoes mislead the estimator.
        const size_t count = window.frames.size(), from = count / 4;
        for (size_t i : EvenSpread(count - 2 * from, static_cast<size_t>(search.samples)))
            window.samples.push_back({window.first + static_cast<long long>(from + i),
                                      std::make_shared<const Luma>(LumaOf(format, *window.frames[from + i]))});
        for (size_t i : EvenSpread(window.samples.size(), kTraceFrames)) {
            const EchoTrace t = TraceEchoes(window.samples[i].luma->data());
            if (window.trace.empty()) window.trace.assign(t.strength.size(), 0.0f);
            for (size_t k = 0; k < t.strength.size(); ++k) window.trace[k] += t.strength[k];
        }
        for (float &v : window.trace) v /= static_cast<float>(std::min(window.samples.size(), kTraceFrames));
        if (busy.valid()) busy.get();
        busy = std::async(std::launch::async, [&finder, w = std::move(window)]() mutable { finder.Add(std::move(w)); });
        window = Window{};
    };
    long long n = 0;
    for (auto frame = pool.Take(); source.Next(*frame); ++n) {
        if (window.frames.empty()) window.first = n;
        window.frames.push_back(std::move(frame));
        frame = pool.Take();
        if (static_cast<int>(window.frames.size()) == search.window) flush();
    }
    if (n == 0) throw InputError(source.Name() + ": no frames");
    if (!window.frames.empty()) flush();
    busy.get();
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
