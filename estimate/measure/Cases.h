// What the estimator is measured on: three sets of ten-frame clips received
// through simulated echo channels. The development set is for tuning; the
// held-out and fresh sets use other pictures, channel shapes, bandwidths,
// phases and noise levels, and are for judging only (docs/ESTIMATOR.head.md
// says which, and what each has been seen by).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Clips.h"
#include "sim/EchoChannel.h"

namespace corv::measure {

enum class Set { Dev, HeldOut, Fresh };
const char *SetName(Set set);

// The parameters a set draws from.
struct SetPlan {
    std::vector<std::string> pictures;      // PNG names (without .png) under the set's folder; "pattern" is built in
    std::string folder;                     // under the test-data folder: "", "heldout" or "fresh"
    std::vector<sim::ChannelShape> shapes;  // band-limited shapes
    std::vector<double> bandwidthsMHz;
    std::vector<double> phasesDeg;          // of phase-rotated echoes
    std::vector<double> noiseSigmas8;       // of clips with echoes
    std::vector<double> cleanNoiseSigmas8;  // of clips without
    double setupIre;                        // black above blanking on every third clip
    uint64_t seed;
};
SetPlan PlanOf(Set set);

struct Case {
    int id = 0;
    Set set = Set::Dev;
    std::string kind;   // single, double, triple, clean
    std::string group;  // flat, band, phase, weak (singles); mixed; clean
    int picture = 0;    // index into the set's pictures
    int cutTo = -1;     // a second picture cut to at frame 5, or -1
    sim::ClipPlan plan;
    sim::Reception reception;
};

// Every case of a set, in a fixed order; `quick` keeps about a third of them,
// every kind and group included.
std::vector<Case> MakeCases(Set set, bool quick);

// "d:g:bw:ph:shape" for each echo, for the report.
std::string Describe(const sim::Reception &reception);

}  // namespace corv::measure
