// The API's parameter checks, against the built plug-in's descriptor.
#include <gtest/gtest.h>

#include "cli/Errors.h"
#include "cli/Plugin.h"
#include "tune/Params.h"

namespace corv::tune {
namespace {

// Turns query parameters into a frame number or settings and compares either the result or the
// UsageError text with a table row. The settings tests use the descriptor of the built plug-in,
// which is loaded once on first use and stays loaded until the process ends, so the returned
// reference stays valid. An empty expected error marks a row that must be accepted.
const FilterDescriptor &Descriptor() {
    static const cli::Plugin plugin(CORV_PLUGIN_PATH);
    return plugin.Descriptor();
}

// The message of the UsageError `f` throws, or "" when it throws nothing.
template <typename F>
std::string ErrorOf(F f) {
    // Just UsageError is turned into text; another exception type escapes and fails the test.
    try {
        f();
    } catch (const cli::UsageError &e) {
        return e.what();
    }
    return "";
}

TEST(Params, FrameMustBeOneIntegerInsideTheClip) {
    const struct {
        Params params;
        long long frame;  // when accepted
        const char *error;
    } cases[] = {
        {{{"frame", "0"}}, 0, ""},
        {{{"frame", "3"}}, 3, ""},
        {{{"frame", "4"}}, 0, "out of range; the clip has frames 0 to 3"},
        {{{"frame", "-1"}}, 0, "out of range"},
        {{{"frame", "1.5"}}, 0, "not an integer"},
        {{{"frame", "0x1"}}, 0, "not an integer"},
        {{{"frame", " 1"}}, 0, "not an integer"},
        {{{"frame", ""}}, 0, "not an integer"},
        {{{"frame", "99999999999999999999"}}, 0, "out of range"},
        {{}, 0, "\"frame\" is missing"},
        {{{"frame", "1"}, {"frame", "2"}}, 0, "more than once"},
    };
    for (const auto &c : cases) {
        // Starts outside the valid range, so an accepted frame 0 cannot be confused with a value
        // that was not assigned.
        long long got = -1;
        // The clip length is 4, so "3" is the last frame accepted and "4" the first refused.
        const std::string error = ErrorOf([&] { got = FrameParam(c.params, 4); });
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(got, c.frame);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
        }
    }
}

TEST(Params, SettingsAreCheckedByNameTypeAndRange) {
    // A setting is found by its short name in either case or by its label: "t1pos", "T1POS" and
    // "T1位置" all reach slider 4. In the rows with an error the indexes and the value are not
    // looked at.
    const struct {
        Params params;
        int slider, check;  // index of the value to look at, or -1
        int32_t value;
        const char *error;
    } cases[] = {
        {{{"t1pos", "40"}}, 4, -1, 40, ""},
        {{{"T1位置", "-100"}}, 4, -1, -100, ""},
        {{{"T1POS", "500"}}, 4, -1, 500, ""},
        {{{"syncpos", "-20"}}, 0, -1, -20, ""},
        {{{"frame", "7"}, {"t6gain", "100"}}, 15, -1, 100, ""},
        {{{"tap6", "1"}}, -1, 6, 1, ""},
        {{{"hsync", "0"}}, -1, 0, 0, ""},
        {{{"t1pos", "501"}}, 0, 0, 0, "out of range; it takes -100 to 500"},
        {{{"syncpos", "-21"}}, 0, 0, 0, "out of range; it takes -20 to 20"},
        {{{"tap1", "2"}}, 0, 0, 0, "out of range; it takes 0 or 1"},
        {{{"t1pos", "4.5"}}, 0, 0, 0, "not an integer"},
        {{{"t1pos", "abc"}}, 0, 0, 0, "not an integer"},
        {{{"t1pos", ""}}, 0, 0, 0, "not an integer"},
        {{{"t1pos", "99999999999999999999"}}, 0, 0, 0, "out of range"},
        {{{"bogus", "1"}}, 0, 0, 0, "unknown setting \"bogus\""},
        {{{"t1pos", "1"}, {"t1pos", "2"}}, 0, 0, 0, "more than once"},
    };
    for (const auto &c : cases) {
        std::vector<int32_t> sliders, checks;
        const std::string error = ErrorOf([&] {
            // The list names parameters that are allowed but are not settings: with frame=7 and
            // t6gain=100, slider 15 changes and frame is passed over.
            const cli::Settings s = SettingsParams(c.params, Descriptor(), {"frame"});
            // Copied out because the Settings object ends with the lambda.
            sliders = s.Sliders();
            checks = s.Checks();
        });
        if (*c.error == '\0') {
            ASSERT_EQ(error, "");
            // An index of -1 matches no loop position, so for t1pos=40 slider 4 must be 40, the
            // other sliders must keep their defaults and so must all the check boxes.
            const cli::Settings defaults(Descriptor());
            // The named value changes; every other keeps its default.
            for (int i = 0; i < CORV_SLIDER_COUNT; ++i)
                EXPECT_EQ(sliders[i], i == c.slider ? c.value : defaults.Sliders()[i]) << "slider " << i;
            for (int i = 0; i < CORV_CHECK_COUNT; ++i)
                EXPECT_EQ(checks[i], i == c.check ? c.value : defaults.Checks()[i]) << "check " << i;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
        }
    }
}

// The whole message is compared here, not a part of it. A name on the list is still refused when
// it comes twice.
TEST(Params, OnlyTheNamedParametersAreAllowed) {
    EXPECT_EQ(ErrorOf([] { OnlyParams({{"frame", "1"}}, {"frame"}); }), "");
    EXPECT_EQ(ErrorOf([] { OnlyParams({}, {"frame"}); }), "");
    EXPECT_EQ(ErrorOf([] { OnlyParams({{"frame", "1"}, {"x", ""}}, {"frame"}); }), "unknown parameter \"x\"");
    EXPECT_EQ(ErrorOf([] {
                  OnlyParams({{"token", "a"}, {"token", "b"}}, {"token"});
              }),
              "parameter \"token\" is given more than once");
}

}  // namespace
}  // namespace corv::tune
