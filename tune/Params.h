// The query parameters of the tuning server's API, checked before anything
// runs: every name must be known and given once, every value an integer in
// its range. Failures throw cli::UsageError, which the server answers with
// 400 and the message.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/Settings.h"

namespace corv::tune {

// As the HTTP library hands them over: names may repeat.
using Params = std::multimap<std::string, std::string>;

// Refuses names outside `allowed` and names given more than once.
void OnlyParams(const Params &params, const std::vector<std::string> &allowed);

// A frame number parameter ("frame" unless named), required, counted from 0,
// below `frames`.
long long FrameParam(const Params &params, long long frames, const std::string &name = "frame");

// Settings from the defaults, with every parameter except those in `others`
// naming a slider or check box (by short name or label) and its value.
cli::Settings SettingsParams(const Params &params, const FilterDescriptor &descriptor,
                             const std::vector<std::string> &others);

}  // namespace corv::tune
