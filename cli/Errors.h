// The three kinds of failure the host reports, each with its own exit status
// so that scripts can tell a wrong command line from bad video or a broken
// plug-in.
#pragma once

#include <stdexcept>
#include <string>

namespace corv::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitInput = 1,   // the video, a settings file or an output file
    kExitUsage = 2,   // the command line: options, setting names and values
    kExitPlugin = 3,  // the plug-in library: missing, no export, wrong shape
};

struct Error : std::runtime_error {
    ExitStatus status;
    Error(ExitStatus s, const std::string &message) : std::runtime_error(message), status(s) {}
};

struct InputError : Error {
    explicit InputError(const std::string &message) : Error(kExitInput, message) {}
};
struct UsageError : Error {
    explicit UsageError(const std::string &message) : Error(kExitUsage, message) {}
};
struct PluginError : Error {
    explicit PluginError(const std::string &message) : Error(kExitPlugin, message) {}
};

}  // namespace corv::cli
