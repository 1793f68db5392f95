/*
 * Turns a query's name and value pairs into a checked frame number or filter settings, and throws
 * UsageError at the first fault found. FrameParam and SettingsParams each deal with their own
 * names, so a handler that needs both lists "frame" in `others` for the one and reads it with the
 * other.
 */
#include "tune/Params.h"

#include <algorithm>
#include <charconv>

#include "cli/Errors.h"

namespace corv::tune {

using cli::UsageError;

namespace {

bool Contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

void Once(const Params &params, const std::string &name) {
    if (params.count(name) > 1) throw UsageError("parameter \"" + name + "\" is given more than once");
}

}  // namespace

void OnlyParams(const Params &params, const std::vector<std::string> &allowed) {
    for (const auto &[name, value] : params) {
        if (!Contains(allowed, name)) throw UsageError("unknown parameter \"" + name + "\"");
        Once(params, name);
    }
}

long long FrameParam(const Params &params, long long frames, const std::string &name) {
    const auto it = params.find(name);
    if (it == params.end()) throw UsageError("parameter \"" + name + "\" is missing");
    Once(params, name);
    const std::string &text = it->second;
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The parse must end where the text ends, so "12x" is no integer. A number too long for long
    // long passes this test and is refused as out of range below.
    if (text.empty() || end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        throw UsageError(name + ": \"" + text + "\" is not an integer");
    if (ec != std::errc() || n < 0 || n >= frames)
        throw UsageError(name + ": " + text + " is out of range; the clip has frames 0 to " +
                         std::to_string(frames - 1));
    return n;
}

cli::Settings SettingsParams(const Params &params, const FilterDescriptor &descriptor,
                             const std::vector<std::string> &others) {
    cli::Settings settings(descriptor);
    for (const auto &[name, value] : params) {
        // A skipped name is not checked for repeats here; FrameParam does that for the ones it
        // reads.
        if (Contains(others, name)) continue;
        Once(params, name);
        settings.Set(name, value);
    }
    return settings;
}

}  // namespace corv::tune
