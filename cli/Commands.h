// The host's subcommands, each returning the process exit status. Errors are
// thrown as cli::Error with the status they call for.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Schedule.h"
#include "cli/Settings.h"
#include "sim/EchoChannel.h"
#include "sim/EchoSimulator.h"

namespace corv::cli {

class Plugin;
struct Y4mFormat;

struct SettingsOptions {
    std::string plugin;                    // path of Corvellanite.auf
    std::string settingsFile;              // read first, when given
    std::vector<std::string> assignments;  // NAME=VALUE, applied after the file
    std::string saveSettings;              // the effective settings written here, when given
};

struct RunOptions : SettingsOptions {
    std::string input = "-", output = "-";
    std::string codec;                      // the video encoder for a container output; empty: lossless default
    std::vector<std::string> codecOptions;  // KEY=VALUE, to that encoder
    bool progress = true;  // on a terminal only
    bool stats = false;    // throughput and the plug-in's share on standard error
    std::vector<Segment> segments;  // when given, the values change at each segment's first frame
};

struct PreviewOptions : SettingsOptions {
    std::string input = "-", png;
    std::vector<long long> frames;  // counted from 0; none means frame 0
};

struct SimulateOptions {
    std::string input;  // empty: the built-in test pattern
    std::string output = "-";
    std::vector<sim::EchoPath> echoes;
    double noiseSigma8 = 0;  // noise, in 8-bit codes
    sim::NoiseKind noiseKind = sim::NoiseKind::Gaussian;
    unsigned long long seed = 1;
    long long frames = -1;  // at most this many; the pattern's length (10 when -1)
    double jitterSamples = 0;  // peak line-timing jitter
    double flutterGain = 0;    // every echo's gain wanders by this share
    double toneIre = 0;        // a carrier leaking in, peak level
    double toneMHz = 1.9;      // and its frequency
    double headSwitchSamples = 0;  // a head switch's jump
    int headSwitchLines = 7;       // over the bottom lines of each field
    double agcShare = 0;           // the gain pumping's share
    double agcFrames = 10;         // and period
};

// The plug-in's defaults, then the settings file, then the assignments; the
// saving is the subcommand's own.
Settings MakeSettings(const Plugin &plugin, const SettingsOptions &options);
// A warning on standard error for frames that the filter passes through.
void WarnIfPassedThrough(const Y4mFormat &format);

// Filters a Y4M stream; IsSaving reports nonzero.
int RunFilter(const RunOptions &options);
// Name, information, sliders and check boxes with label, range, default and
// the effective value.
int ShowInfo(const SettingsOptions &options, std::FILE *out);
// Chosen frames before and after, side by side, one frame a row, as a PNG;
// IsSaving reports zero.
int Preview(const PreviewOptions &options);
// Adds echoes to a clip or to the built-in pattern.
int Simulate(const SimulateOptions &options);

// "DELAY:GAIN[:BANDWIDTH_MHZ[:PHASE_DEG[:SHAPE]]]", as given to --echo.
// Throws UsageError.
sim::EchoPath ParseEcho(const std::string &text);

}  // namespace corv::cli
