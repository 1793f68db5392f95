// The stream build, the smoothing and the echo rows on ranges of stream
// lines, as ProcessFrame runs them band by band: any split into ranges gives
// what one call over everything gives, and a range touches nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "tests/FilterFixture.h"

namespace corv::test {
namespace {

constexpr int kLines = 484;
constexpr int kLine = 920;
constexpr int kLength = kLines * kLine;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Cut points from 0 to `end`, random sizes from 1 to 40 (seeded).
std::vector<int> Splits(std::mt19937 &rng, int end) {
    std::vector<int> cuts{0};
    while (cuts.back() < end) cuts.push_back(std::min(end, cuts.back() + 1 + static_cast<int>(rng() % 40)));
    return cuts;
}

TEST(StreamLines, EveryRowOnItsLineAndEveryRepeatInItsPlace) {
    std::vector<int> rowsSeen(480, 0);
    for (int line = 0; line < kLines; ++line) {
        const corv::LineSource source = corv::RowOfStreamLine(line, 480);
        if (source.edge) continue;
        ++rowsSeen[source.row];
        EXPECT_EQ(corv::StreamLineOfRow(source.row, 480), line) << "row " << source.row;
    }
    for (int r = 0; r < 480; ++r) EXPECT_EQ(rowsSeen[r], 1) << "row " << r;
    const std::pair<int, int> edges[] = {{0, 0}, {241, 478}, {242, 1}, {483, 479}};
    for (const auto &[line, row] : edges) {
        EXPECT_TRUE(corv::RowOfStreamLine(line, 480).edge) << line;
        EXPECT_EQ(corv::RowOfStreamLine(line, 480).row, row) << line;
    }
}

TEST(StreamLines, BuiltInPiecesAsAWhole) {
    std::mt19937 rng(31);
    Frame frame;
    frame.FillPicture(7);
    corv::StreamSettings settings;
    settings.syncPos = 13;
    const corv::StreamLevels levels = corv::ComputeStreamLevels(settings, 261);
    std::vector<float> whole(kLength, -1.0f), pieces(kLength, -1.0f);
    corv::BuildScanStream(&frame.info, levels, whole.data());
    const std::vector<int> cuts = Splits(rng, kLines);
    for (size_t i = 1; i < cuts.size(); ++i) {
        corv::BuildScanStreamLines(&frame.info, levels, pieces.data(), cuts[i - 1], cuts[i]);
        // Nothing past the range is written.
        if (cuts[i] < kLines) {
            ASSERT_EQ(pieces[kLine * cuts[i]], -1.0f) << "after line " << cuts[i];
        }
    }
    EXPECT_EQ(pieces, whole);
}

TEST(StreamLines, SmoothedInPiecesAsAWhole) {
    std::mt19937 rng(32);
    std::uniform_int_distribution<int> sample(-33024, 32511);
    std::vector<float> scan(kLength);
    for (float &f : scan) f = static_cast<float>(sample(rng));
    std::vector<float> whole(kLength, 7.0f), pieces(kLength, 7.0f);
    corv::SmoothStream(scan.data(), whole.data());
    // Ranges of any length and any start, not only whole lines.
    int at = 5;
    while (at < kLength - 5) {
        const int end = std::min(kLength - 5, at + 1 + static_cast<int>(rng() % 5000));
        corv::SmoothStreamRange(scan.data(), pieces.data(), at, end);
        if (end < kLength - 5) {
            ASSERT_EQ(pieces[end], 7.0f) << "after " << end;
        }
        at = end;
    }
    EXPECT_EQ(pieces, whole);
}

// Sync settings of the line-by-line smoothing tests: the sync run below, at
// and above the blanking, blanking lengths, no sync box.
struct StreamSetting {
    int syncPos, syncLv, hsync;
};
constexpr StreamSetting kStreamSettings[] = {{0, 0, 1}, {-20, 100, 1}, {20, -100, 1}, {7, 0, 0}, {-13, -45, 1}};
constexpr uint32_t kGuardBits = 0x7FC0DEADu;

corv::StreamLevels LevelsFor(Host &host, const StreamSetting &s) {
    host.sliders[0] = s.syncPos;
    host.sliders[1] = s.syncLv;
    host.checks[0] = s.hsync;
    return corv::ComputeStreamLevels(&host.record, 261);
}

// Line by line, as ProcessFrame smooths them (the constant runs filled), at
// every width this processor runs: the whole-stream smoothing, bit for bit.
// Every blanking length, the sync run below, at and above the blanking, edge
// lines, luma at both ends of the 16-bit range next to every run, and lines
// smoothed from a start inside them.
TEST(StreamLines, SmoothedLineByLineAsAWhole) {
    struct Width {
        int32_t level, widest;
        bool (*runnable)();
    };
    const Width widths[] = {{0, corv::kPlainOnly, [] { return true; }},
                            {2, corv::kFourWide, FourWideRunnable},
                            {2, corv::kEightWide, EightWideRunnable},
                            {2, corv::kSixteenWide, SixteenWideRunnable}};
    std::mt19937 rng(34);
    std::uniform_int_distribution<int> luma(-32768, 32767);
    Frame frame;
    frame.FillPicture(9);
    for (int r = 0; r < 480; ++r)
        for (int x : {0, 1, 2, 3, 4, 5, 714, 715, 716, 717, 718, 719})
            frame.Y(x, r) = r % 3 == 0 ? static_cast<int16_t>(luma(rng)) : r % 3 == 1 ? 32767 : -32768;
    Host host;
    std::vector<float> scan(kLength), whole(kLength, 7.0f);
    for (const StreamSetting &s : kStreamSettings) {
        const corv::StreamLevels levels = LevelsFor(host, s);
        corv::BuildScanStream(&frame.info, levels, scan.data());
        corv::SetProcessorLevel(0, corv::kPlainOnly);
        corv::SmoothStream(scan.data(), whole.data());
        for (const Width &w : widths) {
            if (!w.runnable()) continue;
            corv::SetProcessorLevel(w.level, w.widest);
            std::vector<float> lines(kLength);
            for (float &f : lines) std::memcpy(&f, &kGuardBits, 4);
            for (int line = 0; line < kLines; ++line) {
                const int at = line * kLine;
                const int end = line + 1 == kLines ? at + kLine - 5 : at + kLine;
                int begin = line == 0 ? 5 : at;
                if (line % 7 == 3) {  // from inside the line: the picture, a run, or its last samples
                    begin = at + static_cast<int>(rng() % (kLine - 5));
                    corv::SmoothStreamRange(scan.data(), lines.data(), at, begin);
                }
                corv::SmoothStreamLine(scan.data(), lines.data(), at, begin, end, levels.frontBlanking);
            }
            for (int i = 0; i < kLength; ++i) {
                uint32_t got, expected;
                std::memcpy(&got, &lines[i], 4);
                std::memcpy(&expected, &whole[i], 4);
                if (i < 5 || i >= kLength - 5) expected = kGuardBits;
                ASSERT_EQ(got, expected) << "at " << i % kLine << " of line " << i / kLine << " sync position "
                                         << s.syncPos << " level " << w.level << " width " << w.widest;
            }
        }
    }
    corv::SetProcessorLevel(0);
}

// Each line smoothed straight from the rows, a line ahead of the rows being
// changed as ProcessFrame runs it, at the plain width, the 4-, 8- and
// 16-wide ones: the float stream's smoothing, bit for bit. Rows within 0 to
// 4095 (the 16-bit sums), rows with one sample outside that (the 32-bit
// ones), both ends of the 16-bit range next to the blanking, every setting of
// the table, edge lines, lines from a start inside them.
TEST(StreamLines, SmoothedFromTheRowsAsAWhole) {
    // Each width with the 16-bit-lane bodies it must have chosen (none where
    // the plain code or a Pentium III without SSE2 smooths the float stream).
    struct Width {
        int32_t level, widest;
        bool (*runnable)();
        corv::LumaCodes16Fn codes16;
        corv::SmoothCodes16Fn smooth16;
    };
    const bool sse2 = corv::Sse2Usable();
    const Width widths[] = {
        {0, corv::kPlainOnly, [] { return true; }, nullptr, nullptr},
        {2, corv::kFourWide, FourWideRunnable, sse2 ? corv::LumaCodes16_sse2 : nullptr,
         sse2 ? corv::SmoothCodes16_sse2 : nullptr},
        {2, corv::kEightWide, EightWideRunnable, corv::LumaCodes16_avx2, corv::SmoothCodes16_avx2},
        {2, corv::kSixteenWide, SixteenWideRunnable, corv::LumaCodes16_avx512, corv::SmoothCodes16_avx512}};
    std::mt19937 rng(35);
    std::uniform_int_distribution<int> luma(-32768, 32767), narrow(0, 4095);
    Frame frame;
    for (int r = 0; r < 480; ++r) {
        for (int x = 0; x < 720; ++x) frame.Y(x, r) = static_cast<int16_t>(narrow(rng));
        for (int x : {0, 1, 2, 717, 718, 719}) frame.Y(x, r) = r % 2 == 0 ? 0 : 4095;
        if (r % 5 == 0) frame.Y(static_cast<int>(rng() % 720), r) = static_cast<int16_t>(r % 10 == 0 ? -1 : 4096);
        if (r % 7 == 0)
            for (int x : {0, 4, 715, 719}) frame.Y(x, r) = static_cast<int16_t>(luma(rng));
    }
    Host host;
    std::vector<float> scan(kLength), whole(kLength, 7.0f);
    for (const StreamSetting &s : kStreamSettings) {
        const corv::StreamLevels levels = LevelsFor(host, s);
        corv::BuildScanStream(&frame.info, levels, scan.data());
        corv::SetProcessorLevel(0, corv::kPlainOnly);
        corv::SmoothStream(scan.data(), whole.data());
        for (const Width &w : widths) {
            if (!w.runnable()) continue;
            corv::SetProcessorLevel(w.level, w.widest);
            ASSERT_EQ(corv::SmoothsFromRows(), w.codes16 != nullptr) << "width " << w.widest;
            ASSERT_EQ(corv::LumaCodes16Kernel(), w.codes16) << "width " << w.widest;
            ASSERT_EQ(corv::SmoothCodes16Kernel(), w.smooth16) << "width " << w.widest;
            std::vector<float> lines(kLength);
            for (float &f : lines) std::memcpy(&f, &kGuardBits, 4);
            for (int line = 0; line < kLines; ++line) {
                const int at = line * kLine;
                const int end = line + 1 == kLines ? kLine - 5 : kLine;
                int begin = line == 0 ? 5 : 0;
                if (line % 7 == 3) {  // from inside the line: the picture, a run, or its last samples
                    begin = static_cast<int>(rng() % (kLine - 5));
                    corv::SmoothStreamRange(scan.data(), lines.data(), at, at + begin);
                }
                corv::SmoothStreamLineFromRows(&frame.info, levels, line, lines.data() + at, begin, end);
            }
            for (int i = 0; i < kLength; ++i) {
                uint32_t expected = Bits(whole[i]);
                if (i < 5 || i >= kLength - 5) expected = kGuardBits;
                ASSERT_EQ(Bits(lines[i]), expected) << "at " << i % kLine << " of line " << i / kLine
                                                    << " sync position " << s.syncPos << " width " << w.widest;
            }
        }
    }
    corv::SetProcessorLevel(0);
}

using EchoLines = AtLevel;

TEST_P(EchoLines, AppliedInPiecesAsAWhole) {
    std::mt19937 rng(33);
    std::uniform_int_distribution<int> sample(-9000, 33000);
    std::vector<float> smoothed(kLength);
    for (float &f : smoothed) f = static_cast<float>(sample(rng)) * 0.0625f;
    const corv::EchoTaps taps = {{12, -0.06f}, {37, 0.025f}, {88, -0.018f}, {-150, 0.01f}, {550, -0.007f}, {0, 0.0f}};
    Frame whole, pieces;
    whole.FillPicture(8);
    pieces.pixels = whole.pixels;
    pieces.info.image = pieces.pixels.data();
    alignas(16) float scratch[720];
    corv::ApplyEchoTaps(&whole.info, taps, smoothed.data(), GetParam(), scratch);
    const std::vector<PixelYC> before = pieces.pixels;
    const std::vector<int> cuts = Splits(rng, kLines);
    for (size_t i = 1; i < cuts.size(); ++i) {
        corv::ApplyEchoTapsLines(&pieces.info, taps, smoothed.data(), GetParam(), scratch, cuts[i - 1], cuts[i]);
        // The rows of later lines are not touched yet.
        for (int line = cuts[i]; line < kLines; ++line) {
            const corv::LineSource source = corv::RowOfStreamLine(line, 480);
            if (source.edge) continue;
            const size_t at = static_cast<size_t>(source.row) * 720;
            ASSERT_EQ(std::memcmp(&pieces.pixels[at], &before[at], 720 * sizeof(PixelYC)), 0) << "row " << source.row;
        }
    }
    EXPECT_EQ(std::memcmp(pieces.pixels.data(), whole.pixels.data(), whole.pixels.size() * sizeof(PixelYC)), 0);
    EXPECT_NE(std::memcmp(before.data(), whole.pixels.data(), whole.pixels.size() * sizeof(PixelYC)), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, EchoLines, ::testing::Values(0, 2), LevelName);

}  // namespace
}  // namespace corv::test
