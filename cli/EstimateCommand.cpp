/*
 * Runs the estimate command: reads a clip once from front to back, keeps the luma of a few frames,
 * passes them together to the echo estimator and prints the echoes found in slider units. Which
 * frames are kept is decided in one of three ways: the frames asked for, an exact spread when the
 * reader expects a length, or the Spread class when it does not. The plug-in is loaded only for
 * its descriptor, from which the settings to be saved are built.
 */
#include "cli/EstimateCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/Errors.h"
#include "cli/Media.h"
#include "cli/OutputFile.h"
#include "cli/Plugin.h"
#include "cli/Settings.h"
#include "cli/Y4m.h"
#include "estimate/EchoEstimator.h"
#include "estimate/TapSettings.h"
#include "host/WorkingState.h"

namespace corv::cli {
namespace {

// Keeps an even spread of at most `limit` frames of a clip whose length is
// not known in advance: every `stride`-th frame, halving the kept frames and
// doubling the stride whenever they outgrow twice the limit.
class Spread {
public:
    explicit Spread(int limit) : limit_(std::max(1, limit)) {}
    bool Wants(long long n) const { return n % stride_ == 0; }
    void Keep(long long n, std::vector<int16_t> luma) {
        kept_.push_back({n, std::move(luma)});
        // With a limit of 2, frames 0 1 2 3 shrink to 0 2 and the stride becomes 2; then 4 and 6
        // arrive and 0 2 4 6 shrink to 0 4 with stride 4. Entry i is frame i * stride_ throughout,
        // which holds only if each frame Wants accepts is also kept.
        if (static_cast<int>(kept_.size()) >= 2 * limit_) {
            std::vector<Frame> half;
            for (size_t i = 0; i < kept_.size(); i += 2) half.push_back(std::move(kept_[i]));
            kept_ = std::move(half);
            stride_ *= 2;
        }
    }
    // At most `limit` of the kept frames, evenly spread.
    std::vector<std::pair<long long, std::vector<int16_t>>> Take() {
        std::vector<std::pair<long long, std::vector<int16_t>>> out;
        const size_t n = kept_.size(), take = std::min(n, static_cast<size_t>(limit_));
        for (size_t i = 0; i < take; ++i) {
            // With 5 frames kept and a limit of 3 this picks entries 0, 1 and 3. The samples are
            // moved out, so Take can be called once.
            Frame &f = kept_[i * n / take];
            out.push_back({f.index, std::move(f.luma)});
        }
        return out;
    }

private:
    struct Frame {
        long long index;
        std::vector<int16_t> luma;
    };
    int limit_;
    long long stride_ = 1;
    std::vector<Frame> kept_;
};

}  // namespace

int Estimate(const EstimateOptions &options, std::FILE *out) {
    if (options.spread < 1) throw UsageError("--frames takes a count of at least 1");
    // Sorted and without duplicates, so that one forward pass with the cursor `next` meets each
    // chosen frame in turn.
    std::vector<long long> chosen = options.frames;
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (!chosen.empty() && chosen.front() < 0) throw UsageError("--frame counts from 0");

    Plugin plugin(options.plugin);
    Settings settings(plugin.Descriptor());

    const std::unique_ptr<FrameSource> source = OpenFrameSource(options.input);
    FrameSource &reader = *source;
    const std::string name = reader.Name();
    std::vector<std::pair<long long, std::vector<int16_t>>> frames;
    {
        const Y4mFormat &format = reader.Format();
        if (format.width != kFrameWidth || format.height != kFrameHeight)
            throw InputError(name + ": frames are " + std::to_string(format.width) + " x " +
                             std::to_string(format.height) + "; the estimator works on 720 x 480");
        // A known length spreads the frames exactly; a pipe by halving.
        const long long expected = reader.FramesExpected();
        Spread spread(options.spread);
        Y4mFrame frame;
        std::vector<PixelYC> image;
        size_t next = 0;
        for (long long n = 0; reader.Next(frame); ++n) {
            bool wanted;
            if (!chosen.empty()) {
                if (next == chosen.size()) break;
                wanted = n == chosen[next];
            } else if (expected > 0) {
                const long long count = std::min<long long>(expected, options.spread);
                wanted = false;
                // An expected length of 100 and a count of 3 pick frames 0, 33 and 66. Capping the
                // count at the length keeps the picks distinct in a short clip.
                for (long long i = 0; i < count && !wanted; ++i) wanted = i * expected / count == n;
            } else {
                wanted = spread.Wants(n);
            }
            if (!wanted) continue;
            ReadLuma(format, frame, image);
            std::vector<int16_t> luma = LumaSamples(image);
            if (!chosen.empty() || expected > 0) {
                frames.push_back({n, std::move(luma)});
                ++next;
            } else {
                spread.Keep(n, std::move(luma));
            }
        }
        if (chosen.empty() && expected <= 0) frames = spread.Take();
        // Frames are stored in the order of `chosen`, so the number stored is also the position of
        // the first one missing.
        if (!chosen.empty() && frames.size() < chosen.size())
            throw InputError(name + ": frame " + std::to_string(chosen[frames.size()]) +
                             " asked for, but the clip has only " + std::to_string(reader.FramesRead()) + " frames");
    }
    if (frames.empty()) throw InputError(name + ": no frames");

    // These pointers lead into `frames`, which must stay unchanged until the estimator returns.
    std::vector<const int16_t *> lumas;
    for (const auto &f : frames) lumas.push_back(f.second.data());
    estimate::EstimatorOptions estimatorOptions;
    estimatorOptions.maxEchoes = options.maxEchoes;
    const estimate::EstimateResult result = estimate::EstimateEchoes(lumas, estimatorOptions);

    std::fprintf(out, "%zu frame%s of %s: ", frames.size(), frames.size() == 1 ? "" : "s", name.c_str());
    for (size_t i = 0; i < frames.size(); ++i) std::fprintf(out, "%s%lld", i ? ", " : "", frames[i].first);
    std::fprintf(out, "\n");
    const estimate::FilterSettings found = estimate::SettingsOf(result);
    if (result.echoes.empty()) {
        std::fprintf(out, "No echo found\n");
    } else {
        std::fprintf(out, "tap  position  strength  confidence  echo (delay, gain)\n");
        for (size_t k = 0; k < result.echoes.size(); ++k) {
            const auto &e = result.echoes[k];
            std::fprintf(out, "T%zu   %8d  %8d  %5.2f %-4s  %d, %+.3f\n", k + 1, e.delay, e.strength, e.confidence,
                         estimate::ConfidenceWord(e.confidence), e.delay, e.amplitude);
        }
        // Sliders 0 and 1 are the sync pair, 2 and 3 the Tx pair, and tap k + 1 takes 4 + 2k and 5
        // + 2k: T3 reads sliders 8 and 9.
        std::fprintf(out, "sliders: Tx位置 %d, Tx強度 %d", found.sliders[2], found.sliders[3]);
        for (size_t k = 0; k < result.echoes.size(); ++k)
            std::fprintf(out, ", T%zu位置 %d, T%zu強度 %d", k + 1, found.sliders[4 + 2 * k], k + 1,
                         found.sliders[5 + 2 * k]);
        if (found.sliders[0] != 0 || found.sliders[1] != 0 || found.checks[0] != 1)
            std::fprintf(out, ", SyncPos %d, SyncLv %d, H-Sync %s", found.sliders[0], found.sliders[1],
                         found.checks[0] == 1 ? "on" : "off");
        std::fprintf(out, "; Tap1 to Tap%zu on\n", result.echoes.size());
    }
    // Reached without any echo too, so a settings file that was asked for is written either way.
    if (!options.saveSettings.empty()) {
        for (int i = 0; i < CORV_SLIDER_COUNT; ++i)
            settings.Set(kSliderShortNames[i], std::to_string(found.sliders[i]));
        for (int i = 0; i < CORV_CHECK_COUNT; ++i) settings.Set(kCheckShortNames[i], std::to_string(found.checks[i]));
        WriteTextFile(options.saveSettings, settings.Serialize());
    }
    return kExitOk;
}

}  // namespace corv::cli
