// What the estimator is measured on: nine sets of ten-frame clips received
// through simulated echo channels. The development set is for tuning; the
// held-out, fresh, blind, sealed, reserve, spare, vault and cellar sets use other
// pictures, channel shapes, bandwidths, phases and noise levels, and are for judging only
// (docs/ESTIMATOR.head.md says which, and what each has been seen by).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Clips.h"
#include "sim/EchoChannel.h"

namespace corv::measure {

enum class Set { Dev, HeldOut, Fresh, Blind, Sealed, Reserve, Spare, Vault, Cellar };
const char *SetName(Set set);

// The parameters a set draws from.
struct SetPlan {
    std::vector<std::string> pictures;      // PNG names (without .png) under the set's folder; "pattern" is built in
    std::string folder;                     // under the test-data folder: "", or the set's name
    std::vector<sim::ChannelShape> shapes;  // band-limited shapes
    std::vector<double> bandwidthsMHz;
    std::vector<double> phasesDeg;          // of phase-rotated echoes
    std::vector<double> noiseSigmas8;       // of clips with echoes
    std::vector<double> cleanNoiseSigmas8;  // of clips without
    double setupIre;                        // black above blanking on every third clip
    uint64_t seed;
    // Motion: pan speeds (samples a frame) drawn from [slowest, fastest), the
    // pictures' enlargement, the frame a cut lands on.
    double slowest, fastest, zoom;
    int cutFrame;
    std::vector<sim::NoiseKind> noiseKinds;  // one drawn for each clip
    bool verticalPan = false;                // every pan straight up or down
    double fade = 0.0;                       // of the clips that neither cut nor have borders
    bool bandwidthsDiffer = false;           // no two band-limited echoes of a clip share a bandwidth
    std::vector<double> flatGains;           // of the 16 flat singles, in turn; empty: 0.05, 0.08, 0.12, 0.18,
                                             // 0.25, 0.3, 0.35, 0.4
    double jitter = 0.0;                     // peak line-timing jitter (samples) of every other clip
    double flutterGain = 0.0;                // every echo of every fourth clip flutters by this share of its
    double flutterDeg = 0.0;                 // gain and this much phase, over 10 to 20 frames a period
    double zoomIn = 0.0;                     // of every fifth clip, one that neither cuts nor has borders
    double turnDeg = 0.0;                    // the same clips turn by this much, either way
    double toneIre = 0.0;                    // every third clip: a carrier leaking in at this level,
    std::vector<double> toneMHz = {};        // at one of these frequencies,
    double toneDriftDeg = 0.0;               // its phase drifting by this much a frame
    double headSwitchSamples = 0.0;          // every fourth clip: a head switch's jump, either way,
    int headSwitchLines = 0;                 // over this many lines at the bottom of each field
    double agcShare = 0.0;                   // every fourth clip: the gain pumping by this share,
    double agcFastest = 0.0;                 // over a period (frames) drawn from
    double agcSlowest = 0.0;                 // [agcFastest, agcSlowest)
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

// A set's pictures, from the test-data folder (the pattern built in), in the
// plan's order. False, with the loader's message, when one is missing or of
// another size.
bool LoadPictures(const std::string &testdata, Set set, std::vector<sim::Picture> &out, std::string &error);

// Sets by name: dev, heldout, fresh, blind, sealed, reserve, spare, vault, cellar; both (dev and heldout);
// all (every set); or names joined by commas. False for an unknown name or
// none.
bool ParseSets(const std::string &text, std::vector<Set> &sets);

// "d:g:bw:ph:shape" for each echo, for the report.
std::string Describe(const sim::Reception &reception);

}  // namespace corv::measure
