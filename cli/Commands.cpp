#include "cli/Commands.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/Errors.h"
#include "cli/FramePipeline.h"
#include "cli/Media.h"
#include "cli/OutputFile.h"
#include "cli/PixelBuffer.h"
#include "cli/Plugin.h"
#include "cli/Png.h"
#include "cli/Progress.h"
#include "cli/Settings.h"
#include "cli/Text.h"
#include "cli/Y4m.h"
#include "host/WorkingState.h"

namespace corv::cli {

namespace {

// Holds the stream for a path, or standard input for "-". Only a stream opened here is closed
// again; stdin belongs to the process and is left open.
class InputFile {
public:
    explicit InputFile(const std::string &path)
        : name_(path == "-" ? "standard input" : path), stream_(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {
        // A throwing constructor runs no destructor, and neither throw here needs one: in the
        // first case nothing was opened, in the second the stream is stdin.
        if (!stream_) throw InputError("cannot open " + path + ": " + std::strerror(errno));
        if (stream_ == stdin && isatty(STDIN_FILENO) == 1)
            throw UsageError("standard input is a terminal; name an input file or pipe a Y4M stream in");
    }
    ~InputFile() {
        if (stream_ != stdin) std::fclose(stream_);
    }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    std::FILE *Stream() const { return stream_; }
    const std::string &Name() const { return name_; }

private:
    std::string name_;
    std::FILE *stream_;
};

// The settings run, info and preview start from, saved first when asked.
Settings StartSettings(const Plugin &plugin, const SettingsOptions &options) {
    Settings settings = MakeSettings(plugin, options);
    // Session opens the input after this, so the settings text is already written when the input
    // turns out to be unreadable.
    if (!options.saveSettings.empty()) WriteTextFile(options.saveSettings, settings.Serialize());
    return settings;
}

void RefuseTerminalOutput(const std::string &output) {
    if (output == "-" && isatty(STDOUT_FILENO) == 1)
        throw UsageError("standard output is a terminal; name an output file or redirect it");
}

// Settings text and video in one stream would make neither readable.
void RefuseSharedStandardOutput(const SettingsOptions &options, const std::string &output) {
    if (options.saveSettings == "-" && output == "-")
        throw UsageError("--save-settings - and the output both go to standard output; name a file for one of them");
}

double CpuSeconds(clockid_t clock) {
    // Zeroed so that a failed clock call yields 0 and not garbage. A reading of 2 s and 500000000
    // ns comes back as 2.5; callers use differences between two readings.
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The plug-in's result is a truth value, so zero is the failure. The frame number in the message
// counts from 0.
void CheckResult(int result, long long frame) {
    if (result == 0) throw PluginError("the plug-in reported failure on frame " + std::to_string(frame));
}

// The plug-in, its settings and the input clip, as run and preview begin.
struct Session {
    // Members are initialised in this order whatever the initialiser list says: the settings need
    // the loaded plug-in, and the source is opened last. Moving the plug-in below the settings
    // would hand StartSettings an object not yet built.
    Plugin plugin;
    Settings settings;
    std::unique_ptr<FrameSource> source;
    Session(const SettingsOptions &options, const std::string &input)
        : plugin(options.plugin), settings(StartSettings(plugin, options)), source(OpenFrameSource(input)) {
        WarnIfPassedThrough(source->Format());
    }
};

// Where the luma goes to and from the plug-in's pixels in a run.
enum class Conversions { OnThePluginsThread, AroundThePlugin };

// On the plug-in's thread, however many cores the process has: measured on 2
// and on 15, moving them to the reader and the writer made each pass four to
// six times slower (the 2 MB image, not the frame's 0.5 MB, then crosses
// between cores twice), and the writer the slowest stage. The other form
// stays for measuring other machines, and for the tests that hold both to
// the same bytes: CORV_RUN_CONVERSIONS=around (or plugin).
Conversions ChooseConversions() {
    const char *forced = std::getenv("CORV_RUN_CONVERSIONS");
    if (!forced || std::strcmp(forced, "plugin") == 0) return Conversions::OnThePluginsThread;
    if (std::strcmp(forced, "around") == 0) return Conversions::AroundThePlugin;
    throw UsageError(std::string("CORV_RUN_CONVERSIONS is plugin or around, not \"") + forced + "\"");
}

}  // namespace

Settings MakeSettings(const Plugin &plugin, const SettingsOptions &options) {
    Settings settings(plugin.Descriptor());
    if (!options.settingsFile.empty()) settings.Load(options.settingsFile);
    for (const std::string &a : options.assignments) settings.Assign(a);
    return settings;
}

void WarnIfPassedThrough(const Y4mFormat &format) {
    // One differing dimension is enough, so 720 x 486 warns too. The message spells the size out
    // as text and has to change along with the constants.
    if (format.width != kFrameWidth || format.height != kFrameHeight)
        std::fprintf(stderr,
                     "corvellanite: warning: frames are %d x %d, not 720 x 480; the filter leaves them as they are\n",
                     format.width, format.height);
}

int RunFilter(const RunOptions &options) {
    const bool around = ChooseConversions() == Conversions::AroundThePlugin;
    RefuseTerminalOutput(options.output);
    RefuseSharedStandardOutput(options, options.output);
    CheckOutputBeforeReading(options.input, options.output);
    const bool container = IsContainerOutput(options.output);
    if (container && IsY4mInput(options.input) && access(options.input.c_str(), F_OK) == 0)
        throw UsageError("a Y4M clip is filtered into Y4M: name the output .y4m (or -), and let ffmpeg wrap it");
    if (!container && (!options.codec.empty() || !options.codecOptions.empty()))
        throw UsageError("--codec and --codec-option apply to a container output (.mkv .avi .mov .mp4 .ts), not Y4M");
    OutputFile out(options.output);
    Session session(options, options.input);
    FrameSource &source = *session.source;
    // A capture file's other streams, time stamps and field order travel only with a container reader.
    MediaInput *media = source.AsMedia();
    const Y4mFormat &format = source.Format();

    std::unique_ptr<MediaOutput> writer;
    if (container)
        writer = OpenMediaOutput(out, *media, EncodeOptions{options.codec, options.codecOptions});
    else
        WriteY4mHeader(out.Stream(), format, out.Name());
    const std::vector<Segment> &segments = options.segments;
    FilterInstance filter(session.plugin, segments.empty() ? session.settings.Sliders() : segments[0].sliders,
                          segments.empty() ? session.settings.Checks() : segments[0].checks);
    size_t segment = 0;
    Progress progress(source.FramesExpected(), options.progress && StandardErrorIsTerminal(), source.FrameRate());
    // Reading the next frame and writing the last one go on while the plug-in
    // works on this one. The luma goes to and from the plug-in's pixels on the
    // plug-in's own thread, in one image that stays in that core's caches:
    // only the frame's bytes cross between cores (an 8-bit 4:2:0 frame is a
    // quarter of the image). Around the plug-in, the reader and the writer
    // convert, each slot with an image of its own.
    struct Slot {
        Y4mFrame frame;
        long long index = 0;
        FrameTiming timing;
        std::vector<Packet> others;          // the other streams' packets that go out with this frame
        std::unique_ptr<PixelBuffer> image;  // its own, when converted around the plug-in
    };
    // One a stage, and spares so that a stage that falls behind for a frame
    // (a busy machine) does not stall the plug-in's thread; more where the
    // reader and writer carry the conversions and so take longer a frame.
    std::vector<Slot> slots(around ? 6 : 4);
    std::unique_ptr<PixelBuffer> image;  // made on the first frame, not for a header alone
    const auto imageOf = [&](std::unique_ptr<PixelBuffer> &buffer) {
        if (!buffer) buffer = std::make_unique<PixelBuffer>(format.lumaSamples);
        return buffer->data();
    };
    using Clock = std::chrono::steady_clock;
    Clock::duration inPlugin{};
    // A thread's CPU clock is a system call (several microseconds in a virtual
    // machine): read only for --stats, and a frame only around the plug-in's
    // call and the conversions off its thread. The reader's time is taken
    // from its first call to its last, the plug-in thread's around the whole
    // run, the writer's is what is left.
    double pluginCpu = 0, readStartCpu = -1, readCpu = 0;  // each written by its own thread alone
    double readConvertCpu = 0, writeConvertCpu = 0;
    const auto threadCpu = [&] { return options.stats ? CpuSeconds(CLOCK_THREAD_CPUTIME_ID) : 0.0; };
    const auto start = Clock::now();
    const double startCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), startThreadCpu = threadCpu();
    RunPipeline<Slot>(
        slots,
        [&](Slot &slot) {
            if (readStartCpu < 0) readStartCpu = threadCpu();
            const bool more =
                media ? media->Next(slot.frame, slot.timing, writer ? &slot.others : nullptr) : source.Next(slot.frame);
            if (!more) {
                readCpu = threadCpu() - readStartCpu;
                return false;
            }
            slot.index = source.FramesRead() - 1;
            if (around) {
                const double cpu0 = threadCpu();
                ReadLumaWhole(format, slot.frame, imageOf(slot.image));
                readConvertCpu += threadCpu() - cpu0;
            }
            return true;
        },
        [&](Slot &slot) {
            // As a host's timeline does: new values in place before the frame's call.
            if (!segments.empty() && SegmentOf(segments, slot.index) != segment) {
                segment = SegmentOf(segments, slot.index);
                filter.SetValues(segments[segment].sliders, segments[segment].checks);
            }
            PixelYC *pixels = around ? imageOf(slot.image) : imageOf(image);
            if (!around) ReadLumaWhole(format, slot.frame, pixels);
            const auto t0 = Clock::now();
            const double cpu0 = threadCpu();
            CheckResult(filter.Process(pixels, format.width, format.height, format.width, true), slot.index);
            pluginCpu += threadCpu() - cpu0;
            inPlugin += Clock::now() - t0;
            if (!around) WriteLuma(format, pixels, slot.frame);
        },
        [&](Slot &slot) {
            if (around) {
                const double cpu0 = threadCpu();
                WriteLuma(format, slot.image->data(), slot.frame);
                writeConvertCpu += threadCpu() - cpu0;
            }
            if (writer) {
                for (Packet &p : slot.others) writer->WritePacket(std::move(p));
                slot.others.clear();
                writer->WriteFrame(slot.frame, slot.timing);
            } else {
                iovec parts[] = {{slot.frame.header.data(), slot.frame.header.size()},
                                 {const_cast<char *>("\n"), 1},
                                 {slot.frame.data.data(), format.frameBytes}};
                out.WriteParts(parts, 3);
            }
            out.EndOfFrame();
            progress.Update(slot.index + 1);
        });
    // On the plug-in's thread, all but the plug-in is conversion and handing over.
    const double convertCpu = threadCpu() - startThreadCpu - pluginCpu + readConvertCpu + writeConvertCpu;
    if (writer) {
        for (Packet &p : media->TakeRemaining()) writer->WritePacket(std::move(p));
        writer->Finish();
    }
    out.Commit();
    progress.Finish();
    if (options.stats) {
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        const double plugin = std::chrono::duration<double>(inPlugin).count();
        // All threads' processor time but the plug-in's own: reading, converting, writing, handing over.
        const double hostCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu - pluginCpu;
        const double writeCpu = hostCpu - (readCpu - readConvertCpu) - convertCpu;
        const long long n = source.FramesRead();
        std::fprintf(
            stderr,
            "%lld frames in %.3f s: %.1f frames/s; the plug-in %.3f ms a frame (%.3f of CPU), %.0f%% of the "
            "time; the host's own work %.3f ms of CPU a frame (reading %.3f, converting both ways %.3f, writing "
            "%.3f); converted %s\n",
            n, total, total > 0 ? n / total : 0.0, n ? 1000 * plugin / n : 0.0, n ? 1000 * pluginCpu / n : 0.0,
            total > 0 ? 100 * plugin / total : 0.0, n ? 1000 * hostCpu / n : 0.0,
            n ? 1000 * (readCpu - readConvertCpu) / n : 0.0, n ? 1000 * convertCpu / n : 0.0,
            n ? 1000 * writeCpu / n : 0.0, around ? "by the reader and the writer" : "on the plug-in's thread");
    }
    return kExitOk;
}

int ShowInfo(const SettingsOptions &options, std::FILE *out) {
    Plugin plugin(options.plugin);
    const Settings settings = StartSettings(plugin, options);
    const FilterDescriptor &d = plugin.Descriptor();
    // The plug-in's own texts are in code page 932 and are converted for a UTF-8 terminal.
    std::fprintf(out, "%s  %s\nplug-in: %s\n", Cp932ToUtf8(d.name).c_str(), Cp932ToUtf8(d.information).c_str(),
                 plugin.Path().c_str());
    bool checkBoxes = false;
    std::fprintf(out, "sliders:\n  %-8s %-12s %7s %5s  %s\n", "name", "range", "default", "value", "label");
    for (const SettingInfo &s : settings.All()) {
        // The second heading is printed once, at the first check box. This relies on the sliders
        // coming first in the list; a slider after a check box would land under the wrong heading.
        if (s.checkBox && !checkBoxes) {
            std::fprintf(out, "check boxes (on only at 1):\n  %-8s %-12s %7s %5s  %s\n", "name", "range", "default",
                         "value", "label");
            checkBoxes = true;
        }
        const std::string range = std::to_string(s.minimum) + " to " + std::to_string(s.maximum);
        std::fprintf(out, "  %-8s %-12s %7d %5d  %s\n", s.shortName.c_str(), range.c_str(), s.defaultValue,
                     settings.Value(s), s.label.c_str());
    }
    return kExitOk;
}

int Preview(const PreviewOptions &options) {
    std::vector<long long> chosen = options.frames.empty() ? std::vector<long long>{0} : options.frames;
    // The clip is read forwards once, so the frames are put in ascending order without repeats: 5,
    // 2, 5 becomes 2, 5. The list is never empty here, and its first entry is the smallest, so one
    // test finds a negative number.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (chosen.front() < 0) throw UsageError("--frame counts from 0");
    if (chosen.size() > 64) throw UsageError("--frame: at most 64 frames in one preview");
    RefuseSharedStandardOutput(options, options.png);
    CheckOutputBeforeReading(options.input, options.png);

    Session session(options, options.input);
    FrameSource &reader = *session.source;
    const std::string &name = reader.Name();
    const Y4mFormat &format = reader.Format();
    const size_t w = static_cast<size_t>(format.width), h = static_cast<size_t>(format.height);
    uint64_t pngBytes;
    // The picture is two frames wide and one frame high for each chosen frame: three frames of 720
    // x 480 make 1440 x 1440, or 2073600 bytes. Both sides must also fit an int, to which they are
    // cast for the PNG writer.
    if (__builtin_mul_overflow(2 * w * h, chosen.size(), &pngBytes) || 2 * w > 0x7fffffff ||
        h * chosen.size() > 0x7fffffff)
        throw InputError(name + ": the preview of " + std::to_string(chosen.size()) + " frames would be too large");

    FilterInstance filter(session.plugin, session.settings.Sliders(), session.settings.Checks());
    std::vector<uint8_t> grey(static_cast<size_t>(pngBytes));
    Y4mFrame frame;
    std::vector<PixelYC> image;
    // Index of the next chosen frame to draw, and so also of its band in the picture; it moves on
    // only once both halves are filled.
    size_t row = 0;
    // Far ahead in a capture file, seeking beats decoding every frame on the way.
    constexpr long long kSeekAhead = 100;
    MediaInput *media = reader.AsMedia();
    while (row < chosen.size()) {
        // From the start of a clip, frame 101 is sought but frame 100 is reached by reading. A
        // source without a media reader is read through frame by frame.
        if (media && chosen[row] - reader.FramesRead() > kSeekAhead) media->SeekTo(chosen[row]);
        // Taken before Next, when the count equals the number of the frame about to be read; at
        // the end of the clip it is the clip's length.
        const long long n = reader.FramesRead();
        if (!reader.Next(frame))
            throw InputError(name + ": frame " + std::to_string(chosen[row]) + " asked for, but the clip has only " +
                             std::to_string(n) + " frames");
        // Frames on the way to a chosen one are read and dropped, so the filter sees the chosen
        // frames alone.
        if (n != chosen[row]) continue;
        ReadLuma(format, frame, image);
        // Each band holds h rows of 2 * w bytes; for 720 x 480 the second begins at byte 691200.
        // The left half is copied before Process runs, because the filter overwrites the image.
        uint8_t *band = grey.data() + row * 2 * w * h;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) band[y * 2 * w + x] = LumaToGrey(image[y * w + x].y);
        CheckResult(filter.Process(image.data(), format.width, format.height, format.width, false), n);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) band[y * 2 * w + w + x] = LumaToGrey(image[y * w + x].y);
        ++row;
    }
    WriteGreyPng(options.png, static_cast<int>(2 * w), static_cast<int>(h * chosen.size()), grey);
    return kExitOk;
}

// Splits at the colons, reads up to four numbers and then a shape name. Numbers left out are 0 and
// an absent shape keeps EchoPath's default, so "40:0.1" gives delay 40, gain 0.1, bandwidth 0 and
// phase 0.
sim::EchoPath ParseEcho(const std::string &text) {
    // Builds the exception without throwing it, so that each failing check throws the same
    // message.
    const auto bad = [&] {
        return UsageError(
            "--echo takes DELAY:GAIN[:BANDWIDTH_MHZ[:PHASE_DEG[:SHAPE]]] (for example 40:0.1 or "
            "-12.5:0.2:3:90:gaussian), got \"" +
            text + "\"");
    };
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        // The piece after the last colon is kept even when empty: "40:" yields "40" and "", which
        // passes the count and fails as a number.
        fields.push_back(Trim(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start)));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 2 || fields.size() > 5) throw bad();
    double values[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < std::min<size_t>(fields.size(), 4); ++i) {
        char *end = nullptr;
        values[i] = std::strtod(fields[i].c_str(), &end);
        // An empty field needs its own test, since strtod then stops at the terminating zero and
        // looks successful. Trailing text such as "40ms" is caught by *end, and "nan", "inf" or an
        // overflowing "1e999" by isfinite.
        if (fields[i].empty() || *end || !std::isfinite(values[i])) throw bad();
    }
    sim::EchoPath path;
    path.delay = values[0];
    path.gain = values[1];
    path.bandwidthMHz = values[2];
    path.phaseDeg = values[3];
    // Delay and gain may be negative, within 10000 and 10 either way; bandwidth may not. The phase
    // has no limit beyond being finite.
    if (std::fabs(path.delay) > 10000 || std::fabs(path.gain) > 10 || path.bandwidthMHz < 0 ||
        path.bandwidthMHz > sim::kMaxBandwidthMHz)
        throw bad();
    if (fields.size() == 5 && !sim::ParseShape(fields[4], path.shape)) throw bad();
    return path;
}

int Simulate(const SimulateOptions &options) {
    if (!options.input.empty()) CheckOutputBeforeReading(options.input, options.output);
    OutputFile out(options.output);
    std::unique_ptr<InputFile> in;
    std::unique_ptr<Y4mReader> reader;
    Y4mFormat format;
    if (options.input.empty()) {
        format = ParseY4mHeader(
            MakeY4mHeader(sim::kPatternWidth, sim::kPatternHeight, "F30000:1001 It A10:11 C420mpeg2"), "pattern");
    } else {
        in = std::make_unique<InputFile>(options.input);
        reader = std::make_unique<Y4mReader>(in->Stream(), in->Name());
        format = reader->Format();
        if (format.width != sim::kFrameWidth || format.height != sim::kFrameHeight)
            throw InputError(in->Name() + ": the echo channel takes 720 x 480 frames, not " +
                             std::to_string(format.width) + " x " + std::to_string(format.height));
    }
    sim::Reception reception;
    reception.echoes = options.echoes;
    for (sim::EchoPath &e : reception.echoes) e.flutterGain = options.flutterGain;
    reception.jitterSamples = options.jitterSamples;
    reception.toneIre = options.toneIre;
    reception.toneMHz = options.toneMHz;
    reception.headSwitchSamples = options.headSwitchSamples;
    reception.headSwitchLines = options.headSwitchLines;
    reception.agcShare = options.agcShare;
    reception.agcFrames = options.agcFrames;
    reception.noiseSigma8 = options.noiseSigma8;
    reception.noiseKind = options.noiseKind;
    reception.seed = options.seed;
    reception.bits = std::max(8, format.bits);
    const sim::Receiver receiver(reception);
    WriteY4mHeader(out.Stream(), format, out.Name());

    Y4mFrame frame;
    std::vector<PixelYC> image;
    std::vector<int16_t> luma;  // the pattern's
    if (!reader) {
        // Neutral chroma; the luma is the pattern's, received anew for every frame (noise).
        frame.data.assign(format.frameBytes, 128);
        luma = sim::TestPattern();
    }
    const long long limit = options.frames >= 0 ? options.frames : reader ? -1 : 10;
    for (long long n = 0; limit < 0 || n < limit; ++n) {
        if (reader) {
            if (!reader->Next(frame)) break;
            ReadLuma(format, frame, image);
            const std::vector<int16_t> received = receiver.Receive(LumaSamples(image), static_cast<uint64_t>(n));
            for (size_t i = 0; i < image.size(); ++i) image[i].y = received[i];
            WriteLuma(format, image, frame);
        } else {
            const std::vector<int16_t> received = receiver.Receive(luma, static_cast<uint64_t>(n));
            for (size_t i = 0; i < received.size(); ++i)
                frame.data[i] = static_cast<uint8_t>(LumaFromFilter(received[i], 8));
        }
        WriteY4mFrame(out.Stream(), format, frame, out.Name());
    }
    out.Commit();
    return kExitOk;
}

}  // namespace corv::cli
