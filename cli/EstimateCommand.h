// `corvellanite estimate`: the echo taps found from the clip itself.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace corv::cli {

struct EstimateOptions {
    std::string plugin;  // path of Corvellanite.auf, for the settings file's names and ranges
    std::string input = "-";
    std::vector<long long> frames;  // counted from 0; none: a spread over the clip
    int spread = 30;                // frames in the spread
    int maxEchoes = 6;
    std::string saveSettings;  // the settings with the taps found written here, when given
};

// Reads the chosen frames, estimates the echoes, prints them as tap settings
// in slider units with a confidence each (or "No echo found").
int Estimate(const EstimateOptions &options, std::FILE *out);

}  // namespace corv::cli
