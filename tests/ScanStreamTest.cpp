#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canceller/ScanStream.h"
#include "tests/FilterFixture.h"

namespace corv::test {
namespace {

// Nothing reads the stream after a frame, which keeps only a window of it:
// the whole stream comes from the steps that ProcessFrame runs, on the live
// settings.
class ScanStream : public FilterTest {
protected:
    std::vector<float> stream = std::vector<float>(484 * 920, -1.0f);

    const float *Build(Frame &frame) {
        const corv::StreamLevels levels = corv::ComputeStreamLevels(&host.record, corv::MeasureBlackLevel(&frame.info));
        corv::BuildScanStream(&frame.info, levels, stream.data());
        return stream.data();
    }
};

constexpr int kLine = 920;

// The edge samples that count towards the black level.
const int kEdgeColumns[8] = {0, 1, 2, 3, 715, 716, 717, 718};

void FillEdges(Frame &frame, int16_t value) {
    for (int y = 0; y < 480; ++y)
        for (int x : kEdgeColumns) frame.Y(x, y) = value;
}

TEST(BlackLevel, MeanOfQualifyingEdgeSamplesWithOne256) {
    struct Case {
        int16_t edge;
        int expected;
    };
    // 224 and 288 are ignored, 225 and 287 count; 3840 samples of 287 plus
    // the built-in 256 truncate to 286.
    for (const Case c : {Case{0, 256}, Case{224, 256}, Case{288, 256}, Case{225, 225}, Case{287, 286}, Case{256, 256},
                         Case{-32768, 256}}) {
        Frame frame;
        FillEdges(frame, c.edge);
        EXPECT_EQ(corv::MeasureBlackLevel(&frame.info), c.expected) << "edge " << c.edge;
    }
}

TEST(BlackLevel, OnlyTheEightEdgeColumnsCount) {
    Frame frame;
    frame.FillY(300);     // nothing qualifies...
    frame.Y(0, 7) = 260;  // ...but one sample: (256 + 260) / 2
    EXPECT_EQ(corv::MeasureBlackLevel(&frame.info), 258);
    for (int y = 0; y < 480; ++y) {
        frame.Y(719, y) = 230;  // the last column never counts
        for (int x = 4; x <= 714; ++x) frame.Y(x, y) = 230;
    }
    EXPECT_EQ(corv::MeasureBlackLevel(&frame.info), 258);
    frame.Y(718, 479) = 230;  // column 718 does: (256 + 260 + 230) / 3
    EXPECT_EQ(corv::MeasureBlackLevel(&frame.info), 248);
}

TEST(StreamLevels, SyncLevelAndBlankingFromTheSettings) {
    Host host;
    struct Case {
        int32_t syncPos, syncLv, hsync, black;
        int16_t sync;
        int32_t front, back;
    };
    const Case cases[] = {
        {0, 0, 1, 256, -2336, 64, 72},    {0, 100, 1, 225, -8767, 64, 72}, {0, -100, 1, 286, 4094, 64, 72},
        {-20, 0, 1, 256, -2336, 44, 92},  {20, 0, 0, 270, 270, 84, 52},  // box off: sync at the black level
        {0, 50, 2, 240, 240, 64, 72},                                    // 2 is not on
        {-90, 0, 1, 256, -2336, 44, 92},                                 // held to the slider range
        {0, 5000, 1, 225, -8767, 64, 72},
    };
    for (const Case &c : cases) {
        host.sliders[0] = c.syncPos;
        host.sliders[1] = c.syncLv;
        host.checks[0] = c.hsync;
        const corv::StreamLevels levels = corv::ComputeStreamLevels(&host.record, c.black);
        EXPECT_EQ(levels.syncLevel, c.sync) << c.syncPos << " " << c.syncLv << " " << c.hsync;
        EXPECT_EQ(levels.frontBlanking, c.front);
        EXPECT_EQ(levels.backBlanking, c.back);
        EXPECT_EQ(levels.blackLevel, c.black);
    }
}

// Expected line: picture of `row`, then front blanking, sync run, back blanking.
std::vector<float> ExpectedLine(Frame &frame, int row, int front, float blanking, float sync) {
    std::vector<float> line;
    for (int x = 0; x < 720; ++x) line.push_back(static_cast<float>(frame.Y(x, row) - 256));
    line.insert(line.end(), front, blanking);
    line.insert(line.end(), 64, sync);
    line.insert(line.end(), 136 - front, blanking);
    return line;
}

void ExpectStream(const float *scan, Frame &frame, int front, float black, float sync) {
    for (int line = 0; line < 484; ++line) {
        int row;
        bool edge = false;
        if (line == 0)
            row = 0, edge = true;
        else if (line <= 240)
            row = 2 * (line - 1);
        else if (line == 241)
            row = 478, edge = true;
        else if (line == 242)
            row = 1, edge = true;
        else if (line <= 482)
            row = 2 * (line - 243) + 1;
        else
            row = 479, edge = true;
        const std::vector<float> expected = ExpectedLine(frame, row, front, edge ? 256.0f : black, sync);
        for (int s = 0; s < kLine; ++s)
            ASSERT_EQ(scan[line * kLine + s], expected[s]) << "line " << line << " sample " << s;
    }
}

TEST_F(ScanStream, DefaultLayoutFieldByField) {
    Frame frame;
    frame.FillPicture(1);
    FillEdges(frame, 256);
    Frame before = frame;
    ExpectStream(Build(frame), before, 64, 256.0f, -2336.0f);
    // Samples 784 to 847 of every line are the sync run.
    EXPECT_EQ(stream[783], 256.0f);
    EXPECT_EQ(stream[784], -2336.0f);
    EXPECT_EQ(stream[847], -2336.0f);
    EXPECT_EQ(stream[848], 256.0f);
}

TEST_F(ScanStream, ShiftedSyncAndBoxOff) {
    Frame frame;
    frame.FillPicture(2);
    FillEdges(frame, 270);  // black level (256 + 3840 * 270) / 3841 = 269
    host.sliders[0] = -20;
    Frame before = frame;
    ExpectStream(Build(frame), before, 44, 269.0f, 269.0f - 2592.0f);
    EXPECT_EQ(stream[kLine + 763], 269.0f);
    EXPECT_EQ(stream[kLine + 764], 269.0f - 2592.0f);
    EXPECT_EQ(stream[kLine + 827], 269.0f - 2592.0f);

    host.sliders[0] = 20;
    host.checks[0] = 0;  // sync run at the black level, still moved by SyncPos
    ExpectStream(Build(frame), before, 84, 269.0f, 269.0f);
    EXPECT_EQ(stream[803], 256.0f);  // edge line: 256, then the run of black
    EXPECT_EQ(stream[804], 269.0f);
    EXPECT_EQ(stream[867], 269.0f);
    EXPECT_EQ(stream[868], 256.0f);
}

TEST_F(ScanStream, ExtremeLumaConvertsExactly) {
    Frame frame;
    frame.FillY(256);
    frame.Y(10, 0) = -32768;
    frame.Y(11, 0) = 32767;
    const float *line1 = Build(frame) + kLine;  // row 0's own line
    EXPECT_EQ(line1[9], 0.0f);
    EXPECT_EQ(line1[10], -33024.0f);
    EXPECT_EQ(line1[11], 32511.0f);
    EXPECT_EQ(stream[10], -33024.0f);  // and its repeat on the edge line
}

// No tap on and no blur: nothing can change the frame, and nothing is built.
TEST_F(ScanStream, NotBuiltWhenNothingCanChangeTheFrame) {
    for (int32_t level : {0, 2}) {
        if (level == 2 && !FourWideRunnable()) continue;
        Frame frame(720, 480, 731);
        frame.FillPicture(4);
        const std::vector<PixelYC> before = frame.pixels;
        host.ResetValues();
        host.SetTap(2, 50, 30);
        host.sliders[3] = -30;  // on, but strength plus common strength is 0
        host.checks[7] = 1;
        host.saving = 1;  // the blur does not apply while saving
        corv::State.scanStream.data[1234] = 12345.0f;
        corv::State.smoothedStream.data[4321] = 54321.0f;
        ASSERT_EQ(Process(frame, level), 1);
        EXPECT_EQ(std::memcmp(before.data(), frame.pixels.data(), before.size() * sizeof(PixelYC)), 0);
        EXPECT_EQ(corv::State.scanStream.data[1234], 12345.0f) << "level " << level;
        EXPECT_EQ(corv::State.smoothedStream.data[4321], 54321.0f) << "level " << level;

        host.sliders[3] = -29;  // now the tap adds: the stream is smoothed again
        ASSERT_EQ(Process(frame, level), 1);
        EXPECT_NE(corv::State.smoothedStream.data[4321], 54321.0f) << "level " << level;
    }
}

TEST_F(ScanStream, OtherFrameSizesAreLeftAlone) {
    for (auto size : {std::pair<int, int>{720, 576}, {704, 480}, {720, 479}, {721, 480}, {0, 0}}) {
        Frame frame(size.first, size.second);
        frame.FillPicture(3);
        const std::vector<PixelYC> before = frame.pixels;
        host.SetTap(1, 10, 100);
        host.checks[7] = 1;
        // A marker in the stream shows whether it was rewritten.
        corv::State.scanStream.data[1234] = 12345.0f;
        EXPECT_EQ(Process(frame, 2), 1);
        // The 0 x 0 frame has no pixels, and memcmp must not be handed its null data.
        EXPECT_TRUE(before.empty() ||
                    std::memcmp(before.data(), frame.pixels.data(), before.size() * sizeof(PixelYC)) == 0)
            << size.first << "x" << size.second;
        EXPECT_EQ(corv::State.scanStream.data[1234], 12345.0f);
        EXPECT_EQ(host.isSavingCalls, 0);
    }
}

}  // namespace
}  // namespace corv::test
