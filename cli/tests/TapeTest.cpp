// Tapes whose echo changes: the schedule file, the filter following it frame
// by frame, and the segments found on simulated clips with pans and cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "TestSupport.h"
#include "cli/Errors.h"
#include "cli/Plugin.h"
#include "cli/Schedule.h"
#include "cli/TapeCommand.h"
#include "cli/Y4m.h"
#include "estimate/TapSettings.h"
#include "host/WorkingState.h"
#include "pictures/GrayPicture.h"
#include "sim/Clips.h"
#include "sim/EchoChannel.h"

namespace {

using corv::sim::ChannelShape;

using corv::cli::Segment;
using corv::test::Cli;
using corv::test::Quote;
using corv::test::Shell;
using corv::test::TempDir;

// The plug-in is a function static: it is loaded on the first call and stays loaded until the
// process ends, so the reference handed out here remains good in every test that uses it.
const FilterDescriptor &Descriptor() {
    static const corv::cli::Plugin plugin(CORV_PLUGIN_PATH);
    return plugin.Descriptor();
}

// Parses a schedule held in a string. The name "tape.schedule" opens no file here; it is the label
// the expected messages start with. The folder is where a "settings = " file is looked for, so a
// test that names one must pass the directory it wrote it to.
std::vector<Segment> Parse(const std::string &text, const std::string &folder = "") {
    std::istringstream in(text);
    return corv::cli::ParseSchedule(in, "tape.schedule", folder, Descriptor());
}

int SliderDefault(int i) { return Descriptor().sliderDefaults[i]; }

TEST(Schedule, SegmentsStartFromTheDefaultsAndTakeTheirOwnValues) {
    TempDir dir;
    corv::test::WriteFile(dir / "news.txt", "t2pos = 120\nt2gain = -40\ntap2 = 1\n");
    // The text mixes what the parser must take in its stride: an upper-case setting name, a
    // comment after the fields, a blank line, a settings file followed by a field that overrides
    // it, and a last segment with a frame number and nothing else.
    const std::vector<Segment> s = Parse(
        "# a tape\n"
        "0    t1pos = 90, T1GAIN = -80, tap1 = 1, confidence = 0.93  # channel 4\n"
        "\n"
        "120  settings = news.txt, t2gain = 5\n"
        "300\n",
        dir.path.string());
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].first, 0);
    // Sliders and checks are compared by index. From the text above, sliders 4 and 5 are t1pos and
    // t1gain, 6 and 7 are t2pos and t2gain, and checks 1 and 2 are tap1 and tap2; reordering the
    // plug-in's controls would break these numbers.
    EXPECT_EQ(s[0].sliders[4], 90);
    EXPECT_EQ(s[0].sliders[5], -80);
    EXPECT_EQ(s[0].checks[1], 1);
    EXPECT_DOUBLE_EQ(s[0].confidence, 0.93);
    EXPECT_EQ(s[1].first, 120);
    EXPECT_EQ(s[1].sliders[4], SliderDefault(4)) << "a segment inherited the one before";
    EXPECT_EQ(s[1].sliders[6], 120);
    EXPECT_EQ(s[1].sliders[7], 5) << "a later field must override the settings file";
    EXPECT_EQ(s[1].checks[2], 1);
    // A negative confidence means that the schedule gave none. Zero cannot serve as that mark,
    // because it is itself a value a schedule may state.
    EXPECT_LT(s[1].confidence, 0);
    EXPECT_EQ(s[2].first, 300);
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i) EXPECT_EQ(s[2].sliders[i], SliderDefault(i));

    // A segment owns its first frame and runs up to the frame before the next one starts, so 119
    // is still in segment 0 and 120 is in segment 1. The last segment has no end, hence the frame
    // number of a million.
    for (const auto &[frame, segment] :
         std::vector<std::pair<long long, size_t>>{{0, 0}, {119, 0}, {120, 1}, {299, 1}, {300, 2}, {1000000, 2}})
        EXPECT_EQ(corv::cli::SegmentOf(s, frame), segment) << "frame " << frame;
}

TEST(Schedule, BadLinesAreNamedWithTheirLineNumber) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"5 t1pos = 1\n", "tape.schedule:1: the first segment must start at frame 0"},
        {"0\n# gap\n10\n10 tap1 = 1\n", "tape.schedule:4: frame 10 does not come after"},
        {"0\n9\n3\n", "tape.schedule:3: frame 3 does not come after"},
        {"0\nx1 t1pos = 3\n", "tape.schedule:2: a segment starts with its first frame"},
        {"-1\n", "tape.schedule:1: a segment starts with its first frame"},
        {"0 t1pos 3\n", "tape.schedule:1: expected \"name = value\""},
        {"0 t1pos = 3,, tap1 = 1\n", "tape.schedule:1: expected \"name = value\""},
        {"0\n1 nosuch = 3\n", "tape.schedule:2: unknown setting \"nosuch\""},
        {"0\n\n1 t1gain = 100000\n", "tape.schedule:3: setting t1gain"},
        {"0 tap1 = 2\n", "tape.schedule:1: setting tap1"},
        {"0 confidence = 1.5\n", "tape.schedule:1: confidence takes a number from 0 to 1"},
        {"0 settings =\n", "tape.schedule:1: settings = needs a file name"},
        {"# only comments\n\n", "tape.schedule: no segment"},
    };
    // Each text must throw a UsageError whose message contains the expected part. A text that
    // parses reaches ADD_FAILURE, and an exception of another type is not caught here and fails
    // the test by itself.
    for (const auto &c : cases) {
        try {
            Parse(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const corv::cli::UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << "\nfor: " << c.text;
        }
    }
    // A settings file that is not there is an input error, not a usage error.
    EXPECT_THROW(Parse("0 settings = missing.txt\n", "."), corv::cli::InputError);
}

TEST(Schedule, WhatIsWrittenReadsBackTheSame) {
    // The segment at 40 has no fields, so it must come back with the defaults and with its
    // negative confidence; the one at 77 has a confidence of 0, which must not be taken for a
    // missing one.
    std::vector<Segment> s = Parse(
        "0 t1pos = 90, t1gain = -80, tap1 = 1, confidence = 0.5\n40\n77 vblur = 1, "
        "txpos = 10, txgain = -3, syncpos = 2, confidence = 0\n");
    const std::string text = corv::cli::SerializeSchedule(s, Descriptor(), 100);
    const std::vector<Segment> back = Parse(text);
    ASSERT_EQ(back.size(), s.size()) << text;
    // Settings must survive the text exactly, while confidence may lose digits in it: 0.005 leaves
    // room for rounding but still tells a stated 0 from the negative mark of none, as long as that
    // mark is not within 0.005 of zero.
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(back[i].first, s[i].first);
        EXPECT_EQ(back[i].sliders, s[i].sliders) << text;
        EXPECT_EQ(back[i].checks, s[i].checks) << text;
        EXPECT_NEAR(back[i].confidence, s[i].confidence, 0.005);
    }
}

// Builds an estimate from pairs of delay and strength. The strength is in thousandths and has the
// opposite sign to the gain beside it: -120 gives 0.12. The last value is the same 0.9 for all, so
// the cases below differ in delay and strength alone.
corv::estimate::EstimateResult Echoes(const std::vector<std::pair<int, int>> &delayStrength) {
    corv::estimate::EstimateResult r;
    for (const auto &[d, s] : delayStrength) r.echoes.push_back({d, -s / 1000.0, s, 0.9});
    return r;
}

TEST(EchoesAgree, SameReceptionWhateverTheTapsItTakes) {
    // The cases bracket the tolerances: a delay off by 2 agrees and one off by 4 does not, and an
    // unmatched tap of 15 is ignored while one of 60 counts. Two taps of -76 at delay 90 add up to
    // -152 and must match a single -138; compared one tap at a time they would look like the case
    // of half the strength.
    const struct {
        const char *what;
        std::vector<std::pair<int, int>> a, b;
        bool agree;
    } cases[] = {
        {"the same", {{90, -120}}, {{90, -120}}, true},
        {"a sample or two apart, a little weaker", {{90, -120}}, {{92, -100}}, true},
        {"one echo over two taps", {{90, -76}, {90, -76}}, {{90, -138}}, true},
        {"a weak tap seen in one window only", {{90, -120}, {180, 15}}, {{90, -120}}, true},
        {"nothing in either", {}, {}, true},
        {"another delay", {{90, -120}}, {{210, 100}}, false},
        {"the delay moved past the tolerance", {{100, -100}}, {{104, -100}}, false},
        {"half the strength", {{90, -120}}, {{90, -60}}, false},
        {"the other sign", {{90, -60}}, {{90, 60}}, false},
        {"a clear second echo appears", {{60, -80}}, {{60, -80}, {300, 60}}, false},
        {"the echo gone", {{90, -120}}, {}, false},
    };
    // Both orders are tried because agreement has to be symmetric: an echo that is present in just
    // one of the two results must be noticed whether it is in the first or the second.
    for (const auto &c : cases) {
        EXPECT_EQ(corv::cli::EchoesAgree(Echoes(c.a), Echoes(c.b)), c.agree) << c.what;
        EXPECT_EQ(corv::cli::EchoesAgree(Echoes(c.b), Echoes(c.a)), c.agree) << c.what << ", the other way";
    }
}

// Clips written as Y4M from 12-bit luma, neutral chroma.
void WriteClip(const std::string &path, const std::vector<std::vector<int16_t>> &frames) {
    // The header text is made and then parsed again, so the format, with its frame size in bytes,
    // comes from the same parser that reads clips.
    const corv::cli::Y4mFormat format =
        corv::cli::ParseY4mHeader(corv::cli::MakeY4mHeader(720, 480, "F30000:1001 It A10:11 C420mpeg2"), path);
    // The file is closed when the pointer goes out of scope, which also flushes it. The tests rely
    // on that: they start a command on the clip as soon as this function has returned.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    // An ASSERT in a helper leaves the helper and not the test that called it, so after a failed
    // open the test goes on and its commands fail as well.
    ASSERT_TRUE(f);
    corv::cli::WriteY4mHeader(f.get(), format, path);
    corv::cli::Y4mFrame frame;
    // The buffer is filled with 128 once, before the loop. WriteLuma then replaces the luma for
    // each frame, and the chroma keeps its neutral value throughout the clip.
    frame.data.assign(format.frameBytes, 128);
    std::vector<PixelYC> image(720 * 480);
    for (const auto &luma : frames) {
        // The loop runs over the size of the image, not of the luma, so every frame passed in must
        // hold at least 720 * 480 values.
        for (size_t i = 0; i < image.size(); ++i) image[i] = PixelYC{luma[i], 0, 0};
        corv::cli::WriteLuma(format, image, frame);
        corv::cli::WriteY4mFrame(f.get(), format, frame, path);
    }
}

// Returns a value, so it cannot use ASSERT; a picture that fails to load throws instead, and gtest
// reports the loader's message as the failure of the running test.
corv::sim::Picture LoadPicture(const std::string &name) {
    corv::sim::Picture p{720, 480, {}};
    std::string error;
    if (!corv::pictures::LoadGrayPng(std::string(CORV_TESTDATA_DIR) + "/" + name + ".png", 720, 480, p.luma, error))
        throw std::runtime_error(error);
    return p;
}

// A clip of pans and cuts, received through `receptions[k]` from frame
// `changes[k]` on (changes[0] = 0).
std::vector<std::vector<int16_t>> Received(int frames, const std::vector<int> &cuts, const std::vector<int> &changes,
                                           const std::vector<std::vector<corv::sim::EchoPath>> &echoes) {
    corv::sim::ClipPlan plan;
    plan.frames = frames;
    plan.cutsAt = cuts;
    plan.speed = 1.5;
    const std::vector<std::vector<int16_t>> clean = corv::sim::MakeClip(
        {LoadPicture("coffee"), LoadPicture("astronaut"), LoadPicture("garden"), LoadPicture("dune")}, plan);
    // One receiver for each reception, made before the first frame and used for all the frames of
    // its stretch.
    std::vector<std::unique_ptr<corv::sim::Receiver>> receivers;
    for (const auto &e : echoes) {
        corv::sim::Reception r;
        r.echoes = e;
        r.noiseSigma8 = 0.5;
        receivers.push_back(std::make_unique<corv::sim::Receiver>(r));
    }
    std::vector<std::vector<int16_t>> out;
    // Index of the reception in force. It only moves forward, so changes must be in ascending
    // order and have one entry for each entry of echoes. With changes {0, 21}, frame 20 still goes
    // through receiver 0 and frame 21 is the first through receiver 1.
    size_t k = 0;
    for (int n = 0; n < frames; ++n) {
        while (k + 1 < changes.size() && changes[k + 1] <= n) ++k;
        out.push_back(receivers[k]->Receive(clean[n], static_cast<uint64_t>(n)));
    }
    return out;
}

TEST(ScheduledRun, EachFrameIsWhatItsSegmentAloneGives) {
    TempDir dir;
    // The cut at frame 4 falls inside the second segment, so picture changes and settings changes
    // do not coincide.
    const std::vector<std::vector<int16_t>> frames =
        Received(9, {4}, {0}, {{{90, 0.1, 4.0, 0, corv::sim::ChannelShape::Binomial}}});
    WriteClip(dir / "clip.y4m", frames);
    const std::vector<std::string> segments = {
        "t1pos = 90, t1gain = -100, tap1 = 1",
        "t1pos = 90, t1gain = -60, tap1 = 1, t2pos = -30, t2gain = 20, tap2 = 1, vblur = 1",
        "",
    };
    // Half-open ranges: the segments cover frames 0 to 2, 3 to 6 and 7 to 8. They repeat the
    // starts written into the schedule below and have to be changed together with it.
    const std::vector<int> starts = {0, 3, 7}, ends = {3, 7, 9};
    corv::test::WriteFile(dir / "tape.schedule", "0 " + segments[0] + "\n3 " + segments[1] + "\n7\n");
    auto r = Shell(Cli() + " run -q --schedule " + Quote(dir / "tape.schedule") + " " + Quote(dir / "clip.y4m") + " " +
                       Quote(dir / "out.y4m"),
                   dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const corv::test::Clip whole = corv::test::ReadClip(dir / "out.y4m");
    ASSERT_EQ(whole.frames.size(), frames.size());
    const corv::test::Clip input = corv::test::ReadClip(dir / "clip.y4m");

    // Comparing each stretch with a run of its own shows two things at once: the new settings take
    // effect on exactly the segment's first frame, and nothing of the frames or settings before it
    // shows in the output.
    for (size_t k = 0; k < segments.size(); ++k) {
        // The segment cut out and run alone with its settings in a file of their own.
        std::vector<std::vector<int16_t>> piece(frames.begin() + starts[k], frames.begin() + ends[k]);
        const std::string clip = dir / ("piece" + std::to_string(k) + ".y4m");
        const std::string settings = dir / ("piece" + std::to_string(k) + ".txt");
        WriteClip(clip, piece);
        std::string lines = segments[k];
        // A schedule separates fields by commas, a settings file has one to a line. Turning commas
        // into line ends gives both runs the same settings from the same text.
        for (char &c : lines)
            if (c == ',') c = '\n';
        corv::test::WriteFile(settings, lines + "\n");
        r = Shell(Cli() + " run -q --settings " + Quote(settings) + " " + Quote(clip) + " " + Quote(clip + ".out"),
                  dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const corv::test::Clip alone = corv::test::ReadClip(clip + ".out");
        ASSERT_EQ(alone.frames.size(), piece.size());
        for (int n = starts[k]; n < ends[k]; ++n) {
            EXPECT_EQ(whole.frames[n].data, alone.frames[n - starts[k]].data) << "frame " << n << ", segment " << k;
            // The third segment switches no tap on, so its output is not required to differ from
            // its input. The first two must differ, or the equality above could hold for a filter
            // that did nothing.
            if (k < 2) {
                EXPECT_NE(whole.frames[n].data, input.frames[n].data) << "frame " << n << " was not filtered";
            }
        }
    }
}

TEST(ScheduledRun, RefusesWhatCannotWorkTogether) {
    TempDir dir;
    corv::test::WriteFile(dir / "tape.schedule", "0 tap1 = 1\n");
    corv::test::WriteFile(dir / "bad.schedule", "0\n0 tap1 = 1\n");
    WriteClip(dir / "clip.y4m", {std::vector<int16_t>(720 * 480, 1000)});
    const std::string s = " --schedule " + Quote(dir / "tape.schedule");
    // Status 2 stands for a command line or schedule that is wrong in itself, status 1 for a file
    // that cannot be read, so the missing schedule is the odd one out.
    const struct {
        std::string args;
        int status;
        const char *message;
    } cases[] = {
        {s + " --set tap2=1", 2, "leave out --set and --settings"},
        {s + " --auto", 2, "give one"},
        {" --save-schedule " + Quote(dir / "x"), 2, "--save-schedule goes with --auto"},
        {" --schedule " + Quote(dir / "bad.schedule"), 2, "bad.schedule:2: frame 0 does not come after"},
        {" --schedule " + Quote(dir / "none.schedule"), 1, "cannot read schedule"},
    };
    for (const auto &c : cases) {
        const auto r =
            Shell(Cli() + " run -q" + c.args + " " + Quote(dir / "clip.y4m") + " " + Quote(dir / "o.y4m"), dir);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // The clip comes through a pipe, which cannot be rewound for a second pass. The status seen is
    // that of the last command in the pipeline, the one under test.
    const auto r =
        Shell("cat " + Quote(dir / "clip.y4m") + " | " + Cli() + " run -q --auto - " + Quote(dir / "o.y4m"), dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--auto reads the input twice"), std::string::npos) << r.err;
}

// The taps a segment's settings make, as the filter combines them.
std::vector<corv::estimate::Tap> TapsOf(const Segment &s) {
    // The arrays in FilterSettings must be at least as long as the segment's, as std::copy checks
    // no bounds.
    corv::estimate::FilterSettings f;
    std::copy(s.sliders.begin(), s.sliders.end(), f.sliders);
    std::copy(s.checks.begin(), s.checks.end(), f.checks);
    return corv::estimate::TapsOf(f);
}

// The delay may be off by one sample and the sign does not matter: for 90, a tap at 89 to 91 with
// a strength of 20 or more in either direction counts. Weaker taps are passed over, so that a
// stray one cannot stand in for the echo.
bool HasTapNear(const Segment &s, int delay) {
    for (const auto &t : TapsOf(s))
        if (std::abs(t.delay - delay) <= 1 && std::abs(t.strength) >= 20) return true;
    return false;
}

// The trace only calls the estimator in: it must stay put across cuts, or
// every cut costs an estimate, and move where the echo does, or a change
// waits for the periodic estimate.
TEST(EchoTrace, MovesWithTheEchoAndLittleWithThePicture) {
    corv::sim::ClipPlan plan;
    plan.frames = 12;
    plan.cutsAt = {6};
    plan.speed = 1.5;
    const std::vector<std::vector<int16_t>> clean =
        corv::sim::MakeClip({LoadPicture("garden"), LoadPicture("tree")}, plan);
    using corv::sim::EchoPath;
    // Receives a single frame through a fresh receiver and returns its trace. No state passes from
    // one call to the next, so a case may pair any two frames of the clip with any two sets of
    // echoes.
    const auto received = [&](int n, const std::vector<EchoPath> &echoes) {
        corv::sim::Reception r;
        r.echoes = echoes;
        r.noiseSigma8 = 0.5;
        return corv::cli::TraceEchoes(corv::sim::Receiver(r).Receive(clean[n], static_cast<uint64_t>(n)).data())
            .strength;
    };
    const std::vector<EchoPath> near = {{90, 0.12, 4.0, 0, ChannelShape::Binomial}},
                                far = {{210, -0.10, 4.0, 30, ChannelShape::Binomial}},
                                plain = {{210, -0.10, 4.0, 0, ChannelShape::Binomial}},
                                two = {{90, 0.12, 4.0, 0, ChannelShape::Binomial},
                                       {300, -0.06, 3.0, 0, ChannelShape::Binomial}};
    // With the cut at frame 6, pairs such as 3 and 9 compare different pictures, and 2 and 3 lie
    // in the same shot. The unchanged cases vary the picture under one echo; the changed ones vary
    // the echo, with and without a cut between the frames.
    const struct {
        const char *what;
        int a;
        std::vector<EchoPath> ea;
        int b;
        std::vector<EchoPath> eb;
        bool changed;
    } cases[] = {
        {"the same echo, the picture panned", 1, near, 4, near, false},
        {"the same echo across a cut", 3, near, 9, near, false},
        {"the same far echo across a cut", 2, far, 8, far, false},
        {"no echo across a cut", 2, {}, 8, {}, false},
        {"another channel, the same shot", 2, near, 3, plain, true},
        {"another channel at a cut", 5, near, 6, far, true},
        {"the echo gone", 2, near, 3, {}, true},
        {"a second echo comes", 8, near, 9, two, true},
    };
    for (const auto &c : cases) {
        // Both kinds of case are held against the one threshold, from opposite sides. Raising it
        // eases the unchanged cases and endangers the changed ones, and lowering it does the
        // reverse.
        const double d = corv::cli::TraceDistance(received(c.a, c.ea), received(c.b, c.eb));
        if (c.changed)
            EXPECT_GT(d, corv::cli::kTraceChange) << c.what;
        else
            EXPECT_LT(d, corv::cli::kTraceChange) << c.what;
    }
}

// The change frame from each frame's cost under the new taps less that under
// the old: where the costs cross, or, where a short strong tap among the old
// taps makes them the cheaper on every frame, where that excess drops; never
// after the frames the new taps were estimated on.
TEST(ChangeSplit, WhereTheCostsCrossOrTheNewTapsGainMostClearly) {
    // Builds a cost curve from steps of count and level. The slope runs on over the whole curve
    // and does not restart with each step: {{13, 50}, {11, -40}} with slope 3 gives 86 at frame
    // 12, -1 at frame 13 and 29 at frame 23.
    const auto runs = [](std::vector<std::pair<int, double>> parts, double slope = 0) {
        std::vector<double> v;
        for (const auto &[count, level] : parts)
            for (int i = 0; i < count; ++i) v.push_back(level + slope * static_cast<double>(v.size()));
        return v;
    };
    // The split is the first frame of the new taps, and both limits are allowed results. Sign
    // alone cannot find it: with drift 3 the excess is -1 at frame 13 and already 2 at frame 14,
    // yet 13 is the answer. In the drifting delay, 60 - 5 * 12 = 0 puts it at 12, not at the
    // middle. If the excess only rises, the upper limit is returned.
    const struct {
        const char *what;
        std::vector<double> excess;
        size_t lo, hi, split;
    } cases[] = {
        {"the new taps cheaper from the change on", runs({{10, 100}, {10, -100}}), 1, 20, 10},
        {"the old taps cheaper everywhere, by less after", runs({{30, 1.2e5}, {18, 5e3}}), 1, 48, 30},
        {"the new taps dearer everywhere, by less after", runs({{7, 9e4}, {25, 6e4}}), 1, 32, 7},
        {"the picture drifting under both", runs({{13, 50}, {11, -40}}, 3), 1, 24, 13},
        {"a drifting delay: the costs cross off the middle", runs({{20, 60}}, -5), 1, 20, 12},
        {"after the frames that showed the new echo", runs({{15, 100}, {5, -100}}), 1, 10, 10},
        {"before the frames that showed the old one", runs({{3, 100}, {17, -100}}), 6, 20, 6},
        {"no drop anywhere", runs({{20, 0}}, 5), 1, 12, 12},
    };
    for (const auto &c : cases) EXPECT_EQ(corv::cli::ChangeSplit(c.excess, c.lo, c.hi), c.split) << c.what;
}

// The lists changes, echoes and delays run in parallel, one entry for each reception, with changes
// starting at 0. The cuts are independent of them.
struct TapeCase {
    const char *what;
    int frames;
    std::vector<int> cuts, changes;
    std::vector<std::vector<corv::sim::EchoPath>> echoes;
    std::vector<int> delays;  // the main echo's delay in each reception
};

// gtest finds this by argument lookup and uses it to print the parameter; without it a failure
// would show the struct as raw bytes.
void PrintTo(const TapeCase &c, std::ostream *out) { *out << c.what; }

class FindsWhereTheEchoChanges : public ::testing::TestWithParam<TapeCase> {};

TEST_P(FindsWhereTheEchoChanges, OneSegmentPerReception) {
    const TapeCase &c = GetParam();
    TempDir dir;
    WriteClip(dir / "tape.y4m", Received(c.frames, c.cuts, c.changes, c.echoes));
    auto r = Shell(
        Cli() + " estimate --window 8 --segments " + Quote(dir / "found.schedule") + " " + Quote(dir / "tape.y4m"),
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Segment> found = corv::cli::LoadSchedule(dir / "found.schedule", Descriptor());
    const std::string text = corv::test::ReadFile(dir / "found.schedule");
    // The count must match exactly, so a cut mistaken for a change of echo fails here. It is an
    // ASSERT because the loop below indexes changes and delays by the segments found.
    ASSERT_EQ(found.size(), c.changes.size()) << text;
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_NEAR(found[k].first, c.changes[k], 3) << text;
        EXPECT_TRUE(HasTapNear(found[k], c.delays[k]))
            << "segment " << k << " misses the echo at " << c.delays[k] << "\n"
            << text;
        EXPECT_GT(found[k].confidence, 0) << text;
    }

    // One command does both, and follows the schedule it found.
    r = Shell(Cli() + " run -q --auto --window 8 --save-schedule " + Quote(dir / "auto.schedule") + " " +
                  Quote(dir / "tape.y4m") + " " + Quote(dir / "auto.y4m"),
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The automatic run must save the very text that the estimate wrote. Both commands are given
    // the same window of 8; with different ones the schedules would not be comparable.
    EXPECT_EQ(corv::test::ReadFile(dir / "auto.schedule"), text);
    r = Shell(Cli() + " run -q --schedule " + Quote(dir / "found.schedule") + " " + Quote(dir / "tape.y4m") + " " +
                  Quote(dir / "scheduled.y4m"),
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(corv::test::ReadFile(dir / "auto.y4m") == corv::test::ReadFile(dir / "scheduled.y4m"));
}

// The three tapes set cuts against changes: a cut at 13 with the change at 21, a change on the cut
// at 26, and four cuts with no change at all. The lambda makes each case's label part of the test
// name, so labels must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(SimulatedTapes, FindsWhereTheEchoChanges,
                         ::testing::Values(TapeCase{"ChannelChangeInsideAShot",
                                                    40,
                                                    {13},
                                                    {0, 21},
                                                    {{{90, 0.12, 4.0, 0, ChannelShape::Binomial}},
                                                     {{210, -0.10, 4.0, 30, ChannelShape::Binomial}}},
                                                    {90, 210}},
                                           TapeCase{"ChannelChangeAtACut",
                                                    40,
                                                    {11, 26},
                                                    {0, 26},
                                                    {{{150, 0.10, 4.0, 0, ChannelShape::Binomial}},
                                                     {{45, 0.15, 3.5, 0, ChannelShape::Binomial}}},
                                                    {150, 45}},
                                           TapeCase{"ConstantEchoAcrossCuts",
                                                    40,
                                                    {6, 15, 22, 31},
                                                    {0},
                                                    {{{150, 0.10, 4.0, 0, ChannelShape::Binomial}}},
                                                    {150}}),
                         [](const ::testing::TestParamInfo<TapeCase> &info) { return std::string(info.param.what); });

// A tape as a whole one in short: long enough that most windows go by on the
// trace alone, with a constant echo across cuts, a channel change inside a
// shot, one on a cut and a drifting delay, through all three commands.
TEST(LongTape, ChangesFoundAndEveryCommandAgrees) {
    constexpr int kFrames = 192;
    // The change at 70 lies inside the shot from 45 to 100, the one at 100 is on a cut, and so is
    // the start of the drift at 130. The cut at 165 falls in the middle of the drift.
    const std::vector<int> cuts = {20, 45, 100, 130, 165};
    std::vector<int> changes = {0, 70, 100};
    std::vector<std::vector<corv::sim::EchoPath>> echoes = {
        {{90, 0.12, 4.0, 0, ChannelShape::Binomial}},
        {{210, -0.10, 4.0, 30, ChannelShape::Binomial}},
        {{45, 0.15, 3.5, 0, ChannelShape::Binomial}},
    };
    // From frame 130 on the delay drifts from 150 by two samples every ten frames.
    const auto drifting = [](int n) { return 150 + 2 * ((n - 130) / 10); };
    // Adds seven receptions, from frame 130 to frame 190. The integer division holds the delay for
    // ten frames at a time: 150 for 130 to 139, 152 for 140 to 149, up to 162 for the last two
    // frames.
    for (int n = 130; n < kFrames; n += 10) {
        changes.push_back(n);
        echoes.push_back({{static_cast<double>(drifting(n)), 0.10, 4.0, 0, ChannelShape::Binomial}});
    }
    TempDir dir;
    WriteClip(dir / "tape.y4m", Received(kFrames, cuts, changes, echoes));

    auto r = Shell(
        Cli() + " estimate --window 8 --segments " + Quote(dir / "found.schedule") + " " + Quote(dir / "tape.y4m"),
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = corv::test::ReadFile(dir / "found.schedule");
    const std::vector<Segment> found = corv::cli::LoadSchedule(dir / "found.schedule", Descriptor());
    ASSERT_FALSE(found.empty());
    // Each change of channel on its frame, give or take three; no other
    // change before the drift, across the cuts at 20 and 45 least of all.
    for (int change : {70, 100, 130})
        EXPECT_TRUE(
            std::any_of(found.begin(), found.end(), [&](const Segment &s) { return std::abs(s.first - change) <= 3; }))
            << "no change found near " << change << "\n"
            << text;
    // From 127 on, three frames before the drift starts, a segment may begin anywhere. How many
    // segments a slow drift is split into is left open, so no count is checked here.
    for (const Segment &s : found)
        EXPECT_TRUE(s.first == 0 || std::abs(s.first - 70) <= 3 || std::abs(s.first - 100) <= 3 || s.first >= 127)
            << "a change at " << s.first << " where the echo stays\n"
            << text;
    // Each segment holds its reception's echo; a drifting one, the delay
    // somewhere along its stretch.
    for (size_t k = 0; k < found.size(); ++k) {
        const long long first = found[k].first, end = k + 1 < found.size() ? found[k + 1].first : kFrames;
        if (end - first < 8) continue;  // too short to say
        // The middle decides which reception a segment belongs to, since its ends may be off by up
        // to three frames. A segment from 68 to 101 has its middle at 84 and is rightly held to
        // the echo at 210, though it touches both neighbours.
        const long long middle = (first + end) / 2;
        if (middle < 70) {
            EXPECT_TRUE(HasTapNear(found[k], 90)) << text;
        } else if (middle < 100) {
            EXPECT_TRUE(HasTapNear(found[k], 210)) << text;
        } else if (middle < 130) {
            EXPECT_TRUE(HasTapNear(found[k], 45)) << text;
        } else {
            // One segment may span several steps of the drift, so a delay anywhere between its
            // first and last step will do, give or take 3. From 127 to 160 the steps run from 150
            // to 154, and 147 to 157 is accepted. Taking 130 as the earliest start keeps the
            // formula from giving delays below 150 for frames before the drift.
            bool near = false;
            for (const auto &t : TapsOf(found[k]))
                near =
                    near || (std::abs(t.strength) >= 20 && t.delay >= drifting(std::max<long long>(first, 130)) - 3 &&
                             t.delay <= drifting(static_cast<int>(end) - 1) + 3);
            EXPECT_TRUE(near) << "segment " << k << " misses the drifting echo\n" << text;
        }
    }

    r = Shell(Cli() + " run -q --schedule " + Quote(dir / "found.schedule") + " " + Quote(dir / "tape.y4m") + " " +
                  Quote(dir / "scheduled.y4m"),
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Shell(Cli() + " run -q --auto --window 8 --save-schedule " + Quote(dir / "auto.schedule") + " " +
                  Quote(dir / "tape.y4m") + " " + Quote(dir / "auto.y4m"),
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(corv::test::ReadFile(dir / "auto.schedule"), text);
    const std::string scheduled = corv::test::ReadFile(dir / "scheduled.y4m");
    EXPECT_TRUE(corv::test::ReadFile(dir / "auto.y4m") == scheduled);
    // The two outputs above would also be equal if both commands merely copied the tape, so the
    // result must differ from the input as well.
    EXPECT_FALSE(scheduled == corv::test::ReadFile(dir / "tape.y4m")) << "nothing was filtered";
}

}  // namespace
