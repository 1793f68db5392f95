/*
 * Registers the tune subcommand and runs it from the parsed options to the exit status. Tune
 * refuses options that contradict each other, loads the plug-in, the settings or schedule and the
 * clip, then binds the server, prints its address and blocks in Listen. While it serves, a
 * StopOnSignal object turns SIGINT and SIGTERM into calls of TuneServer::Stop from its own thread.
 * That object must be gone before the server is, because its thread uses the server until it is
 * joined.
 */
#include "tune/TuneCommand.h"

#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "cli/Errors.h"
#include "cli/OutputFile.h"
#include "cli/Plugin.h"
#include "cli/Schedule.h"
#include "cli/Settings.h"
#include "tune/Clip.h"
#include "tune/EstimateTaps.h"
#include "tune/TuneServer.h"

namespace corv::tune {

cli::Subcommand AddTuneCommand(CLI::App &app, const std::string &plugin) {
    const auto o = std::make_shared<TuneOptions>();
    o->plugin = plugin;
    CLI::App *cmd = app.add_subcommand(
        "tune", "tune the settings live on a page in a browser on this machine (IsSaving reports zero)");
    cmd->add_option("input", o->input, "Y4M clip, a file")->required();
    cli::AddSettingsOptions(cmd, *o);
    // These lookups need the options that AddSettingsOptions has just added; get_option throws for
    // a name the command does not have.
    cmd->get_option("--set")->description("start with a slider or check box set, by label or short name");
    cmd->get_option("--settings")->description("start from the settings in a file of NAME = VALUE lines");
    cmd->get_option("--save-settings")
        ->description("the file the page's Save button writes (and no other)")
        ->type_name("PATH");
    cmd->add_option("--schedule", o->schedule,
                    "edit a schedule: the scrubber shows its segments, the controls the settings of the one the "
                    "frame is in")
        ->type_name("FILE");
    cmd->add_option("--save-schedule", o->saveSchedule,
                    "the file the page's Save button writes the schedule to; without --schedule the page starts "
                    "from one segment for the whole clip, to split")
        ->type_name("PATH");
    cmd->add_option("--port", o->port, "port on 127.0.0.1; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cmd->footer(
        "The server listens on 127.0.0.1 only and prints the address to open, with a random token that\n"
        "every request must carry. Ctrl-C stops it.");
    // The parser writes into the options after this function has returned, so the callback shares
    // ownership of them and keeps them alive until Tune runs.
    return {cmd, [o] { return Tune(*o); }};
}

namespace {

// SIGINT and SIGTERM are blocked in every thread of the server and taken by
// one waiting thread, so that a stop runs as ordinary code, not inside a
// signal handler.
class StopOnSignal {
public:
    explicit StopOnSignal(TuneServer &server) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        // A new thread inherits the mask of its creator, so the signals are blocked before the
        // waiter starts and before the server is told to listen.
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        waiter_ = std::thread([this, &server] {
            const timespec poll{0, 50 * 1000 * 1000};
            while (!done_) {
                // The wait gives up after 50 ms without a signal, so that the loop looks at done_
                // again and the destructor's join takes about that long at most.
                if (sigtimedwait(&signals_, nullptr, &poll) > 0) signalled_ = true;
                // Stop does nothing before the server runs, so it is repeated
                // until serving has ended.
                if (signalled_) server.Stop();
            }
        });
    }
    ~StopOnSignal() {
        done_ = true;
        waiter_.join();
        // A second Ctrl-C during the stop is taken here, not by the default action.
        const timespec now{0, 0};
        while (sigtimedwait(&signals_, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;
    bool Signalled() const { return signalled_; }

private:
    sigset_t signals_, previous_;
    std::atomic<bool> done_{false}, signalled_{false};
    std::thread waiter_;
};

}  // namespace

int Tune(const TuneOptions &options) {
    if (!options.schedule.empty() &&
        (!options.settingsFile.empty() || !options.assignments.empty() || !options.saveSettings.empty()))
        throw cli::UsageError(
            "a schedule sets every segment's settings and Save writes it: leave out --set, --settings and "
            "--save-settings");
    if (!options.saveSchedule.empty() && !options.saveSettings.empty())
        throw cli::UsageError("Save writes one file: give --save-schedule or --save-settings, not both");
    if (!options.saveSchedule.empty()) cli::CheckOutputBeforeReading(options.input, options.saveSchedule);
    cli::Plugin plugin(options.plugin);
    cli::Settings settings = cli::MakeSettings(plugin, options);
    TuneConfig config;
    if (!options.schedule.empty()) {
        config.segments = cli::LoadSchedule(options.schedule, plugin.Descriptor());
        config.saveSchedule = options.saveSchedule;
        // The server's initial settings then agree with the first segment, and with them the
        // control values the page is given at the start.
        settings = SegmentSettings(config.segments.front(), plugin.Descriptor());
    } else if (!options.saveSchedule.empty()) {
        // A schedule built from scratch: the settings given, for the whole clip.
        config.segments.push_back({0, settings.Sliders(), settings.Checks()});
        config.saveSchedule = options.saveSchedule;
    }
    Clip clip(options.input);
    cli::WarnIfPassedThrough(clip.Format());
    // Such segments draw a warning and no error, and the server lets them be saved again. With 100
    // frames, a last segment that starts at 120 gets the warning, one at 99 does not.
    if (!config.segments.empty() && config.segments.back().first >= clip.Frames())
        std::fprintf(stderr, "corvellanite: warning: the schedule has segments after the clip's last frame %lld\n",
                     clip.Frames() - 1);

    config.token = MakeToken();
    config.saveSettings = options.saveSettings;
    config.estimate = EstimateTaps;
    TuneServer server(plugin, clip, settings, config);
    // The real port is known only after this when the option is 0, so it comes before PageUrl.
    server.Bind(options.port);
    bool served;
    bool signalled;
    {
        // The inner scope ends the waiter thread while the server still exists; the flag is copied
        // out before the object goes.
        StopOnSignal stop(server);
        std::printf(
            "corvellanite: tuning %s, %lld frames; open this address in a browser on this machine "
            "(Ctrl-C stops):\n%s\n",
            options.input.c_str(), clip.Frames(), server.PageUrl().c_str());
        // Output to a pipe or file is held in a buffer, and Listen blocks, so without the flush a
        // reader would not see the address while the server runs.
        std::fflush(stdout);
        served = server.Listen();
        server.Stop();
        signalled = stop.Signalled();
    }
    if (!served && !signalled) throw cli::InputError("the server stopped on an error");
    std::fprintf(stderr, "corvellanite: stopped\n");
    return cli::kExitOk;
}

}  // namespace corv::tune
