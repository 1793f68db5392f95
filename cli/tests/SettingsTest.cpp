// Settings by label and by short name, against the real plug-in's descriptor.
#include <gtest/gtest.h>

#include "cli/Errors.h"
#include "cli/Plugin.h"
#include "cli/Settings.h"
#include "cli/tests/TestSupport.h"

namespace {

using namespace corv::cli;

// Checks that a setting can be changed by its label or its short name, through single assignments
// and through files, and that refused input is reported exactly. The plug-in is loaded once for
// the suite, and its descriptor supplies names, ranges and defaults. Each test gets a new Settings
// at those defaults; SetUpTestSuite runs before the first fixture object is built, which the
// initializer of settings relies on. Text goes in through Set, Assign or Load and is read back
// from two arrays, Sliders and Checks. An index counts within its own array, so t1pos is slider 4
// while tap1 is check 1.
class SettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { plugin = new Plugin(CORV_PLUGIN_PATH); }
    static void TearDownTestSuite() { delete plugin; }
    static Plugin *plugin;
    Settings settings{plugin->Descriptor()};
};
Plugin *SettingsTest::plugin = nullptr;

TEST_F(SettingsTest, ShortNamesMeanWhatTheLabelsSay) {
    // The host's own names against the plug-in's labels, read back in UTF-8.
    const std::pair<const char *, const char *> pairs[] = {
        {"syncpos", "SyncPos"},      {"synclv", "SyncLv"}, {"txpos", "Tx位置"}, {"txgain", "Tx強度"},
        {"t1pos", "T1位置"},         {"t1gain", "T1強度"}, {"t6pos", "T6位置"}, {"t6gain", "T6強度"},
        {"hsync", "H-Sync低減有効"}, {"tap1", "Tap1"},     {"tap6", "Tap6"},    {"vblur", "調整用縦方向ぼかし"},
        {"hblur", "＋横方向ぼかし"}};
    for (const auto &[name, label] : pairs) {
        // A short name absent from All() would never reach the label check below, so without this
        // flag the test would pass for it.
        bool found = false;
        for (const SettingInfo &s : settings.All())
            if (s.shortName == name) {
                EXPECT_EQ(s.label, label) << name;
                found = true;
            }
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(SettingsTest, LabelAndShortNameReachTheSameValueSlotAndNoOther) {
    for (const SettingInfo &s : settings.All()) {
        // Two new objects per setting, so that a value set in an earlier round cannot hide a wrong
        // slot in this one.
        Settings byLabel(plugin->Descriptor()), byName(plugin->Descriptor());
        const int32_t v = s.maximum;  // differs from the default for every setting but hsync
        byLabel.Set(s.label, std::to_string(v));
        byName.Set(s.shortName, std::to_string(v));
        EXPECT_EQ(byLabel.Sliders(), byName.Sliders()) << s.shortName;
        EXPECT_EQ(byLabel.Checks(), byName.Checks()) << s.shortName;
        EXPECT_EQ(byName.Value(s), v);
        const auto &changed = s.checkBox ? byName.Checks() : byName.Sliders();
        // The fixture's settings is never assigned in this test and so still holds the defaults to
        // compare the neighbours with.
        const auto &unchanged = s.checkBox ? settings.Checks() : settings.Sliders();
        for (size_t i = 0; i < changed.size(); ++i) {
            // The slot that was meant to change is skipped; a name wired to a second slot of the
            // same kind shows up in the others.
            if (static_cast<int>(i) == s.index) continue;
            EXPECT_EQ(changed[i], unchanged[i]) << s.shortName << " moved " << i;
        }
    }
}

TEST_F(SettingsTest, DefaultsAndRangesComeFromTheDescriptor) {
    const FilterDescriptor &d = plugin->Descriptor();
    for (const SettingInfo &s : settings.All()) {
        // The kind decides which descriptor arrays apply, as the same index is valid in both.
        // Sliders are checked for range and default, check boxes for their default.
        if (s.checkBox) {
            EXPECT_EQ(s.defaultValue, d.checkDefaults[s.index]);
            EXPECT_EQ(settings.Checks()[s.index], d.checkDefaults[s.index]);
        } else {
            EXPECT_EQ(s.minimum, d.sliderMinimums[s.index]);
            EXPECT_EQ(s.maximum, d.sliderMaximums[s.index]);
            EXPECT_EQ(settings.Sliders()[s.index], d.sliderDefaults[s.index]);
        }
    }
}

TEST_F(SettingsTest, AcceptsTheEdgesOfTheRangeCaseAndBlanks) {
    // 500 is the top of t1pos's range and -100 the bottom of t1gain's, so a bound that is wrongly
    // exclusive fails here. The lines also cover upper case, blanks around name and value, and a
    // leading plus sign.
    settings.Assign("T1位置=500");
    settings.Assign(" T1GAIN = -100 ");
    settings.Assign("TAP1=+1");
    settings.Assign("txpos=-50");
    EXPECT_EQ(settings.Sliders()[4], 500);
    EXPECT_EQ(settings.Sliders()[5], -100);
    EXPECT_EQ(settings.Checks()[1], 1);
    EXPECT_EQ(settings.Sliders()[2], -50);
}

struct Refusal {
    // Passed whole to Assign; message is compared in full, so a change of wording in Settings has
    // to be made here too.
    const char *assignment;
    const char *message;
};

TEST_F(SettingsTest, RefusesWithTheSettingAndItsRangeAndKeepsTheOldValue) {
    // The message gives the short name first and the label in brackets, whichever was typed:
    // "T1位置=-101" is reported as t1pos. The twenty-digit value fits no 64-bit integer, yet must
    // come back as out of range with its digits intact, not as "not an integer".
    const Refusal cases[] = {
        {"t1pos=501", "setting t1pos (T1位置): 501 is out of range; it takes -100 to 500"},
        {"T1位置=-101", "setting t1pos (T1位置): -101 is out of range; it takes -100 to 500"},
        {"syncpos=99999999999999999999",
         "setting syncpos (SyncPos): 99999999999999999999 is out of range; it takes -20 to 20"},
        {"tap1=2", "setting tap1 (Tap1): 2 is out of range; it takes 0 or 1"},
        {"hsync=-1", "setting hsync (H-Sync低減有効): -1 is out of range; it takes 0 or 1"},
        {"t1gain=4.5", "setting t1gain (T1強度): \"4.5\" is not an integer; it takes -100 to 100"},
        {"t1gain=", "setting t1gain (T1強度): \"\" is not an integer; it takes -100 to 100"},
        {"t1gain=ten", "setting t1gain (T1強度): \"ten\" is not an integer; it takes -100 to 100"},
        {"t7pos=1", "unknown setting \"t7pos\" (corvellanite info lists them)"},
        {"t1pos", "--set takes NAME=VALUE, got \"t1pos\""},
    };
    for (const Refusal &c : cases) {
        // make_pair copies both arrays, so the comparison after the attempt sees a change in
        // either of them.
        const auto before = std::make_pair(settings.Sliders(), settings.Checks());
        try {
            settings.Assign(c.assignment);
            ADD_FAILURE() << "accepted " << c.assignment;
        } catch (const UsageError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(std::make_pair(settings.Sliders(), settings.Checks()), before) << c.assignment;
    }
}

TEST_F(SettingsTest, FilesReadWithCommentsAndSavedSettingsReadBackTheSame) {
    corv::test::TempDir dir;
    // One file covers a whole-line comment, an empty line, indentation, a comment after a value, a
    // CRLF ending and an indented comment, with one setting by short name and one by label.
    corv::test::WriteFile(dir / "preset.txt",
                          "# a tuned preset\n\n  t1pos = 40   # the main ghost\nT1強度=-80\r\ntap1 = 1\n  # done\n");
    settings.Load(dir / "preset.txt");
    EXPECT_EQ(settings.Sliders()[4], 40);
    EXPECT_EQ(settings.Sliders()[5], -80);
    EXPECT_EQ(settings.Checks()[1], 1);

    settings.Assign("syncpos=-20");
    settings.Assign("vblur=1");
    corv::test::WriteFile(dir / "saved.txt", settings.Serialize());
    // Loading into a new object matters: a setting missing from the saved text would stay at its
    // default, as syncpos would instead of -20, and the comparison would fail.
    Settings reloaded(plugin->Descriptor());
    reloaded.Load(dir / "saved.txt");
    EXPECT_EQ(reloaded.Sliders(), settings.Sliders());
    EXPECT_EQ(reloaded.Checks(), settings.Checks());
}

TEST_F(SettingsTest, FilesWithAByteOrderMarkOrInCodePage932AreRead) {
    // "T1位置" and "T1強度" in code page 932, as a Japanese editor saves them.
    const std::string pos932 = "T1\x88\xca\x92\x75", gain932 = "T1\x8b\xad\x93\x78";
    // A hex escape takes in all hex digits that follow it, so text placed right after one must not
    // start with 0-9 or a-f; the t and T here are fine.
    const struct {
        const char *name;
        std::string content;
    } cases[] = {
        {"byte-order mark", "\xef\xbb\xbft1pos = 40\nT1強度 = -80\n"},
        {"byte-order mark before a label", "\xef\xbb\xbfT1位置 = 40\r\nt1gain = -80\r\n"},
        {"code page 932", pos932 + " = 40\r\n" + gain932 + " = -80\r\n"},
        {"code page 932 comment", "# \x83\x5e\x83\x62\x83\x76\nt1pos = 40\n" + gain932 + "=-80\n"},
    };
    for (const auto &c : cases) {
        corv::test::TempDir dir;
        corv::test::WriteFile(dir / "preset.txt", c.content);
        Settings loaded(plugin->Descriptor());
        EXPECT_NO_THROW(loaded.Load(dir / "preset.txt")) << c.name;
        EXPECT_EQ(loaded.Sliders()[4], 40) << c.name;
        EXPECT_EQ(loaded.Sliders()[5], -80) << c.name;
    }
    // Bytes that are neither, or a mark that is not at the start, still name the line.
    corv::test::TempDir dir;
    corv::test::WriteFile(dir / "preset.txt", "t1pos = 40\n\xef\xbb\xbft1gain = 1\n");
    try {
        settings.Load(dir / "preset.txt");
        ADD_FAILURE() << "a mark inside the file was taken";
    } catch (const UsageError &e) {
        EXPECT_NE(std::string(e.what()).find("preset.txt:2: unknown setting"), std::string::npos) << e.what();
    }
    // The byte 0xff occurs in no UTF-8 text, so this line must fail on its encoding before its
    // name is looked up.
    corv::test::WriteFile(dir / "preset.txt", "t1pos = 40\n\xff\xff = 1\n");
    try {
        settings.Load(dir / "preset.txt");
        ADD_FAILURE() << "bytes of no encoding were taken";
    } catch (const UsageError &e) {
        EXPECT_NE(std::string(e.what()).find("preset.txt:2: the line is neither UTF-8 nor code page 932"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(SettingsTest, FileErrorsNameTheFileAndLine) {
    corv::test::TempDir dir;
    // Returns the error text, or "accepted" if nothing was thrown, so that a failed comparison
    // shows which of the two happened. Exceptions other than UsageError pass through and fail the
    // test.
    const auto error = [&](const std::string &content) -> std::string {
        corv::test::WriteFile(dir / "preset.txt", content);
        try {
            settings.Load(dir / "preset.txt");
        } catch (const UsageError &e) {
            return e.what();
        }
        return "accepted";
    };
    // The empty line counts, which puts the bad one at 3. The / binds before the +, so the path is
    // joined first and the text appended to it.
    EXPECT_EQ(error("t1pos = 40\n\nt1gain -80\n"),
              dir / "preset.txt" + ":3: expected \"name = value\", got \"t1gain -80\"");
    EXPECT_EQ(error("tap2 = 3\n"), dir / "preset.txt" + ":1: setting tap2 (Tap2): 3 is out of range; it takes 0 or 1");
    EXPECT_THROW(settings.Load(dir / "missing.txt"), InputError);
}

}  // namespace
