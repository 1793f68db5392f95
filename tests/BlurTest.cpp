/*
 * Checks the wavelet kernels and the blur built around them at two levels, 0 for the plain form
 * and 2 for the 4-wide one. The first tests call the transform tables directly, the next ones run
 * BlurLines on whole frames, and the last ones go through ProcessFrame with check boxes set on the
 * fake host. The integer results expected from BlurLines are exact, so a change in rounding or in
 * the treatment of line ends shows up here. Frames blurred directly with BlurLines serve as the
 * reference for the ProcessFrame tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "blur/D4.h"
#include "blur/PreviewBlur.h"
#include "cpu/Dispatch.h"
#include "tests/FilterFixture.h"

namespace corv::test {
namespace {

// The transform kernels through the tables, at the level that selects them.
using D4 = AtLevel;

// Sums land in the first half of the output and differences in the second. The line is treated as
// a ring: x[0] is the first sample of pair 0 and, wrapped round, the third sample of pair 15, so
// it shows up at 0 and 15 and again at 16 and 31.
TEST_P(D4, ImpulseAtTheStartAndConstantLine) {
    const corv::D4ForwardFn forward = corv::ForwardTransformTable[GetParam()];
    alignas(16) float x[32] = {1.0f};
    float out[32];
    forward(x, 32, out);
    for (int i = 0; i < 32; ++i) {
        const float expected = i == 0    ? corv::D4H0
                               : i == 15 ? corv::D4H2
                               : i == 16 ? corv::D4H3
                               : i == 31 ? corv::D4H1
                                         : 0.0f;
        EXPECT_EQ(out[i], expected) << i;
    }
    alignas(16) float flat[32];
    // The sum coefficients add up to the square root of 2, hence 1000 becomes 1414.2135, while the
    // difference coefficients cancel to 0. Wrapping keeps this true in the last pair as well.
    for (float &f : flat) f = 1000.0f;
    forward(flat, 32, out);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(out[i], 1414.2135f, 1e-3f);
        EXPECT_NEAR(out[16 + i], 0.0f, 1e-4f);
    }
}

TEST_P(D4, ForwardThenInverseGivesTheLineBack) {
    const corv::D4ForwardFn forward = corv::ForwardTransformTable[GetParam()];
    const corv::D4InverseFn inverse = corv::InverseTransformTable[GetParam()];
    // These lengths are multiples of 8, so the second half, at n / 2, still starts on a 16-byte
    // boundary. The buffers are sized for the longest one, 832.
    for (int n : {16, 24, 64, 832}) {
        alignas(16) float x[832], coefficients[832], back[832];
        for (int i = 0; i < n; ++i) x[i] = static_cast<float>((i * 7919) % 4001 - 2000);
        forward(x, n, coefficients);
        inverse(coefficients, coefficients + n / 2, n / 2, back);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(back[i], x[i], 2e-3f) << "level " << GetParam() << " n " << n << " i " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, D4, ::testing::Values(0, 2), LevelName);

using Blur = BothLevels;

// Copies the luma of one line so rows and columns can be checked alike: index is y for a row and x
// for a column.
std::vector<int16_t> Line(Frame &frame, bool row, int index, int length) {
    std::vector<int16_t> v;
    for (int j = 0; j < length; ++j) v.push_back(row ? frame.Y(j, index) : frame.Y(index, j));
    return v;
}

// A flat picture does not stay flat at its ends: the first 7 and last 4 samples differ from 1000
// by fixed amounts, the same for rows and columns. Between them a sample may be 999 or 1000, since
// the two arithmetic forms round differently.
TEST_P(Blur, LineOfThousandsPullsDownAtBothEnds) {
    const std::vector<int16_t> head = {642, 949, 990, 1102, 1017, 984, 998};
    const std::vector<int16_t> tail = {1034, 1058, 863, 727};
    for (bool rows : {true, false}) {
        Frame frame;
        frame.FillY(1000);
        corv::BlurLines(rows ? corv::kBlurRows : corv::kBlurColumns, GetParam(), &frame.info);
        const int length = rows ? 720 : 480;
        for (int index : {0, 1, rows ? 479 : 719}) {
            const std::vector<int16_t> line = Line(frame, rows, index, length);
            EXPECT_EQ(std::vector<int16_t>(line.begin(), line.begin() + 7), head)
                << (rows ? "row " : "column ") << index;
            EXPECT_EQ(std::vector<int16_t>(line.end() - 4, line.end()), tail) << (rows ? "row " : "column ") << index;
            for (int j = 7; j < length - 4; ++j) ASSERT_TRUE(line[j] == 999 || line[j] == 1000) << j;
        }
    }
}

// The transform works on pairs of samples, so shifting the input by one changes the shape of the
// response and not just its place. The positions chosen keep all 14 affected samples inside the
// row.
TEST_P(Blur, ImpulseResponseDependsOnThePhase) {
    const std::vector<int16_t> even = {-6, -11, 7, 19, 131, 216, 234, 270, 131, 39, 7, -41, -6, 5};
    const std::vector<int16_t> odd = {5, 10, -41, -77, 39, 114, 270, 405, 216, 114, 19, -77, -11, 10};
    for (int p : {8, 100, 357, 711}) {
        Frame frame;
        frame.FillY(0);
        frame.Y(p, 5) = 1000;
        corv::BlurLines(corv::kBlurRows, GetParam(), &frame.info);
        // The response starts on an even x in both cases. For p = 100 it covers 94 to 107, with
        // 234 at 100 and the peak of 270 at 101; for p = 357 it covers 350 to 363 with the peak of
        // 405 on 357 itself.
        const int first = p % 2 == 0 ? p - 6 : p - 7;
        const std::vector<int16_t> &expected = p % 2 == 0 ? even : odd;
        for (int x = 0; x < 720; ++x) {
            const int16_t want = (x >= first && x < first + 14) ? expected[x - first] : 0;
            ASSERT_EQ(frame.Y(x, 5), want) << "impulse at " << p << ", x " << x;
        }
        // The row above must stay zero, as a row blur may not mix lines.
        for (int x = 0; x < 720; ++x) ASSERT_EQ(frame.Y(x, 4), 0);
    }
}

TEST_P(Blur, OnlyTheLumaOfThePictureChanges) {
    Frame frame(720, 480, 736);
    // FillPicture stays below 3600, so the 4321 written beyond the picture width cannot be
    // mistaken for picture luma.
    frame.FillPicture(8);
    for (int r = 0; r < 480; ++r)
        for (int x = 720; x < 736; ++x) frame.Y(x, r) = 4321;
    const std::vector<PixelYC> before = frame.pixels;
    corv::BlurLines(corv::kBlurColumns, GetParam(), &frame.info);
    corv::BlurLines(corv::kBlurRows, GetParam(), &frame.info);
    int changed = 0;
    for (int r = 0; r < 480; ++r)
        for (int x = 0; x < 736; ++x) {
            ASSERT_EQ(frame.At(x, r).cb, before[r * 736 + x].cb);
            ASSERT_EQ(frame.At(x, r).cr, before[r * 736 + x].cr);
            if (x >= 720) {
                ASSERT_EQ(frame.Y(x, r), 4321);
            }
            changed += frame.Y(x, r) != before[r * 736 + x].y;
        }
    EXPECT_GT(changed, 1000);
}

INSTANTIATE_TEST_SUITE_P(Levels, Blur, ::testing::Values(0, 2), LevelName);

using PreviewBlur = FilterTest;

TEST_F(PreviewBlur, MiddleOfARowOfThousandsDependsOnTheForm) {
    Frame plain, wide;
    plain.FillY(1000);
    wide.FillY(1000);
    corv::BlurLines(corv::kBlurRows, 0, &plain.info);
    for (int x = 300; x < 420; ++x) EXPECT_EQ(plain.Y(x, 10), 1000) << x;
    // Skips only from here on, so the plain half has already been checked on a processor without
    // SSE.
    CORV_SKIP_WITHOUT_FOUR_WIDE();
    corv::BlurLines(corv::kBlurRows, 2, &wide.info);
    int alternations = 0;
    for (int x = 300; x < 420; ++x) {
        ASSERT_TRUE(wide.Y(x, 10) == 999 || wide.Y(x, 10) == 1000);
        alternations += wide.Y(x, 10) != wide.Y(x + 1, 10);
    }
    // Strict alternation of 999 and 1000 would count 120 over these neighbours.
    EXPECT_GT(alternations, 100);
}

// Box 7 has to be exactly 1 before the host is even asked about saving, which is why isSavingCalls
// is 0 in the first three cases.
TEST_F(PreviewBlur, RunsOnlyWithBoxSevenWhileNotSaving) {
    Frame source;
    source.FillPicture(12);
    struct Case {
        int box7, box8, saving;
        bool vertical, horizontal;
        int isSavingCalls;
    };
    const Case cases[] = {
        {0, 0, 0, false, false, 0}, {0, 1, 0, false, false, 0},  // box 8 alone does nothing
        {2, 1, 0, false, false, 0},                              // 2 is not on
        {1, 0, 1, false, false, 1}, {1, 1, 5, false, false, 1},  // saving: never blurred
        {1, 0, 0, true, false, 1},  {1, 1, 0, true, true, 1},
    };
    for (const Case &c : cases) {
        Frame frame = source;
        // Copying a Frame copies its info too, whose image still points at the pixels of source;
        // without this the filter would write there.
        frame.info.image = frame.pixels.data();
        Frame expected = source;
        expected.info.image = expected.pixels.data();
        // Columns before rows: each pass rounds to integers, so the order can matter to the exact
        // comparison below.
        if (c.vertical) corv::BlurLines(corv::kBlurColumns, 0, &expected.info);
        if (c.horizontal) corv::BlurLines(corv::kBlurRows, 0, &expected.info);
        host.checks[7] = c.box7;
        host.checks[8] = c.box8;
        host.saving = c.saving;
        host.isSavingCalls = 0;
        host.isSavingArgument = nullptr;
        ASSERT_EQ(Process(frame, 0), 1);
        EXPECT_EQ(host.isSavingCalls, c.isSavingCalls) << c.box7 << c.box8 << c.saving;
        if (c.isSavingCalls) {
            EXPECT_EQ(host.isSavingArgument, &frame.info);
        }
        EXPECT_EQ(std::memcmp(frame.pixels.data(), expected.pixels.data(), frame.pixels.size() * sizeof(PixelYC)), 0)
            << c.box7 << c.box8 << c.saving;
    }
}

using BlurredStream = BothLevels;

// The echoes are cancelled on the blurred luma: a blurred frame with taps on
// comes out as the frame blurred first and then filtered without the blur.
TEST_P(BlurredStream, IsBuiltFromTheBlurredLuma) {
    Frame frame, blurred;
    frame.FillPicture(13);
    blurred.pixels = frame.pixels;
    blurred.info.image = blurred.pixels.data();
    corv::BlurLines(corv::kBlurColumns, GetParam(), &blurred.info);
    host.SetTap(1, 40, -80);
    host.SetTap(4, 300, 30);
    // Box 8 stays off, matching the reference, which had only its columns blurred. The taps stay
    // set on the host for all three runs.
    host.checks[7] = 1;
    ASSERT_EQ(Process(frame, GetParam()), 1);
    host.checks[7] = 0;
    ASSERT_EQ(Process(blurred, GetParam()), 1);
    EXPECT_EQ(std::memcmp(frame.pixels.data(), blurred.pixels.data(), frame.pixels.size() * sizeof(PixelYC)), 0);
    // Not vacuous: the same taps on the luma before the blur give another frame.
    Frame unblurred;
    unblurred.FillPicture(13);
    ASSERT_EQ(Process(unblurred, GetParam()), 1);
    EXPECT_NE(std::memcmp(unblurred.pixels.data(), blurred.pixels.data(), frame.pixels.size() * sizeof(PixelYC)), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, BlurredStream, ::testing::Values(0, 2), LevelName);

}  // namespace
}  // namespace corv::test
