// The tuning page: page/index.html with its style sheet and script put in
// place, built into the program (the build generates the definition).
#pragma once

#include <cstddef>

namespace corv::tune {

extern const char kTunePage[];
extern const size_t kTunePageSize;

}  // namespace corv::tune
