// The estimator against echoes made by the simulator: the delays it reports,
// the amplitudes, and what its tap strengths do through the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "estimate/EchoEstimator.h"
#include "estimate/GainFit.h"
#include "sim/EchoSimulator.h"
#include "pictures/GrayPicture.h"

namespace {

using corv::estimate::EstimateEchoes;
using corv::estimate::EstimateResult;
using corv::sim::Echo;

std::vector<int16_t> Picture(const std::string &name) {
    if (name == "pattern") return corv::sim::TestPattern();
    std::vector<int16_t> luma;
    std::string error;
    EXPECT_TRUE(corv::pictures::LoadGrayPng(std::string(CORV_TESTDATA_DIR) + "/" + name + ".png", 720, 480, luma, error))
        << error;
    return luma;
}

struct EchoCase {
    const char *what;
    const char *picture;
    std::vector<Echo> echoes;
};

std::ostream &operator<<(std::ostream &out, const EchoCase &c) { return out << c.what << " on " << c.picture; }

class FindsEchoes : public ::testing::TestWithParam<EchoCase> {};

TEST_P(FindsEchoes, DelaysAmplitudesAndTheFilteredPicture) {
    const EchoCase &c = GetParam();
    const std::vector<int16_t> clean = Picture(c.picture);
    ASSERT_EQ(clean.size(), 720u * 480u);
    const std::vector<int16_t> received = corv::sim::AddEchoes(clean, 720, 480, c.echoes);
    const EstimateResult r = EstimateEchoes({received.data()});

    std::vector<int> trueDelays, delays;
    for (const Echo &e : c.echoes) trueDelays.push_back(e.delay);
    for (const auto &e : r.echoes) delays.push_back(e.delay);
    std::sort(trueDelays.begin(), trueDelays.end());
    std::sort(delays.begin(), delays.end());
    ASSERT_EQ(delays, trueDelays);

    std::vector<int> tapDelays, trueStrengths, strengths;
    for (const Echo &e : c.echoes) {
        const auto found = std::find_if(r.echoes.begin(), r.echoes.end(), [&](const auto &x) { return x.delay == e.delay; });
        EXPECT_NEAR(found->amplitude, e.gain, 0.004) << "echo at " << e.delay;
        EXPECT_GT(found->confidence, 0.5) << "echo at " << e.delay;
        // The tap subtracts what the echo added.
        EXPECT_EQ(found->strength < 0, e.gain > 0) << "echo at " << e.delay;
        tapDelays.push_back(e.delay);
        trueStrengths.push_back(static_cast<int>(std::lround(-1000.0 * e.gain)));
        strengths.push_back(found->strength);
    }

    // Through the filter, the estimated taps do at least as well as the true
    // ones: their strengths are fitted to the filter's smoothing.
    const double none = corv::estimate::FilteredError(received.data(), clean.data(), {}, {}, 0);
    const double withTrue = corv::estimate::FilteredError(received.data(), clean.data(), tapDelays, trueStrengths, 0);
    const double withEstimate = corv::estimate::FilteredError(received.data(), clean.data(), tapDelays, strengths, 0);
    EXPECT_LT(withTrue, none);
    EXPECT_LE(withEstimate, withTrue * 1.02);
}

INSTANTIATE_TEST_SUITE_P(
    Simulated, FindsEchoes,
    ::testing::Values(EchoCase{"single echo", "coffee", {{40, 0.08}}},
                      EchoCase{"pre-echo", "astronaut", {{-20, -0.08}}},
                      EchoCase{"long echo carrying the sync into the picture", "rocket", {{300, -0.12}}},
                      EchoCase{"double echo", "pattern", {{150, 0.08}, {-100, -0.04}}}));

class CleanPicture : public ::testing::TestWithParam<const char *> {};

TEST_P(CleanPicture, NoEchoFound) {
    const std::vector<int16_t> clean = Picture(GetParam());
    const EstimateResult r = EstimateEchoes({clean.data()});
    for (const auto &e : r.echoes) ADD_FAILURE() << "echo at " << e.delay << " with amplitude " << e.amplitude;
}

INSTANTIATE_TEST_SUITE_P(Pictures, CleanPicture, ::testing::Values("coffee", "astronaut", "rocket", "pattern"));

TEST(Estimator, NoFramesNoEcho) { EXPECT_TRUE(EstimateEchoes({}).echoes.empty()); }

TEST(Estimator, AtMostTheEchoesAskedFor) {
    const std::vector<int16_t> received =
        corv::sim::AddEchoes(Picture("pattern"), 720, 480, {{40, 0.1}, {200, -0.06}, {-60, 0.05}});
    corv::estimate::EstimatorOptions options;
    options.maxEchoes = 1;
    const EstimateResult r = EstimateEchoes({received.data()}, options);
    ASSERT_EQ(r.echoes.size(), 1u);
    EXPECT_EQ(r.echoes[0].delay, 40);
}

}  // namespace
