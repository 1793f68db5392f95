// corvellanite run reads, filters and writes on three threads; its output is
// checked byte for byte against the same clip taken one frame at a time
// through the plug-in here: whole clips of odd lengths through files and
// pipes, a clip cut off mid-frame, a reader downstream that goes away, an
// interrupted run, and both places the luma may be converted in.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "cli/Plugin.h"
#include "cli/Settings.h"
#include "cli/Y4m.h"
#include "cli/tests/TestSupport.h"

namespace {

using namespace corv::cli;
using namespace corv::test;

const std::vector<std::string> kTaps = {"tap1=1", "t1pos=40", "t1gain=-80", "tap2=1", "t2pos=-20", "t2gain=10"};

std::string TapOptions() {
    std::string options;
    for (const std::string &t : kTaps) options += " --set " + t;
    return options;
}

// The clip's bytes as the host must write them: every frame read, filtered
// and written before the next is read.
std::string OneFrameAtATime(const std::string &path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    Y4mReader reader(f.get(), path);
    const Y4mFormat &format = reader.Format();
    Plugin plugin(CORV_PLUGIN_PATH);
    Settings settings(plugin.Descriptor());
    for (const std::string &t : kTaps) settings.Assign(t);
    FilterInstance filter(plugin, settings.Sliders(), settings.Checks());
    std::string out = format.header + "\n";
    Y4mFrame frame;
    std::vector<PixelYC> image;
    while (reader.Next(frame)) {
        ReadLuma(format, frame, image);
        EXPECT_NE(filter.Process(image.data(), format.width, format.height, format.width, true), 0);
        WriteLuma(format, image, frame);
        out += frame.header + "\n";
        out.append(frame.data.begin(), frame.data.end());
    }
    return out;
}

struct RunFixture {
    TempDir dir;
    std::string clip, expected;  // seven moving frames, and what the filter makes of them
    size_t headerBytes = 0, frameBytes = 0;
    RunFixture() {
        MakeClip(dir, "in.y4m", "testsrc2", "yuv420p", 7);
        clip = ReadFile(dir / "in.y4m");
        expected = OneFrameAtATime(dir / "in.y4m");
        headerBytes = clip.find('\n') + 1;
        frameBytes = 6 + 518400;
    }
    Result Run(const std::string &commands) { return Shell("cd " + Quote(dir.path.string()) + " && " + commands, dir); }
    // The expected output up to and with frame n - 1.
    std::string Frames(size_t n) const { return expected.substr(0, headerBytes + n * frameBytes); }
};

TEST(Run, WholeClipsThroughFilesAndPipesEqualOneFrameAtATime) {
    RunFixture f;
    ASSERT_EQ(f.clip.size(), f.headerBytes + 7 * f.frameBytes);
    ASSERT_NE(f.expected, f.clip) << "the taps changed nothing: the comparison would prove little";
    // One frame, and an odd count that leaves the slots part full at the end.
    WriteFile(f.dir / "one.y4m", f.clip.substr(0, f.headerBytes + f.frameBytes));
    Result r = f.Run(Cli() + " run" + TapOptions() + " one.y4m one-out.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(f.dir / "one-out.y4m") == f.Frames(1));

    r = f.Run(Cli() + " run" + TapOptions() + " in.y4m out.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(f.dir / "out.y4m") == f.expected);

    r = f.Run("cat in.y4m | " + Cli() + " run" + TapOptions() + " - - | cat > piped.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(f.dir / "piped.y4m") == f.expected);
}

// However the clip arrives, the same bytes come out: through a symbolic
// link, a hard link, a FIFO, a regular file on standard input (which can be
// sized and read as a file is) and a pipe; into a file and into a pipe.
TEST(Run, EveryKindOfInputGivesTheSameClip) {
    RunFixture f;
    const struct {
        const char *name, *commands;
    } cases[] = {
        {"symbolic link", "ln -s in.y4m link.y4m && corv link.y4m out.y4m"},
        {"link to a link", "ln -s in.y4m link.y4m && ln -s link.y4m link2.y4m && corv link2.y4m out.y4m"},
        {"hard link", "ln in.y4m hard.y4m && corv hard.y4m out.y4m"},
        {"FIFO", "mkfifo in.fifo && (cat in.y4m > in.fifo &) && corv in.fifo out.y4m"},
        {"file on standard input", "corv - out.y4m < in.y4m"},
        {"file on standard input, to a pipe", "corv - - < in.y4m | cat > out.y4m"},
        {"pipe through a link to standard input", "cat in.y4m | corv /dev/stdin out.y4m"},
    };
    for (const auto &c : cases) {
        Shell("cd " + Quote(f.dir.path.string()) + " && rm -f out.y4m link.y4m link2.y4m hard.y4m in.fifo", f.dir);
        std::string command = c.commands;
        command.replace(command.find("corv"), 4, Cli() + " run" + TapOptions());
        const Result r = f.Run(command);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(ReadFile(f.dir / "out.y4m") == f.expected) << c.name;
        EXPECT_TRUE(ReadFile(f.dir / "in.y4m") == f.clip) << c.name << ": the input changed";
    }
}

TEST(Run, AClipCutOffMidFrameIsWrittenUpToItsLastWholeFrame) {
    RunFixture f;
    WriteFile(f.dir / "cut.y4m", f.clip.substr(0, f.headerBytes + 5 * f.frameBytes + 1000));
    // To standard output, the five whole frames go out before the error.
    Result r = f.Run(Cli() + " run" + TapOptions() + " cut.y4m - > out.y4m");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cut.y4m: frame 5: truncated frame"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(f.dir / "out.y4m") == f.Frames(5)) << ReadFile(f.dir / "out.y4m").size();
    // To a file, nothing: no half clip under the output's name.
    r = f.Run(Cli() + " run" + TapOptions() + " cut.y4m file.y4m");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> files = f.dir.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"cut.y4m", "in.y4m", "out.y4m"}));
}

TEST(Run, AReaderDownstreamThatGoesAwayEndsTheRunWithWhatItRead) {
    RunFixture f;
    // head takes two and a half frames from a FIFO and closes it.
    const size_t taken = f.headerBytes + 2 * f.frameBytes + f.frameBytes / 2;
    const Result r = f.Run("mkfifo out.fifo || exit 99; head -c " + std::to_string(taken) +
                           " out.fifo > got.y4m & reader=$!; timeout 60 " + Cli() + " run" + TapOptions() +
                           " in.y4m out.fifo; status=$?; wait $reader; exit $status");
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_TRUE(ReadFile(f.dir / "got.y4m") == f.expected.substr(0, taken));
}

TEST(Run, AnInterruptedRunHasWrittenEveryFrameItHadWhole) {
    RunFixture f;
    WriteFile(f.dir / "three.y4m", f.clip.substr(0, f.headerBytes + 3 * f.frameBytes));
    const std::string expectedBytes = std::to_string(f.Frames(3).size());
    // Three frames come, then the input waits: all three must be out, not
    // held in a buffer or a slot, when Ctrl-C comes. Job control, so that the
    // background run does not start with INT ignored.
    const Result r = f.Run("set -m; mkfifo in.fifo || exit 99; (cat three.y4m; exec sleep 20) > in.fifo & writer=$!; " +
                           Cli() + " run" + TapOptions() +
                           " in.fifo - > out.y4m & pid=$!; "
                           "for i in $(seq 400); do [ \"$(stat -c %s out.y4m)\" = " +
                           expectedBytes +
                           " ] && break; sleep 0.05; done; "
                           "kill -INT $pid; wait $pid; status=$?; kill $writer; exit $status");
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_TRUE(ReadFile(f.dir / "out.y4m") == f.Frames(3)) << ReadFile(f.dir / "out.y4m").size();
}

// The luma converted on the plug-in's thread or by the reader and the writer
// (slots of their own images, six of them): the same bytes either way, over
// clips that go round the slots several times and past the file's write-back
// steps, fewer frames than slots, none, a cut, every output kind, a full
// device, a file that cannot grow.
TEST(Run, BothPlacesOfTheConversionsGiveTheSameBytes) {
    RunFixture f;
    MakeClip(f.dir, "long.y4m", "testsrc2", "yuv420p", 20);
    MakeClip(f.dir, "deep.y4m", "testsrc2", "yuv420p10le", 9);
    const std::string clip = ReadFile(f.dir / "long.y4m"), expected = OneFrameAtATime(f.dir / "long.y4m");
    const std::string deep = OneFrameAtATime(f.dir / "deep.y4m");
    ASSERT_EQ(clip.size(), f.headerBytes + 20 * f.frameBytes);
    const auto frames = [&](size_t n) { return expected.substr(0, f.headerBytes + n * f.frameBytes); };
    WriteFile(f.dir / "two.y4m", clip.substr(0, f.headerBytes + 2 * f.frameBytes));
    WriteFile(f.dir / "none.y4m", clip.substr(0, f.headerBytes));
    WriteFile(f.dir / "cut.y4m", clip.substr(0, f.headerBytes + 13 * f.frameBytes + 777));
    const struct {
        const char *name, *commands;
        std::string expected;
        int status;
        const char *message;  // in standard error
    } cases[] = {
        {"file to file", "corv long.y4m out.y4m", expected, 0, ""},
        {"pipe to pipe", "cat long.y4m | corv - - | cat > out.y4m", expected, 0, ""},
        {"into a FIFO", "mkfifo out.fifo && { cat out.fifo > out.y4m & } && corv long.y4m out.fifo && wait", expected,
         0, ""},
        {"fewer frames than slots", "corv two.y4m out.y4m", frames(2), 0, ""},
        {"no frames", "corv none.y4m out.y4m", frames(0), 0, ""},
        {"10-bit", "corv deep.y4m out.y4m", deep, 0, ""},
        {"cut mid-frame", "corv cut.y4m - > out.y4m", frames(13), 1, "cut.y4m: frame 13: truncated frame"},
        {"a full device", "corv long.y4m /dev/full", "", 1, "cannot write /dev/full: No space left on device"},
    };
    for (const char *where : {"plugin", "around"}) {
        for (const auto &c : cases) {
            const std::string name = std::string(where) + ", " + c.name;
            f.Run("rm -f out.y4m out.fifo");
            std::string command = c.commands;
            command.replace(command.find("corv"), 4,
                            std::string("CORV_RUN_CONVERSIONS=") + where + " " + Cli() + " run --stats" + TapOptions());
            const Result r = f.Run(command);
            ASSERT_EQ(r.status, c.status) << name << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << name << ": " << r.err;
            if (c.status == 0) {
                // The stats name the place taken: the variable was not ignored.
                const std::string place =
                    std::string(where) == "plugin" ? "on the plug-in's thread" : "by the reader and the writer";
                EXPECT_NE(r.err.find("; converted " + place), std::string::npos) << name << ": " << r.err;
            }
            if (!c.expected.empty()) {
                EXPECT_TRUE(ReadFile(f.dir / "out.y4m") == c.expected) << name;
            }
        }
        // A file that cannot grow past 6 MiB, its write-back under way: the
        // error reported, and neither the clip nor its temporary file left.
        f.Run("rm -f out.y4m");
        const Result r = f.Run(std::string("trap '' XFSZ; ulimit -f 6144; CORV_RUN_CONVERSIONS=") + where + " " +
                               Cli() + " run" + TapOptions() + " long.y4m out.y4m");
        EXPECT_EQ(r.status, 1) << where << ": " << r.err;
        EXPECT_NE(r.err.find("cannot write out.y4m: File too large"), std::string::npos) << where << ": " << r.err;
        for (const std::string &file : f.dir.Files())
            EXPECT_EQ(file.find("out.y4m"), std::string::npos) << where << ": " << file << " left";
    }
    const Result r = f.Run("CORV_RUN_CONVERSIONS=elsewhere " + Cli() + " run long.y4m out.y4m");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("CORV_RUN_CONVERSIONS is plugin or around"), std::string::npos) << r.err;
}

}  // namespace
