// Capture files through the host: clips that ffmpeg makes in the test run,
// filtered into the same kind of container and checked against the Y4M path
// and against what ffprobe reports for the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "cli/Media.h"
#include "cli/Progress.h"
#include "cli/tests/TestSupport.h"

namespace {

using namespace corv::test;

// Starts with a space because it is pasted straight after Cli(). The reference run and the run
// under test take the same string, so a difference between their results cannot come from the
// settings.
const char kTaps[] = " --set t1pos=40 --set t1gain=-80 --set tap1=1 --set t2pos=-20 --set t2gain=30 --set tap2=1";

std::string Ffprobe() {
    // The path is fixed at build time. ADD_FAILURE marks the test as failed but does not return,
    // so the caller still gets a command, with an empty quoted path.
    const std::string path = CORV_FFPROBE;
    if (path.empty()) ADD_FAILURE() << "ffprobe was not found at configure time; run tools/setup.sh";
    return Quote(path) + " -hide_banner -v error";
}

// Standard output of a command; a failure is reported and gives "".
std::string Output(const std::string &command, const TempDir &dir) {
    // Output is taken through a file in the test's own directory. It is removed before returning,
    // so a later call can use the same name and directory listings stay as they were.
    const std::string file = dir / ".stdout";
    const Result r = Shell(command + " > " + Quote(file), dir);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, so they do not
    // compile in a function that returns a string.
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    const std::string text = ReadFile(file);
    fs::remove(file);
    return text;
}

// A title and two chapters, for the containers that keep them.
const char kMetadata[] =
    ";FFMETADATA1\ntitle=Wedding 1994, tape 2\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=66\ntitle=Arrival\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=66\nEND=133\ntitle=Vows\n";

// One container and codec combination. The strings go into the shell command unquoted, so video
// and audio may hold several arguments, and extension alone selects the container ffmpeg writes.
struct CaptureCase {
    const char *name;
    const char *extension;
    const char *video;  // ffmpeg's encoding arguments
    const char *pixFmt;
    const char *fieldOrder;  // as ffprobe reports it for the input; "" where the container does not record it
    const char *audio;
    bool chapters;
};
// gtest finds this by argument-dependent lookup and prints the case's name in failure messages in
// place of the struct's raw bytes.
void PrintTo(const CaptureCase &c, std::ostream *os) { *os << c.name; }

// Each case gets its own temporary directory. Make and Decode return void because they use ASSERT,
// which only leaves the helper itself; the test wraps the calls in ASSERT_NO_FATAL_FAILURE so that
// it stops too.
class Capture : public ::testing::TestWithParam<CaptureCase> {
protected:
    TempDir dir;

    // Builds a clip from three ffmpeg inputs: 0 is the picture, 1 the tone, 2 the metadata file,
    // which is why -map_metadata and -map_chapters name 2. Four frames at 30000/1001 last about
    // 133 ms, which is where the second chapter ends; a different frame count needs new chapter
    // times. -shortest ends the otherwise endless tone.
    void Make(const CaptureCase &c, const std::string &file) {
        WriteFile(dir / "meta.txt", kMetadata);
        // Where the container records no field order the case gives "", but -field_order still
        // needs a value, so top field first is used.
        const std::string order = c.fieldOrder[0] ? c.fieldOrder : "tt";
        const Result r = Shell(Ffmpeg() +
                                   " -f lavfi -i testsrc2=size=720x480:rate=30000/1001"
                                   " -f lavfi -i sine=frequency=1000:sample_rate=48000 -i " +
                                   Quote(dir / "meta.txt") + " -map 0:v -map 1:a -map_metadata 2" +
                                   (c.chapters ? " -map_chapters 2" : " -map_chapters -1") + " -frames:v 4 -shortest " +
                                   c.video + " -pix_fmt " + c.pixFmt + " -field_order " + order + " -aspect 4:3 " +
                                   c.audio + " -ac 2 -y " + Quote(file),
                               dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The video as Y4M, frame for frame, at its own depth.
    void Decode(const std::string &file, const std::string &y4m, const char *pixFmt) {
        // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, which
        // would shift the frame-by-frame comparison. -strict -1 is what lets its Y4M writer accept
        // more than 8 bits.
        const Result r = Shell(Ffmpeg() + " -i " + Quote(file) + " -map 0:v -fps_mode passthrough -pix_fmt " + pixFmt +
                                   " -strict -1 -f yuv4mpegpipe -y " + Quote(y4m),
                               dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Streams, field order, aspect, start times, chapters and title; then the
    // video frames' time stamps and interlacing flags. Side data (MPEG-2's
    // buffer sizes) gives empty fields and lines, which are dropped.
    std::string Described(const std::string &file) {
        // Two ffprobe runs joined into one text, so that input and output can be compared with a
        // single string comparison. The csv option p=0 leaves out the section names.
        const std::string text =
            Output(Ffprobe() +
                       " -show_entries stream=codec_type,field_order,sample_aspect_ratio,start_time,"
                       "channels:chapter=start_time,end_time:chapter_tags=title:format_tags=title -of csv=p=0 " +
                       Quote(file),
                   dir) +
            Output(Ffprobe() +
                       " -select_streams v -show_entries frame=pts_time,interlaced_frame,top_field_first"
                       " -of csv=p=0 " +
                       Quote(file),
                   dir);
        std::string lines, line;
        std::istringstream in(text);
        // Trailing commas go first, so a line made only of empty fields becomes empty and is then
        // skipped. "0.033367,1,1,," becomes "0.033367,1,1"; an empty field in the middle of a line
        // stays.
        while (std::getline(in, line)) {
            while (!line.empty() && line.back() == ',') line.pop_back();
            if (!line.empty()) lines += line + "\n";
        }
        return lines;
    }

    // Every audio packet: time stamps, size and an MD5 of its bytes (not the
    // demuxer's side data, which MPEG-TS adds to some packets).
    std::string AudioPackets(const std::string &file) {
        // With -c copy the packets are not decoded, so the MD5s cover the coded bytes and would
        // also reveal audio that was encoded again.
        const std::string text = Output(Ffmpeg() + " -i " + Quote(file) + " -map 0:a -c copy -f framemd5 -", dir);
        std::string lines, line;
        std::istringstream in(text);
        while (std::getline(in, line)) {
            // This header line names the library that wrote the listing and says nothing about the
            // audio.
            if (line.rfind("#software", 0) == 0) continue;
            // Cuts the line where the side data starts. Without side data find gives npos, and
            // substr then keeps the whole line.
            lines += line.substr(0, line.find(", S=")) + "\n";
        }
        return lines;
    }
};

// The input is decoded to in.y4m, which the program filters into ref.y4m; the program also filters
// the container directly, and that result is decoded to out.y4m. Luma must then equal ref and
// chroma must equal the unfiltered input, byte for byte, so a lossy encoding of the output would
// fail here.
TEST_P(Capture, FiltersTheLumaAsY4mDoesAndKeepsEverythingElse) {
    const CaptureCase &c = GetParam();
    const std::string in = dir / (std::string("in.") + c.extension);
    const std::string out = dir / (std::string("out.") + c.extension);
    ASSERT_NO_FATAL_FAILURE(Make(c, in));
    // The commas on both sides make the order match as a whole field and not as letters inside
    // another one. Cases with "" have nothing to look for and skip the check.
    if (c.fieldOrder[0]) {
        ASSERT_NE(Described(in).find(std::string(",") + c.fieldOrder + ","), std::string::npos)
            << "the input does not carry the field order the case is about:\n"
            << Described(in);
    }

    // The same frames through the Y4M path.
    ASSERT_NO_FATAL_FAILURE(Decode(in, dir / "in.y4m", c.pixFmt));
    Result r = Shell(Cli() + kTaps + " -q " + Quote(dir / "in.y4m") + " " + Quote(dir / "ref.y4m"), dir);
    ASSERT_EQ(r.status, 0) << r.err;

    r = Shell(Cli() + kTaps + " -q " + Quote(in) + " " + Quote(out), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // With -q a successful run must write nothing at all to standard error, warnings included.
    EXPECT_EQ(r.err, "");
    ASSERT_NO_FATAL_FAILURE(Decode(out, dir / "out.y4m", c.pixFmt));

    const Clip source = ReadClip(dir / "in.y4m"), ref = ReadClip(dir / "ref.y4m"), got = ReadClip(dir / "out.y4m");
    ASSERT_EQ(source.frames.size(), 4u);
    ASSERT_EQ(got.frames.size(), ref.frames.size());
    EXPECT_EQ(got.format.bits, source.format.bits);
    // A byte offset, not a sample count: in each frame's data the luma plane comes first and the
    // chroma follows. For 720x480 that is 345600 bytes at 8 bits and twice as many at 10, where
    // Y4M stores a sample in two bytes.
    const size_t luma = source.format.LumaBytes();
    bool changed = false;
    for (size_t f = 0; f < got.frames.size(); ++f) {
        const std::vector<uint8_t> &a = got.frames[f].data, &b = ref.frames[f].data, &s = source.frames[f].data;
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + luma, b.begin())) << "luma of frame " << f;
        // The form with four iterators also compares the lengths, so missing or surplus chroma
        // bytes fail as well.
        EXPECT_TRUE(std::equal(a.begin() + luma, a.end(), s.begin() + luma, s.end())) << "chroma of frame " << f;
        // One altered frame is enough. Without this, a filter that did nothing in both paths would
        // pass the luma comparison.
        changed = changed || !std::equal(a.begin(), a.begin() + luma, s.begin());
    }
    EXPECT_TRUE(changed) << "the taps left the luma as it was: the comparison shows nothing";

    EXPECT_EQ(Described(out), Described(in));
    const std::string audio = AudioPackets(in);
    // Packet lines start with the stream index, 0 for the only mapped stream, while header lines
    // start with "#". Without this check two listings without packets would count as equal.
    EXPECT_NE(audio.find("\n0,"), std::string::npos) << "no audio packets:\n" << audio;
    EXPECT_EQ(AudioPackets(out), audio);
}

// The fields of a case have to agree: -top 1 goes with "tt" and -top 0 with "bb", the AVI cases
// give "" for the order, and only the Matroska cases expect chapters. The names become part of the
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, Capture,
    ::testing::Values(
        CaptureCase{"Ffv1Mkv8BitTopFirst", "mkv", "-c:v ffv1 -level 3", "yuv420p", "tt", "-c:a pcm_s16le", true},
        CaptureCase{"Ffv1Mkv10BitBottomFirst", "mkv", "-c:v ffv1 -level 3", "yuv420p10le", "bb", "-c:a pcm_s16le",
                    true},
        CaptureCase{"Ffv1Avi10Bit", "avi", "-c:v ffv1 -level 3", "yuv422p10le", "", "-c:a pcm_s16le", false},
        CaptureCase{"HuffyuvAvi8Bit", "avi", "-c:v huffyuv", "yuv422p", "", "-c:a pcm_s16le", false},
        CaptureCase{"HuffyuvMkvBottomFirst", "mkv", "-c:v huffyuv", "yuv422p", "bb", "-c:a pcm_s16le", true},
        CaptureCase{"Mpeg2TsTopFirst", "ts", "-c:v mpeg2video -q:v 3 -flags +ilme+ildct -top 1", "yuv420p", "tt",
                    "-c:a mp2", false},
        CaptureCase{"Mpeg2TsBottomFirst", "ts", "-c:v mpeg2video -q:v 3 -flags +ilme+ildct -top 0", "yuv420p", "bb",
                    "-c:a mp2", false}),
    [](const ::testing::TestParamInfo<CaptureCase> &info) { return std::string(info.param.name); });

// The reader on its own: the Y4M layout, the depth and the count the file declares.
TEST(CaptureReader, GivesY4mFramesAndTheDeclaredCount) {
    TempDir dir;
    struct Case {
        const char *file, *args;
        int bits;
        const char *colourspace;
    } cases[] = {
        {"a.mkv", "-c:v ffv1 -pix_fmt yuv420p10le", 10, "C420p10"},
        {"b.avi", "-c:v huffyuv -pix_fmt yuv422p", 8, "C422"},
        {"c.mkv", "-c:v rawvideo -pix_fmt uyvy422", 8, "C422"},  // packed: repacked to planar
        {"d.ts", "-c:v mpeg2video -pix_fmt yuv420p", 8, "C420"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Result r = Shell(Ffmpeg() + " -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 7 " + c.args +
                                   " -y " + Quote(dir / c.file),
                               dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // The reference has the layout the reader should deliver, so the packed uyvy422 file is
        // compared as planar yuv422p. The depth is tested first: a 10-bit 4:2:2 case would be
        // given a 4:2:0 reference unless it gets a branch of its own.
        const Result ref =
            Shell(Ffmpeg() + " -i " + Quote(dir / c.file) + " -fps_mode passthrough -strict -1 -pix_fmt " +
                      (c.bits == 10                           ? "yuv420p10le"
                       : std::string(c.colourspace) == "C422" ? "yuv422p"
                                                              : "yuv420p") +
                      " -f yuv4mpegpipe -y " + Quote(dir / "ref.y4m"),
                  dir);
        ASSERT_EQ(ref.status, 0) << ref.err;
        const Clip expected = ReadClip(dir / "ref.y4m");

        // The reader runs inside the test process here, not through the command line, so the
        // module's path is set before the file is opened.
        corv::cli::SetMediaModule(CORV_MEDIA_MODULE_PATH);
        const std::unique_ptr<corv::cli::MediaInput> media = corv::cli::OpenMediaInput(dir / c.file);
        corv::cli::MediaInput &reader = *media;
        EXPECT_EQ(reader.Format().bits, c.bits);
        // The leading space ties the tag to the start of a header field. "C420" is also a prefix
        // of "C420p10"; the depth check above tells those two apart.
        EXPECT_NE(reader.Format().header.find(std::string(" ") + c.colourspace), std::string::npos)
            << reader.Format().header;
        // Asked before the first Next, so the figure comes from what the file declares and not
        // from counting.
        EXPECT_EQ(reader.FramesExpected(), 7);
        EXPECT_NEAR(reader.FrameRate(), 30000.0 / 1001, 1e-9);
        corv::cli::Y4mFrame frame;
        size_t n = 0;
        for (; reader.Next(frame); ++n) {
            // Stops before the index runs past the reference if the reader gives too many frames;
            // the check after the loop catches too few.
            ASSERT_LT(n, expected.frames.size());
            EXPECT_TRUE(frame.data == expected.frames[n].data) << "frame " << n;
        }
        EXPECT_EQ(n, expected.frames.size());
        EXPECT_EQ(reader.FramesRead(), 7);
    }
}

// Preview and estimate see a capture file as they see the same frames in Y4M.
TEST(CaptureReader, PreviewAndEstimateReadCaptureFilesAsY4m) {
    TempDir dir;
    Result r = Shell(Cli() + " simulate --pattern -n 6 --echo 40:0.15 " + Quote(dir / "ghost.y4m"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // FFV1 is lossless, so both files hold the same pictures and the previews can be compared byte
    // for byte.
    r = Shell(Ffmpeg() + " -i " + Quote(dir / "ghost.y4m") +
                  " -f lavfi -i sine=sample_rate=48000 -shortest -c:v ffv1 -c:a pcm_s16le " + Quote(dir / "ghost.mkv"),
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *file : {"ghost.y4m", "ghost.mkv"}) {
        r = Shell(Cli() + " preview" + kTaps + " --frame 1 --frame 5 " + Quote(dir / file) + " " +
                      Quote(dir / (std::string(file) + ".png")),
                  dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(ReadFile(dir / "ghost.mkv.png"), ReadFile(dir / "ghost.y4m.png"));
    // Two empty or stunted images would also be equal, so the size is checked too.
    EXPECT_GT(ReadFile(dir / "ghost.mkv.png").size(), 1000u);

    std::string y4m = Output(Cli() + " estimate -n 3 " + Quote(dir / "ghost.y4m"), dir);
    std::string mkv = Output(Cli() + " estimate -n 3 " + Quote(dir / "ghost.mkv"), dir);
    // The echo was simulated at 40, so the estimate has to find it there; two reports that agree
    // on a wrong answer do not pass. The match includes the column spacing of the report.
    ASSERT_NE(y4m.find("T1         40"), std::string::npos) << y4m;
    // The file name is the one difference allowed between the reports. Both names have 9
    // characters, so the replacement does not shift the text after them.
    y4m.replace(y4m.find("ghost.y4m"), 9, "ghost.mkv");
    EXPECT_EQ(mkv, y4m);
}

// Far frames of a long capture file: preview seeks to them, and must show the
// frame ffmpeg counts as that one, in an intra-only file and in MPEG-2 with
// B-frames and open GOPs; past the end it counts every frame.
TEST(CaptureReader, PreviewSeeksToTheFrameItsNumberNames) {
    TempDir dir;
    // Each string is encoder arguments followed by the file name. The last space divides them, so
    // the name must come last and contain no space.
    for (const char *make : {"-c:v ffv1 long.mkv", "-c:v mpeg2video -q:v 3 -flags +ilme+ildct -bf 2 long.ts"}) {
        const std::string file = dir / std::string(std::strrchr(make, ' ') + 1);
        SCOPED_TRACE(file);
        Result r =
            Shell(Ffmpeg() + " -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 250 -pix_fmt yuv420p " +
                      std::string(make, std::strrchr(make, ' ')) + " -y " + Quote(file),
                  dir);
        ASSERT_EQ(r.status, 0) << r.err;
        // Frames count from 0, so 249 is the last of 250 and 250, asked for below, is the first
        // that does not exist.
        for (int frame : {5, 160, 249}) {
            // ffmpeg's select filter picks the frame by counting decoded frames from the start,
            // without seeking. The backslash keeps the comma inside eq() from being read as the
            // end of the filter.
            r = Shell(Ffmpeg() + " -i " + Quote(file) + " -vf " +
                          Quote("select=eq(n\\," + std::to_string(frame) + ")") +
                          " -fps_mode passthrough -frames:v 1 -f yuv4mpegpipe -y " + Quote(dir / "one.y4m"),
                      dir);
            ASSERT_EQ(r.status, 0) << r.err;
            r = Shell(Cli() + " preview" + kTaps + " " + Quote(dir / "one.y4m") + " " + Quote(dir / "one.png"), dir);
            ASSERT_EQ(r.status, 0) << r.err;
            r = Shell(Cli() + " preview" + kTaps + " --frame " + std::to_string(frame) + " " + Quote(file) + " " +
                          Quote(dir / "seek.png"),
                      dir);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFile(dir / "seek.png"), ReadFile(dir / "one.png")) << "frame " << frame;
        }
        r = Shell(Cli() + " preview --frame 250 " + Quote(file) + " " + Quote(dir / "past.png"), dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("frame 250 asked for, but the clip has only 250 frames"), std::string::npos) << r.err;
    }
}

TEST(CaptureReader, AnInterruptedRunLeavesNoTemporaryFile) {
    TempDir dir;
    Result r = Shell(Ffmpeg() + " -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 100 -c:v ffv1 " +
                         Quote(dir / "long.mkv"),
                     dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Job control, so that the background run does not start with SIGINT ignored, as Ctrl-C finds it.
    r = Shell("set -m; cd " + Quote(dir.path.string()) + " || exit 1; " + Cli() + kTaps +
                  " long.mkv out.mkv & pid=$!; "
                  "for i in $(seq 3000); do ls out.mkv.tmp-* >/dev/null 2>&1 && break; sleep 0.01; done; "
                  "ls out.mkv.tmp-* >/dev/null && kill -INT $pid; wait $pid",
              dir);
    // The shell's wait reports death by a signal as 128 plus its number, here 130. A run that
    // finished before the signal would give 0 and fail.
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    std::vector<std::string> files = dir.Files();
    EXPECT_EQ(files, std::vector<std::string>{"long.mkv"});
}

// A disk that fills mid-run (here a file size limit): one line, and neither
// the output nor its temporary file left.
TEST(CaptureReader, AFullDiskLeavesNoPartialFile) {
    TempDir dir;
    Result r =
        Shell(Ffmpeg() + " -f lavfi -i testsrc2=size=720x480 -frames:v 8 -c:v ffv1 " + Quote(dir / "in.mkv"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // A process over its file size limit is normally killed by SIGXFSZ. Ignoring the signal is
    // inherited by the program, so the write fails with EFBIG instead, the "File too large" below,
    // and the program's own error handling runs. The input is made earlier, outside the limit.
    r = Shell("trap '' XFSZ; ulimit -f 100; " + Cli() + " run " + Quote(dir / "in.mkv") + " " + Quote(dir / "out.mkv"),
              dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "corvellanite: cannot write " + dir / "out.mkv" + ": File too large\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.mkv"});
}

// One run that must be refused. In these cases status 1 goes with an input whose content cannot be
// used, and 2 with options or a pairing of files that cannot work.
struct CaptureRefusal {
    const char *name;
    const char *make;  // ffmpeg arguments making in.mkv; empty: in.mkv holds "not video"
    const char *args;  // before the files
    const char *output;
    int status;
    // Searched for as a part of the error line, so it need not be the whole text.
    const char *message;
};
void PrintTo(const CaptureRefusal &c, std::ostream *os) { *os << c.name; }

class CaptureRefused : public ::testing::TestWithParam<CaptureRefusal> {};

TEST_P(CaptureRefused, GivesOneLineNamingTheFileAndLeavesNoOutput) {
    const CaptureRefusal &c = GetParam();
    TempDir dir;
    // The input's name follows the format ffmpeg is told to write, so a Y4M clip is not presented
    // under a Matroska name.
    const std::string in = dir / (c.make[0] && std::strstr(c.make, "yuv4mpegpipe") ? "in.y4m" : "in.mkv");
    if (c.make[0]) {
        const Result made =
            Shell(Ffmpeg() + " -f lavfi -i testsrc2=size=720x480 -frames:v 2 " + c.make + " " + Quote(in), dir);
        ASSERT_EQ(made.status, 0) << made.err;
    } else {
        WriteFile(in, "not video at all, only some words");
    }
    const Result r = Shell(Cli() + " run " + c.args + " " + Quote(in) + " " + Quote(dir / c.output), dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind with position 0 can match only at the start, so this tests for the prefix. Together
    // with the newline count it holds the program to a single line of its own.
    EXPECT_EQ(r.err.rfind("corvellanite: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The input is the one file that should remain, so a count of 1 rules out both an output and a
    // leftover temporary file.
    EXPECT_EQ(dir.Files().size(), 1u) << "an output or a temporary file was left";
}

// Some of these texts include FFmpeg's own wording, such as the EBML message, and so depend on the
// FFmpeg libraries as well as on the program.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureRefused,
    ::testing::Values(CaptureRefusal{"NotAContainer", "", "", "out.mkv", 1,
                                     "in.mkv: EBML header parsing failed (Invalid data found when processing input)"},
                      CaptureRefusal{"NoLuma", "-c:v ffv1 -pix_fmt bgr0", "", "out.mkv", 1,
                                     "in.mkv: the video is bgr0, which has no luma plane to filter"},
                      CaptureRefusal{"UnknownCodec", "-c:v ffv1", "--codec nosuchcodec", "out.mkv", 2,
                                     "--codec: no video encoder named nosuchcodec"},
                      CaptureRefusal{"UnknownCodecOption", "-c:v ffv1", "--codec-option frobnicate=3", "out.mkv", 2,
                                     "--codec-option frobnicate: the ffv1 encoder has no such option"},
                      CaptureRefusal{"BadCodecOptionValue", "-c:v ffv1", "--codec-option slices=5", "out.mkv", 2,
                                     "out.mkv: the ffv1 encoder refuses its settings"},
                      CaptureRefusal{"CodecForY4m", "-c:v ffv1", "--codec ffv1", "out.y4m", 2,
                                     "--codec and --codec-option apply to a container output"},
                      CaptureRefusal{"Y4mIntoContainer", "-f yuv4mpegpipe", "", "out.mkv", 2,
                                     "a Y4M clip is filtered into Y4M"}),
    [](const ::testing::TestParamInfo<CaptureRefusal> &info) { return std::string(info.param.name); });

// The progress line's figures: count, rate, speed against real time, time left.
TEST(CaptureProgress, ShowsDoneTotalSpeedAndTimeLeft) {
    // The rate is done / seconds, the speed is that over frameRate, and the time left is (total -
    // done) / rate. For 7200 of 9000 in 60 s: 120 fps, 120 / 29.97 = 4.00x, 1800 / 120 = 15 s. A
    // total of -1 or a frameRate of 0 means unknown and drops the figures that need it.
    struct Case {
        long long done, total;
        double seconds, frameRate;
        const char *line;
    } cases[] = {
        {30, 300, 1.0, 30000.0 / 1001, "frame 30/300  30.0 fps  1.00x  0:09 left"},
        {100, 1000, 2.0, 25, "frame 100/1000  50.0 fps  2.00x  0:18 left"},
        {90, -1, 3.0, 60, "frame 90  30.0 fps  0.50x"},  // a pipe: no total
        {50, 40, 1.0, 0, "frame 50/40  50.0 fps"},       // past an estimated total: no time left shown
        {0, 100, 0.0, 25, "frame 0/100  0.0 fps"},       // nothing done yet
        {7200, 9000, 60.0, 29.97, "frame 7200/9000  120.0 fps  4.00x  0:15 left"},
    };
    // Line gets the elapsed time as an argument, so the expected texts do not depend on a clock.
    for (const Case &c : cases)
        EXPECT_EQ(corv::cli::Progress::Line(c.done, c.total, c.seconds, c.frameRate), c.line)
            << c.done << "/" << c.total;
}

}  // namespace
