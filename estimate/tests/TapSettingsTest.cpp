// Taps as settings: own and common sliders that add up to each tap's delay
// and strength, inside the sliders' ranges.
#include <gtest/gtest.h>

#include <vector>

#include "estimate/TapSettings.h"

namespace {

using corv::estimate::FilterSettings;
using corv::estimate::Tap;

// The expected common parts are the least shift that brings each tap's own part into its slider's
// range, and 0 when the taps already fit.
struct SplitCase {
    std::vector<Tap> taps;
    int commonPosition, commonStrength;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, OwnPlusCommonGivesEveryTap) {
    const SplitCase &c = GetParam();
    const FilterSettings s = corv::estimate::ToFilterSettings(c.taps);
    EXPECT_EQ(s.sliders[2], c.commonPosition);
    EXPECT_EQ(s.sliders[3], c.commonStrength);
    // Tap k owns sliders 4 + 2k (delay) and 5 + 2k (strength), after the common pair at 2 and 3.
    for (size_t k = 0; k < c.taps.size(); ++k) {
        EXPECT_GE(s.sliders[4 + 2 * k], -100);
        EXPECT_LE(s.sliders[4 + 2 * k], 500);
        EXPECT_GE(s.sliders[5 + 2 * k], -100);
        EXPECT_LE(s.sliders[5 + 2 * k], 100);
    }
    // Tap k is switched by check box k + 1, so the boxes past the last tap must be off.
    for (size_t k = c.taps.size(); k < 6; ++k) EXPECT_EQ(s.checks[k + 1], 0);
    const std::vector<Tap> back = corv::estimate::TapsOf(s);
    // A wrong count has to stop the test here, since the loop below indexes both lists.
    ASSERT_EQ(back.size(), c.taps.size());
    for (size_t k = 0; k < c.taps.size(); ++k) {
        EXPECT_EQ(back[k].delay, c.taps[k].delay);
        EXPECT_EQ(back[k].strength, c.taps[k].strength);
    }
    EXPECT_EQ(s.checks[0], 1);  // H-sync reduction keeps its default
}

// For example, delays -120 and 380 with common -20 leave own parts of -100 and 400.
INSTANTIATE_TEST_SUITE_P(Taps, Split,
                         ::testing::Values(SplitCase{{}, 0, 0}, SplitCase{{{40, -80}}, 0, 0},
                                           SplitCase{{{-150, 150}}, -50, 50},
                                           SplitCase{{{550, -150}, {100, -20}}, 50, -50},
                                           SplitCase{{{-120, 30}, {380, 120}}, -20, 20},
                                           SplitCase{{{12, 1}, {40, 2}, {90, 3}, {150, 4}, {300, 5}, {500, 6}}, 0, 0}));

// Delays may span 600: common -50 turns -150 and 450 into -100 and 500. A lone 551 fails because
// it would need a common part of 51.
TEST(TapSettings, WhatFitsTogether) {
    EXPECT_TRUE(corv::estimate::DelaysFitTogether({-150, 450}));
    EXPECT_FALSE(corv::estimate::DelaysFitTogether({-150, 451}));
    EXPECT_FALSE(corv::estimate::DelaysFitTogether({551}));
    EXPECT_TRUE(corv::estimate::StrengthsFitTogether({-150, 50}));
    EXPECT_FALSE(corv::estimate::StrengthsFitTogether({-150, 51}));
    EXPECT_FALSE(corv::estimate::StrengthsFitTogether({151}));
}

}  // namespace
