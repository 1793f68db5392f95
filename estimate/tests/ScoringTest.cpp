// How the measurement judges estimated taps: at a true delay, or at the
// second-order echo that cancelling the true ones leaves.
#include <gtest/gtest.h>

#include <vector>

#include "estimate/measure/Scoring.h"

namespace {

using corv::measure::Matches;
using corv::measure::SecondOrder;
using corv::sim::EchoPath;

struct MatchCase {
    int estimated;
    double delay;
    bool matches;
};

TEST(Scoring, TapAtATrueDelay) {
    const MatchCase cases[] = {
        {27, 27.1, true},   {28, 27.1, true},   {29, 27.1, false},   {-126, -126.2, true}, {126, -126.2, false},
        {489, 427.2, true}, {490, 427.2, true}, {491, 427.2, false}, {100, 38.0, false},  // only an echo longer than
                                                                                          // the blanking reads the line
                                                                                          // before
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(Matches(c.estimated, c.delay), c.matches) << c.estimated << " for " << c.delay;
}

EchoPath Echo(double delay, double gain, double phaseDeg = 0.0) { return {delay, gain, 0.0, phaseDeg, {}}; }

struct SecondOrderCase {
    const char *what;
    std::vector<EchoPath> echoes;
    int delay, strength;
    bool counts;
};

TEST(Scoring, TapAtASecondOrderEcho) {
    // -0.25 at 34.5 leaves -0.0625 at 69: a tap of +62.5 removes it.
    const std::vector<EchoPath> one = {Echo(34.5, -0.25)};
    // +0.242 at 51.5 and +0.218 at 88.1 leave -0.1055 at 139.6.
    const std::vector<EchoPath> two = {Echo(51.5, 0.242), Echo(88.1, 0.218)};
    const SecondOrderCase cases[] = {
        {"twice the delay", one, 69, 47, true},
        {"a sample off", one, 70, 60, true},
        {"two samples off", one, 71, 60, false},
        {"wrong sign", one, 69, -47, false},
        {"a factor of two over", one, 69, 125, true},
        {"beyond a factor of two over", one, 69, 130, false},
        {"beyond a factor of two under", one, 69, 30, false},
        {"the first-order delay itself", one, 34, 47, false},
        {"sum of two delays", two, 140, 100, true},
        {"sum of two delays, counted once", two, 140, 52, false},
        {"twice the first delay", two, 103, 58, true},
        {"an inverted echo's square", {Echo(30, -0.2, 180)}, 60, 40, true},
        {"an echo in quadrature leaves none", {Echo(30, -0.2, 90)}, 60, 40, false},
        {"from the line before", {Echo(100, -0.3)}, 262, 90, true},
    };
    for (const SecondOrderCase &c : cases) EXPECT_EQ(SecondOrder(c.delay, c.strength, c.echoes), c.counts) << c.what;
}

}  // namespace
