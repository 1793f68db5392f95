// The loader against libraries that are not the plug-in, the live record
// against the real plug-in, and the plug-in against the echo simulator.
#include <gtest/gtest.h>

#include "cli/Errors.h"
#include "cli/Plugin.h"
#include "cli/Settings.h"
#include "cli/tests/TestSupport.h"
#include "sim/EchoSimulator.h"

namespace {

using namespace corv::cli;

TEST(PluginLoader, RefusesWhatIsNotTheFilterWithItsReason) {
    // Each message is only a fragment to look for. The text after "cannot load the plug-in" may
    // differ between systems, so those two cases stop before it, while the descriptor cases pin
    // down the exact count or missing part.
    const std::pair<std::string, std::string> cases[] = {
        {"no-such-dir/Corvellanite.auf", "cannot load the plug-in no-such-dir/Corvellanite.auf: "},
        {CORV_NOEXPORT_PATH,
         std::string(CORV_NOEXPORT_PATH) + " is not a filter plug-in: it does not export GetFilterTable"},
        {CORV_WRONG_SLIDER_COUNT_PATH, "descriptor has the wrong shape: 15 sliders, expected 16"},
        {CORV_NO_FRAME_CALLBACK_PATH, "descriptor has the wrong shape: no frame callback"},
        {__FILE__, "cannot load the plug-in"},  // not a library at all
    };
    for (const auto &[path, message] : cases) {
        try {
            Plugin plugin(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const PluginError &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            // The reason has to fit on one line, so a loader message with a line break in it fails
            // here even when the fragment matches.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

// A 720 x 480 frame of the built-in pattern as the filter's pixels, with
// chroma the filter must not touch.
std::vector<PixelYC> Pixels(const std::vector<int16_t> &luma) {
    std::vector<PixelYC> image(luma.size());
    // The two chroma ramps have different periods, so a changed or shifted sample shows up: pixel
    // 1000 gets cb 0 and cr -223. The index is cast to int before the minus sign because negating
    // a size_t would wrap around.
    for (size_t i = 0; i < luma.size(); ++i)
        image[i] = {luma[i], static_cast<int16_t>(i % 1000), static_cast<int16_t>(-static_cast<int>(i % 777))};
    return image;
}

std::vector<int16_t> Luma(const std::vector<PixelYC> &image) {
    std::vector<int16_t> y;
    for (const PixelYC &p : image) y.push_back(p.y);
    return y;
}

class WithPlugin : public ::testing::Test {
protected:
    // Must stay declared before settings, whose initializer reads this plug-in's descriptor;
    // members are built in declaration order and destroyed in reverse. GoogleTest builds a new
    // fixture for each test, so assigned settings don't carry over.
    Plugin plugin{CORV_PLUGIN_PATH};
    Settings settings{plugin.Descriptor()};
};

TEST_F(WithPlugin, IsSavingTellsTheFilterWhetherOutputIsWritten) {
    // The preview blur runs only while the host is not saving.
    settings.Assign("vblur=1");
    settings.Assign("hblur=1");
    const std::vector<PixelYC> original = Pixels(corv::sim::TestPattern());
    FilterInstance filter(plugin, settings.Sliders(), settings.Checks());
    // Process changes the pixels in place, so each mode gets its own copy and the original stays
    // as the reference.
    std::vector<PixelYC> saved = original, previewed = original;
    EXPECT_EQ(filter.Process(saved.data(), 720, 480, 720, true), 1);
    EXPECT_EQ(filter.Process(previewed.data(), 720, 480, 720, false), 1);
    EXPECT_EQ(Luma(saved), Luma(original));
    EXPECT_NE(Luma(previewed), Luma(original));
    for (size_t i = 0; i < original.size(); ++i) {
        ASSERT_EQ(previewed[i].cb, original[i].cb);
        ASSERT_EQ(previewed[i].cr, original[i].cr);
    }
}

TEST_F(WithPlugin, RunsAgainAfterExitAndLeavesOtherSizesAlone) {
    settings.Assign("t1pos=40");
    settings.Assign("t1gain=-100");
    settings.Assign("tap1=1");
    std::vector<int16_t> results[2];
    for (auto &result : results) {  // InitFilter and ExitFilter twice in one process
        // Scoped to the loop body, so the first instance is destroyed before the second is built.
        FilterInstance filter(plugin, settings.Sliders(), settings.Checks());
        std::vector<PixelYC> image = Pixels(corv::sim::TestPattern());
        filter.Process(image.data(), 720, 480, 720, true);
        result = Luma(image);
        // The same instance, taps still on, now gets a frame 704 wide; a flat luma of 1000 makes
        // any write to it visible.
        std::vector<PixelYC> other = Pixels(std::vector<int16_t>(704 * 480, 1000));
        filter.Process(other.data(), 704, 480, 704, true);
        EXPECT_EQ(Luma(other), std::vector<int16_t>(704 * 480, 1000));
    }
    EXPECT_EQ(results[0], results[1]);
    // Without this check, a filter that did nothing would pass the comparison above.
    EXPECT_NE(results[0], corv::sim::TestPattern());
}

struct Ghost {
    const char *name;
    std::vector<corv::sim::Echo> echoes;
    double minimumGain;  // dB the matching taps must win at least: a few dB below what they win now
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const Ghost &g, std::ostream *os) { *os << g.name; }

// WithPlugin already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Cancellation : public WithPlugin, public ::testing::WithParamInterface<Ghost> {};

TEST_P(Cancellation, MatchingTapsRemoveASimulatedEcho) {
    const Ghost &g = GetParam();
    const std::vector<int16_t> clean = corv::sim::TestPattern();
    const std::vector<int16_t> ghosted = corv::sim::AddEchoes(clean, 720, 480, g.echoes);
    for (size_t k = 0; k < g.echoes.size(); ++k) {
        const std::string tap = std::to_string(k + 1);
        settings.Assign("t" + tap + "pos=" + std::to_string(g.echoes[k].delay));
        // The tap takes the echo's gain negated and in thousandths: 0.1 becomes -100, and -0.05
        // becomes 50. Rounding keeps a product just short of a whole number from being truncated
        // to the wrong step.
        settings.Assign("t" + tap + "gain=" + std::to_string(static_cast<int>(std::lround(-1000 * g.echoes[k].gain))));
        settings.Assign("tap" + tap + "=1");
    }
    std::vector<PixelYC> image = Pixels(ghosted);
    FilterInstance(plugin, settings.Sliders(), settings.Checks()).Process(image.data(), 720, 480, 720, true);
    // Both figures use the same clean reference and peak, so their difference depends only on the
    // error removed: 18 dB means a mean squared error about 63 times smaller.
    const double before = corv::test::Psnr(clean, ghosted, 4095), after = corv::test::Psnr(clean, Luma(image), 4095);
    RecordProperty("psnr_before", std::to_string(before));
    RecordProperty("psnr_after", std::to_string(after));
    std::printf("%s: PSNR %.2f dB with the echo, %.2f dB after the matching taps\n", g.name, before, after);
    EXPECT_GT(after - before, g.minimumGain);
}

// The last argument turns each name into part of the test's name, so names must be unique and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Echoes, Cancellation,
                         ::testing::Values(Ghost{"Trailing40", {{40, 0.1}}, 18},
                                           Ghost{"LongWithSync", {{300, 0.08}}, 15},
                                           Ghost{"PreEcho", {{-30, 0.06}}, 18},
                                           Ghost{"TwoEchoes", {{40, 0.1}, {130, -0.05}}, 15}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
