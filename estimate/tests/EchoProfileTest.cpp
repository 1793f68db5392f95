// The evidence along the delay axis that the tuning page draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "estimate/EchoProfile.h"
#include "estimate/tests/ArrivingEcho.h"
#include "pictures/GrayPicture.h"

namespace corv::estimate {
namespace {

using testing::ArrivingEcho;

// A failed load is reported but does not end the test, which goes on with whatever luma then
// holds.
std::vector<int16_t> Picture(const std::string &name) {
    std::vector<int16_t> luma;
    std::string error;
    EXPECT_TRUE(pictures::LoadGrayPng(std::string(CORV_TESTDATA_DIR) + "/" + name + ".png", 720, 480, luma, error))
        << error;
    return luma;
}

ArrivingEcho Echo(double delay, double gain, double sigma = 0.0) {
    ArrivingEcho e{delay, gain, sigma, 0.0, {}};
    return e;
}

// The delay is turned into an index without a range check, so it must lie within the profile.
double ScoreAt(const EchoProfile &p, int delay) { return p.score[delay - p.firstDelay]; }

// The best-scoring delay outside the picture-detail zone around 0.
int Peak(const EchoProfile &p, int exceptNear = -1000) {
    int best = 0;
    // Starting below any valid score lets the first admissible delay win even where all scores are
    // 0; on a tie the lowest delay stays.
    double score = -1.0;
    for (int d = kMinDelay; d <= kMaxDelay; ++d)
        if (std::abs(d) >= kMinAbsDelay && std::abs(d - exceptNear) > 3 && ScoreAt(p, d) > score)
            score = ScoreAt(p, d), best = d;
    return best;
}

// The order matters: each echo is expected to be the highest peak once the one before it is masked
// out.
struct ProfileCase {
    const char *picture;
    std::vector<ArrivingEcho> echoes;  // strongest first
};

TEST(EchoProfile, PeaksAtTheEchoesWithCancellingStrengths) {
    const ProfileCase cases[] = {
        {"coffee", {Echo(40, 0.15)}},
        {"astronaut", {Echo(-60, 0.10)}},
        {"rocket", {Echo(300, -0.12)}},
        {"coffee", {Echo(130, 0.12), Echo(-30, -0.08, 1.0)}},
    };
    for (const ProfileCase &c : cases) {
        const std::string what = std::string(c.picture) + ", echo at " + std::to_string(c.echoes[0].delay);
        const std::vector<int16_t> clean = Picture(c.picture);
        const std::vector<int16_t> received = testing::Receive(clean, c.echoes, 2.0);
        const EchoProfile p = ProfileEchoes({received.data()}, StreamSettings{});
        // The same picture without echoes shows how much score its own detail gives at a delay.
        const EchoProfile none = ProfileEchoes({clean.data()}, StreamSettings{});
        ASSERT_EQ(p.score.size(), size_t(kMaxDelay - kMinDelay + 1)) << what;
        ASSERT_EQ(p.strength.size(), p.score.size()) << what;
        EXPECT_EQ(p.firstDelay, kMinDelay);
        int exceptNear = -1000;
        for (const ArrivingEcho &e : c.echoes) {
            const int delay = static_cast<int>(std::lround(e.delay));
            const int peak = Peak(p, exceptNear);
            EXPECT_LE(std::abs(peak - delay), 1) << what << ": peak at " << peak;
            // The tap that cancels: opposite sign, within a factor of three of the echo; a
            // weaker echo's single tap also takes up some of the stronger one.
            const double strength = p.strength[delay - p.firstDelay];
            // An echo of 0.12 that comes first needs a strength between -36 and -180, around the
            // -120 that would cancel it. A second echo of -0.08 may have from 24 up to 240.
            const double most = exceptNear == -1000 ? 1500.0 : 3000.0;
            EXPECT_LT(strength * e.gain, 0.0) << what << ": " << strength;
            EXPECT_GT(std::fabs(strength), 300.0 * std::fabs(e.gain)) << what << ": " << strength;
            EXPECT_LT(std::fabs(strength), most * std::fabs(e.gain)) << what << ": " << strength;
            // The echo is what stands out: far above the clean picture's score there.
            EXPECT_GT(ScoreAt(p, delay), 5.0 * ScoreAt(none, delay)) << what;
            // Masks 3 samples to either side of this echo in the next search. Only the latest echo
            // is remembered, so a third would need more than this one value.
            exceptNear = delay;
        }
        for (double s : p.score) {
            EXPECT_GE(s, 0.0) << what;
            EXPECT_LE(s, 1.0 + 1e-9) << what;
        }
    }
}

// The second frame is shifted by 3 pixels and has other noise, while the echo stays at 70. The
// peak must hold at both row steps.
TEST(EchoProfile, MoreFramesAndRowsAgreeOnTheEcho) {
    const std::vector<int16_t> a = testing::Receive(Picture("coffee"), {Echo(70, 0.1)}, 2.0, 1);
    const std::vector<int16_t> b = testing::Receive(testing::Pan(Picture("coffee"), 3), {Echo(70, 0.1)}, 2.0, 2);
    for (int step : {4, 8})
        EXPECT_EQ(Peak(ProfileEchoes({a.data(), b.data()}, StreamSettings{}, step)), 70) << "every " << step;
}

// Without frames the profile still has its full length, so callers can index it as usual and find
// only zeros.
TEST(EchoProfile, NoFramesNoEvidence) {
    const EchoProfile p = ProfileEchoes({}, StreamSettings{});
    ASSERT_EQ(p.score.size(), size_t(kMaxDelay - kMinDelay + 1));
    for (size_t k = 0; k < p.score.size(); ++k) EXPECT_EQ(p.score[k], 0.0) << k;
}

}  // namespace
}  // namespace corv::estimate
