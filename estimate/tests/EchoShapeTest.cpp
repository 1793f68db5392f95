// The echo model behind the taps' strengths: the echoes' own gains, fitted on
// the picture's sparsity, and the taps that restore the clean picture they
// predict.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "estimate/EchoShape.h"
#include "estimate/OutputFit.h"
#include "estimate/tests/ArrivingEcho.h"
#include "pictures/GrayPicture.h"

namespace {

using namespace corv::estimate;
using corv::estimate::testing::ArrivingEcho;

std::vector<int16_t> Picture(const std::string &name) {
    std::vector<int16_t> luma;
    std::string error;
    EXPECT_TRUE(
        corv::pictures::LoadGrayPng(std::string(CORV_TESTDATA_DIR) + "/" + name + ".png", kWidth, kHeight, luma, error))
        << error;
    return luma;
}

// Two frames of a panned picture through the echoes, with noise of sigma 1
// (8-bit codes).
std::vector<std::vector<int16_t>> ReceivedFrames(const std::string &picture, const std::vector<ArrivingEcho> &echoes) {
    const std::vector<int16_t> still = Picture(picture);
    std::vector<std::vector<int16_t>> frames;
    for (int f = 0; f < 2; ++f)
        frames.push_back(corv::estimate::testing::Receive(corv::estimate::testing::Pan(still, 2 * f), echoes, 16.0,
                                                          20 + f));
    return frames;
}

struct StrongEchoCase {
    const char *what;
    const char *picture;
    ArrivingEcho echo;
};

std::ostream &operator<<(std::ostream &out, const StrongEchoCase &c) { return out << c.what << " on " << c.picture; }

class StrongEcho : public ::testing::TestWithParam<StrongEchoCase> {};

// Removing g times a copy of the received picture leaves -g^2 of it at twice
// the delay, so a fit on such copies holds a strong echo back (a pre-echo
// of 0.4 came out at 0.32, echoes of 0.3 at 0.26). On textured pictures
// (garden, ladybird, raindrops, tree) strong pre-echoes still come out a fifth
// short.
TEST_P(StrongEcho, KeepsItsGain) {
    const StrongEchoCase &c = GetParam();
    const auto frames = ReceivedFrames(c.picture, {c.echo});
    const std::vector<ShapedEcho> shapes =
        FitEchoShapes({frames[0].data(), frames[1].data()}, {static_cast<int>(std::lround(c.echo.delay))});
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_NEAR(shapes[0].gain, c.echo.gain, 0.08 * std::fabs(c.echo.gain)) << "width " << shapes[0].width;
}

INSTANTIATE_TEST_SUITE_P(
    DevelopmentPictures, StrongEcho,
    ::testing::Values(StrongEchoCase{"pre-echo of 0.4", "coffee", {-80.0, -0.4, 0.0, 0.0, {}}},
                      StrongEchoCase{"pre-echo of 0.3", "astronaut", {-120.0, 0.3, 0.0, 0.0, {}}},
                      StrongEchoCase{"echo of 0.3", "rocket", {117.0, -0.3, 0.0, 0.0, {}}},
                      StrongEchoCase{"low-passed echo of 0.3", "astronaut", {37.0, 0.3, 0.9, 0.0, {}}},
                      StrongEchoCase{"long echo of 0.3", "astronaut", {400.0, 0.3, 0.0, 0.0, {}}}));

// Taps 37 samples apart copy nearly the same smooth picture; the detail that
// tells them apart must still give each echo its own tap, of its sign (the
// second took +0.03 for an echo of +0.22, the first all of both).
TEST(FitTapsToEchoes, NeighbouringEchoesEachKeepTheirTap) {
    const std::vector<ArrivingEcho> echoes = {{51.5, 0.242, 0.0, 0.0, {}}, {88.1, 0.218, 0.0, 0.0, {}}};
    const auto frames = ReceivedFrames("raindrops", echoes);
    const std::vector<const int16_t *> luma = {frames[0].data(), frames[1].data()};
    const StreamSettings stream{14, 0, true};
    std::vector<std::unique_ptr<FilterFrame>> views;
    for (const int16_t *f : luma) views.push_back(std::make_unique<FilterFrame>(f, stream, GainKernel()));
    const std::vector<int> delays = {51, 88};
    const std::vector<ShapedEcho> shapes = FitEchoShapes(luma, delays);
    const std::vector<double> taps =
        FitTapsToEchoes(luma, {views[0].get(), views[1].get()}, shapes, delays, std::vector<float>(kWidth, 0.0f));
    ASSERT_EQ(taps.size(), 2u);
    for (int k = 0; k < 2; ++k) EXPECT_LT(taps[k], -0.05) << "tap at " << delays[k] << "; echo " << shapes[k].gain;
}

}  // namespace
