/*
 * Reads a schedule, one segment a line, into a list ordered by first frame, writes such a list
 * back as text, and finds the segment a frame belongs to. LoadSchedule opens the file and hands
 * ParseSchedule its folder, against which settings files are resolved. ParseSchedule guarantees at
 * least one segment, the first at frame 0 and the rest strictly ascending; SegmentOf and the frame
 * ranges in SerializeSchedule's notes depend on that order.
 */
#include "cli/Schedule.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli/Errors.h"
#include "cli/Settings.h"
#include "cli/Text.h"

namespace corv::cli {
namespace {

// Empty fields are kept, so a doubled or trailing comma reaches ParseSchedule as an empty field
// and is refused there. Empty text gives one empty field, which is why the caller skips the split
// when nothing follows the frame.
std::vector<std::string> SplitFields(const std::string &text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        fields.push_back(Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

bool ParseFrame(const std::string &text, long long &frame) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), frame);
    // The whole text must be used up: "12a" stops early and fails, as does a number too large for
    // long long. "-1" parses and is caught by the last test.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && frame >= 0;
}

}  // namespace

std::vector<Segment> ParseSchedule(std::istream &in, const std::string &source, const std::string &folder,
                                   const FilterDescriptor &descriptor) {
    std::vector<Segment> segments;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = source + ":" + std::to_string(number) + ": ";
        const std::string content = FileLineContent(line, number, where);
        // Skipped lines still count, so the numbers in messages match the file.
        if (content.empty()) continue;

        const size_t space = content.find_first_of(" \t");
        const std::string frameText = content.substr(0, space);
        Segment segment;
        if (!ParseFrame(frameText, segment.first))
            throw UsageError(where + "a segment starts with its first frame (a whole number from 0), got \"" +
                             frameText + "\"");
        if (segments.empty() && segment.first != 0)
            throw UsageError(where + "the first segment must start at frame 0, not " + frameText);
        if (!segments.empty() && segment.first <= segments.back().first)
            throw UsageError(where + "frame " + frameText + " does not come after the previous segment's frame " +
                             std::to_string(segments.back().first));

        // Made anew for each line, so no segment inherits from the one before. Fields apply from
        // left to right.
        Settings settings(descriptor);
        // substr would throw if given npos, the case of a line with a frame and no settings.
        const std::string rest = space == std::string::npos ? "" : Trim(content.substr(space));
        if (!rest.empty())
            for (const std::string &field : SplitFields(rest)) {
                const size_t eq = field.find('=');
                if (field.empty() || eq == std::string::npos)
                    throw UsageError(where + "expected \"name = value\" between commas, got \"" + field + "\"");
                const std::string name = AsciiLower(Trim(field.substr(0, eq)));
                const std::string value = Trim(field.substr(eq + 1));
                if (name == "settings") {
                    if (value.empty()) throw UsageError(where + "settings = needs a file name");
                    // With folder "clips", "a.txt" becomes "clips/a.txt"; an absolute name is used
                    // as it is.
                    settings.Load(value[0] == '/' || folder.empty() ? value : folder + "/" + value);
                } else if (name == "confidence") {
                    char *end = nullptr;
                    const double c = std::strtod(value.c_str(), &end);
                    // The range test is written as a negation so that "nan", which strtod accepts,
                    // fails it. An empty value needs its own test, since strtod would return 0
                    // with end at the terminator.
                    if (value.empty() || *end != '\0' || !(c >= 0 && c <= 1))
                        throw UsageError(where + "confidence takes a number from 0 to 1, got \"" + value + "\"");
                    segment.confidence = c;
                } else {
                    settings.Set(name, value, where);
                }
            }
        segment.sliders = settings.Sliders();
        segment.checks = settings.Checks();
        segments.push_back(std::move(segment));
    }
    if (segments.empty()) throw UsageError(source + ": no segment (a line starting with frame 0)");
    return segments;
}

std::vector<Segment> LoadSchedule(const std::string &path, const FilterDescriptor &descriptor) {
    std::ifstream in(path);
    if (!in) throw InputError("cannot read schedule " + path + ": " + std::strerror(errno));
    const size_t slash = path.rfind('/');
    std::vector<Segment> segments =
        ParseSchedule(in, path, slash == std::string::npos ? "" : path.substr(0, slash), descriptor);
    // getline stops the same way at the end of the file and on a read error; without this test a
    // schedule cut short would pass as complete.
    if (in.bad()) throw InputError("cannot read schedule " + path + ": " + std::strerror(errno));
    return segments;
}

std::string SerializeSchedule(const std::vector<Segment> &segments, const FilterDescriptor &descriptor,
                              long long frames) {
    const Settings defaults(descriptor);
    std::string out =
        "# Corvellanite schedule: one segment a line, its first frame and then its settings,\n"
        "# name = value, separated by commas (settings = FILE reads a settings file); every segment\n"
        "# starts from the defaults. confidence is the estimate's (0 to 1) and changes nothing.\n";
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment &s = segments[i];
        std::string line = std::to_string(s.first);
        // Pads to eight columns but keeps at least two spaces: "0" fills 8, "1234567" fills 9.
        line.resize(std::max<size_t>(line.size() + 2, 8), ' ');
        std::string fields;
        for (const SettingInfo &info : defaults.All()) {
            const int32_t v = info.checkBox ? s.checks[info.index] : s.sliders[info.index];
            // Only values that differ from the default are written, which suffices because
            // ParseSchedule starts each segment from the defaults.
            if (v != info.defaultValue)
                fields += (fields.empty() ? "" : ", ") + info.shortName + " = " + std::to_string(v);
        }
        if (s.confidence >= 0) {
            char c[32];
            std::snprintf(c, sizeof c, "confidence = %.2f", s.confidence);
            fields += (fields.empty() ? "" : ", ") + std::string(c);
        }
        // A segment ends just before the next begins: starts 0 and 100 with 250 frames give "0 to
        // 99" and "100 to 249". A negative `frames` makes the last one read "the end".
        const long long next = i + 1 < segments.size() ? segments[i + 1].first : frames;
        std::string note = "  # frames " + std::to_string(s.first) + " to " +
                           (next >= 0 ? std::to_string(next - 1) : std::string("the end"));
        out += line + fields + note + "\n";
    }
    return out;
}

size_t SegmentOf(const std::vector<Segment> &segments, long long n) {
    // With starts 0, 100 and 250, frame 249 gives index 1 and frame 250 gives 2; frames past the
    // last start stay with the last segment. An empty list also gives 0, so callers must have a
    // segment before indexing with the result.
    size_t k = 0;
    while (k + 1 < segments.size() && segments[k + 1].first <= n) ++k;
    return k;
}

}  // namespace corv::cli
