/*
 * Builds the seeded cases for measuring echo handling: each case joins a picture, a motion plan
 * and a simulated reception whose echoes, noise and other disturbances come from the plan of one
 * set. MakeCases looks up that plan, seeds its generators from it and works through the case
 * groups in a fixed order, so a case depends on the draws made before it. Adding, dropping or
 * reordering a draw therefore changes later cases of the set. A case names its picture by index
 * into the plan's list, so LoadPictures has to be given the same set. ParseSets and Describe
 * translate between these structures and text.
 */
#include "estimate/measure/Cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "pictures/GrayPicture.h"
#include "sim/EchoSimulator.h"

namespace corv::measure {

namespace {

using sim::ChannelShape;
using sim::EchoPath;

// Portable and seeded: the same cases on every machine and library.
class Draw {
public:
    explicit Draw(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // SplitMix64: the state only steps by an odd constant, wrapping at 64 bits, and the lines
        // below scramble a copy of it. Any seed works, zero included, because the step comes
        // before the scrambling.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's mantissa exactly, so the scaled fraction runs from 0 to just
    // under 1.
    double Uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(Next() >> 11) * 0x1.0p-53); }
    // Gives 0 to n - 1. n must be at least 1, as zero would divide by zero; the modulo's bias is
    // negligible for the small n used here.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    double Sign() { return Next() & 1 ? 1.0 : -1.0; }
    // The list must not be empty. A list of one entry still uses up a draw, so lengthening it
    // leaves the count of draws unchanged. The result refers into the list itself.
    template <typename T>
    const T &Pick(const std::vector<T> &v) {
        return v[static_cast<size_t>(Below(static_cast<int>(v.size())))];
    }

private:
    // The whole state of the sequence. A copied Draw would repeat the same numbers, so the helpers
    // have to take it by reference.
    uint64_t state_;
};

// Delay classes: short, medium, long (beyond 10 us), pre-echo. Fractional,
// as real echoes are.
double DelayOf(int cls, Draw &d) {
    // Callers pass a running index, which makes consecutive cases cycle through the classes; it
    // must not be negative, or the remainder misses the first three. At 13.5 MHz the boundary of
    // 135 samples is 10 us.
    switch (cls % 4) {
    case 0: return d.Uniform(10, 40);
    case 1: return d.Uniform(40, 135);
    case 2: return d.Uniform(135, 540);
    default: return -d.Uniform(10, 140);
    }
}

// The filter sets positions from -150 to 550 and any set of them within a
// span of 600; echoes closer than 8 samples are one echo to it.
bool Settable(const std::vector<EchoPath> &echoes) {
    // Starting beyond any delay makes the first echo set both ends. With no echoes the span comes
    // out hugely negative and the set passes.
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i < echoes.size(); ++i) {
        lo = std::min(lo, echoes[i].delay);
        hi = std::max(hi, echoes[i].delay);
        for (size_t j = 0; j < i; ++j)
            if (std::fabs(echoes[i].delay - echoes[j].delay) < 8) return false;
    }
    // Rounding both ends to whole samples can widen the span by at most 1, so 598 still fits
    // within 600. Delays of -100 and 520 span 620 and are refused, although each could be set
    // alone.
    return hi - lo <= 598;
}

// A band-limited echo without rotation; callers wanting a phase set it afterwards. The braces are
// evaluated left to right, so the bandwidth is drawn before the shape, and reordering the fields
// would change the cases.
EchoPath Band(const SetPlan &s, Draw &d, double delay, double gain) {
    return {delay, gain, d.Pick(s.bandwidthsMHz), 0.0, d.Pick(s.shapes)};
}

// An echo of a double or triple: flat, band-limited, or band-limited and rotated.
EchoPath Mixed(const SetPlan &s, Draw &d, double delay, double gain) {
    // The three kinds are equally likely but use different numbers of draws: the flat one takes no
    // more, the second two more, the rotated one three.
    const int kind = d.Below(3);
    if (kind == 0) return {delay, gain, 0.0, 0.0, ChannelShape::Flat};
    EchoPath e = Band(s, d, delay, gain);
    if (kind == 2) e.phaseDeg = d.Pick(s.phasesDeg);
    return e;
}

}  // namespace

// These names are also what ParseSets compares against, so renaming one changes the text it
// accepts. A value outside the enumeration gives "?".
const char *SetName(Set set) {
    switch (set) {
    case Set::Dev: return "dev";
    case Set::HeldOut: return "heldout";
    case Set::Fresh: return "fresh";
    case Set::Blind: return "blind";
    case Set::Sealed: return "sealed";
    case Set::Reserve: return "reserve";
    case Set::Spare: return "spare";
    case Set::Vault: return "vault";
    case Set::Cellar: return "cellar";
    }
    return "?";
}

// The lists are positional, so their entries must keep the order of SetPlan's fields, and a field
// inserted in the middle shifts the ones after it. Trailing fields left out take their defaults,
// which is how most sets go without the later disturbances: MakeCases skips those whose amounts
// are zero.
SetPlan PlanOf(Set set) {
    const std::vector<sim::NoiseKind> gaussian{sim::NoiseKind::Gaussian};
    if (set == Set::Dev)
        return {{"coffee", "astronaut", "rocket", "pattern", "dune", "garden", "ladybird", "raindrops", "tree"},
                "",
                {ChannelShape::Binomial, ChannelShape::Gaussian, ChannelShape::Ringing},
                {2.0, 2.6, 3.2, 4.0, 4.6},
                {20, -35, 50, -70, 180},
                {0.5, 1, 2, 3},
                {0, 1, 2, 4},
                0.0,
                0x5EEDDE7ull,
                0.3,
                1.0,
                1.1,
                5,
                gaussian,
                false,
                0.0,
                false,
                {}};
    if (set == Set::Fresh)
        return {{"bridge", "brushes", "dandelions", "planks", "ridge", "stream"},
                "fresh",
                {ChannelShape::Chebyshev, ChannelShape::Skewed},
                {1.7, 2.1, 2.9, 3.8, 4.8},
                {-25, 65, 100, -110, 155},
                {1.25, 2.25, 3.25, 4},
                {0.25, 1.25, 2.75, 4},
                7.5,
                0xF2E5A3ull,
                0.3,
                1.0,
                1.1,
                5,
                gaussian,
                false,
                0.0,
                false,
                {}};
    // Chosen before the fourth round of development and run once, at its end.
    if (set == Set::Blind)
        return {{"boats", "cups", "dusk", "facade", "fog", "forest", "kite", "leaf"},
                "blind",
                {ChannelShape::Dispersive, ChannelShape::Cluster, ChannelShape::Notch, ChannelShape::Tilted},
                {1.6, 2.45, 3.05, 3.65, 4.4},
                {-45, 30, 75, -120, 165},
                {0.6, 1.75, 2.6, 3.75},
                {0.75, 1.75, 3.5, 4},
                7.5,
                0xB1D4C3ull,
                0.15,
                1.6,
                1.25,
                4,
                {sim::NoiseKind::Gaussian, sim::NoiseKind::Coloured, sim::NoiseKind::Impulsive},
                false,
                0.0,
                false,
                {}};
    // Chosen before the fifth round of development and run once, at its end.
    if (set == Set::Sealed)
        return {{"ribbon", "calla", "corner", "mascot", "circuit", "strands", "mouse", "haze"},
                "sealed",
                {ChannelShape::Maxflat, ChannelShape::RootCosine, ChannelShape::LongTail},
                {1.55, 1.9, 2.75, 3.4, 4.15, 4.95},
                {-170, -95, -20, 55, 130},
                {0.9, 1.6, 2.4, 3.6},
                {0.4, 1.4, 2.9, 4},
                7.5,
                0x5EA1ED6ull,
                0.5,
                1.4,
                1.2,
                6,
                {sim::NoiseKind::Gaussian, sim::NoiseKind::Streaky},
                true,
                0.35,
                true,
                {0.055, 0.07, 0.1, 0.15, 0.21, 0.27, 0.33, 0.38}};
    // Chosen before the sixth round of development and run once, at its end.
    if (set == Set::Reserve)
        return {{"hopper", "chameleon", "crocodile", "lemur", "panda", "polarbear", "moose", "koala"},
                "reserve",
                {ChannelShape::Bessel, ChannelShape::DelayRipple, ChannelShape::Vsb},
                {1.65, 2.2, 2.85, 3.3, 3.95, 4.7},
                {-150, -60, 25, 115, 160},
                {0.7, 1.3, 2.2, 3.1},
                {0.3, 1.1, 2.6, 4},
                7.5,
                0x2E5E27Eull,
                0.45,
                1.9,
                1.15,
                3,
                gaussian,
                false,
                0.0,
                true,
                {0.052, 0.065, 0.09, 0.14, 0.2, 0.26, 0.31, 0.37},
                0.5,
                0.2,
                15.0,
                0.1};
    // Chosen before the seventh round of development and run once, at its end.
    if (set == Set::Spare)
        return {{"bar", "beach", "woods", "canyon", "face", "waves", "airport", "rabbit"},
                "spare",
                {ChannelShape::Elliptic, ChannelShape::MinPhase, ChannelShape::Peaking},
                {1.75, 2.35, 2.65, 3.15, 3.75, 4.55},
                {-130, -80, 10, 85, 140},
                {0.8, 1.45, 2.35, 3.3},
                {0.45, 1.6, 3.25, 4},
                7.5,
                0x5BA2E8ull,
                0.35,
                1.7,
                1.18,
                7,
                gaussian,
                false,
                0.0,
                true,
                {0.057, 0.075, 0.105, 0.16, 0.23, 0.285, 0.325, 0.395},
                0.0,
                0.0,
                0.0,
                0.0,
                1.5,
                1.0,
                {0.85, 1.9, 3.35},
                37.0};
    // Chosen before the eighth round of development and run once, at its end.
    if (set == Set::Vault) {
        SetPlan vault{{"mill", "castle", "suspension", "lighthouse", "jellyfish", "splash", "sheep", "bee"},
                      "vault",
                      {ChannelShape::Feeder, ChannelShape::Saw, ChannelShape::Trap},
                      {1.85, 2.5, 3.0, 3.55, 4.25, 4.85},
                      {-160, -115, -40, 35, 125},
                      {0.65, 1.2, 2.05, 2.9},
                      {0.35, 1.05, 2.45, 4},
                      7.5,
                      0x7A017EDull,
                      0.25,
                      2.1,
                      1.22,
                      2,
                      {sim::NoiseKind::Gaussian, sim::NoiseKind::Impulsive},
                      false,
                      0.0,
                      true,
                      {0.062, 0.085, 0.115, 0.17, 0.22, 0.275, 0.345, 0.39}};
        // Set by name, since giving these by position would mean spelling out the fields between
        // them and the end of the list.
        vault.headSwitchSamples = 9.0;
        vault.headSwitchLines = 7;
        return vault;
    }
    // Chosen before the ninth round of development and run once, at its end.
    if (set == Set::Cellar) {
        SetPlan cellar{{"solvay", "pagoda", "dahlia", "cat", "tiger", "raccoon", "stairs", "notice"},
                       "cellar",
                       {ChannelShape::TwoPath, ChannelShape::Mismatch},
                       {1.8, 2.4, 2.95, 3.45, 4.05, 4.65},
                       {-145, -65, 60, 110, 150},
                       {0.55, 1.35, 2.15, 3.2},
                       {0.2, 1.15, 2.3, 4},
                       7.5,
                       0xCE11A2ull,
                       0.2,
                       1.5,
                       1.14,
                       8,
                       {sim::NoiseKind::Gaussian, sim::NoiseKind::Coloured},
                       false,
                       0.0,
                       true,
                       {0.058, 0.078, 0.11, 0.165, 0.215, 0.28, 0.34, 0.385}};
        cellar.agcShare = 0.04;
        cellar.agcFastest = 6.0;
        cellar.agcSlowest = 14.0;
        return cellar;
    }
    // The held-out set has no test of its own, so a set added to the enumeration without a branch
    // above silently gets this plan, seed included.
    return {{"blinds", "flower", "meadow", "sea", "storm"},
            "heldout",
            {ChannelShape::Binomial, ChannelShape::Gaussian, ChannelShape::Ringing, ChannelShape::Butterworth,
             ChannelShape::RcTail},
            {1.5, 2.3, 3.5, 4.3, 5.0},
            {-15, 40, 90, 120, -140},
            {0.75, 1.5, 2.5, 3.5},
            {0.5, 1.5, 3, 4},
            7.5,
            0x4E1D07ull,
            0.3,
            1.0,
            1.1,
            5,
            gaussian,
            false,
            0.0,
            false,
            {}};
}

// Makes 81 cases: 49 with a single echo, 14 doubles, 10 triples and 8 without echoes. All are
// built even for a quick run, so a case has the same id and content in both.
std::vector<Case> MakeCases(Set set, bool quick) {
    const SetPlan s = PlanOf(set);
    Draw d(s.seed);
    // A draw of its own, so that a set of one noise kind keeps the cases it
    // had before noise kinds were drawn.
    Draw kinds(s.seed ^ 0x6E6F697365ull);
    // And one for what only the reserve set has (flutter), for the same reason,
    // one for what only the spare set has (turns, tones), one for what only
    // the vault set has (head switches) and one for what only the cellar set
    // has (gain pumping).
    Draw wander(s.seed ^ 0x77616E646572ull);
    // Turns and tones share this generator. Where a case has both, as id 8 would, the turn's sign
    // is drawn before the tone's frequency.
    Draw extra(s.seed ^ 0x7370617265ull);
    Draw vault(s.seed ^ 0x7661756C74ull);
    Draw cellar(s.seed ^ 0x63656C6C6172ull);
    const int pictures = static_cast<int>(s.pictures.size());
    // Strengths for the flat single echoes; a plan without its own list gets these eight.
    const std::vector<double> strong =
        s.flatGains.empty() ? std::vector<double>{0.05, 0.08, 0.12, 0.18, 0.25, 0.3, 0.35, 0.4} : s.flatGains;
    std::vector<Case> cases;
    // Completes one case around the given echoes. The id is the case's position, and its
    // remainders decide which extras it gets: by 5 fade, borders, zoom or cut; by 4 gain pumping,
    // flutter, head switch or 10 bits; by 3 setup or tone; by 2 jitter. Extras under the same
    // divisor thus do not meet in one case, while those under 3, 4 and 5 combine in all ways
    // within 60 ids. Id 7, for example, has borders, 10 bits and setup.
    auto add = [&](const std::string &kind, const std::string &group, std::vector<EchoPath> echoes, double noise) {
        Case c;
        c.id = static_cast<int>(cases.size());
        c.set = set;
        c.kind = kind;
        c.group = group;
        c.picture = c.id % pictures;
        c.plan.frames = 10;
        c.plan.zoom = s.zoom;
        c.plan.speed = d.Uniform(s.slowest, s.fastest);
        c.plan.seed = d.Next();
        c.plan.vertical = s.verticalPan;
        if (c.id % 5 == 1) c.plan.fade = s.fade;
        if (c.id % 5 == 3) c.plan.zoomIn = s.zoomIn;
        if (c.id % 5 == 3 && s.turnDeg > 0) c.plan.turnDeg = extra.Sign() * s.turnDeg;
        // Either side bars of 8 to 47 samples or top and bottom bars of 20 to 59 lines; one draw
        // serves both sides, so they are equal.
        if (c.id % 5 == 2) {
            if (d.Below(2))
                c.plan.borders.left = c.plan.borders.right = 8 + d.Below(40);
            else
                c.plan.borders.top = c.plan.borders.bottom = 20 + d.Below(40);
        }
        if (c.id % 5 == 4) {
            // Adding 1 to pictures - 1 places round the list reaches any picture but the current
            // one: with five pictures and picture 4, the draws 0 to 3 give 0 to 3. It needs at
            // least two pictures, or Below would divide by zero.
            c.cutTo = (c.picture + 1 + d.Below(pictures - 1)) % pictures;
            c.plan.cutsAt = {s.cutFrame};
        }
        // Flutter is written into the echoes here, so this has to precede the move into the
        // reception below. Each echo gets its own period and starting phase, so the echoes of one
        // case do not waver in step.
        if (c.id % 4 == 1 && (s.flutterGain > 0 || s.flutterDeg > 0))
            for (EchoPath &e : echoes) {
                e.flutterGain = s.flutterGain;
                e.flutterDeg = s.flutterDeg;
                e.flutterFrames = wander.Uniform(10, 20);
                e.flutterStartDeg = wander.Uniform(0, 360);
            }
        c.reception.echoes = std::move(echoes);
        if (c.id % 2 == 0) c.reception.jitterSamples = s.jitter;
        if (c.id % 3 == 2 && s.toneIre > 0) {
            c.reception.toneIre = s.toneIre;
            c.reception.toneMHz = extra.Pick(s.toneMHz);
            c.reception.toneDriftDeg = s.toneDriftDeg;
        }
        // The amounts are tested before drawing, so a set without head switches leaves this
        // generator untouched; only the direction is random.
        if (c.id % 4 == 2 && s.headSwitchSamples > 0) {
            c.reception.headSwitchSamples = vault.Sign() * s.headSwitchSamples;
            c.reception.headSwitchLines = s.headSwitchLines;
        }
        if (c.id % 4 == 0 && s.agcShare > 0) {
            c.reception.agcShare = s.agcShare;
            c.reception.agcFrames = cellar.Uniform(s.agcFastest, s.agcSlowest);
        }
        c.reception.noiseSigma8 = noise;
        c.reception.noiseKind = kinds.Pick(s.noiseKinds);
        c.reception.seed = d.Next();
        c.reception.bits = c.id % 4 == 3 ? 10 : 8;
        // NTSC-M's setup appears only outside the development clips.
        if (c.id % 3 == 1) c.reception.setupIre = s.setupIre;
        cases.push_back(std::move(c));
    };
    auto noise = [&] { return d.Pick(s.noiseSigmas8); };

    // With eight strengths, each is used twice and both times in the same delay class, as 4
    // divides 8: cases 3 and 11 are pre-echoes of the fourth strength, 0.18 in the default list.
    for (int i = 0; i < 16; ++i)
        add("single", "flat",
            {{DelayOf(i, d), d.Sign() * strong[static_cast<size_t>(i) % strong.size()], 0.0, 0.0, ChannelShape::Flat}},
            noise());
    for (int i = 0; i < 15; ++i) {
        const ChannelShape shape = s.shapes[static_cast<size_t>(i) % s.shapes.size()];
        add("single", "band",
            {{DelayOf(i + 1, d), d.Sign() * d.Uniform(0.06, 0.35), d.Pick(s.bandwidthsMHz), 0.0, shape}}, noise());
    }
    // The plans list five phases, so each is used twice, at different delay classes: the first
    // phase comes at i = 0 with a long delay and at i = 5 with a pre-echo.
    for (int i = 0; i < 10; ++i) {
        EchoPath e = Band(s, d, DelayOf(i + 2, d), d.Sign() * d.Uniform(0.06, 0.35));
        e.phaseDeg = s.phasesDeg[static_cast<size_t>(i) % s.phasesDeg.size()];
        add("single", "phase", {e}, noise());
    }
    // Strengths of 2 to 3 percent, well under the 6 percent the other single bands start from.
    // Flat and band-limited echoes alternate along with the delay classes: the flat ones are
    // pre-echoes or medium, the band-limited ones short or long.
    for (int i = 0; i < 8; ++i) {
        const double delay = DelayOf(i + 3, d), gain = d.Sign() * d.Uniform(0.02, 0.03);
        add("single", "weak", {i % 2 ? Band(s, d, delay, gain) : EchoPath{delay, gain, 0.0, 0.0, ChannelShape::Flat}},
            noise());
    }
    for (int n : {2, 3})
        for (int i = 0; i < (n == 2 ? 14 : 10); ++i) {
            std::vector<EchoPath> echoes;
            // Redraws the whole group until its delays can be set together. Refused groups have
            // used up draws too, so changing the limits in Settable changes the cases that follow.
            do {
                echoes.clear();
                for (int k = 0; k < n; ++k)
                    echoes.push_back(
                        Mixed(s, d, DelayOf(d.Below(4), d), d.Sign() * d.Uniform(0.03, n == 2 ? 0.3 : 0.25)));
                // Keeps at least one echo of a group clearly present: a first gain of -0.04
                // becomes -0.06, with its sign kept, while the others may stay as low as 0.03.
                echoes[0].gain = std::copysign(std::max(std::fabs(echoes[0].gain), 0.06), echoes[0].gain);
                // Where the plan asks for it, a band-limited echo redraws its bandwidth until no
                // earlier band-limited one has the same. Exact comparison works because the values
                // are copies from one list. That list needs at least three different values, or a
                // triple could loop forever.
                for (size_t k = 1; s.bandwidthsDiffer && k < echoes.size(); ++k)
                    while (echoes[k].shape != ChannelShape::Flat &&
                           std::any_of(echoes.begin(), echoes.begin() + static_cast<long>(k), [&](const EchoPath &e) {
                               return e.shape != ChannelShape::Flat && e.bandwidthMHz == echoes[k].bandwidthMHz;
                           }))
                        echoes[k].bandwidthMHz = d.Pick(s.bandwidthsMHz);
            } while (!Settable(echoes));
            add(n == 2 ? "double" : "triple", "mixed", echoes, noise());
        }
    // Cases without an echo still receive the motion and reception extras of their ids; their
    // noise levels come from a separate list, taken in order instead of drawn.
    for (int i = 0; i < 8; ++i)
        add("clean", "clean", {}, s.cleanNoiseSigmas8[static_cast<size_t>(i) % s.cleanNoiseSigmas8.size()]);

    // The quick run keeps 27 of the 81 cases, ids 0, 3, 6 and so on to 78. Ids stay as they were,
    // so they are no longer positions in the returned list. Setup and tones fall on the other
    // remainders by 3 and do not occur in it.
    if (!quick) return cases;
    std::vector<Case> some;
    for (const Case &c : cases)
        if (c.id % 3 == 0) some.push_back(c);
    return some;
}

// Fills the list in the plan's order, which is what the cases' picture indices count on. If a
// picture fails to load it returns false at once, and the list keeps those read before it.
bool LoadPictures(const std::string &testdata, Set set, std::vector<sim::Picture> &out, std::string &error) {
    const SetPlan plan = PlanOf(set);
    out.clear();
    for (const std::string &name : plan.pictures) {
        sim::Picture p{sim::kFrameWidth, sim::kFrameHeight, {}};
        if (name == "pattern") {
            p.luma = sim::TestPattern();
        } else {
            // Without a folder the picture lies directly in the test data, as in
            // testdata/coffee.png; otherwise in the set's own folder, as in
            // testdata/fresh/bridge.png.
            const std::string path = testdata + "/" + (plan.folder.empty() ? "" : plan.folder + "/") + name + ".png";
            if (!pictures::LoadGrayPng(path, p.width, p.height, p.luma, error)) return false;
        }
        out.push_back(std::move(p));
    }
    return true;
}

// Reads comma-separated set names, plus "both" and "all" as shorthands. Names must match exactly,
// with no spaces or capitals. When it returns false the list may already hold the sets named
// before the bad one.
bool ParseSets(const std::string &text, std::vector<Set> &sets) {
    sets.clear();
    // getline yields no empty field after a final comma, so "dev," would otherwise pass as "dev".
    // Empty names elsewhere, as in "dev,,fresh", match nothing and are refused below.
    if (text.empty() || text.back() == ',') return false;
    std::istringstream names(text);
    std::string name;
    while (std::getline(names, name, ',')) {
        std::vector<Set> more;
        if (name == "both")
            more = {Set::Dev, Set::HeldOut};
        else if (name == "all")
            more = {Set::Dev,     Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed,
                    Set::Reserve, Set::Spare,   Set::Vault, Set::Cellar};
        else
            for (Set s : {Set::Dev, Set::HeldOut, Set::Fresh, Set::Blind, Set::Sealed, Set::Reserve, Set::Spare,
                          Set::Vault, Set::Cellar})
                if (name == SetName(s)) more = {s};
        if (more.empty()) return false;
        // Overlapping names are allowed: "both,dev" gives the two sets once each.
        for (Set s : more)
            if (std::find(sets.begin(), sets.end(), s) == sets.end()) sets.push_back(s);
    }
    std::sort(sets.begin(), sets.end());  // the report's columns in one order
    return !sets.empty();
}

// Writes each echo as delay:gain, adding bandwidth, phase and shape only where they matter, then
// the disturbances that are on. Noise, jitter, setup and bit depth are left out, so different
// receptions can read the same.
std::string Describe(const sim::Reception &r) {
    std::string out;
    for (const EchoPath &e : r.echoes) {
        char b[96];
        // A flat echo with a phase gets 0 in the bandwidth's place, so that the phase stays the
        // fourth field: delay 25, gain -0.12 and 50 degrees read 25.0:-0.120:0:50.
        if (e.bandwidthMHz > 0 && e.shape != ChannelShape::Flat)
            std::snprintf(b, sizeof b, "%s%.1f:%+.3f:%g:%g:%s", out.empty() ? "" : ", ", e.delay, e.gain,
                          e.bandwidthMHz, e.phaseDeg, sim::ShapeName(e.shape));
        else if (e.phaseDeg != 0)
            std::snprintf(b, sizeof b, "%s%.1f:%+.3f:0:%g", out.empty() ? "" : ", ", e.delay, e.gain, e.phaseDeg);
        else
            std::snprintf(b, sizeof b, "%s%.1f:%+.3f", out.empty() ? "" : ", ", e.delay, e.gain);
        out += b;
        if (e.flutterGain != 0 || e.flutterDeg != 0) out += " fluttering";
    }
    // This must come after the loop, which takes an empty text to mean that no separating comma is
    // due, and before the parts below, which begin with a comma: "none, tone 1.5 IRE at 0.85 MHz".
    if (out.empty()) out = "none";
    if (r.toneIre > 0) {
        char b[48];
        std::snprintf(b, sizeof b, ", tone %g IRE at %g MHz", r.toneIre, r.toneMHz);
        out += b;
    }
    // Compared with zero and not tested for being positive, because the shift is signed and
    // MakeCases draws either direction.
    if (r.headSwitchSamples != 0) {
        char b[64];
        std::snprintf(b, sizeof b, ", head switch %+g samples over %d lines", r.headSwitchSamples, r.headSwitchLines);
        out += b;
    }
    if (r.agcShare > 0) {
        char b[64];
        std::snprintf(b, sizeof b, ", gain pumping %g over %.3g frames", r.agcShare, r.agcFrames);
        out += b;
    }
    return out;
}

}  // namespace corv::measure
