// `corvellanite tune`: the live tuning page for a clip.
#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace corv::tune {

// The settings options start the page; saveSettings is the one file its Save
// writes, nothing is written at the start.
struct TuneOptions : cli::SettingsOptions {
    std::string input;  // the Y4M clip, a regular file
    int port = 0;       // 0: a free port
    // A schedule puts its segments on the page in place of the settings
    // options; saveSchedule is then the one file Save writes.
    std::string schedule, saveSchedule;
};

// The subcommand and its options on the host's command line.
cli::Subcommand AddTuneCommand(CLI::App &app, const std::string &plugin);

// Serves the page until SIGINT or SIGTERM; returns the exit status. Errors
// before serving are thrown as cli::Error.
int Tune(const TuneOptions &options);

}  // namespace corv::tune
