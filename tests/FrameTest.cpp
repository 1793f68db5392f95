// Whole frames through ProcessFrame against a model of the filter written
// from its description, on both arithmetic paths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blur/PreviewBlur.h"
#include "tests/FilterFixture.h"

namespace corv::test {
namespace {

// The expected luma after ProcessFrame without blur.
std::vector<int16_t> ModelFrame(Frame &frame, const Host &host, int level) {
    const int W = 720, H = 480, N = 920;
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    // Black level.
    long sum = 256, count = 1;
    // The sum starts from one sample of 256, so a frame with no usable edge samples gives a black
    // level of 256 and not a division by zero.
    for (int r = 0; r < H; ++r)
        for (int x : {0, 1, 2, 3, 715, 716, 717, 718}) {
            int y = frame.Y(x, r);
            if (std::abs(y - 256) < 32) sum += y, ++count;
        }
    const int black = static_cast<int>(sum / count);
    const int syncPos = clamp(host.sliders[0], -20, 20);
    const int syncLv = clamp(host.sliders[1], -100, 100);
    // With sync on, black 256 and level 0 give 256 - 0 - 2592 = -2336; with it off the pulse sits
    // at black and merges into the blanking.
    const int sync = host.checks[0] == 1 ? black - 64 * syncLv - 2592 : black;
    // Stream.
    std::vector<double> stream;
    // A line is 720 + (64 + syncPos) + 64 + (72 - syncPos) = 920 samples, so syncPos slides the
    // pulse without changing the length, and N * line stays the start of a line. Picture samples
    // go in less 256, blanking and sync as they are.
    auto line = [&](int row, double blanking) {
        for (int x = 0; x < W; ++x) stream.push_back(frame.Y(x, row) - 256);
        for (int i = 0; i < 64 + syncPos; ++i) stream.push_back(blanking);
        for (int i = 0; i < 64; ++i) stream.push_back(sync);
        for (int i = 0; i < 72 - syncPos; ++i) stream.push_back(blanking);
    };
    // Each field is 240 rows with its first and last row repeated around it, 242 lines, and both
    // fields make 484 * 920 = 445280 samples. The repeated lines also give the taps room to read
    // before the first row and after the last.
    line(0, 256);
    for (int r = 0; r < H; r += 2) line(r, black);
    line(478, 256);
    line(1, 256);
    for (int r = 1; r < H; r += 2) line(r, black);
    line(479, 256);
    EXPECT_EQ(stream.size(), 445280u);
    // Smoothing.
    const double w[11] = {1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1};
    std::vector<float> smooth(stream.size(), 0.0f);
    // The weights add up to 16. The first and last five samples lack a full window and stay 0.
    for (size_t i = 5; i + 5 < stream.size(); ++i) {
        double s = 0;
        for (int d = -5; d <= 5; ++d) s += w[d + 5] * stream[i + d];
        smooth[i] = static_cast<float>(s / 16 - 256);
    }
    // Taps, every one of them, also those of gain 0.
    int offset[6];
    float gain[6];
    for (int k = 1; k <= 6; ++k) {
        // Offsets run from -150 to 550. The lowest index read below is 920 * 1 - 550 = 370 and the
        // highest 920 * 482 + 150 + 719 = 444309, both inside the stream.
        offset[k - 1] = clamp(host.sliders[2], -50, 50) + clamp(host.sliders[2 * k + 2], -100, 500);
        const int strength = clamp(host.sliders[2 * k + 3], -100, 100) + clamp(host.sliders[3], -50, 50);
        gain[k - 1] = host.checks[k] == 1 ? static_cast<float>(strength) * 0.001f : 0.0f;
    }
    std::vector<int16_t> out;
    for (int m = 0; m < H; ++m) {
        const int lineIndex = m % 2 == 0 ? m / 2 + 1 : m / 2 + 243;
        for (int x = 0; x < W; ++x) {
            const int y = frame.Y(x, m);
            // The 4-wide form adds in single precision and truncates once at the end; the plain
            // form truncates each product before adding it. With luma 100 and two products of 0.6
            // the first gives 101, the second 100. The volatile variables force each product and
            // sum to be rounded to float.
            if (FourWideArithmetic(level)) {  // both widths of level 2
                volatile float acc = static_cast<float>(y);
                for (int k = 0; k < 6; ++k) {
                    volatile float product = gain[k] * smooth[N * lineIndex - offset[k] + x];
                    acc = acc + product;
                }
                // A sum outside the 16-bit range wraps to its low 16 bits and is not clamped;
                // 40000 becomes -25536.
                out.push_back(static_cast<int16_t>(static_cast<long long>(acc)));
            } else {
                long long v = y;
                for (int k = 0; k < 6; ++k)
                    v += static_cast<long long>(static_cast<double>(gain[k]) * smooth[N * lineIndex - offset[k] + x]);
                out.push_back(static_cast<int16_t>(v));
            }
        }
    }
    return out;
}

std::vector<int16_t> Luma(Frame &frame) {
    std::vector<int16_t> y;
    for (int r = 0; r < 480; ++r)
        for (int x = 0; x < 720; ++x) y.push_back(frame.Y(x, r));
    return y;
}

TEST_P(BothLevels, MatchesTheModelWithSixTaps) {
    struct Setting {
        int syncPos, syncLv, hsync, txPos, txGain;
    };
    for (const Setting s : {Setting{0, 0, 1, 0, 0}, Setting{-20, 100, 1, 13, -7}, Setting{20, -100, 0, -50, 50},
                            Setting{7, 0, 1, 50, 0}}) {  // tap 3 at the farthest reach, 550
        Frame frame;
        frame.FillPicture(11);
        for (int r = 0; r < 480; r += 3) frame.Y(2, r) = 250;  // some edge samples near black
        host.sliders[0] = s.syncPos;
        host.sliders[1] = s.syncLv;
        host.checks[0] = s.hsync;
        host.sliders[2] = s.txPos;
        host.sliders[3] = s.txGain;
        host.SetTap(1, 40, -80);
        host.SetTap(2, -100, 35);
        host.SetTap(3, 500, -100);
        host.SetTap(4, 3, 17);
        host.SetTap(5, 250, 0);
        host.SetTap(6, 120, -45);
        // The model reads the luma that Process overwrites, so it has to run first.
        const std::vector<int16_t> expected = ModelFrame(frame, host, GetParam());
        ASSERT_EQ(Process(frame, GetParam()), 1);
        const std::vector<int16_t> got = Luma(frame);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "row " << i / 720 << " x " << i % 720 << " syncPos " << s.syncPos;
    }
}

TEST_P(BothLevels, DefaultsAndZeroStrengthLeaveTheFrameAsItCame) {
    Frame frame(720, 480, 733);  // rows longer than the picture
    frame.FillPicture(5);
    // Each padding column gets its own value, -5040 to -5124, so a stray write past the picture
    // would show in the memcmp, which covers the padding too.
    for (int r = 0; r < 480; ++r)
        for (int x = 720; x < 733; ++x) frame.Y(x, r) = static_cast<int16_t>(-7 * x);
    const std::vector<PixelYC> before = frame.pixels;
    ASSERT_EQ(Process(frame, GetParam()), 1);
    EXPECT_EQ(std::memcmp(before.data(), frame.pixels.data(), before.size() * sizeof(PixelYC)), 0);

    host.SetTap(3, 77, 25);
    host.sliders[3] = -25;  // on, but strength plus common strength is 0
    host.SetTap(4, 10, 100);
    // With the common strength of -25 this tap would still have 75, so the frame stays unchanged
    // only if 2 counts as off.
    host.checks[4] = 2;  // not on
    ASSERT_EQ(Process(frame, GetParam()), 1);
    EXPECT_EQ(std::memcmp(before.data(), frame.pixels.data(), before.size() * sizeof(PixelYC)), 0);
}

TEST_P(BothLevels, OnlyTheLumaOfThePictureChanges) {
    Frame frame(720, 480, 740);
    frame.FillPicture(6);
    const std::vector<PixelYC> before = frame.pixels;
    host.SetTap(1, 40, -80);
    ASSERT_EQ(Process(frame, GetParam()), 1);
    int changed = 0;
    for (int r = 0; r < 480; ++r)
        for (int x = 0; x < 740; ++x) {
            const PixelYC &a = before[r * 740 + x], &b = frame.At(x, r);
            ASSERT_EQ(a.cb, b.cb);
            ASSERT_EQ(a.cr, b.cr);
            if (x >= 720) {
                ASSERT_EQ(a.y, b.y) << x << "," << r;
            }
            changed += a.y != b.y;
        }
    // Out of 345600 picture samples; without this the checks above would also pass on a frame that
    // was never filtered.
    EXPECT_GT(changed, 100000);
}

INSTANTIATE_TEST_SUITE_P(Levels, BothLevels,
                         ::testing::Values(0, 2, kEightWideFrames, kSixteenWideFrames, kPlainSse2Frames,
                                           kPlainAvx2Frames, kPlainAvx512Frames),
                         LevelName);

// A level forced through SetProcessorLevel reaches the 4-wide forms: it picks
// the _sse kernels, and frames come out as the 4-wide arithmetic gives them,
// on pictures where the plain arithmetic gives something else.
TEST_F(FilterTest, ForcedLevelTwoRunsTheFourWideForms) {
    CORV_SKIP_WITHOUT_FOUR_WIDE();
    corv::SetProcessorLevel(2, corv::kFourWide);
    EXPECT_EQ(corv::EchoRowKernel(corv::ProcessorLevel), corv::Sse2Usable() ? &corv::EchoRow_sse2 : &corv::EchoRow_sse);
    EXPECT_EQ(corv::ForwardTransformTable[corv::KernelIndex(corv::ProcessorLevel)], &corv::D4Forward_sse);
    EXPECT_EQ(corv::InverseTransformTable[corv::KernelIndex(corv::ProcessorLevel)], &corv::D4Inverse_sse);

    Frame echo;
    echo.FillPicture(21);
    host.SetTap(1, 40, -80);
    host.SetTap(2, 7, 55);
    host.SetTap(3, 310, -33);
    const std::vector<int16_t> fourWide = ModelFrame(echo, host, 2);
    // If both models agreed, the comparison below could not show which arithmetic ran.
    ASSERT_NE(fourWide, ModelFrame(echo, host, 0)) << "this picture does not tell the two arithmetics apart";
    ASSERT_EQ(ProcessFrame(&host.record, &echo.info), 1);
    EXPECT_EQ(Luma(echo), fourWide);

    // The preview blur alone, both passes.
    host.ResetValues();
    host.checks[corv::kVerticalBlur] = 1;
    host.checks[corv::kHorizontalBlur] = 1;
    Frame blurred, plain, wide;
    blurred.FillPicture(22);
    // Copying the vector may give it new storage, so the image pointers are set again to the
    // current data.
    plain.pixels = wide.pixels = blurred.pixels;
    plain.info.image = plain.pixels.data();
    wide.info.image = wide.pixels.data();
    // The second pass works on what the first left, so this order has to match the one inside
    // ProcessFrame.
    for (corv::BlurDirection direction : {corv::kBlurColumns, corv::kBlurRows}) {
        corv::BlurLines(direction, 0, &plain.info);
        corv::BlurLines(direction, 2, &wide.info);
    }
    ASSERT_NE(Luma(wide), Luma(plain)) << "this picture does not tell the two arithmetics apart";
    ASSERT_EQ(ProcessFrame(&host.record, &blurred.info), 1);
    EXPECT_EQ(Luma(blurred), Luma(wide));
}

}  // namespace
}  // namespace corv::test
