// The measurement sets as defined, without receiving a clip: that the sets
// compare (the same families of cases), that each keeps to its own pictures,
// shapes and noise, and that every set's pictures load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "estimate/measure/Cases.h"

namespace {

using corv::measure::Case;
using corv::measure::Set;
using corv::sim::ChannelShape;
using corv::sim::NoiseKind;

// The tests that go through all the sets loop over this list, so a set left out of it escapes
// them. The sets stand in order of age: a later set is compared with those before it. The lists of
// earlier sets in the sharing tests, and the expected result of "all" in SetNamesParse, are
// written out by hand and have to grow along with this one.
constexpr Set kSets[] = {Set::Dev,     Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed,
                         Set::Reserve, Set::Spare,   Set::Vault, Set::Cellar};

// The band-limited echoes of a case, which must not share a bandwidth.
size_t DistinctBandwidths(const Case &c, const std::string &at) {
    // A repeated bandwidth fails the test with `at` as its label but is still pushed, so the
    // result is the number of echoes that are not Flat. Callers count a case as banded when it is
    // 2 or more, which shows that the rule was really put to work and did not pass for want of
    // cases.
    std::vector<double> seen;
    for (const corv::sim::EchoPath &e : c.reception.echoes) {
        if (e.shape == ChannelShape::Flat) continue;
        // Exact comparison of doubles is enough here: the bandwidths come from the short list in
        // the set's plan, as EachSetKeepsToItsOwnPlan checks, and are not computed.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), e.bandwidthMHz), 0) << at;
        seen.push_back(e.bandwidthMHz);
    }
    return seen.size();
}

// Counts the cases under each pair of kind and group; a pair met for the first time starts from 0.
// Two such maps are equal only if they have the same pairs with the same counts, so one comparison
// finds a missing family, an extra one and a changed number of cases.
std::map<std::pair<std::string, std::string>, int> Families(const std::vector<Case> &cases) {
    std::map<std::pair<std::string, std::string>, int> n;
    for (const Case &c : cases) ++n[{c.kind, c.group}];
    return n;
}

// Dev is the yardstick for both the full and the quick selection. The two are compared separately
// because a set could match in full and still pick other families for its quick run.
TEST(Cases, EverySetHasTheSameFamiliesSoThatTheFiguresCompare) {
    const auto dev = Families(corv::measure::MakeCases(Set::Dev, false));
    const auto devQuick = Families(corv::measure::MakeCases(Set::Dev, true));
    for (Set s : kSets) {
        const std::vector<Case> cases = corv::measure::MakeCases(s, false);
        EXPECT_EQ(Families(cases), dev) << SetName(s);
        EXPECT_EQ(Families(corv::measure::MakeCases(s, true)), devQuick) << SetName(s);
        for (size_t i = 0; i < cases.size(); ++i) {
            // The id has to be the position in the full list. The later tests tell from id % 2, %
            // 3, % 4 or % 5 which clips carry a disturbance, and their expected totals hold only
            // if the ids run from 0 without gaps.
            EXPECT_EQ(cases[i].id, static_cast<int>(i)) << SetName(s);
            EXPECT_EQ(cases[i].set, s);
            // This holds both ways: a clean case has no echo, and a case of another kind has at
            // least one. Code that reads the first echo of a flat case relies on the second half.
            EXPECT_EQ(cases[i].reception.echoes.empty(), cases[i].kind == "clean") << SetName(s) << " " << i;
        }
    }
}

TEST(Cases, EachSetKeepsToItsOwnPlan) {
    for (Set s : kSets) {
        const corv::measure::SetPlan plan = corv::measure::PlanOf(s);
        // Membership is by exact equality, for doubles too, so a case must take its noise level,
        // bandwidth and phase from the plan unchanged. A value rescaled or computed on the way
        // would fail even if it were off by a rounding error only.
        auto in = [](const auto &list, const auto &v) { return std::find(list.begin(), list.end(), v) != list.end(); };
        std::set<ChannelShape> shapes;
        std::set<NoiseKind> kinds;
        for (const Case &c : corv::measure::MakeCases(s, false)) {
            const std::string at = std::string(SetName(s)) + " case " + std::to_string(c.id);
            EXPECT_EQ(c.plan.zoom, plan.zoom) << at;
            // The speed range is half-open: slowest itself may occur, fastest may not.
            EXPECT_GE(c.plan.speed, plan.slowest) << at;
            EXPECT_LT(c.plan.speed, plan.fastest) << at;
            // A cutTo of 0 or more means that the clip cuts to another picture, and -1 that it
            // does not. A clip with a cut has exactly one, at the plan's frame.
            if (c.cutTo >= 0) {
                EXPECT_EQ(c.plan.cutsAt, std::vector<int>{plan.cutFrame}) << at;
            }
            // Clean clips draw their noise from a list of their own, so a level that is right for
            // a clip with echoes can be wrong for a clean one.
            EXPECT_TRUE(in(c.kind == "clean" ? plan.cleanNoiseSigmas8 : plan.noiseSigmas8, c.reception.noiseSigma8))
                << at;
            kinds.insert(c.reception.noiseKind);
            for (const corv::sim::EchoPath &e : c.reception.echoes) {
                // A Flat echo must have phase 0 and is left out of the shapes collected below. The
                // plan's own list of shapes therefore has to leave Flat out too, or the comparison
                // after the loop fails.
                if (e.shape == ChannelShape::Flat) {
                    EXPECT_EQ(e.phaseDeg, 0) << at;
                    continue;
                }
                shapes.insert(e.shape);
                EXPECT_TRUE(in(plan.bandwidthsMHz, e.bandwidthMHz)) << at;
                // Phase 0 is allowed for a band-limited echo even where the plan does not list it;
                // any other phase has to be one of the plan's.
                EXPECT_TRUE(e.phaseDeg == 0 || in(plan.phasesDeg, e.phaseDeg)) << at;
            }
        }
        // Every shape and noise kind of the plan is used, and only those.
        EXPECT_EQ(shapes, std::set<ChannelShape>(plan.shapes.begin(), plan.shapes.end())) << SetName(s);
        // Comparing sets, not testing membership, catches both directions: a kind used without
        // being planned, and a kind planned but never reached by the cases.
        EXPECT_EQ(kinds, std::set<NoiseKind>(plan.noiseKinds.begin(), plan.noiseKinds.end())) << SetName(s);
    }
}

// Only the receiver's construction is tried, and the object is dropped at once without receiving a
// frame. That keeps the test quick enough to cover the full list of every set.
TEST(Cases, TheEchoChannelTakesEveryCase) {
    // A set measured once must not stop at a case the channel refuses.
    for (Set s : kSets)
        for (const Case &c : corv::measure::MakeCases(s, false))
            EXPECT_NO_THROW(corv::sim::Receiver{c.reception}) << SetName(s) << " case " << c.id;
}

TEST(Cases, TheBlindSetSharesNoPictureShapeOrNoiseWithTheOthers) {
    const corv::measure::SetPlan blind = corv::measure::PlanOf(Set::Blind);
    std::vector<corv::sim::Picture> blindPictures;
    std::string error;
    // A fatal check, because with no pictures loaded the comparisons further down would loop over
    // nothing and pass.
    ASSERT_TRUE(corv::measure::LoadPictures(CORV_TESTDATA_DIR, Set::Blind, blindPictures, error)) << error;
    for (Set s : {Set::Dev, Set::HeldOut, Set::Fresh}) {
        const corv::measure::SetPlan other = corv::measure::PlanOf(s);
        EXPECT_NE(other.folder, blind.folder);
        for (ChannelShape shape : blind.shapes)
            EXPECT_EQ(std::count(other.shapes.begin(), other.shapes.end(), shape), 0)
                << ShapeName(shape) << " in " << SetName(s);
        for (double mhz : blind.bandwidthsMHz)
            EXPECT_EQ(std::count(other.bandwidthsMHz.begin(), other.bandwidthsMHz.end(), mhz), 0) << SetName(s);
        for (double phase : blind.phasesDeg)
            EXPECT_EQ(std::count(other.phasesDeg.begin(), other.phasesDeg.end(), phase), 0) << SetName(s);
        // The whole list is compared, so the three earlier sets must have Gaussian noise and
        // nothing else.
        EXPECT_EQ(other.noiseKinds, std::vector<NoiseKind>{NoiseKind::Gaussian}) << SetName(s);
        EXPECT_NE(other.seed, blind.seed);
        // The same photograph under another name would show here.
        std::vector<corv::sim::Picture> pictures;
        ASSERT_TRUE(corv::measure::LoadPictures(CORV_TESTDATA_DIR, s, pictures, error)) << error;
        // Two pictures count as different here as soon as one sample differs, so this finds
        // identical copies. The tests of the later sets use the mean difference, which also finds
        // near copies.
        for (const corv::sim::Picture &p : pictures)
            for (size_t i = 0; i < blindPictures.size(); ++i)
                EXPECT_NE(p.luma, blindPictures[i].luma) << blind.pictures[i] << " also in " << SetName(s);
    }
}

TEST(Cases, TheSealedSetSharesNoPictureShapeBandwidthPhaseOrSeedWithTheOthers) {
    const corv::measure::SetPlan sealed = corv::measure::PlanOf(Set::Sealed);
    std::vector<corv::sim::Picture> sealedPictures;
    std::string error;
    ASSERT_TRUE(corv::measure::LoadPictures(CORV_TESTDATA_DIR, Set::Sealed, sealedPictures, error)) << error;
    auto count = [](const auto &list, const auto &v) { return std::count(list.begin(), list.end(), v); };
    for (Set s : {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind}) {
        const corv::measure::SetPlan other = corv::measure::PlanOf(s);
        EXPECT_NE(other.folder, sealed.folder);
        EXPECT_NE(other.seed, sealed.seed);
        // Vertical panning and fading came in with the Sealed set, so the four sets before it must
        // have neither.
        EXPECT_FALSE(other.verticalPan) << SetName(s);
        EXPECT_EQ(other.fade, 0.0) << SetName(s);
        for (ChannelShape shape : sealed.shapes) EXPECT_EQ(count(other.shapes, shape), 0) << ShapeName(shape);
        for (double mhz : sealed.bandwidthsMHz) EXPECT_EQ(count(other.bandwidthsMHz, mhz), 0) << mhz;
        for (double phase : sealed.phasesDeg) EXPECT_EQ(count(other.phasesDeg, phase), 0) << phase;
        EXPECT_EQ(count(other.noiseKinds, NoiseKind::Streaky), 0) << SetName(s);
        for (const std::string &name : sealed.pictures) EXPECT_EQ(count(other.pictures, name), 0) << name;
        // Another conversion of the same wallpaper would differ in a few codes
        // only: compare the pictures' content, not only their bytes.
        std::vector<corv::sim::Picture> pictures;
        ASSERT_TRUE(corv::measure::LoadPictures(CORV_TESTDATA_DIR, s, pictures, error)) << error;
        for (size_t j = 0; j < pictures.size(); ++j)
            for (size_t i = 0; i < sealedPictures.size(); ++i) {
                // The mean absolute difference per sample, in codes of the 12-bit luma. A second
                // conversion of one photograph that is off by 3 codes everywhere gives a mean of 3
                // and fails against the limit of 40. The index k runs over the other set's picture
                // and is used on the sealed one as well, so both must have the same size;
                // EverySetsPicturesLoadAndDiffer checks that.
                double sum = 0;
                for (size_t k = 0; k < pictures[j].luma.size(); ++k)
                    sum += std::fabs(double(pictures[j].luma[k]) - sealedPictures[i].luma[k]);
                EXPECT_GT(sum / pictures[j].luma.size(), 40.0)
                    << sealed.pictures[i] << " resembles " << other.pictures[j] << " of " << SetName(s);
            }
    }
    // Its phases reach round the circle: in-phase and inverted parts of either
    // sign, and quadrature.
    int quadrants[4] = {};
    // Maps a phase to one of four quarters counted from -180 degrees: -135 gives 45 / 90, so
    // quarter 0; 30 gives 210 / 90 = 2.33, so quarter 2. The % 4 folds +180 back onto quarter 0,
    // where -180 lies. Phases must not be below -180, since the index would turn negative.
    for (double phase : sealed.phasesDeg) ++quadrants[static_cast<int>(std::floor((phase + 180.0) / 90.0)) % 4];
    for (int q : quadrants) EXPECT_GE(q, 1);
}

TEST(Cases, TheSealedSetsGainsMotionAndBandwidthsAreItsOwn) {
    int multi = 0, banded = 0, faded = 0;
    const std::vector<double> gains = corv::measure::PlanOf(Set::Sealed).flatGains;
    std::set<double> flatGains;
    for (const Case &c : corv::measure::MakeCases(Set::Sealed, false)) {
        if (c.group == "flat") {
            // Its own gains, inside the range the other sets' flat singles span.
            const double g = std::fabs(c.reception.echoes.at(0).gain);
            // The sign is dropped because an echo may be inverted, while the plan lists
            // magnitudes. A count of exactly 1 also fails if the plan lists the same gain twice.
            EXPECT_EQ(std::count(gains.begin(), gains.end(), g), 1) << c.id;
            EXPECT_GE(g, 0.05) << c.id;
            EXPECT_LE(g, 0.4) << c.id;
            flatGains.insert(g);
        }
        EXPECT_TRUE(c.plan.vertical) << c.id;
        faded += c.plan.fade > 0;
        if (c.plan.fade > 0) {
            // A faded clip must not also cut, so that the two kinds of change never fall into one
            // clip.
            EXPECT_EQ(c.cutTo, -1) << c.id;
        }
        // From here on only doubles and triples count. The checks on gain, panning and fading have
        // to stay above this line, or the singles and the clean clips would skip them.
        if (c.reception.echoes.size() < 2) continue;
        ++multi;
        banded += DistinctBandwidths(c, "case " + std::to_string(c.id)) >= 2;
    }
    EXPECT_EQ(multi, 24);
    // Eight different magnitudes must really occur in the cases; a gain used by two flat cases
    // would lower this number.
    EXPECT_EQ(flatGains.size(), 8u);
    for (Set s : {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind})
        for (const Case &c : corv::measure::MakeCases(s, false))
            if (c.group == "flat") {
                // Compares the gains found in the built cases and not those in the plans, so it
                // holds for what is really measured.
                EXPECT_EQ(flatGains.count(std::fabs(c.reception.echoes.at(0).gain)), 0u) << SetName(s) << " " << c.id;
            }
    // Enough doubles and triples with two band-limited echoes for the rule to matter.
    EXPECT_GE(banded, 8);
    EXPECT_GE(faded, 10);
}

// A later set shares no picture (by name or by content), shape, bandwidth,
// phase, flat gain, folder or seed with the sets before it.
void ExpectNothingShared(Set later, const std::vector<Set> &earlier) {
    // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void.
    // After such a failure the calling test goes on with its own checks. The earlier sets are
    // passed in, not worked out, so each caller has to name all of those before `later`.
    const corv::measure::SetPlan plan = corv::measure::PlanOf(later);
    std::vector<corv::sim::Picture> laterPictures;
    std::string error;
    ASSERT_TRUE(corv::measure::LoadPictures(CORV_TESTDATA_DIR, later, laterPictures, error)) << error;
    auto count = [](const auto &list, const auto &v) { return std::count(list.begin(), list.end(), v); };
    std::set<double> flatGains;
    // Gathered from the built cases by magnitude, so an inverted echo of an earlier set counts as
    // the same gain. The check for eight values below also makes sure that the search for shared
    // gains does not pass on an empty set.
    for (const Case &c : corv::measure::MakeCases(later, false))
        if (c.group == "flat") flatGains.insert(std::fabs(c.reception.echoes.at(0).gain));
    EXPECT_EQ(flatGains.size(), 8u);
    for (Set s : earlier) {
        const corv::measure::SetPlan other = corv::measure::PlanOf(s);
        EXPECT_NE(other.folder, plan.folder);
        EXPECT_NE(other.seed, plan.seed);
        for (ChannelShape shape : plan.shapes) EXPECT_EQ(count(other.shapes, shape), 0) << ShapeName(shape);
        for (double mhz : plan.bandwidthsMHz) EXPECT_EQ(count(other.bandwidthsMHz, mhz), 0) << mhz;
        for (double phase : plan.phasesDeg) EXPECT_EQ(count(other.phasesDeg, phase), 0) << phase;
        for (const std::string &name : plan.pictures) EXPECT_EQ(count(other.pictures, name), 0) << name;
        for (const Case &c : corv::measure::MakeCases(s, false))
            if (c.group == "flat") {
                EXPECT_EQ(flatGains.count(std::fabs(c.reception.echoes.at(0).gain)), 0u) << SetName(s) << " " << c.id;
            }
        // Another conversion of the same photograph would differ in a few
        // codes only: compare the pictures' content, not only their bytes.
        std::vector<corv::sim::Picture> pictures;
        ASSERT_TRUE(corv::measure::LoadPictures(CORV_TESTDATA_DIR, s, pictures, error)) << error;
        for (size_t j = 0; j < pictures.size(); ++j)
            for (size_t i = 0; i < laterPictures.size(); ++i) {
                // Each earlier picture is measured against each later one by the mean absolute
                // difference per sample. The limit of 40 codes lies far above what rounding in
                // another conversion would cause, so a near copy under a new name fails.
                double sum = 0;
                for (size_t k = 0; k < pictures[j].luma.size(); ++k)
                    sum += std::fabs(double(pictures[j].luma[k]) - laterPictures[i].luma[k]);
                EXPECT_GT(sum / pictures[j].luma.size(), 40.0)
                    << plan.pictures[i] << " resembles " << other.pictures[j] << " of " << SetName(s);
            }
    }
}

TEST(Cases, TheReserveSetSharesNoPictureShapeBandwidthPhaseGainOrSeedWithTheOthers) {
    ExpectNothingShared(Set::Reserve, {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed});
    const corv::measure::SetPlan reserve = corv::measure::PlanOf(Set::Reserve);
    // Its phases lie in every quadrant and at least 20 degrees off the axes,
    // where an echo is neither nearly in phase nor nearly in quadrature.
    int quadrants[4] = {};
    for (double phase : reserve.phasesDeg) {
        ++quadrants[static_cast<int>(std::floor((phase + 180.0) / 90.0)) % 4];
        // std::remainder gives the signed distance to the nearest multiple of 90, so its magnitude
        // is the angle to the nearest axis: 110 gives 20, 70 gives -20 and so 20 as well, and 135
        // gives 45, the largest possible. std::fmod would not do, as it gives 70 for 70.
        const double offAxis = std::fabs(std::remainder(phase, 90.0));
        EXPECT_GE(offAxis, 20.0) << phase;
    }
    for (int q : quadrants) EXPECT_GE(q, 1);
}

TEST(Cases, OnlyTheReserveSetJittersFluttersAndZooms) {
    for (Set s : kSets) {
        const corv::measure::SetPlan plan = corv::measure::PlanOf(s);
        int jittered = 0, fluttering = 0, zoomed = 0, banded = 0;
        for (const Case &c : corv::measure::MakeCases(s, false)) {
            const std::string at = std::string(SetName(s)) + " case " + std::to_string(c.id);
            // For the other sets it is enough that each disturbance is exactly zero; the totals
            // are kept for Reserve alone.
            if (s != Set::Reserve) {
                EXPECT_EQ(c.reception.jitterSamples, 0.0) << at;
                EXPECT_EQ(c.plan.zoomIn, 0.0) << at;
                for (const corv::sim::EchoPath &e : c.reception.echoes) {
                    EXPECT_EQ(e.flutterGain, 0.0) << at;
                    EXPECT_EQ(e.flutterDeg, 0.0) << at;
                }
                continue;
            }
            // Even ids get the jitter and ids with id % 4 == 1 the flutter. Those are odd, so no
            // clip has both and their effects can be told apart.
            EXPECT_EQ(c.reception.jitterSamples, c.id % 2 == 0 ? 0.5 : 0.0) << at;
            jittered += c.reception.jitterSamples > 0;
            if (c.plan.zoomIn > 0) {
                ++zoomed;
                EXPECT_EQ(c.plan.zoomIn, plan.zoomIn) << at;
                EXPECT_EQ(c.cutTo, -1) << at;
                // Zooming in is kept apart from cuts, borders and fades, so a zoomed clip shows
                // this one change of the picture on top of its panning.
                EXPECT_EQ(c.plan.borders.left + c.plan.borders.top, 0) << at;
                EXPECT_EQ(c.plan.fade, 0.0) << at;
            }
            for (const corv::sim::EchoPath &e : c.reception.echoes) {
                EXPECT_EQ(e.flutterGain, c.id % 4 == 1 ? 0.2 : 0.0) << at;
                EXPECT_EQ(e.flutterDeg, c.id % 4 == 1 ? 15.0 : 0.0) << at;
                if (c.id % 4 != 1) continue;
                // The flutter period is half-open, from 10 up to but not including 20 frames, and
                // is checked only where the echo flutters.
                EXPECT_GE(e.flutterFrames, 10.0) << at;
                EXPECT_LT(e.flutterFrames, 20.0) << at;
            }
            // A clean clip can have a fluttering id but has no echo to flutter, so it is not
            // counted.
            fluttering += c.id % 4 == 1 && !c.reception.echoes.empty();
            banded += DistinctBandwidths(c, at) >= 2;
        }
        if (s != Set::Reserve) continue;
        // The even ids 0, 2, ..., 80 are 41, so this total fits a set of 81 or 82 cases. Adding or
        // removing cases shifts the totals by id in the other tests as well.
        EXPECT_EQ(jittered, 41);
        EXPECT_GE(fluttering, 15);
        EXPECT_EQ(zoomed, 16);
        EXPECT_GE(banded, 8);
    }
}

TEST(Cases, TheSpareSetSharesNoPictureShapeBandwidthPhaseGainOrSeedWithTheOthers) {
    ExpectNothingShared(Set::Spare, {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed, Set::Reserve});
}

TEST(Cases, OnlyTheSpareSetTurnsAndPicksUpACarrier) {
    for (Set s : kSets) {
        const corv::measure::SetPlan plan = corv::measure::PlanOf(s);
        int turned[2] = {}, toned = 0, tonedClean = 0;
        std::set<double> frequencies;
        for (const Case &c : corv::measure::MakeCases(s, false)) {
            const std::string at = std::string(SetName(s)) + " case " + std::to_string(c.id);
            if (s != Set::Spare) {
                EXPECT_EQ(c.plan.turnDeg, 0.0) << at;
                EXPECT_EQ(c.reception.toneIre, 0.0) << at;
                continue;
            }
            if (c.plan.turnDeg != 0) {
                // The comparison serves as index: turned[0] counts negative angles and turned[1]
                // positive ones.
                ++turned[c.plan.turnDeg > 0];
                EXPECT_EQ(std::fabs(c.plan.turnDeg), plan.turnDeg) << at;
                // This only says that a turned clip has such an id. The total of 16 below supplies
                // the converse: the ids 3, 8, ..., 78 are 16, so none of them may stay unturned.
                EXPECT_EQ(c.id % 5, 3) << at;
                EXPECT_EQ(c.cutTo, -1) << at;
                EXPECT_EQ(c.plan.borders.left + c.plan.borders.top, 0) << at;
            }
            // The tone goes by id % 3 and the turn by id % 5, so some clips have both: id 8 leaves
            // 2 and 3. Clean clips are not exempt from the tone.
            EXPECT_EQ(c.reception.toneIre, c.id % 3 == 2 ? plan.toneIre : 0.0) << at;
            if (c.reception.toneIre == 0) continue;
            ++toned;
            tonedClean += c.kind == "clean";
            frequencies.insert(c.reception.toneMHz);
            EXPECT_EQ(c.reception.toneDriftDeg, plan.toneDriftDeg) << at;
        }
        if (s != Set::Spare) continue;
        // Both ways, and a carrier at every frequency of the plan, clean
        // clips included, where it must not be taken for an echo.
        EXPECT_EQ(turned[0] + turned[1], 16);
        EXPECT_GE(turned[0], 4);
        EXPECT_GE(turned[1], 4);
        EXPECT_EQ(toned, 27);
        EXPECT_GE(tonedClean, 2);
        // Equality of sets asks that each planned frequency occurs at least once and that no other
        // does.
        EXPECT_EQ(frequencies, std::set<double>(plan.toneMHz.begin(), plan.toneMHz.end()));
    }
}

TEST(Cases, TheVaultSetSharesNoPictureShapeBandwidthPhaseGainOrSeedWithTheOthers) {
    ExpectNothingShared(Set::Vault,
                        {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed, Set::Reserve, Set::Spare});
    const corv::measure::SetPlan vault = corv::measure::PlanOf(Set::Vault);
    int quadrants[4] = {};
    for (double phase : vault.phasesDeg) {
        ++quadrants[static_cast<int>(std::floor((phase + 180.0) / 90.0)) % 4];
        EXPECT_GE(std::fabs(std::remainder(phase, 90.0)), 20.0) << phase;
    }
    for (int q : quadrants) EXPECT_GE(q, 1);
    // The gains must stay within the range that the flat singles of the other sets span, or the
    // figures of this set would be easier or harder for that reason alone.
    for (double g : vault.flatGains) {
        EXPECT_GE(g, 0.05);
        EXPECT_LE(g, 0.4);
    }
}

TEST(Cases, OnlyTheVaultSetSwitchesHeads) {
    for (Set s : kSets) {
        const corv::measure::SetPlan plan = corv::measure::PlanOf(s);
        int switched[2] = {}, switchedClean = 0, banded = 0;
        for (const Case &c : corv::measure::MakeCases(s, false)) {
            const std::string at = std::string(SetName(s)) + " case " + std::to_string(c.id);
            if (s != Set::Vault) {
                EXPECT_EQ(c.reception.headSwitchSamples, 0.0) << at;
                continue;
            }
            if (c.id % 4 == 2) {
                // The plan gives the size of the shift and the case its direction, hence the
                // magnitude here and the count by sign below.
                EXPECT_EQ(std::fabs(c.reception.headSwitchSamples), plan.headSwitchSamples) << at;
                EXPECT_EQ(c.reception.headSwitchLines, plan.headSwitchLines) << at;
                ++switched[c.reception.headSwitchSamples > 0];
                switchedClean += c.kind == "clean";
            } else {
                // With this branch the rule holds both ways: the ids with id % 4 == 2 switch and
                // no others do. The total of 20 is the ids 2, 6, ..., 78.
                EXPECT_EQ(c.reception.headSwitchSamples, 0.0) << at;
            }
            // Nothing of the other sets' own disturbances.
            EXPECT_EQ(c.reception.jitterSamples, 0.0) << at;
            EXPECT_EQ(c.reception.toneIre, 0.0) << at;
            EXPECT_EQ(c.plan.turnDeg, 0.0) << at;
            banded += DistinctBandwidths(c, at) >= 2;
        }
        if (s != Set::Vault) continue;
        // Both ways, clean clips included, and on some of the quick cases.
        EXPECT_EQ(switched[0] + switched[1], 20);
        EXPECT_GE(switched[0], 5);
        EXPECT_GE(switched[1], 5);
        EXPECT_EQ(switchedClean, 2);
        EXPECT_GE(banded, 8);
        int quick = 0;
        // Tested against 0 and not for being positive, because the shift can go either way. The
        // quick selection needs some of these clips too, or a quick run would say nothing about
        // head switching.
        for (const Case &c : corv::measure::MakeCases(s, true)) quick += c.reception.headSwitchSamples != 0;
        EXPECT_GE(quick, 5);
        // The bottom 14 rows of the frame, well inside the picture.
        EXPECT_EQ(plan.headSwitchLines, 7);
    }
}

TEST(Cases, TheCellarSetSharesNoPictureShapeBandwidthPhaseGainOrSeedWithTheOthers) {
    ExpectNothingShared(Set::Cellar, {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed, Set::Reserve,
                                      Set::Spare, Set::Vault});
    const corv::measure::SetPlan cellar = corv::measure::PlanOf(Set::Cellar);
    int quadrants[4] = {};
    for (double phase : cellar.phasesDeg) {
        ++quadrants[static_cast<int>(std::floor((phase + 180.0) / 90.0)) % 4];
        EXPECT_GE(std::fabs(std::remainder(phase, 90.0)), 20.0) << phase;
    }
    for (int q : quadrants) EXPECT_GE(q, 1);
    for (double g : cellar.flatGains) {
        EXPECT_GE(g, 0.05);
        EXPECT_LE(g, 0.4);
    }
    // Its noise kinds, motion and noise levels are its own too.
    for (Set s : {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed, Set::Reserve, Set::Spare, Set::Vault}) {
        // The noise kinds are compared as whole lists, so a single kind may still occur in both
        // sets; the noise levels are checked one by one and none may recur.
        const corv::measure::SetPlan other = corv::measure::PlanOf(s);
        EXPECT_NE(other.noiseKinds, cellar.noiseKinds) << SetName(s);
        EXPECT_NE(other.cutFrame, cellar.cutFrame) << SetName(s);
        EXPECT_NE(other.zoom, cellar.zoom) << SetName(s);
        for (double sigma : cellar.noiseSigmas8)
            EXPECT_EQ(std::count(other.noiseSigmas8.begin(), other.noiseSigmas8.end(), sigma), 0) << SetName(s);
    }
}

TEST(Cases, OnlyTheCellarSetsGainPumps) {
    for (Set s : kSets) {
        const corv::measure::SetPlan plan = corv::measure::PlanOf(s);
        int pumped = 0, pumpedClean = 0, banded = 0;
        std::set<double> periods;
        for (const Case &c : corv::measure::MakeCases(s, false)) {
            const std::string at = std::string(SetName(s)) + " case " + std::to_string(c.id);
            if (s != Set::Cellar) {
                EXPECT_EQ(c.reception.agcShare, 0.0) << at;
                continue;
            }
            // Every fourth clip pumps, beginning with id 0: 0, 4, ..., 80 make the 21 expected
            // below. The period is half-open, from agcFastest up to but not including agcSlowest.
            if (c.id % 4 == 0) {
                EXPECT_EQ(c.reception.agcShare, plan.agcShare) << at;
                EXPECT_GE(c.reception.agcFrames, plan.agcFastest) << at;
                EXPECT_LT(c.reception.agcFrames, plan.agcSlowest) << at;
                periods.insert(c.reception.agcFrames);
                ++pumped;
                pumpedClean += c.kind == "clean";
            } else {
                EXPECT_EQ(c.reception.agcShare, 0.0) << at;
            }
            // Nothing of the other sets' own disturbances.
            EXPECT_EQ(c.reception.jitterSamples, 0.0) << at;
            EXPECT_EQ(c.reception.toneIre, 0.0) << at;
            EXPECT_EQ(c.reception.headSwitchSamples, 0.0) << at;
            EXPECT_EQ(c.plan.turnDeg, 0.0) << at;
            EXPECT_EQ(c.plan.zoomIn, 0.0) << at;
            EXPECT_EQ(c.plan.fade, 0.0) << at;
            for (const corv::sim::EchoPath &e : c.reception.echoes) EXPECT_EQ(e.flutterGain, 0.0) << at;
            banded += DistinctBandwidths(c, at) >= 2;
        }
        if (s != Set::Cellar) continue;
        // A few per cent, at a few hertz (2 to 5 at 30 frames a second), a
        // period of its own on each pumped clip, clean clips included, and
        // on some of the quick cases.
        EXPECT_EQ(pumped, 21);
        // As many different periods as pumped clips means that no two of them share one.
        EXPECT_EQ(periods.size(), 21u);
        EXPECT_EQ(pumpedClean, 2);
        EXPECT_GE(banded, 8);
        EXPECT_EQ(plan.agcShare, 0.04);
        // Periods are in frames, so the smaller number is the faster pumping: at 30 frames a
        // second, 6 frames make 5 Hz and 14 frames about 2.1 Hz.
        EXPECT_EQ(plan.agcFastest, 6.0);
        EXPECT_EQ(plan.agcSlowest, 14.0);
        int quick = 0;
        for (const Case &c : corv::measure::MakeCases(s, true)) quick += c.reception.agcShare != 0;
        EXPECT_GE(quick, 5);
    }
}

TEST(Cases, EverySetsPicturesLoadAndDiffer) {
    for (Set s : kSets) {
        const corv::measure::SetPlan plan = corv::measure::PlanOf(s);
        std::vector<corv::sim::Picture> pictures;
        std::string error;
        ASSERT_TRUE(corv::measure::LoadPictures(CORV_TESTDATA_DIR, s, pictures, error)) << SetName(s) << ": " << error;
        // Fatal, because the messages below take the name from plan.pictures by the index of the
        // loaded picture; the two lists must be equally long.
        ASSERT_EQ(pictures.size(), plan.pictures.size()) << SetName(s);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const corv::sim::Picture &p = pictures[i];
            EXPECT_EQ(p.width, 720) << plan.pictures[i];
            EXPECT_EQ(p.height, 480) << plan.pictures[i];
            // Fatal, because the extremes taken next are dereferenced and would not exist for an
            // empty picture.
            ASSERT_EQ(p.luma.size(), 720u * 480u) << plan.pictures[i];
            // Real content on the filter's scale: a spread of levels between
            // black and white, not one colour.
            const auto [lo, hi] = std::minmax_element(p.luma.begin(), p.luma.end());
            EXPECT_GE(*lo, 256) << plan.pictures[i];
            EXPECT_LE(*hi, 3760) << plan.pictures[i];
            EXPECT_GT(*hi - *lo, 500) << plan.pictures[i];
            // Comparing with the earlier pictures only covers each pair within the set once and
            // never compares a picture with itself.
            for (size_t j = 0; j < i; ++j) EXPECT_NE(p.luma, pictures[j].luma) << plan.pictures[i];
        }
    }
    std::vector<corv::sim::Picture> none;
    std::string error;
    // A missing folder must be reported by a false result and a message that names the folder, not
    // by an empty list passed off as success.
    EXPECT_FALSE(corv::measure::LoadPictures("no-such-folder", Set::Blind, none, error));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
}

TEST(Cases, SetNamesParse) {
    // The table fixes the grammar: names are case-sensitive and separated by commas, and an empty
    // part, as in "dev,", refuses the whole text. The result follows the order of the sets and not
    // of the text, and a set named twice appears once: "both,dev,blind" gives Dev, HeldOut, Blind.
    const struct {
        const char *text;
        std::vector<Set> sets;  // empty: refused
    } cases[] = {
        {"dev", {Set::Dev}},
        {"blind", {Set::Blind}},
        {"both", {Set::Dev, Set::HeldOut}},
        {"all",
         {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed, Set::Reserve, Set::Spare, Set::Vault,
          Set::Cellar}},
        {"cellar", {Set::Cellar}},
        {"cellar,vault,dev", {Set::Dev, Set::Vault, Set::Cellar}},
        {"Cellar", {}},
        {"cellars", {}},
        {"vault", {Set::Vault}},
        {"vault,spare,dev", {Set::Dev, Set::Spare, Set::Vault}},
        {"Vault", {}},
        {"spare", {Set::Spare}},
        {"spare,reserve,dev", {Set::Dev, Set::Reserve, Set::Spare}},
        {"Spare", {}},
        {"reserve", {Set::Reserve}},
        {"reserve,dev", {Set::Dev, Set::Reserve}},
        {"Reserve", {}},
        {"sealed", {Set::Sealed}},
        {"sealed,blind", {Set::Blind, Set::Sealed}},
        {"Sealed", {}},
        {"fresh,dev", {Set::Dev, Set::Fresh}},
        {"dev,heldout,fresh", {Set::Dev, Set::HeldOut, Set::Fresh}},
        {"both,dev,blind", {Set::Dev, Set::HeldOut, Set::Blind}},
        {"", {}},
        {"dev,", {}},
        {",dev", {}},
        {"Dev", {}},
        {"held-out", {}},
    };
    for (const auto &c : cases) {
        // The vector starts with a set already in it, so a parser that appended would be caught:
        // "dev" would give Fresh and Dev in place of Dev. For a refused text only the return value
        // is checked, not what is left in the vector.
        std::vector<Set> sets{Set::Fresh};
        EXPECT_EQ(corv::measure::ParseSets(c.text, sets), !c.sets.empty()) << c.text;
        if (!c.sets.empty()) {
            EXPECT_EQ(sets, c.sets) << c.text;
        }
    }
}

}  // namespace
