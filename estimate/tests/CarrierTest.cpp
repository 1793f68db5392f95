// A carrier leaking into the signal (a sine continuous along the line signal,
// its phase turning from frame to frame) matches itself at every whole number
// of its periods, alike over the picture, as an echo does: it must draw no
// tap, hide no echo, and the picture's own periodic detail must not pass for
// one. Clips from the echo channel in sim/, panned over development pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "estimate/Carrier.h"
#include "estimate/EchoEstimator.h"
#include "pictures/GrayPicture.h"
#include "sim/Clips.h"
#include "sim/EchoChannel.h"
#include "sim/EchoSimulator.h"

namespace {

using corv::estimate::EstimateEchoes;
using corv::estimate::EstimateResult;

corv::sim::Picture Load(const std::string &name) {
    corv::sim::Picture p{corv::sim::kFrameWidth, corv::sim::kFrameHeight, {}};
    if (name == "pattern") {
        p.luma = corv::sim::TestPattern();
        return p;
    }
    std::string error;
    EXPECT_TRUE(corv::pictures::LoadGrayPng(std::string(CORV_TESTDATA_DIR) + "/" + name + ".png", p.width, p.height,
                                            p.luma, error))
        << error;
    return p;
}

struct Received {
    std::vector<std::vector<int16_t>> frames;
    std::vector<const int16_t *> Frames() const {
        std::vector<const int16_t *> out;
        for (const auto &f : frames) out.push_back(f.data());
        return out;
    }
};

// Ten frames of a slow pan, received with `echoes`, white noise of `noise`
// 8-bit codes and a carrier of `ire` peak at `mhz` (its phase turning 37
// degrees a frame).
Received Receive(const std::string &picture, const std::vector<corv::sim::EchoPath> &echoes, double ire, double mhz,
                 double noise = 1.0, uint64_t seed = 7) {
    corv::sim::ClipPlan plan;
    plan.seed = seed;
    const std::vector<std::vector<int16_t>> clean = corv::sim::MakeClip({Load(picture)}, plan);
    corv::sim::Reception r;
    r.echoes = echoes;
    r.noiseSigma8 = noise;
    r.seed = seed;
    r.toneIre = ire;
    r.toneMHz = mhz;
    r.toneDriftDeg = 37.0;
    const corv::sim::Receiver receiver(r);
    Received out;
    for (size_t f = 0; f < clean.size(); ++f) out.frames.push_back(receiver.Receive(clean[f], f));
    return out;
}

std::string Taps(const EstimateResult &r) {
    std::string taps;
    for (const auto &e : r.echoes) taps += " " + std::to_string(e.delay) + ":" + std::to_string(e.strength);
    return taps.empty() ? " none" : taps;
}

TEST(FindCarriers, FindsTheCarrierAndNothingOfThePicture) {
    // Its frequency to a thousandth of a bin of the rows' spectrum, even
    // beneath the strong low frequencies of a textured picture.
    for (const auto &[ire, mhz] :
         std::vector<std::pair<double, double>>{{2.0, 0.85}, {1.0, 1.9}, {1.0, 3.35}, {1.0, 4.8}}) {
        const Received clip = Receive("coffee", {}, ire, mhz, 2.0);
        const std::vector<double> found = corv::estimate::FindCarriers(clip.Frames());
        ASSERT_EQ(found.size(), 1u) << mhz << " MHz";
        EXPECT_NEAR(found[0] * 13.5, mhz, 1e-5);
    }
    // The pattern's bursts, a texture's stripes keep their phase down a
    // column: they are the picture's.
    for (const char *picture : {"pattern", "coffee", "garden", "tree", "raindrops"})
        EXPECT_TRUE(corv::estimate::FindCarriers(Receive(picture, {}, 0.0, 0.0).Frames()).empty()) << picture;
}

TEST(FindCarriers, RemovedCarrierLeavesTheFrameAsWithout) {
    const Received with = Receive("astronaut", {}, 2.0, 1.9, 0.0), without = Receive("astronaut", {}, 0.0, 0.0, 0.0);
    std::vector<int16_t> frame = with.frames[3];
    corv::estimate::RemoveCarriers(frame.data(), corv::estimate::FindCarriers(with.Frames()));
    double before = 0.0, after = 0.0;
    for (size_t i = 0; i < frame.size(); ++i) {
        before += std::pow(double(with.frames[3][i]) - without.frames[3][i], 2);
        after += std::pow(double(frame[i]) - without.frames[3][i], 2);
    }
    // What is left is the capture's rounding, the carrier gone.
    EXPECT_LT(after, before / 20.0);
}

struct CarrierCase {
    const char *picture;
    double ire, mhz, noise;
};

std::ostream &operator<<(std::ostream &out, const CarrierCase &c) {
    return out << c.ire << " IRE at " << c.mhz << " MHz on " << c.picture << ", noise " << c.noise;
}

class CleanClipWithCarrier : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(CleanClipWithCarrier, NoTapOfTwentyThousandths) {
    const CarrierCase &c = GetParam();
    const EstimateResult r = EstimateEchoes(Receive(c.picture, {}, c.ire, c.mhz, c.noise).Frames());
    for (const auto &e : r.echoes) EXPECT_LT(std::abs(e.strength), 20) << "taps" << Taps(r);
}

// The first eight drew taps of 41 to 140 (the pattern's bursts, the
// astronaut's and the tree's fine detail beside the carrier's whole periods).
INSTANTIATE_TEST_SUITE_P(
    Frequencies, CleanClipWithCarrier,
    ::testing::Values(CarrierCase{"astronaut", 1.0, 1.9, 1.0}, CarrierCase{"astronaut", 1.0, 4.2, 1.0},
                      CarrierCase{"astronaut", 0.5, 3.35, 3.0}, CarrierCase{"astronaut", 0.5, 4.2, 3.0},
                      CarrierCase{"astronaut", 1.5, 1.55, 3.0}, CarrierCase{"pattern", 0.5, 2.6, 3.0},
                      CarrierCase{"pattern", 1.5, 1.25, 3.0}, CarrierCase{"tree", 0.5, 2.6, 3.0},
                      CarrierCase{"coffee", 2.0, 0.85, 1.0}, CarrierCase{"dune", 2.0, 0.6, 1.0},
                      CarrierCase{"garden", 1.0, 3.35, 1.0}, CarrierCase{"ladybird", 1.0, 4.8, 1.0},
                      CarrierCase{"raindrops", 1.0, 1.9, 1.0}));

// A carrier at 3.35 MHz hid these echoes altogether: its matches at whole
// periods outscore the echo's in the screen's median. Each must keep its tap.
struct EchoCase {
    const char *picture;
    corv::sim::EchoPath echo;
    double mhz;
};

std::ostream &operator<<(std::ostream &out, const EchoCase &c) {
    return out << "echo " << c.echo.delay << ":" << c.echo.gain << " beside a carrier at " << c.mhz << " MHz on "
               << c.picture;
}

class EchoClipWithCarrier : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoClipWithCarrier, FindsItsEcho) {
    const EchoCase &c = GetParam();
    const EstimateResult r = EstimateEchoes(Receive(c.picture, {c.echo}, 1.0, c.mhz).Frames());
    const int delay = static_cast<int>(std::lround(c.echo.delay));
    EXPECT_TRUE(std::any_of(
        r.echoes.begin(), r.echoes.end(),
        [&](const auto &e) { return std::abs(e.delay - delay) <= 1 && (e.strength < 0) == (c.echo.gain > 0); }))
        << "taps" << Taps(r);
}

using corv::sim::ChannelShape;
INSTANTIATE_TEST_SUITE_P(HiddenEchoes, EchoClipWithCarrier,
                         ::testing::Values(EchoCase{"ladybird", {346.4, 0.35, 0.0, 0.0, ChannelShape::Flat}, 3.35},
                                           EchoCase{"astronaut", {-126.2, 0.18, 0.0, 0.0, ChannelShape::Flat}, 3.35},
                                           EchoCase{"garden", {366.9, -0.22, 4.6, 0.0, ChannelShape::Ringing}, 3.35},
                                           EchoCase{"coffee", {66.4, 0.08, 0.0, 0.0, ChannelShape::Flat}, 3.35},
                                           EchoCase{"dune", {120.3, -0.15, 3.2, 0.0, ChannelShape::Binomial}, 1.9}));

}  // namespace
