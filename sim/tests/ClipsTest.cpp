// Clips: the pan moves the picture as slowly as asked, cuts change the
// picture, borders are black, and a seed gives the same clip again.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "sim/Clips.h"
#include "sim/EchoSimulator.h"

namespace {

using corv::sim::ClipPlan;
using corv::sim::Picture;

// Builds a 720x480 picture from two sine terms of amplitude 600 and 400 around 2000, so samples
// stay within about 1000 to 3000. That fits int16_t and lies well above black at 256, which lets
// the border test tell picture from border by value alone. The seed only shifts the phases, giving
// different pictures of the same character.
Picture Texture(int seed) {
    // Smooth random-phase texture, so that a sub-sample shift is measurable.
    Picture p{720, 480, std::vector<int16_t>(720 * 480)};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x)
            p.luma[static_cast<size_t>(y) * 720 + x] =
                static_cast<int16_t>(2000 + 600 * std::sin(0.07 * x + seed) * std::cos(0.05 * y - seed) +
                                     400 * std::sin(0.031 * (x + y) + 2 * seed));
    return p;
}

// The shift (dx, dy) that best maps frame a onto frame b, to a tenth of a sample.
void Shift(const std::vector<int16_t> &a, const std::vector<int16_t> &b, double &dx, double &dy) {
    double best = 1e300;
    for (int iy = -20; iy <= 20; ++iy)
        for (int ix = -20; ix <= 20; ++ix) {
            const double sx = ix / 10.0, sy = iy / 10.0;
            double err = 0;
            // The margin of 100 keeps every bilinear read inside the frame: the last x is 616, so
            // a shift of 2 plus the right-hand neighbour reaches column 619. The step of 4 leaves
            // 9100 points per candidate.
            for (int y = 100; y < 380; y += 4)
                for (int x = 100; x < 620; x += 4) {
                    // a at (x + s) by bilinear reading
                    const double fx = x + sx, fy = y + sy;
                    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
                    const double tx = fx - x0, ty = fy - y0;
                    auto A = [&](int u, int v) { return a[static_cast<size_t>(v) * 720 + u]; };
                    const double va = (1 - ty) * ((1 - tx) * A(x0, y0) + tx * A(x0 + 1, y0)) +
                                      ty * ((1 - tx) * A(x0, y0 + 1) + tx * A(x0 + 1, y0 + 1));
                    const double d = va - b[static_cast<size_t>(y) * 720 + x];
                    err += d * d;
                }
            // The comma operators make all three assignments depend on the condition. On a tie the
            // earlier candidate stays.
            if (err < best) best = err, dx = sx, dy = sy;
        }
}

TEST(Clips, APanMovesThePictureBySpeedSamplesAFrame) {
    ClipPlan plan;
    plan.frames = 4;
    plan.speed = 0.75;
    const auto frames = corv::sim::MakeClip({Texture(1)}, plan);
    ASSERT_EQ(frames.size(), 4u);
    for (int f = 0; f + 1 < 4; ++f) {
        double dx = 0, dy = 0;
        Shift(frames[f], frames[f + 1], dx, dy);
        // Only the length is checked, so the pan may take any direction. The tolerance covers the
        // 0.1 grid of Shift, which can be off by 0.05 on each axis.
        EXPECT_NEAR(std::hypot(dx, dy), 0.75, 0.15) << "frame " << f;
    }
}

TEST(Clips, AVerticalPanMovesOnlyUpOrDown) {
    ClipPlan plan;
    plan.frames = 3;
    plan.speed = 1.2;
    plan.vertical = true;
    int up = 0, down = 0;
    // The direction may differ by seed, so several are tried and both directions must turn up
    // among them.
    for (uint64_t seed : {1, 2, 3, 4, 5, 6}) {
        plan.seed = seed;
        const auto frames = corv::sim::MakeClip({Texture(2)}, plan);
        double dx = 0, dy = 0;
        Shift(frames[0], frames[1], dx, dy);
        // With a grid of 0.1, a tolerance of 0.05 accepts only a best dx of zero.
        EXPECT_NEAR(dx, 0.0, 0.05) << seed;
        EXPECT_NEAR(std::fabs(dy), 1.2, 0.15) << seed;
        (dy > 0 ? down : up) += 1;
    }
    EXPECT_GT(up, 0);
    EXPECT_GT(down, 0);
}

TEST(Clips, AFadeScalesThePictureAboveBlackFrameByFrame) {
    ClipPlan plan;
    plan.frames = 5;
    // Without a pan both clips frame the picture alike, so the fade is the only difference between
    // them.
    plan.speed = 0;
    plan.borders = {10, 10, 0, 0};
    const auto still = corv::sim::MakeClip({Texture(3)}, plan);
    plan.fade = 0.4;
    const auto faded = corv::sim::MakeClip({Texture(3)}, plan);
    for (int f = 0; f < 5; ++f) {
        // The fade runs linearly to its full share in the last frame: at frame 2 the level is 1 -
        // 0.4 x 2 / 4 = 0.8, so a sample of 2256 becomes 256 + 0.8 x 2000 = 1856.
        const double level = 1.0 - 0.4 * f / 4;
        // A stride of 97 shares no factor with the row length of 720, so the checked columns vary
        // from row to row.
        for (size_t i = 0; i < still[f].size(); i += 97)
            ASSERT_NEAR(faded[f][i] - 256, level * (still[f][i] - 256), 0.5) << "frame " << f << " sample " << i;
        EXPECT_EQ(faded[f][5], 256);  // borders stay black
    }
    plan.fade = 1.5;
    EXPECT_THROW(corv::sim::MakeClip({Texture(3)}, plan), std::invalid_argument);
    plan.fade = -0.1;
    EXPECT_THROW(corv::sim::MakeClip({Texture(3)}, plan), std::invalid_argument);
}

TEST(Clips, AZoomNarrowsTheViewAboutItsCentreFrameByFrame) {
    // A picture that rises linearly, which the interpolation reproduces: the
    // slope along a row and down a column falls to 1 / (1 + zoomIn) by the
    // last frame, and the sample at the centre of the view keeps its level.
    Picture ramp{800, 560, std::vector<int16_t>(800 * 560)};
    // The highest value is 300 + 2 x 799 + 3 x 559 = 3575, so the ramp is never clipped by
    // int16_t.
    for (int y = 0; y < 560; ++y)
        for (int x = 0; x < 800; ++x)
            ramp.luma[static_cast<size_t>(y) * 800 + x] = static_cast<int16_t>(300 + 2 * x + 3 * y);
    ClipPlan plan;
    plan.frames = 6;
    plan.speed = 0;
    plan.zoom = 1.0;
    const auto still = corv::sim::MakeClip({ramp}, plan);
    for (double zoomIn : {0.1, 0.25}) {
        plan.zoomIn = zoomIn;
        const auto zoomed = corv::sim::MakeClip({ramp}, plan);
        for (int f = 0; f < 6; ++f) {
            // For zoomIn 0.25 the last frame steps 1 / 1.25 = 0.8 source samples per output
            // sample, so the row slope falls from 2 to 1.6.
            const double step = 1.0 / (1.0 + zoomIn * f / 5);
            const auto at = [&](int x, int y) { return double(zoomed[f][static_cast<size_t>(y) * 720 + x]); };
            // Measuring over 680 samples shrinks the rounding of the two ends to at most 1 / 680,
            // about 0.0015, inside the tolerance.
            EXPECT_NEAR((at(700, 240) - at(20, 240)) / 680, 2 * step, 0.003) << zoomIn << " frame " << f;
            EXPECT_NEAR((at(360, 460) - at(360, 20)) / 440, 3 * step, 0.003) << zoomIn << " frame " << f;
            // Between the two centre samples of the view.
            const double centre = (at(359, 239) + at(360, 240)) / 2,
                         before = (still[0][239 * 720 + 359] + still[0][240 * 720 + 360]) / 2.0;
            // The view's centre lies at (359.5, 239.5), between samples. On a linear ramp the mean
            // of two diagonal neighbours is the value there.
            EXPECT_NEAR(centre, before, 1.0) << zoomIn << " frame " << f;
        }
    }
    plan.zoomIn = 1.5;
    EXPECT_THROW(corv::sim::MakeClip({ramp}, plan), std::invalid_argument);
    plan.zoomIn = -0.1;
    EXPECT_THROW(corv::sim::MakeClip({ramp}, plan), std::invalid_argument);
}

TEST(Clips, ATurnRotatesTheViewAboutItsCentreFrameByFrame) {
    // A picture that rises linearly (a x + b y), which the interpolation
    // reproduces: turned by t, a row rises by a cos t + b sin t a sample and
    // a column by b cos t - a sin t, while the centre keeps its level. A
    // positive turn brings what lay below the centre up on its right: the
    // picture turns counter-clockwise.
    const double a = 1.0, b = 1.5;
    Picture ramp{1200, 900, std::vector<int16_t>(1200 * 900)};
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1200; ++x)
            ramp.luma[static_cast<size_t>(y) * 1200 + x] = static_cast<int16_t>(std::lround(300 + a * x + b * y));
    ClipPlan plan;
    plan.frames = 6;
    plan.speed = 0;
    plan.zoom = 1.0;
    const auto still = corv::sim::MakeClip({ramp}, plan);
    for (double turnDeg : {3.0, -2.0}) {
        plan.turnDeg = turnDeg;
        const auto turned = corv::sim::MakeClip({ramp}, plan);
        for (int f = 0; f < 6; ++f) {
            const double t = turnDeg * 3.14159265358979323846 / 180 * f / 5;
            const auto at = [&](int x, int y) { return double(turned[f][static_cast<size_t>(y) * 720 + x]); };
            EXPECT_NEAR((at(700, 240) - at(20, 240)) / 680, a * std::cos(t) + b * std::sin(t), 0.003)
                << turnDeg << " frame " << f;
            EXPECT_NEAR((at(360, 460) - at(360, 20)) / 440, b * std::cos(t) - a * std::sin(t), 0.003)
                << turnDeg << " frame " << f;
            const double centre = (at(359, 239) + at(360, 240)) / 2,
                         before = (still[0][239 * 720 + 359] + still[0][240 * 720 + 360]) / 2.0;
            EXPECT_NEAR(centre, before, 1.0) << turnDeg << " frame " << f;
        }
    }
    for (double wild : {10.5, -12.0}) {
        plan.turnDeg = wild;
        EXPECT_THROW(corv::sim::MakeClip({ramp}, plan), std::invalid_argument) << wild;
    }
}

TEST(Clips, CutsChangeThePictureAndBordersStayBlack) {
    ClipPlan plan;
    plan.frames = 6;
    plan.cutsAt = {3};
    // The order is left, right, top, bottom, as the border condition below shows.
    plan.borders = {40, 30, 20, 10};
    const auto frames = corv::sim::MakeClip({Texture(1), Texture(5)}, plan);
    auto difference = [&](int a, int b) {
        double sum = 0;
        // The samples promote to int before the subtraction, so the difference cannot overflow.
        // Borders add zero but still count in the mean.
        for (size_t i = 0; i < frames[a].size(); ++i) sum += std::abs(frames[a][i] - frames[b][i]);
        return sum / frames[a].size();
    };
    EXPECT_LT(difference(1, 2), 60);   // the pan: small change
    // Frame 3, the index given in cutsAt, is already the first of the new picture.
    EXPECT_GT(difference(2, 3), 200);  // the cut
    EXPECT_LT(difference(3, 4), 60);
    for (const auto &f : frames)
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 720; ++x) {
                // The right border starts at 720 - 30 = 690 and the bottom one at 480 - 10 = 470.
                const bool border = x < 40 || x >= 690 || y < 20 || y >= 470;
                const int16_t v = f[static_cast<size_t>(y) * 720 + x];
                if (border)
                    ASSERT_EQ(v, 256) << x << " " << y;
                else
                    ASSERT_GT(v, 256) << x << " " << y;
            }
}

TEST(Clips, TheSeedAloneDecidesTheClip) {
    ClipPlan plan;
    plan.frames = 3;
    const std::vector<Picture> pictures{{720, 480, corv::sim::TestPattern()}};
    const auto a = corv::sim::MakeClip(pictures, plan);
    // The comparison is exact, sample by sample, with the same plan and pictures.
    EXPECT_EQ(corv::sim::MakeClip(pictures, plan), a);
    plan.seed = 2;
    // Nothing but the seed has changed since the first clip, so the difference must come from it.
    EXPECT_NE(corv::sim::MakeClip(pictures, plan), a);
}

}  // namespace
