// The simulator against the physics of a line signal: where an echo of the
// picture, of the sync pulse and of the line before lands, and with what size.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "sim/EchoSimulator.h"

namespace {

using corv::sim::AddEchoes;
using corv::sim::Echo;
using corv::sim::SignalLevels;

struct Frame {
    int width, height;
    std::vector<int16_t> luma;
    Frame(int w, int h, int16_t fill) : width(w), height(h), luma(static_cast<size_t>(w) * h, fill) {}
    int16_t &At(int x, int y) { return luma[static_cast<size_t>(y) * width + x]; }
};

int16_t At(const std::vector<int16_t> &luma, int width, int x, int y) {
    return luma[static_cast<size_t>(y) * width + x];
}

TEST(EchoSimulator, WithoutEchoesTheFrameComesBackUnchanged) {
    Frame f(720, 480, 256);
    for (size_t i = 0; i < f.luma.size(); ++i)
        f.luma[i] = static_cast<int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
    EXPECT_EQ(AddEchoes(f.luma, 720, 480, {}), f.luma);
}

TEST(EchoSimulator, APictureEchoLandsDelaySamplesLaterScaledFromBlack) {
    Frame f(720, 480, 256);
    f.At(100, 10) = 256 + 1000;
    const auto out = AddEchoes(f.luma, 720, 480, {{30, 0.25}, {-7, -0.5}});
    EXPECT_EQ(At(out, 720, 100, 10), 1256);
    EXPECT_EQ(At(out, 720, 130, 10), 256 + 250);  // trailing echo
    EXPECT_EQ(At(out, 720, 93, 10), 256 - 500);   // pre-echo, inverted
    int changed = 0;
    for (int16_t v : out) changed += v != 256;
    EXPECT_EQ(changed, 3);  // nothing else: an echo of black is no echo
}

// The previous line's sync pulse, as seen by the picture of the next line:
// with the default levels it lies 136 to 73 samples before the line start.
struct SyncCase {
    const char *name;
    int width, height;
    SignalLevels levels;
    Echo echo;
    int firstColumn, endColumn;  // columns darkened by the sync echo
};

void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.name; }

class SyncEcho : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncEcho, DarkensExactlyTheColumnsItReaches) {
    const SyncCase &c = GetParam();
    Frame f(c.width, c.height, static_cast<int16_t>(c.levels.black));
    const auto out = AddEchoes(f.luma, c.width, c.height, {c.echo}, c.levels);
    const int16_t darkened =
        static_cast<int16_t>(c.levels.black + std::lround(c.echo.gain * (c.levels.sync - c.levels.black)));
    for (int y = 0; y < c.height; ++y)  // every row, the first of each field included
        for (int x = 0; x < c.width; ++x) {
            const bool hit = x >= c.firstColumn && x < c.endColumn;
            ASSERT_EQ(At(out, c.width, x, y), hit ? darkened : c.levels.black) << c.name << " x " << x << " y " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncEcho,
    ::testing::Values(SyncCase{"trailing", 720, 480, {}, {200, 0.1}, 64, 128},
                      SyncCase{"from two lines back", 720, 480, {}, {1000, 0.2}, 0, 8},
                      SyncCase{"past one line", 720, 480, {}, {920 + 150, -0.3}, 14, 78},
                      SyncCase{"pre-echo", 720, 480, {}, {-100, 0.1}, 684, 748},
                      SyncCase{"other levels and porches", 100, 6, {0, -1000, 10, 20, 30}, {45, 0.5}, -5, 15}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n)
            if (ch == ' ' || ch == '-') ch = '_';
        return n;
    });

TEST(EchoSimulator, AOneLineEchoStaysInsideItsField) {
    Frame f(720, 480, 256);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x) f.At(x, y) = static_cast<int16_t>(256 + 4 * y);
    const auto out = AddEchoes(f.luma, 720, 480, {{920, 0.5}});
    for (int y = 0; y < 480; ++y) {
        // The line before row y in the signal is row y - 2; rows 0 and 1 follow blanking.
        const int expected = 256 + 4 * y + (y >= 2 ? 2 * (y - 2) : 0);
        ASSERT_EQ(At(out, 720, 360, y), expected) << "row " << y;
    }
}

TEST(EchoSimulator, RoundsToNearestAndSaturatesOnlyAtSixteenBits) {
    Frame f(720, 2, 256);
    f.At(0, 0) = 256 + 10;
    f.At(1, 0) = 32767;
    f.At(2, 0) = -32768;
    f.At(7, 0) = 32767;
    f.At(8, 0) = -32768;
    const auto out = AddEchoes(f.luma, 720, 2, {{3, 0.37}, {6, 0.5}});
    EXPECT_EQ(At(out, 720, 3, 0), 256 + 4);      // 3.7 rounds up
    EXPECT_EQ(At(out, 720, 4, 0), 256 + 12029);  // 0.37 x 32511 = 12029.07, beyond 12 bits, kept
    EXPECT_EQ(At(out, 720, 5, 0), 256 - 12219);  // 0.37 x -33024 = -12218.88
    EXPECT_EQ(At(out, 720, 7, 0), 32767);        // 32767 + 16255.5 saturates
    EXPECT_EQ(At(out, 720, 8, 0), -32768);       // -32768 - 16512 saturates
}

TEST(EchoSimulator, RefusesSizesThatDoNotFit) {
    const std::vector<int16_t> luma(720 * 480, 256);
    EXPECT_THROW(AddEchoes(luma, 720, 479, {}), std::invalid_argument);
    EXPECT_THROW(AddEchoes(luma, 719, 480, {}), std::invalid_argument);
    EXPECT_THROW(AddEchoes(luma, 0, 480, {}), std::invalid_argument);
    EXPECT_THROW(AddEchoes(luma, 720, 480, {}, SignalLevels{256, -2336, -1, 64, 72}), std::invalid_argument);
}

TEST(TestPattern, HoldsBlackAndWhiteBoxesBarsAndSharpEdgesInsideABlackBorder) {
    const auto p = corv::sim::TestPattern();
    ASSERT_EQ(p.size(), 720u * 480u);
    int sharpEdges = 0, minimum = 65536, maximum = -65536;
    for (int y = 0; y < 480; ++y) {
        for (int x : {0, 1, 2, 3, 715, 716, 717, 718, 719}) ASSERT_EQ(At(p, 720, x, y), 256);
        for (int x = 0; x < 720; ++x) {
            minimum = std::min<int>(minimum, At(p, 720, x, y));
            maximum = std::max<int>(maximum, At(p, 720, x, y));
            if (x > 0 && std::abs(At(p, 720, x, y) - At(p, 720, x - 1, y)) >= 400) ++sharpEdges;
        }
    }
    EXPECT_EQ(minimum, 256);
    EXPECT_EQ(maximum, 3760);
    EXPECT_GT(sharpEdges, 480 * 4);
    // A black box and a white box, each at least 64 x 64, inside the grey.
    auto boxOf = [&](int16_t v) {
        int best = 0;
        for (int y = 240; y < 480; ++y) {
            int run = 0;
            for (int x = 16; x < 704; ++x) best = std::max(best, run = At(p, 720, x, y) == v ? run + 1 : 0);
        }
        return best;
    };
    EXPECT_GE(boxOf(256), 64);
    EXPECT_GE(boxOf(3760), 64);
}

}  // namespace
