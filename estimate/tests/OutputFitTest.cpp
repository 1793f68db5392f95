// Gains fitted by the output's sparsity, with some taps held as they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "estimate/OutputFit.h"
#include "estimate/tests/ArrivingEcho.h"
#include "pictures/GrayPicture.h"

namespace {

using namespace corv::estimate;

struct Received {
    std::vector<int16_t> luma;
    std::unique_ptr<FilterFrame> frame;  // reads `luma`
    Criterion criterion;
};

// Coffee with one sharp echo of gain 0.15 at 60 samples, as the search sees it.
const Received &EchoAtSixty() {
    static const Received received = [] {
        std::vector<int16_t> clean;
        std::string error;
        EXPECT_TRUE(
            corv::pictures::LoadGrayPng(std::string(CORV_TESTDATA_DIR) + "/coffee.png", kWidth, kHeight, clean, error))
            << error;
        Received r;
        r.luma = corv::estimate::testing::Receive(clean, {{60, 0.15, 0.0, 0.0, {}}}, 16.0, 3);
        r.frame = std::make_unique<FilterFrame>(r.luma.data(), StreamSettings{});
        r.criterion.eps = std::max(4.0, DetailScale({r.frame.get()}));
        return r;
    }();
    return received;
}

TEST(FitGains, HeldTapsStayAndTheOthersFitWhatTheyLeave) {
    const Received &r = EchoAtSixty();
    const std::vector<const FilterFrame *> frames = {r.frame.get()};
    const std::vector<int> rows = RowsEvery(3);
    const double alone = FitGains(frames, rows, {60}, {}, r.criterion, 4).gains[0];
    ASSERT_LT(alone, -0.1);  // cancels the echo

    // A held tap cancelling the echo leaves nothing at another delay.
    const GainFit cancelled = FitGains(frames, rows, {60, 200}, {alone, 0.0}, r.criterion, 4, 1);
    EXPECT_EQ(cancelled.gains[0], alone);
    EXPECT_LT(std::fabs(cancelled.gains[1]), 0.02);

    // A held tap doing nothing leaves the echo to the free one, as if alone.
    const GainFit idle = FitGains(frames, rows, {200, 60}, {0.0, 0.0}, r.criterion, 4, 1);
    EXPECT_EQ(idle.gains[0], 0.0);
    EXPECT_NEAR(idle.gains[1], alone, 1e-4);

    // Held at half the echo, the free tap beside it takes part of what is
    // left, far from all of the echo (which it would take if the held tap
    // were left out of the residual); fitted together, they do better still.
    const GainFit half = FitGains(frames, rows, {60, 61}, {alone / 2, 0.0}, r.criterion, 4, 1);
    EXPECT_EQ(half.gains[0], alone / 2);
    EXPECT_LT(half.gains[1], alone / 8);
    EXPECT_GT(half.gains[1], alone / 2);
    const GainFit both = FitGains(frames, rows, {60, 61}, {alone / 2, 0.0}, r.criterion, 4);
    EXPECT_LE(both.cost, half.cost);
}

}  // namespace
