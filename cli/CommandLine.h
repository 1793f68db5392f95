// The host's command line: subcommands registered from a table, the chosen one
// run. Subcommands from other libraries (tune) join through the table, so that
// this library needs none of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace corv::cli {

struct SettingsOptions;

// A subcommand on the command line, and what runs it once it is chosen: the
// exit status, or a cli::Error thrown.
struct Subcommand {
    CLI::App *command;
    std::function<int()> run;
};

// Adds a subcommand and its options to the command line; `plugin` is the
// default plug-in, the one beside the executable.
using AddSubcommand = Subcommand (*)(CLI::App &app, const std::string &plugin);

// Parses the arguments against the subcommands (listed in the help in this
// order), runs the one chosen, `run` when none is named, and returns the exit
// status.
int RunCommandLine(int argc, char **argv, const std::vector<AddSubcommand> &subcommands);

Subcommand AddRunCommand(CLI::App &app, const std::string &plugin);
Subcommand AddInfoCommand(CLI::App &app, const std::string &plugin);
Subcommand AddPreviewCommand(CLI::App &app, const std::string &plugin);
Subcommand AddSimulateCommand(CLI::App &app, const std::string &plugin);
Subcommand AddEstimateCommand(CLI::App &app, const std::string &plugin);

// --plugin, --set, --settings and --save-settings, and the settings' names in
// the subcommand's footer.
void AddSettingsOptions(CLI::App *command, SettingsOptions &options);
// --max-frame-mb, for every subcommand that reads Y4M.
void AddFrameLimitOption(CLI::App *command);

}  // namespace corv::cli
