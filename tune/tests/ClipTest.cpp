// The tuning page scrubs a capture file as it scrubs the same frames in Y4M:
// forwards, backwards and far ahead, in an intra-only file and in MPEG-2 with
// B-frames and open GOPs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Errors.h"
#include "cli/Media.h"
#include "tune/Clip.h"

namespace {

namespace fs = std::filesystem;

// Encodes 90 generated frames with ffmpeg, decodes the result to Y4M with ffmpeg as well, and
// expects Clip to give the same luma for both files at each frame asked for. The media module is
// set before a capture file is opened, and the files live in a directory removed with its contents
// when the test ends.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corv-clip-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

int Shell(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(TuneClip, CaptureFilesScrubLikeTheirY4mFrames) {
    corv::cli::SetMediaModule(CORV_MEDIA_MODULE_PATH);
    TempDir dir;
    const std::string src =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 90 "
        "-pix_fmt yuv420p ";
    for (const char *codec : {"-c:v ffv1 clip.mkv", "-c:v mpeg2video -q:v 3 -flags +ilme+ildct -bf 2 -g 15 clip.ts"}) {
        // The last word of each codec string is the output file, so "-c:v ffv1 clip.mkv" splits
        // into the options "-c:v ffv1" and the name clip.mkv.
        const std::string args(codec), file = (dir.path / args.substr(args.rfind(' ') + 1)).string();
        SCOPED_TRACE(file);
        ASSERT_EQ(Shell(src + args.substr(0, args.rfind(' ')) + " -y " + file), 0);
        const std::string y4m = (dir.path / "ref.y4m").string();
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i " + file + " -fps_mode passthrough -f yuv4mpegpipe -y " + y4m), 0);

        corv::tune::Clip capture(file), reference(y4m);
        ASSERT_EQ(capture.Frames(), reference.Frames());
        EXPECT_EQ(capture.Frames(), 90);
        std::vector<PixelYC> got, want;
        // Jumps ahead (1 to 70), back (70 to 3), to the last frame, and among neighbours in both
        // directions.
        for (long long n : {0LL, 1LL, 70LL, 3LL, 89LL, 45LL, 46LL, 44LL, 0LL}) {
            capture.ReadLuma(n, got);
            reference.ReadLuma(n, want);
            ASSERT_EQ(got.size(), want.size());
            bool same = true;
            for (size_t i = 0; i < got.size() && same; ++i) same = got[i].y == want[i].y;
            EXPECT_TRUE(same) << "frame " << n;
        }
        // With 90 frames the last is 89, so 90 is the first number refused.
        EXPECT_THROW(capture.ReadLuma(90, got), corv::cli::InputError);
    }
}

}  // namespace
