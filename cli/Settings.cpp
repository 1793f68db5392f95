/*
 * Keeps the current slider and check-box values beside a table describing each setting, and turns
 * text into changes to those values. The constructor fills the table and the values from the
 * descriptor's defaults. Command-line assignments and file lines both end in Set, which finds the
 * table entry, checks the value and writes it to one of two arrays. Serialize walks the same table
 * to write the values out again.
 */
#include "cli/Settings.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "cli/Errors.h"
#include "cli/Text.h"

namespace corv::cli {

// Position is the slider index used for the descriptor's arrays and the stored values, so the
// order matters. Names stay lower case because Set lowers what the user typed but not these.
const char *const kSliderShortNames[CORV_SLIDER_COUNT] = {
    "syncpos", "synclv", "txpos", "txgain", "t1pos", "t1gain", "t2pos", "t2gain",
    "t3pos",   "t3gain", "t4pos", "t4gain", "t5pos", "t5gain", "t6pos", "t6gain",
};
const char *const kCheckShortNames[CORV_CHECK_COUNT] = {
    "hsync", "tap1", "tap2", "tap3", "tap4", "tap5", "tap6", "vblur", "hblur",
};

namespace {

std::string Range(const SettingInfo &s) {
    return s.checkBox ? "0 or 1" : std::to_string(s.minimum) + " to " + std::to_string(s.maximum);
}

std::string Describe(const SettingInfo &s) { return "setting " + s.shortName + " (" + s.label + ")"; }

}  // namespace

Settings::Settings(const FilterDescriptor &d) {
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i) {
        all_.push_back({false, i, kSliderShortNames[i], Cp932ToUtf8(d.sliderLabels[i]), d.sliderMinimums[i],
                        d.sliderMaximums[i], d.sliderDefaults[i]});
        sliders_.push_back(d.sliderDefaults[i]);
    }
    // A box is on only at exactly 1, so the host offers 0 and 1.
    for (int i = 0; i < CORV_CHECK_COUNT; ++i) {
        all_.push_back({true, i, kCheckShortNames[i], Cp932ToUtf8(d.checkLabels[i]), 0, 1, d.checkDefaults[i]});
        checks_.push_back(d.checkDefaults[i]);
    }
}

void Settings::Set(const std::string &name, const std::string &value, const std::string &where) {
    const std::string key = AsciiLower(Trim(name));
    const SettingInfo *found = nullptr;
    // There is no early exit: if two settings match the same key, the later one in the table is
    // taken.
    for (const SettingInfo &s : all_)
        if (key == s.shortName || key == AsciiLower(s.label)) found = &s;
    if (!found) throw UsageError(where + "unknown setting \"" + Trim(name) + "\" (corvellanite info lists them)");

    std::string text = Trim(value);
    // std::from_chars reads a minus sign but not a plus, so "+5" has to become "5" first.
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    const bool whole = !text.empty() && end == text.data() + text.size();
    // On overflow from_chars still moves past all the digits, so a huge number is reported as out
    // of range, while "12x" stops at the x and is reported as not an integer.
    const bool number = whole && (ec == std::errc() || ec == std::errc::result_out_of_range);
    if (!number)
        throw UsageError(where + Describe(*found) + ": \"" + Trim(value) + "\" is not an integer; it takes " +
                         Range(*found));
    if (ec != std::errc() || v < found->minimum || v > found->maximum)
        throw UsageError(where + Describe(*found) + ": " + Trim(value) + " is out of range; it takes " + Range(*found));
    (found->checkBox ? checks_ : sliders_)[found->index] = static_cast<int32_t>(v);
}

void Settings::Assign(const std::string &assignment) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) throw UsageError("--set takes NAME=VALUE, got \"" + assignment + "\"");
    Set(assignment.substr(0, eq), assignment.substr(eq + 1));
}

void Settings::Load(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw InputError("cannot read settings file " + path + ": " + std::strerror(errno));
    Parse(in, path);
    // The getline loop ends alike at end of file and on a read error; only bad() tells them apart.
    if (in.bad()) throw InputError("cannot read settings file " + path + ": " + std::strerror(errno));
}

void Settings::Parse(std::istream &in, const std::string &source) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = source + ":" + std::to_string(number) + ": ";
        const std::string content = FileLineContent(line, number, where);
        if (content.empty()) continue;
        const size_t eq = content.find('=');
        if (eq == std::string::npos) throw UsageError(where + "expected \"name = value\", got \"" + content + "\"");
        // Lines take effect as they are read: a repeated name overrides the earlier one, and
        // values set before a bad line stay set after the throw.
        Set(content.substr(0, eq), content.substr(eq + 1), where);
    }
}

std::string Settings::Serialize() const {
    std::string out = "# Corvellanite settings: name = value; # starts a comment.\n";
    for (const SettingInfo &s : all_) {
        std::string line = s.shortName + " = " + std::to_string(Value(s));
        // Pads to 16 columns so the comments line up: "t1pos = 90" gets six spaces. The max keeps
        // a longer line from being cut.
        line.resize(std::max<size_t>(line.size(), 16), ' ');
        out += line + "# " + s.label + ", " + Range(s) + ", default " + std::to_string(s.defaultValue) + "\n";
    }
    return out;
}

}  // namespace corv::cli
