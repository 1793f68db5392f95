#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "tests/FilterFixture.h"

namespace corv::test {
namespace {

constexpr int kLength = 445280;

TEST(SmoothStream, ImpulseAndFlatRegions) {
    std::vector<float> scan(kLength, 0.0f), smoothed(kLength, 7.0f);
    const int at = 920 * 3 + 2;  // near a line boundary, which is no special case
    scan[at] = 16.0f;
    corv::SmoothStream(scan.data(), smoothed.data());
    const float expected[6] = {-252, -254, -255, -255, -255, -255};
    for (int d = 0; d <= 5; ++d) {
        EXPECT_EQ(smoothed[at + d], expected[d]) << d;
        EXPECT_EQ(smoothed[at - d], expected[d]) << -d;
    }
    EXPECT_EQ(smoothed[at + 6], -256.0f);
    EXPECT_EQ(smoothed[at - 6], -256.0f);

    // A flat run of v, across the line boundary at 1840, gives v - 256.
    for (int i = 1000; i < 3000; ++i) scan[i] = 3000.0f;
    corv::SmoothStream(scan.data(), smoothed.data());
    for (int i = 1005; i < 2995; ++i) ASSERT_EQ(smoothed[i], 2744.0f) << i;
    EXPECT_NE(smoothed[1004], 2744.0f);
}

TEST(SmoothStream, LeavesTheFirstAndLastFiveElementsUnwritten) {
    std::vector<float> scan(kLength, 100.0f), smoothed(kLength, 7.0f);
    corv::SmoothStream(scan.data(), smoothed.data());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(smoothed[i], 7.0f);
        EXPECT_EQ(smoothed[kLength - 1 - i], 7.0f);
    }
    EXPECT_EQ(smoothed[5], -156.0f);
    EXPECT_EQ(smoothed[kLength - 6], -156.0f);
}

TEST(EchoTaps, GainsAndOffsetsFromTheSettings) {
    Host host;
    host.sliders[2] = 7;            // common position, on or off
    host.sliders[3] = -10;          // common strength, only for taps that are on
    host.SetTap(1, 40, 110 - 100);  // strength 10 - 10 = 0: on, but gain 0
    host.SetTap(2, -100, -100);     // -110 thousandths
    host.SetTap(3, 500, 100);       // 90
    host.sliders[corv::TapPositionSlider(4)] = 13;
    host.sliders[corv::TapStrengthSlider(4)] = 50;
    host.checks[4] = 2;        // 2 is off
    host.SetTap(5, 900, 300);  // held to 500 and 100
    host.SetTap(6, 0, 0);
    corv::EchoTaps taps;
    corv::BuildEchoTaps(&host.record, taps);
    const int32_t offsets[6] = {47, -93, 507, 20, 507, 7};
    const float gains[6] = {0.0f, -110 * 0.001f, 90 * 0.001f, 0.0f, 90 * 0.001f, -10 * 0.001f};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(taps[k].offset, offsets[k]) << k;
        EXPECT_EQ(taps[k].gain, gains[k]) << k;
    }

    // The strength sums at the ends of their range give the floats nearest to
    // 0.1 and -0.15; the gain constant is 0x3A83126F.
    host.sliders[3] = 0;
    host.SetTap(1, 0, 100);
    corv::BuildEchoTaps(&host.record, taps);
    EXPECT_EQ(taps[0].gain, 0.1f);
    host.sliders[3] = -50;
    corv::BuildEchoTaps(&host.record, taps);
    EXPECT_EQ(taps[0].gain, 0.05f);
    host.SetTap(1, 0, -100);
    corv::BuildEchoTaps(&host.record, taps);
    EXPECT_EQ(taps[0].gain, -0.15f);
}

// The taps applied to a frame against a smoothed stream the test lays out.
struct EchoRun {
    Frame frame;
    std::vector<float> smoothed = std::vector<float>(kLength, 0.0f);
    alignas(16) float scratch[720];

    void Apply(const corv::EchoTaps taps, int32_t level) {
        corv::ApplyEchoTaps(&frame.info, taps, smoothed.data(), level, scratch);
    }
};

using EchoPaths = AtLevel;

TEST_P(EchoPaths, WorkedExamples) {
    const bool wide = GetParam() == 2;
    struct Case {
        int16_t y;
        int taps;
        int32_t strength;
        float source;
        int16_t plain, fourWide;
    };
    const Case cases[] = {
        {1000, 1, -100, 999, 901, 900},
        {1000, 6, -5, 100, 1000, 997},  // six products of about -0.5
        {-5, 1, 100, 23, -3, -2},
        {32700, 1, 100, 1000, -32736, -32736},  // wraps, no clamping
        {-32700, 1, -100, 1000, 32736, 32736},
    };
    for (const Case &c : cases) {
        EchoRun run;
        run.frame.FillY(c.y);
        std::fill(run.smoothed.begin(), run.smoothed.end(), c.source);
        corv::EchoTaps taps;
        for (int k = 0; k < 6; ++k)
            taps[k] = {37 * k - 20, k < c.taps ? static_cast<float>(c.strength) * 0.001f : 0.0f};
        run.Apply(taps, GetParam());
        const int16_t expected = wide ? c.fourWide : c.plain;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 720; ++x)
                ASSERT_EQ(run.frame.Y(x, y), expected) << "Y " << c.y << " at " << x << "," << y;
    }
}

TEST_P(EchoPaths, EachTapReadsItsOffsetBeforeTheSamplesPlaceInTheStream) {
    struct Case {
        int32_t offset;
        int element;
        int row, x;
    };
    const Case cases[] = {
        {0, 920 * 1 + 5, 0, 5},      // own sample of row 0
        {550, 370, 0, 0},            // row 0 reaches into its edge line
        {-150, 444309, 479, 719},    // last row reaches into its own blanking
        {40, 920 * 244, 3, 40},      // odd row 3 lies on line 244
        {200, 920 * 4 + 720, 8, 0},  // row 8 (line 5) reaches the blanking of row 6's line
    };
    for (const Case &c : cases) {
        EchoRun run;
        run.frame.FillY(500);
        run.smoothed[c.element] = 10000.0f;
        corv::EchoTaps taps = {{c.offset, 0.1f}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        run.Apply(taps, GetParam());
        int changed = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 720; ++x)
                if (run.frame.Y(x, y) != 500) {
                    ++changed;
                    EXPECT_EQ(run.frame.Y(x, y), 1500);
                    EXPECT_EQ(y, c.row) << "offset " << c.offset;
                    EXPECT_EQ(x, c.x) << "offset " << c.offset;
                }
        EXPECT_EQ(changed, 1) << "offset " << c.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EchoPaths, ::testing::Values(0, 2), LevelName);

}  // namespace
}  // namespace corv::test
