// `corvellanite tune`: the live tuning page for a clip.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace corv::tune {

struct TuneOptions {
    std::string plugin;                    // path of Corvellanite.auf
    std::string input;                     // the Y4M clip, a regular file
    std::string settingsFile;              // the page starts from these, when given
    std::vector<std::string> assignments;  // NAME=VALUE, applied after the file
    std::string saveSettings;              // the one file the page's Save writes
    int port = 0;                          // 0: a free port
};

// Registers the subcommand and its options on the host's command line.
CLI::App* AddTuneCommand(CLI::App& app, TuneOptions& options);

// Serves the page until SIGINT or SIGTERM; returns the exit status. Errors
// before serving are thrown as cli::Error.
int Tune(const TuneOptions& options);

}  // namespace corv::tune
