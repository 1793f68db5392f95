// The corvellanite program end to end: real ffmpeg clips in and out, the
// README's pipeline, previews, the demo chain, and every refusal.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <cstring>

#include "cli/Png.h"
#include "cli/tests/TestSupport.h"
#include "host/FilterAbi.h"
#include "hostkit/HostRecords.h"
#include "sim/EchoChannel.h"
#include "sim/EchoSimulator.h"

namespace {

using namespace corv::test;
using corv::cli::Y4mFrame;

// The plug-in called straight through its export, without the host's loader.
class DirectPlugin {
public:
    // Each pair is the index of a slider or check box and its value, so {4, 40} sets sliders[4] to
    // 40. Settings that are not listed keep what the live record starts with.
    DirectPlugin(const std::vector<std::pair<int, int32_t>> &sliders,
                 const std::vector<std::pair<int, int32_t>> &checks)
        : library_(dlopen(CORV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)), live_(Descriptor(library_)) {
        for (auto [i, v] : sliders) live_.sliders[i] = v;
        for (auto [i, v] : checks) live_.checks[i] = v;
        // The results are compared with a converted clip, so the record is marked as saving. The
        // blur test below shows that a preview can give other pixels than a saved clip does.
        live_.saving = 1;
        live_.Init();
    }
    // Exit must come before dlclose: plug-in code that it reaches is no longer mapped once the
    // library is closed.
    ~DirectPlugin() {
        live_.Exit();
        dlclose(library_);
    }
    // The image is changed in place, so the caller reads the result from the vector it passed. The
    // vector must hold at least w * h pixels, since only its data pointer is handed on.
    void Process(std::vector<PixelYC> &image, int w, int h) {
        ProcessInfo info = corv::hostkit::ImageInfo(image.data(), w, h, w);
        live_.Process(&info);
    }

private:
    // Static because it runs in the constructor's initialiser list, before live_ exists. A library
    // that failed to load is caught here, where dlerror still holds the reason, and the throw
    // keeps live_ from being built on a null handle.
    static const FilterDescriptor &Descriptor(void *library) {
        if (!library) throw std::runtime_error(dlerror());
        return *reinterpret_cast<GetFilterTableFn>(dlsym(library, "GetFilterTable"))();
    }

    // Members are initialised in the order they are declared, and live_ is built from this handle,
    // so library_ has to stay first.
    void *library_;
    corv::hostkit::LiveRecord live_;
};

::testing::AssertionResult SameFiles(const std::string &a, const std::string &b) {
    // The files are compared as whole strings, but a failure prints only sizes and a position, as
    // printing the clips would flood the log with megabytes.
    const std::string x = ReadFile(a), y = ReadFile(b);
    if (x == y) return ::testing::AssertionSuccess();
    // With both ends given, mismatch stops at the end of the shorter file. If a has 100 bytes and
    // b repeats them and adds 20 more, the message says they differ from byte 100.
    const auto at = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    return ::testing::AssertionFailure() << a << " (" << x.size() << " bytes) and " << b << " (" << y.size()
                                         << " bytes) differ from byte " << (at.first - x.begin());
}

// Reads sample i of the luma plane, which comes first in the frame data. Above 8 bits a sample is
// two bytes, low byte first: 0xAC then 0x03 gives 0x3AC, or 940.
int LumaCode(const Y4mFrame &f, int bits, size_t i) {
    return bits == 8 ? f.data[i] : f.data[2 * i] | f.data[2 * i + 1] << 8;
}

// Mixes the ASCII and Japanese spellings, and upper and lower case, so both ways of naming a
// setting are tried at once. The values must stay equal to the ones given to DirectPlugin in the
// ffmpeg test. The leading space separates them from the file names.
const char kTaps[] = " --set t1pos=40 --set t1gain=-80 --set tap1=1 --set T2位置=-20 --set T2強度=30 --set Tap2=1";

struct FfmpegCase {
    const char *source;
    const char *pixFmt;
    const char *colourspace;
    // Must be below 12, because the test derives its shift as 12 - bits and then rounds with 1 <<
    // (shift - 1).
    int bits;
};
// GoogleTest finds this by argument type and uses it to describe a case; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const FfmpegCase &c, std::ostream *os) { *os << c.source << " " << c.pixFmt; }

class FfmpegClip : public ::testing::TestWithParam<FfmpegCase> {
protected:
    TempDir dir;
};

// Runs a clip through the program, then works out the expected output on its own by calling the
// plug-in directly with the same settings. Luma must agree sample by sample, while headers and
// chroma must come through untouched.
TEST_P(FfmpegClip, GoesThroughTheHostAndBackIntoFfmpeg) {
    const FfmpegCase &c = GetParam();
    MakeClip(dir, "in.y4m", c.source, c.pixFmt, 3);
    const Result run = Shell(Cli() + " " + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m") + kTaps, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no progress line when standard error is not a terminal

    // ffmpeg decodes the result to nowhere, which shows that another program accepts the stream
    // and not just this project's own reader.
    const Result decode = Shell(Ffmpeg() + " -i " + Quote(dir / "out.y4m") + " -f null -", dir);
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");

    const Clip in = ReadClip(dir / "in.y4m"), out = ReadClip(dir / "out.y4m");
    // Confirms that ffmpeg really produced the format this case is about. The space before C makes
    // the match start at a header field.
    EXPECT_NE(in.format.header.find(std::string(" C") + c.colourspace), std::string::npos) << in.format.header;
    EXPECT_EQ(out.format.header, in.format.header);
    // This has to stop the test, because the loop below indexes three frames.
    ASSERT_EQ(out.frames.size(), 3u);
    // The filter works on 12-bit luma, so 8-bit samples move by 4 bits and 10-bit samples by 2.
    const size_t lumaBytes = in.format.LumaBytes(), shift = 12 - c.bits;
    // One instance serves all three frames in order, as in a run of the program. The sliders and
    // checks repeat kTaps by index.
    DirectPlugin plugin({{4, 40}, {5, -80}, {6, -20}, {7, 30}}, {{1, 1}, {2, 1}});
    // Counts samples that differ from the input, so the test cannot pass merely because both sides
    // left the picture alone.
    size_t changed = 0;
    for (size_t n = 0; n < 3; ++n) {
        const Y4mFrame &a = in.frames[n], &b = out.frames[n];
        EXPECT_EQ(b.header, a.header);
        ASSERT_TRUE(std::equal(a.data.begin() + lumaBytes, a.data.end(), b.data.begin() + lumaBytes))
            << "chroma, frame " << n;
        std::vector<PixelYC> image(720 * 480);
        // An 8-bit code of 235 becomes 3760. The two chroma values are zero because only y is read
        // back.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = {static_cast<int16_t>(LumaCode(a, c.bits, i) << shift), 0, 0};
        plugin.Process(image, 720, 480);
        for (size_t i = 0; i < image.size(); ++i) {
            // Half a step is added before shifting down, and the result is clamped to the code
            // range. At 8 bits, 1001 gives 1009 >> 4 = 63, a y of 4095 would round to 256 and is
            // held at 255, and -20 gives -1 and is held at 0.
            const int expected = std::clamp((image[i].y + (1 << (shift - 1))) >> shift, 0, (1 << c.bits) - 1);
            ASSERT_EQ(LumaCode(b, c.bits, i), expected) << "frame " << n << " sample " << i;
            changed += LumaCode(b, c.bits, i) != LumaCode(a, c.bits, i);
        }
    }
    EXPECT_GT(changed, 100000u);  // the taps did work on every frame
}

// The source name becomes the test's name, so it must be unique in this list and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FfmpegClip,
                         ::testing::Values(FfmpegCase{"testsrc", "yuv420p", "420jpeg", 8},
                                           FfmpegCase{"smptebars", "yuv422p10le", "422p10", 10}),
                         [](const auto &info) { return std::string(info.param.source); });

TEST(CommandLine, TheReadmePipelineRunsAsWritten) {
    TempDir dir;
    // Stands in for a real capture: five frames at the 720 x 480 size the filter works on.
    ASSERT_EQ(
        Shell(Ffmpeg() + " -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 5 -pix_fmt yuv422p -c:v ffv1 " +
                  Quote(dir / "capture.avi"),
              dir)
            .status,
        0);
    // As in the README, with the output put in the test's folder and ffmpeg quiet.
    const std::string ffmpeg = Ffmpeg();
    const Result r =
        Shell("cd " + Quote(dir.path.string()) + " && " + ffmpeg + " -i capture.avi -f yuv4mpegpipe - | " + Cli() +
                  " --set T1位置=40 --set T1強度=-100 --set Tap1=1 - - | " + ffmpeg + " -i - out.mkv",
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The three programs of the pipeline share standard error, so an empty text means none of them
    // complained, whichever one the status came from.
    EXPECT_EQ(r.err, "");
    const Result frames =
        Shell(ffmpeg + " -i " + Quote(dir / "out.mkv") + " -f framemd5 " + Quote(dir / "out.md5"), dir);
    ASSERT_EQ(frames.status, 0) << frames.err;
    std::istringstream md5(ReadFile(dir / "out.md5"));
    int count = 0;
    // framemd5 writes one line for each frame, after header lines that start with #, so the lines
    // left over count the frames that reached the file.
    for (std::string line; std::getline(md5, line);) count += !line.empty() && line[0] != '#';
    EXPECT_EQ(count, 5);
}

// The taps are switched on here, so an unchanged clip is due to the frame size and not to default
// settings. The exact match on standard error also proves that three frames give one warning, not
// three.
TEST(CommandLine, OtherFrameSizesPassThroughWithOneWarning) {
    TempDir dir;
    MakeClip(dir, "in.y4m", "testsrc", "yuv420p", 3, "352x240");
    const Result r = Shell(Cli() + " " + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m") + kTaps, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "corvellanite: warning: frames are 352 x 240, not 720 x 480; the filter leaves them as they are\n");
    EXPECT_TRUE(SameFiles(dir / "out.y4m", dir / "in.y4m"));
}

// A trip through 12 bits would drop the low four: 0x1237 would come back as 0x1230. Identical
// files therefore show that samples the filter did not change keep their original value.
TEST(CommandLine, SixteenBitLumaTheFilterLeavesKeepsEveryBit) {
    TempDir dir;
    MakeClip(dir, "in.y4m", "testsrc", "yuv444p16le", 2);
    const Result r = Shell(Cli() + " " + Quote(dir / "in.y4m") + " " + Quote(dir / "out.y4m"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(SameFiles(dir / "out.y4m", dir / "in.y4m"));  // defaults: the filter changes nothing
}

// Rows of an 8-bit grey PNG.
std::vector<uint8_t> ReadGreyPng(const std::string &path, png_uint_32 &width, png_uint_32 &height) {
    png_image image{};
    // libpng's simplified reader needs a zeroed structure with the version filled in before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(image.message);
    // The format is chosen between the two read calls, and before PNG_IMAGE_SIZE, which computes
    // the buffer from it. The row stride of 0 further down means rows are packed, so pixel (x, y)
    // is at y * width + x.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) throw std::runtime_error(image.message);
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(CommandLine, PreviewBlursWhileTuningAndSavingNeverDoes) {
    TempDir dir;
    ASSERT_EQ(Shell(Cli() + " simulate --pattern -n 3 " + Quote(dir / "clean.y4m"), dir).status, 0);
    const std::string blur = " --set vblur=1 --set hblur=1";
    Result r = Shell(Cli() + " " + Quote(dir / "clean.y4m") + " " + Quote(dir / "saved.y4m") + blur, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Both blurs were asked for, yet the saved clip equals its input byte for byte.
    EXPECT_TRUE(SameFiles(dir / "saved.y4m", dir / "clean.y4m"));

    r = Shell(Cli() + " preview " + Quote(dir / "clean.y4m") + " " + Quote(dir / "p.png") + " --frame 2 -f 0" + blur,
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    png_uint_32 w = 0, h = 0;
    const std::vector<uint8_t> grey = ReadGreyPng(dir / "p.png", w, h);
    // Twice 720: the unfiltered frame is on the left and the filtered one on the right.
    ASSERT_EQ(w, 1440u);
    ASSERT_EQ(h, 960u);  // frames 0 and 2, one above the other
    const std::vector<int16_t> pattern = corv::sim::TestPattern();
    size_t differs = 0;
    for (size_t band = 0; band < 2; ++band)
        for (size_t y = 0; y < 480; ++y)
            for (size_t x = 0; x < 720; ++x) {
                // Start of row y in the given band of the picture. Row 10 of the second band
                // begins at (480 + 10) * 1440 = 705600.
                const size_t row = (band * 480 + y) * 1440;
                ASSERT_EQ(grey[row + x], corv::cli::LumaToGrey(pattern[y * 720 + x])) << band << " " << x << " " << y;
                // The same pixel of the filtered half lies 720 further along the row.
                differs += grey[row + 720 + x] != grey[row + x];
            }
    EXPECT_GT(differs, 10000u);

    // Frames count from 0, so frame 3 would be the fourth of a three-frame clip. The refusal must
    // also leave no PNG behind.
    r = Shell(Cli() + " preview " + Quote(dir / "clean.y4m") + " " + Quote(dir / "q.png") + " --frame 3", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("frame 3 asked for, but the clip has only 3 frames"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "q.png"));
}

// Joins the luma of all frames into one list for Psnr, leaving chroma out. It takes one byte as
// one sample, so it suits 8-bit clips only.
std::vector<int> Luma8(const Clip &clip) {
    std::vector<int> y;
    for (const Y4mFrame &f : clip.frames) y.insert(y.end(), f.data.begin(), f.data.begin() + clip.format.LumaBytes());
    return y;
}

// Adds an echo 40 samples late, then cancels it with a tap at position 40 whose gain has the
// opposite sign, and measures how much closer the result is to the clean clip.
TEST(CommandLine, TheDemoChainCancelsASimulatedEcho) {
    TempDir dir;
    const std::string clean = Quote(dir / "clean.y4m"), ghost = Quote(dir / "ghost.y4m"), out = Quote(dir / "out.y4m");
    ASSERT_EQ(Shell(Cli() + " simulate --pattern -n 4 " + clean, dir).status, 0);
    ASSERT_EQ(Shell(Cli() + " simulate --pattern -n 4 --echo 40:0.1 " + ghost, dir).status, 0);
    ASSERT_EQ(Shell(Cli() + " simulate " + clean + " " + Quote(dir / "ghost2.y4m") + " -e 40:0.1", dir).status, 0);
    EXPECT_TRUE(SameFiles(dir / "ghost2.y4m", dir / "ghost.y4m"));  // the clip and the pattern agree
    const Result r = Shell(Cli() + " run " + ghost + " " + out + " --set t1pos=40 --set t1gain=-100 --set tap1=1", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int> reference = Luma8(ReadClip(dir / "clean.y4m"));
    const double before = Psnr(reference, Luma8(ReadClip(dir / "ghost.y4m")), 255);
    const double after = Psnr(reference, Luma8(ReadClip(dir / "out.y4m")), 255);
    std::printf("8-bit luma PSNR against the clean clip: %.2f dB with the echo, %.2f dB filtered\n", before, after);
    // A gain of 15 dB means the root mean square error fell by a factor of about 5.6.
    EXPECT_GT(after - before, 15);  // measured: about 20 dB
}

// The program and the library agree: frame n of the clip is Receive(pattern, n).
void ExpectReceivedPattern(const Clip &clip, const corv::sim::Reception &r, size_t frames) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
    // checks still run.
    ASSERT_EQ(clip.frames.size(), frames);
    for (size_t n = 0; n < frames; ++n) {
        const std::vector<int16_t> expected = corv::sim::Receive(corv::sim::TestPattern(), r, n);
        // The clip must be 8-bit with luma first. The 12-bit value is divided by 16 and truncated,
        // not rounded: 1007 gives 62.
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(clip.frames[n].data[i], expected[i] / 16) << "frame " << n << " sample " << i;
    }
}

TEST(CommandLine, SimulateReceivesThroughTheEchoChannelWithSeededNoise) {
    TempDir dir;
    const std::string echoes = " -e 300.5:0.2:3:90:gaussian -e -20:-0.1 --noise 2";
    for (const char *run : {"a", "b"})
        ASSERT_EQ(
            Shell(Cli() + " simulate --pattern -n 2 --seed 5" + echoes + " " + Quote(dir / (run + std::string(".y4m"))),
                  dir)
                .status,
            0);
    ASSERT_EQ(Shell(Cli() + " simulate --pattern -n 2 --seed 6" + echoes + " " + Quote(dir / "c.y4m"), dir).status, 0);
    // The same seed must give the same file, byte for byte, or a simulated clip could not be made
    // again.
    EXPECT_TRUE(SameFiles(dir / "a.y4m", dir / "b.y4m"));
    const Clip clip = ReadClip(dir / "a.y4m"), other = ReadClip(dir / "c.y4m");
    ASSERT_EQ(clip.frames.size(), 2u);
    EXPECT_NE(clip.frames[0].data, other.frames[0].data);
    EXPECT_NE(clip.frames[0].data, clip.frames[1].data);  // new noise every frame
    // The program and the library agree: frame n is Receive(pattern, n).
    corv::sim::Reception r;
    // The fields follow the order of the -e option. The second echo was given as -20:-0.1 only, so
    // this also fixes the defaults: 0 for the third and fourth fields and the binomial shape.
    r.echoes = {{300.5, 0.2, 3, 90, corv::sim::ChannelShape::Gaussian},
                {-20, -0.1, 0, 0, corv::sim::ChannelShape::Binomial}};
    r.noiseSigma8 = 2;
    r.seed = 5;
    ExpectReceivedPattern(clip, r, 2);
}

TEST(CommandLine, SimulateJittersTheLinesAndFluttersTheEchoesAsAsked) {
    TempDir dir;
    ASSERT_EQ(Shell(Cli() +
                        " simulate --pattern -n 3 --seed 4 -e 60:0.2:2.2:25:vsb -e -30:0.1:3:0:delayripple "
                        "--jitter 0.5 --flutter 0.2 " +
                        Quote(dir / "j.y4m"),
                    dir)
                  .status,
              0);
    corv::sim::Reception r;
    r.echoes = {{60, 0.2, 2.2, 25, corv::sim::ChannelShape::Vsb},
                {-30, 0.1, 3, 0, corv::sim::ChannelShape::DelayRipple}};
    // --flutter is given once on the command line but applies to each echo.
    for (corv::sim::EchoPath &e : r.echoes) e.flutterGain = 0.2;
    r.jitterSamples = 0.5;
    r.seed = 4;
    ExpectReceivedPattern(ReadClip(dir / "j.y4m"), r, 3);
    // A jitter of 5 is out of range and must be refused, not clamped.
    EXPECT_NE(Shell(Cli() + " simulate --pattern -n 1 --jitter 5 " + Quote(dir / "k.y4m"), dir).status, 0);
}

TEST(CommandLine, SimulateTakesTheSpareSetsShapesAndACarrier) {
    TempDir dir;
    ASSERT_EQ(Shell(Cli() +
                        " simulate --pattern -n 2 --seed 6 -e 45:0.2:2.35:85:elliptic -e -25:0.1:3.15:0:minphase "
                        "-e 300:0.15:4.55:0:peaking --tone 1.5 --tone-mhz 3.35 " +
                        Quote(dir / "t.y4m"),
                    dir)
                  .status,
              0);
    corv::sim::Reception r;
    r.echoes = {{45, 0.2, 2.35, 85, corv::sim::ChannelShape::Elliptic},
                {-25, 0.1, 3.15, 0, corv::sim::ChannelShape::MinPhase},
                {300, 0.15, 4.55, 0, corv::sim::ChannelShape::Peaking}};
    r.toneIre = 1.5;
    r.toneMHz = 3.35;
    r.seed = 6;
    ExpectReceivedPattern(ReadClip(dir / "t.y4m"), r, 2);
    EXPECT_NE(Shell(Cli() + " simulate --pattern -n 1 --tone 11 " + Quote(dir / "u.y4m"), dir).status, 0);
    // The level is acceptable here, so it is the frequency of 7 that gets refused.
    EXPECT_NE(Shell(Cli() + " simulate --pattern -n 1 --tone 1 --tone-mhz 7 " + Quote(dir / "u.y4m"), dir).status, 0);
}

TEST(CommandLine, SimulateTakesTheVaultSetsShapesAndAHeadSwitch) {
    TempDir dir;
    ASSERT_EQ(Shell(Cli() +
                        " simulate --pattern -n 2 --seed 8 -e 60:0.2:1.85:-40:feeder -e -30:0.1:3.55:0:saw "
                        "-e 250:0.15:4.85:125:trap --head-switch -9 --head-switch-lines 5 " +
                        Quote(dir / "t.y4m"),
                    dir)
                  .status,
              0);
    corv::sim::Reception r;
    r.echoes = {{60, 0.2, 1.85, -40, corv::sim::ChannelShape::Feeder},
                {-30, 0.1, 3.55, 0, corv::sim::ChannelShape::Saw},
                {250, 0.15, 4.85, 125, corv::sim::ChannelShape::Trap}};
    r.headSwitchSamples = -9;
    r.headSwitchLines = 5;
    r.seed = 8;
    ExpectReceivedPattern(ReadClip(dir / "t.y4m"), r, 2);
    // The offset and the line count have separate limits, so each is broken on its own. 241 lines
    // is one more than half of the frame's 480.
    EXPECT_NE(Shell(Cli() + " simulate --pattern -n 1 --head-switch 41 " + Quote(dir / "u.y4m"), dir).status, 0);
    EXPECT_NE(
        Shell(Cli() + " simulate --pattern -n 1 --head-switch 5 --head-switch-lines 241 " + Quote(dir / "u.y4m"), dir)
            .status,
        0);
}

TEST(CommandLine, SimulateTakesTheCellarSetsShapesAndAGainPumping) {
    TempDir dir;
    ASSERT_EQ(Shell(Cli() +
                        " simulate --pattern -n 2 --seed 9 -e 45:0.2:1.8:-65:twopath -e -25:0.12:4.65:110:mismatch "
                        "--agc 0.04 --agc-frames 7.5 " +
                        Quote(dir / "t.y4m"),
                    dir)
                  .status,
              0);
    corv::sim::Reception r;
    r.echoes = {{45, 0.2, 1.8, -65, corv::sim::ChannelShape::TwoPath},
                {-25, 0.12, 4.65, 110, corv::sim::ChannelShape::Mismatch}};
    r.agcShare = 0.04;
    r.agcFrames = 7.5;
    r.seed = 9;
    ExpectReceivedPattern(ReadClip(dir / "t.y4m"), r, 2);
    // First the share is out of range, then the period with a share that was accepted above.
    EXPECT_NE(Shell(Cli() + " simulate --pattern -n 1 --agc 0.6 " + Quote(dir / "u.y4m"), dir).status, 0);
    EXPECT_NE(Shell(Cli() + " simulate --pattern -n 1 --agc 0.04 --agc-frames 0.5 " + Quote(dir / "u.y4m"), dir).status,
              0);
}

TEST(CommandLine, SimulateAddsTheNoiseKindAsked) {
    TempDir dir;
    std::vector<std::vector<uint8_t>> frames;
    for (corv::sim::NoiseKind kind : {corv::sim::NoiseKind::Gaussian, corv::sim::NoiseKind::Coloured,
                                      corv::sim::NoiseKind::Impulsive, corv::sim::NoiseKind::Streaky}) {
        // The option's spelling comes from the library's own function, so the program has to
        // accept the names the library uses.
        const std::string name = corv::sim::NoiseKindName(kind), file = name + ".y4m";
        ASSERT_EQ(Shell(Cli() + " simulate --pattern -n 1 --seed 3 --noise 3 --noise-kind " + name + " -e 40:0.1 " +
                            Quote(dir / file),
                        dir)
                      .status,
                  0)
            << name;
        corv::sim::Reception r;
        r.echoes = {{40, 0.1, 0, 0, corv::sim::ChannelShape::Binomial}};
        r.noiseSigma8 = 3;
        r.noiseKind = kind;
        r.seed = 3;
        const Clip clip = ReadClip(dir / file);
        ASSERT_EQ(clip.frames.size(), 1u) << name;
        const std::vector<int16_t> expected = corv::sim::Receive(corv::sim::TestPattern(), r, 0);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(clip.frames[0].data[i], expected[i] / 16) << name << " sample " << i;
        // Each kind is compared with all the earlier ones, so every pair is covered. A kind that
        // fell back to another's noise would fail here.
        for (const auto &other : frames) EXPECT_NE(clip.frames[0].data, other) << name;
        frames.push_back(clip.frames[0].data);
    }
}

// The first run saves two settings and the second loads them and adds one with --set. In the rows
// checked below, the last number is the value in effect: 40 and 1 come from the file, -7 from the
// command line.
TEST(CommandLine, SavedSettingsReadBackAsTheEffectiveValues) {
    TempDir dir;
    Result r =
        Shell(Cli() + " info --set t1pos=40 --set Tap1=1 --save-settings " + Quote(dir / "p.txt") + " >/dev/null", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Shell(Cli() + " info --settings " + Quote(dir / "p.txt") + " --set t1gain=-7 > " + Quote(dir / "info.txt"),
              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string info = ReadFile(dir / "info.txt");
    EXPECT_NE(info.find("  t1pos    -100 to 500        0    40  T1位置\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  t1gain   -100 to 100        0    -7  T1強度\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  tap1     0 to 1             0     1  Tap1\n"), std::string::npos) << info;
}

// A background writer feeds one frame into a FIFO and holds it open. The shell polls up to 200
// times, 0.05 s apart, for the temporary file and sends TERM only once it exists, so the signal is
// sure to arrive while there is something to clean up.
TEST(CommandLine, AnInterruptedRunLeavesNoTemporaryFile) {
    TempDir dir;
    // An 8-bit 4:2:0 frame has 720 * 480 = 345600 luma bytes and half as many for chroma, 518400
    // in all.
    WriteFile(dir / "one.y4m", "YUV4MPEG2 W720 H480 C420jpeg\nFRAME\n" + std::string(518400, '\x80'));
    // The input stays open after one frame, so the run is mid-file when interrupted.
    const Result r =
        Shell("cd " + Quote(dir.path.string()) +
                  " && mkfifo in.fifo || exit 1; "
                  "(cat one.y4m; exec sleep 5) > in.fifo & writer=$!; " +
                  Cli() +
                  " in.fifo out.y4m & pid=$!; "
                  "for i in $(seq 200); do ls out.y4m.tmp-* >/dev/null 2>&1 && break; sleep 0.05; done; "
                  "ls out.y4m.tmp-* >/dev/null && kill -TERM $pid; wait $pid; status=$?; kill $writer; exit $status",
              dir);
    // The shell reports a process killed by a signal as 128 plus its number, here 143. An ordinary
    // exit after cleaning up would not match.
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    std::vector<std::string> files = dir.Files();
    std::sort(files.begin(), files.end());
    // Neither the temporary file nor a partial out.y4m may remain. The list is sorted first
    // because a folder's order is not fixed.
    EXPECT_EQ(files, (std::vector<std::string>{"in.fifo", "one.y4m"}));
}

struct BadInput {
    const char *name;
    std::string input;  // bytes of in.y4m; a valid one-frame clip when empty... see kValid
    // May hold @IN, @OUT and @DIR, which the test replaces with real paths. Without @OUT, the
    // input and output are added at the end.
    std::string args;
    // In the cases below, 1 is for files or streams that cannot be used, 2 for mistakes in the
    // command line or settings, and 3 for a plug-in that cannot be loaded or has the wrong shape.
    int status;
    // Needs to be only a part of the error line, so paths of the temporary folder can be left out.
    std::string message;
};
void PrintTo(const BadInput &c, std::ostream *os) { *os << c.name; }

// Must be defined before kValid, which is built from it at start-up; globals in one file are
// initialised in order.
const std::string kFrame = "FRAME\n" + std::string(518400, '\x80');
// The header line is 51 bytes long, and the TruncatedFrame case relies on it: substr(51, 1006)
// takes the 6 bytes of the FRAME line and 1000 bytes of picture. Changing the header means
// changing that case.
const std::string kValid = "YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420jpeg\n" + kFrame;

class Refusal : public ::testing::TestWithParam<BadInput> {};

TEST_P(Refusal, GivesOneLineItsStatusAndNoOutputFile) {
    const BadInput &c = GetParam();
    TempDir dir;
    // The bytes are written as they stand, so an empty input makes an empty file. A case that
    // needs a good clip has to give kValid.
    WriteFile(dir / "in.y4m", c.input);
    // The second line has no equals sign, which is why the BadSettingsLine case expects the error
    // at bad.txt:2.
    WriteFile(dir / "bad.txt", "t1pos = 40\nt1gain\n");
    // An output from an earlier run must survive a refusal, so the old text is checked again after
    // the run.
    WriteFile(dir / "out.y4m", "the previous output");
    // The files go last unless the case places them.
    std::string args = c.args.find("@OUT") == std::string::npos ? c.args + " @IN @OUT" : c.args;
    const std::pair<std::string, std::string> names[] = {
        {"@IN", Quote(dir / "in.y4m")}, {"@OUT", Quote(dir / "out.y4m")}, {"@DIR", dir.path.string()}};
    // Replaces every occurrence of each key. A value must not contain its own key, or this loop
    // would never end.
    for (const auto &[key, value] : names)
        for (size_t at; (at = args.find(key)) != std::string::npos;) args.replace(at, key.size(), value);
    const Result r = Shell(Cli() + " " + args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind with position 0 can match only at the very start, so this tests for the prefix.
    EXPECT_EQ(r.err.rfind("corvellanite: ", 0), 0u) << r.err;
    // Exactly one newline means one line of explanation, with no usage text or second error after
    // it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "out.y4m"), "the previous output");
    std::vector<std::string> files = dir.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"bad.txt", "in.y4m", "out.y4m"}));  // no temporary file left
}

// A std::string and not a literal, so that + can join it to the literals and path macros below.
// The trailing space separates the option from its value.
const std::string kPlugin = "--plugin ";
// AbsurdSize asks for 100000 * 100000 * 1.5 bytes, about 14305.1 MiB, which the message rounds up
// to 14306. In OverflowingSize the product is 2^32 * (2^32 + 1) = 2^64 + 2^32, which would wrap to
// a far smaller number in 64 bits, so its message gives no size.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        BadInput{"NotY4m", "RIFF....AVI LIST", "", 1, "in.y4m: not a Y4M stream"},
        BadInput{"Empty", "", "", 1, "in.y4m: empty input, not a Y4M stream"},
        BadInput{"Colourspace411", "YUV4MPEG2 W720 H480 C411\n" + kFrame, "", 1, "unsupported colourspace C411"},
        BadInput{"TruncatedHeader", "YUV4MPEG2 W720 H480", "", 1, "truncated Y4M header"},
        BadInput{"TruncatedFrame", kValid + kValid.substr(51, 1006), "", 1,
                 "frame 1: truncated frame (1000 of 518400 bytes)"},
        BadInput{"BadFrameHeader", kValid + "FRAMEX\n", "", 1, "frame 1: bad frame header"},
        BadInput{"AbsurdSize", "YUV4MPEG2 W100000 H100000\n", "", 1,
                 "a 100000 x 100000 frame is 14306 MiB, over the limit of 256 MiB"},
        BadInput{"OverflowingSize", "YUV4MPEG2 W4294967296 H4294967297 C444p16\n", "", 1, "frame is over the limit"},
        BadInput{"MissingInput", kValid, "run @DIR/none.y4m @OUT", 1, "cannot open"},
        BadInput{"MissingPlugin", kValid, kPlugin + "@DIR/Corvellanite.auf", 3, "cannot load the plug-in"},
        BadInput{"NoGetFilterTable", kValid, kPlugin + CORV_NOEXPORT_PATH, 3, "does not export GetFilterTable"},
        BadInput{"WrongSliderCount", kValid, kPlugin + CORV_WRONG_SLIDER_COUNT_PATH, 3, "wrong shape: 15 sliders"},
        BadInput{"NoFrameCallback", kValid, kPlugin + CORV_NO_FRAME_CALLBACK_PATH, 3, "wrong shape: no frame callback"},
        BadInput{"UnknownSetting", kValid, "--set bogus=1", 2, "unknown setting \"bogus\""},
        BadInput{"OutOfRange", kValid, "--set T1位置=600", 2,
                 "setting t1pos (T1位置): 600 is out of range; it takes -100 to 500"},
        BadInput{"NotAnInteger", kValid, "--set tap1=yes", 2,
                 "setting tap1 (Tap1): \"yes\" is not an integer; it takes 0 or 1"},
        BadInput{"UnknownOption", kValid, "--bogus", 2, "--bogus"},
        BadInput{"TooManyFiles", kValid, "run @IN @OUT extra", 2, "see corvellanite --help"},
        BadInput{"MissingSettingsFile", kValid, "--settings @DIR/none.txt", 1, "cannot read settings file"},
        BadInput{"BadSettingsLine", kValid, "--settings @DIR/bad.txt", 2, "bad.txt:2: expected \"name = value\""},
        BadInput{"HeaderEndsInCr", "YUV4MPEG2 W720 H480 C420jpeg\r\n" + kFrame, "", 1,
                 "in.y4m: the header line ends in CR"},
        BadInput{"FrameNumberOutOfRange", kValid, "preview --frame 99999999999999999999 @IN @OUT", 2, "out of range"},
        BadInput{"EchoBandwidthPastNyquist", kValid, "simulate -e 40:0.1:9", 2,
                 "--echo takes DELAY:GAIN[:BANDWIDTH_MHZ"},
        BadInput{"EchoUnknownShape", kValid, "simulate -e 40:0.1:3:0:sinc", 2, "got \"40:0.1:3:0:sinc\""},
        BadInput{"EchoNotANumber", kValid, "simulate -e 40:x", 2, "--echo takes"},
        BadInput{"UnknownNoiseKind", kValid, "simulate --noise 2 --noise-kind pink", 2, "--noise-kind"},
        BadInput{"SimulateOtherFrameSize", "YUV4MPEG2 W360 H240 C420jpeg\nFRAME\n" + std::string(129600, '\x80'),
                 "simulate -e 40:0.1", 1, "the echo channel takes 720 x 480 frames, not 360 x 240"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
