/*
 * Turns the arguments into one subcommand's options and runs that subcommand. Each registering
 * function binds its CLI11 options to fields of a shared struct and returns a closure holding the
 * same struct, so the parsed values are in place when the closure runs. RunCommandLine registers
 * the table's entries, puts `run` in front when no subcommand is named, parses, and only then
 * calls the chosen closure. Rules that span several options, or that need a file read, wait for
 * the closure, because a validator sees one value at a time. The frame limit lives outside those
 * structs, in one variable shared by the subcommands that offer it, and is passed on between
 * parsing and running.
 */
#include "cli/CommandLine.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cli/Commands.h"
#include "cli/Errors.h"
#include "cli/EstimateCommand.h"
#include "cli/Plugin.h"
#include "cli/Settings.h"
#include "cli/TapeCommand.h"
#include "cli/Y4m.h"
#include "corv/Version.h"

namespace corv::cli {

namespace {

// Held in MiB, while SetMaxFrameBytes takes bytes, so the shift here is undone after parsing. One
// variable can serve several subcommands because only one is parsed in a run.
uint64_t maxFrameMb = kDefaultMaxFrameBytes >> 20;

// The plug-in beside the executable, where the build puts both, else where the
// package installs it relative to the executable (CORV_PLUGIN_FROM_BIN), so
// that a root unpacked anywhere still finds its own plug-in.
std::string DefaultPlugin() {
    char self[PATH_MAX];
    // readlink writes no terminator and returns the length, so the string below is built from n
    // rather than read as a C string.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // Without a readable link there is no directory to start from, and the bare file name is
    // returned.
    if (n <= 0) return "Corvellanite.auf";
    std::string dir(self, static_cast<size_t>(n));
    // The slash stays, so that names can be appended directly: /opt/c/bin/corvellanite becomes
    // /opt/c/bin/.
    dir.erase(dir.rfind('/') + 1);
    const std::string beside = dir + "Corvellanite.auf";
#ifdef CORV_PLUGIN_FROM_BIN
    char installed[PATH_MAX];
    // realpath both resolves the relative part and shows that the file exists. When it fails too,
    // the path beside the executable is returned although nothing is there.
    if (access(beside.c_str(), F_OK) != 0 &&
        realpath((dir + CORV_PLUGIN_FROM_BIN "/Corvellanite.auf").c_str(), installed) != nullptr)
        return installed;
#endif
    return beside;
}

// The names come from the short-name tables, so the help follows a change to those without an edit
// here.
std::string SettingsHelp() {
    std::string names;
    for (const char *n : kSliderShortNames) names += std::string(names.empty() ? "" : " ") + n;
    names += "\n  check boxes (0 or 1):";
    for (const char *n : kCheckShortNames) names += std::string(" ") + n;
    return "Settings (--set NAME=VALUE, or NAME = VALUE lines in a --settings file) are named by the plug-in's label\n"
           "(for example T1位置, Tap1) or by a short name; `corvellanite info` shows labels, ranges and defaults.\n"
           "  sliders: " +
           names + "\n";
}

// One value an occurrence, any number of occurrences: "--set a=1 in.y4m" must
// leave in.y4m to the positionals.
CLI::Option *Repeatable(CLI::Option *option) {
    // TakeAll keeps the values of all occurrences in order: --set a=1 --set b=2 gives two entries.
    // With one value expected and CLI11's default policy, the second occurrence would be an error.
    return option->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// CLI11 takes a number past the range of long long without a word.
const CLI::Validator kWholeNumber(
    [](std::string &text) {
        // CLI11 runs this on the text before converting it; an empty result accepts the value, and
        // other text is the error message. A minus sign passes, so what a negative number means is
        // left to the command.
        long long n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc::result_out_of_range) return "\"" + text + "\" is out of range";
        // from_chars stops at the first character it cannot use and still reports success, hence
        // the test of end: "12x" parses as 12 but is refused. It takes no leading blank or plus
        // sign either.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            return "\"" + text + "\" is not a whole number";
        return std::string();
    },
    "N");

bool IsSubcommand(CLI::App &app, const char *name) {
    // With a filter, get_subcommands searches all the registered subcommands, not just the parsed
    // ones, so this works before parsing. Asking CLI11 for a subcommand by name would throw when
    // there is none.
    const auto named = app.get_subcommands([&](CLI::App *s) { return s->get_name() == name; });
    return !named.empty();
}

}  // namespace

// The options keep references into `o`, which must outlive the parse. Set o.plugin before the
// call, since its value at this moment is what the help shows as the default.
void AddSettingsOptions(CLI::App *cmd, SettingsOptions &o) {
    cmd->add_option("--plugin", o.plugin, "the plug-in library")->capture_default_str();
    Repeatable(cmd->add_option("--set", o.assignments, "set a slider or check box, by label or short name"))
        ->type_name("NAME=VALUE");
    cmd->add_option("--settings", o.settingsFile, "read settings from a file of NAME = VALUE lines")->type_name("FILE");
    cmd->add_option("--save-settings", o.saveSettings, "write the effective settings to a file")->type_name("FILE");
    cmd->footer(SettingsHelp());
    // Callers must not add the frame limit again: CLI11 throws when an option name is registered
    // twice on one subcommand.
    AddFrameLimitOption(cmd);
}

void AddFrameLimitOption(CLI::App *cmd) {
    // The upper bound of 2^20 MiB becomes 2^40 bytes after the shift in RunCommandLine, well
    // inside 64 bits.
    cmd->add_option("--max-frame-mb", maxFrameMb, "refuse Y4M frames larger than this many MiB")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 20))
        ->capture_default_str();
}

Subcommand AddRunCommand(CLI::App &app, const std::string &plugin) {
    // Adds what only this closure needs to the options RunFilter reads; RunFilter sees the same
    // object through its base.
    struct Options : RunOptions {
        bool quiet = false, automatic = false;
        std::string schedule, saveSchedule;
        SegmentSearch search;
    };
    // Shared with the closure, because the parser writes into it after this function has returned.
    const auto o = std::make_shared<Options>();
    o->plugin = plugin;
    CLI::App *cmd =
        app.add_subcommand("run", "filter a Y4M stream or a capture file (the plug-in sees IsSaving nonzero)");
    cmd->add_option("input", o->input, "Y4M or a file FFmpeg reads (.mkv .avi .mov .mp4 .ts), - for standard input")
        ->capture_default_str();
    cmd->add_option("output", o->output,
                    "Y4M output, - for standard output; .mkv .avi .mov .mp4 .ts: that container, the other streams "
                    "copied")
        ->capture_default_str();
    cmd->add_option("--codec", o->codec,
                    "video encoder for a container output (default: FFV1 level 3, lossless H.264 in .mp4 and .ts)")
        ->type_name("NAME");
    Repeatable(cmd->add_option("--codec-option", o->codecOptions, "an option of that encoder (repeatable)"))
        ->type_name("KEY=VALUE");
    AddSettingsOptions(cmd, *o);
    cmd->add_flag("-q,--quiet", o->quiet, "no progress line");
    cmd->add_flag("--stats", o->stats, "print frames per second and the plug-in's time per frame");
    cmd->add_option("--schedule", o->schedule,
                    "settings that change along the clip: a line per segment, its first frame and NAME = VALUE, ... "
                    "(see the README)")
        ->type_name("FILE");
    cmd->add_flag("--auto", o->automatic,
                  "find where the echo changes and estimate each segment first (reads the input twice)");
    cmd->add_option("--save-schedule", o->saveSchedule, "with --auto: write the schedule found")->type_name("FILE");
    cmd->add_option("--window", o->search.window, "with --auto: frames compared at a time")
        ->check(CLI::Range(2, 100000))
        ->capture_default_str();
    return {cmd, [o] {
                // Not quiet is only half the condition: RunFilter also wants standard error to be
                // a terminal.
                o->progress = !o->quiet;
                if (!o->schedule.empty() || o->automatic) {
                    if (!o->schedule.empty() && o->automatic)
                        throw UsageError("--schedule and --auto both choose the settings; give one");
                    if (!o->settingsFile.empty() || !o->assignments.empty())
                        throw UsageError("a schedule sets every segment's settings; leave out --set and --settings");
                }
                if (!o->saveSchedule.empty() && !o->automatic) throw UsageError("--save-schedule goes with --auto");
                // Returns before the schedule is looked at; the check above has already refused
                // both together.
                if (o->automatic) return RunAuto(*o, o->saveSchedule, o->search);
                if (!o->schedule.empty()) {
                    // Opened for its descriptor, which LoadSchedule needs. RunFilter opens the
                    // plug-in again from the same path.
                    const Plugin plugin(o->plugin);
                    // Once segments is not empty, RunFilter starts from the first segment's values
                    // instead of the session's settings, and changes them as the frame number
                    // enters another segment.
                    o->segments = LoadSchedule(o->schedule, plugin.Descriptor());
                }
                return RunFilter(*o);
            }};
}

Subcommand AddInfoCommand(CLI::App &app, const std::string &plugin) {
    const auto o = std::make_shared<SettingsOptions>();
    o->plugin = plugin;
    CLI::App *cmd = app.add_subcommand("info", "show the plug-in's name, information, sliders and check boxes");
    AddSettingsOptions(cmd, *o);
    // The settings options count here too: --set changes the value column, next to the unchanged
    // default.
    return {cmd, [o] { return ShowInfo(*o, stdout); }};
}

Subcommand AddPreviewCommand(CLI::App &app, const std::string &plugin) {
    const auto o = std::make_shared<PreviewOptions>();
    o->plugin = plugin;
    CLI::App *cmd = app.add_subcommand(
        "preview", "write chosen frames before | after side by side as a grey PNG (IsSaving reports zero)");
    cmd->add_option("input", o->input, "Y4M or a file FFmpeg reads, - for standard input")->required();
    cmd->add_option("png", o->png, "PNG output")->required();
    // Order and repeats do not matter, as Preview sorts the numbers and drops duplicates: -f 9 -f
    // 2 -f 9 gives two bands, frame 2 above frame 9.
    Repeatable(cmd->add_option("-f,--frame", o->frames, "frame to show, from 0 (repeatable; default 0)"))
        ->check(kWholeNumber);
    AddSettingsOptions(cmd, *o);
    return {cmd, [o] { return Preview(*o); }};
}

// The plug-in path is unnamed because simulate uses none; the parameter is there to fit
// AddSubcommand.
Subcommand AddSimulateCommand(CLI::App &app, const std::string &) {
    struct Options : SimulateOptions {
        std::vector<std::string> files, echoTexts;  // as given, checked when run
        std::string noiseKindText = "gaussian";
        bool pattern = false;
    };
    const auto o = std::make_shared<Options>();
    CLI::App *cmd =
        app.add_subcommand("simulate", "add synthetic echoes to a Y4M clip or to the built-in test pattern");
    // One list for both names, since what the first one means depends on --pattern, which may come
    // later on the line.
    cmd->add_option("files", o->files, "INPUT OUTPUT, or only OUTPUT with --pattern; - for standard input or output")
        ->expected(0, 2);
    cmd->add_flag("--pattern", o->pattern, "use the built-in 720 x 480 test pattern as the clean clip");
    Repeatable(cmd->add_option("-e,--echo", o->echoTexts,
                               "an echo: delay in 13.5 MHz samples of the 858-sample line (fractional allowed; "
                               "negative: pre-echo), gain, -3 dB bandwidth in MHz (0: not band-limited), RF phase "
                               "in degrees, channel shape (flat, binomial, gaussian, ringing, butterworth, rctail, "
                               "chebyshev, skewed, dispersive, cluster, notch, tilted, maxflat, rootcosine, longtail, "
                               "bessel, delayripple, vsb, elliptic, minphase, peaking, feeder, saw, trap, twopath, "
                               "mismatch; default binomial)"))
        ->type_name("DELAY:GAIN[:BANDWIDTH_MHZ[:PHASE_DEG[:SHAPE]]]");
    cmd->add_option("--noise", o->noiseSigma8, "noise, sigma in 8-bit codes (Gaussian unless --noise-kind)")
        ->check(CLI::Range(0.0, 64.0))
        ->type_name("SIGMA");
    cmd->add_option("--noise-kind", o->noiseKindText,
                    "gaussian (white), coloured (neighbours along a line correlated by 0.6), impulsive (one "
                    "sample in a thousand a spike of 12 sigma) or streaky (half the power an offset held for a "
                    "whole line); every kind has the sigma of --noise")
        ->check(CLI::IsMember({"gaussian", "coloured", "impulsive", "streaky"}))
        ->capture_default_str();
    cmd->add_option("--jitter", o->jitterSamples,
                    "line-timing jitter as a tape without time-base correction leaves it: each line sampled up to "
                    "this many samples early or late, wandering from line to line")
        ->check(CLI::Range(0.0, 4.0))
        ->type_name("SAMPLES");
    // One share for the whole reception: Simulate copies it into each echo, whose text form has no
    // field for it.
    cmd->add_option("--flutter", o->flutterGain,
                    "every echo's gain wanders by this share either way, a sine of 12 frames a period, as an "
                    "aircraft's echo does")
        ->check(CLI::Range(0.0, 0.9))
        ->type_name("SHARE");
    cmd->add_option("--tone", o->toneIre,
                    "a carrier leaking in after the echoes, as a nearby transmitter's beat: a sine of this many "
                    "IRE peak at --tone-mhz, its phase from the seed")
        ->check(CLI::Range(0.0, 10.0))
        ->type_name("IRE");
    // The upper bound is half the 13.5 MHz sampling rate; a sine above that would alias to a lower
    // frequency.
    cmd->add_option("--tone-mhz", o->toneMHz, "the carrier's frequency")
        ->check(CLI::Range(0.0, 6.75))
        ->capture_default_str();
    cmd->add_option("--head-switch", o->headSwitchSamples,
                    "a video recorder's head switch: the bottom --head-switch-lines lines of each field come this "
                    "many samples late (negative: early) at the switch, less on each line after, the jump varying "
                    "from field to field with the seed")
        ->check(CLI::Range(-40.0, 40.0))
        ->type_name("SAMPLES");
    cmd->add_option("--head-switch-lines", o->headSwitchLines, "how many lines of each field the head switch moves")
        ->check(CLI::Range(0, 240))
        ->capture_default_str();
    cmd->add_option("--agc", o->agcShare,
                    "a receiver's gain control pumping: the whole signal's gain wanders by this share either way, "
                    "a sine over --agc-frames frames running on through the clip, its start from the seed")
        ->check(CLI::Range(0.0, 0.5))
        ->type_name("SHARE");
    cmd->add_option("--agc-frames", o->agcFrames, "the gain pumping's period in frames")
        ->check(CLI::Range(1.0, 1e6))
        ->capture_default_str();
    cmd->add_option("--seed", o->seed,
                    "seed of the noise (and of the jitter, the carrier's phase, the head switch and the gain pumping)")
        ->capture_default_str();
    // A negative count acts as none given: Simulate then reads a clip to its end, or makes 10
    // frames of the pattern.
    cmd->add_option("-n,--frames", o->frames, "at most this many frames (the pattern: default 10)")
        ->check(kWholeNumber);
    AddFrameLimitOption(cmd);
    return {cmd, [o] {
                const std::vector<std::string> &files = o->files;
                if (o->pattern ? files.size() > 1 : files.empty())
                    throw UsageError(o->pattern ? "simulate --pattern takes only an OUTPUT"
                                                : "simulate takes INPUT [OUTPUT], or --pattern");
                // An empty input is how Simulate knows to use the pattern.
                o->input = o->pattern ? "" : files[0];
                // The last name is the output only if one is left after the input. With --pattern
                // out.y4m, 1 > 0 and it is taken; with in.y4m alone, 1 > 1 fails and the output
                // keeps its default.
                if (files.size() > (o->pattern ? 0u : 1u)) o->output = files.back();
                // Parsed before Simulate opens the output, so a malformed echo leaves that
                // untouched. 40:0.1 gives delay 40 and gain 0.1, with bandwidth and phase 0.
                for (const std::string &e : o->echoTexts) o->echoes.push_back(ParseEcho(e));
                sim::ParseNoiseKind(o->noiseKindText, o->noiseKind);  // checked by the option
                // Tested here because Simulate does not do it itself, as RunFilter does.
                if (o->output == "-" && isatty(STDOUT_FILENO) == 1)
                    throw UsageError("standard output is a terminal; name an output file or redirect it");
                return Simulate(*o);
            }};
}

Subcommand AddEstimateCommand(CLI::App &app, const std::string &plugin) {
    struct Options : EstimateOptions {
        std::string segments;
        SegmentSearch search;
    };
    const auto o = std::make_shared<Options>();
    o->plugin = plugin;
    CLI::App *cmd =
        app.add_subcommand("estimate", "find the echo taps from the clip itself and print them as settings");
    cmd->add_option("input", o->input, "Y4M or a file FFmpeg reads, - for standard input")->required();
    cmd->add_option("-n,--frames", o->spread, "frames to use, spread over the clip")->capture_default_str();
    Repeatable(cmd->add_option("-f,--frame", o->frames, "use this frame, from 0 (repeatable; instead of a spread)"))
        ->check(kWholeNumber);
    cmd->add_option("--echoes", o->maxEchoes, "at most this many echoes")
        ->check(CLI::Range(1, 6))
        ->capture_default_str();
    // This and --plugin are bound one by one, not through AddSettingsOptions, which would also
    // bring --set and --settings.
    cmd->add_option("--save-settings", o->saveSettings, "write the settings with the taps found to a file")
        ->type_name("FILE");
    cmd->add_option("--plugin", o->plugin, "the plug-in library")->capture_default_str();
    cmd->add_option("--segments", o->segments,
                    "find where the echo changes over the clip and write a schedule, a segment a line, to FILE")
        ->type_name("FILE");
    cmd->add_option("--window", o->search.window, "with --segments: frames compared at a time")
        ->check(CLI::Range(2, 100000))
        ->capture_default_str();
    AddFrameLimitOption(cmd);
    return {cmd, [o] {
                if (o->segments.empty()) return Estimate(*o, stdout);
                if (!o->frames.empty()) throw UsageError("--segments reads every frame; leave out --frame");
                // --echoes is bound to the estimate's own field, and the segment search carries a
                // separate limit, so it has to be copied across before the call.
                o->search.maxEchoes = o->maxEchoes;
                return EstimateSegments(o->plugin, o->input, o->segments, o->search, stdout);
            }};
}

int RunCommandLine(int argc, char **argv, const std::vector<AddSubcommand> &subcommands) {
    CLI::App app{
        "corvellanite: cancels echoes (ghosts) in the luma of 720 x 480 interlaced video, running the\n"
        "Corvellanite.auf plug-in on YUV4MPEG2 (Y4M) streams; - is standard input or output."};
    // Exactly one subcommand, which the loop that runs it relies on.
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("corvellanite ") + CORV_VERSION_UTF8);
    app.footer(
        "Without a subcommand, corvellanite runs `run`. A first argument that names a subcommand is that\n"
        "subcommand: a clip named like one (info) is given as ./info, or after --.\n"
        "Exit status: 0 done, 1 bad input or output (video, settings file, files), 2 bad command line or\n"
        "setting, 3 unusable plug-in.");
    const std::string plugin = DefaultPlugin();
    // Must live until the run is over: its closures own the structs the parser fills.
    std::vector<Subcommand> added;
    for (const AddSubcommand add : subcommands) added.push_back(add(app, plugin));

    // Filtering is the default subcommand: `corvellanite in.y4m out.y4m` is `corvellanite run in.y4m out.y4m`.
    std::vector<char *> args(argv, argv + argc);
    // A writable array, because the argument list holds char pointers and a string literal does
    // not convert to one.
    static char run[] = "run";
    // Needs the subcommands registered first. No arguments, in.y4m or --stats all get `run` in
    // front, and -- info becomes run -- info, where info stays a file name. Help and version as
    // the first argument are left to the top level.
    if (argc < 2 || (std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "--help") != 0 &&
                     std::strcmp(argv[1], "--version") != 0 && !IsSubcommand(app, argv[1])))
        args.insert(args.begin() + 1, run);

    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError &e) {
        // CLI11 reports help and version requests by throwing as well, with exit code 0; exit
        // prints their text.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::string note;
        // Looks at what the user typed, not at the list with `run` inserted, and adds the hint
        // only if a file of that name exists.
        if (argc >= 2 && IsSubcommand(app, argv[1]) && access(argv[1], F_OK) == 0)
            note = std::string("; \"") + argv[1] + "\" is taken as the subcommand: for the file of that name write ./" +
                   argv[1] + " or put -- before it";
        std::fprintf(stderr, "corvellanite: %s%s (see corvellanite --help)\n", e.what(), note.c_str());
        // One status for every other parse error, in place of CLI11's own codes, to keep to the
        // statuses listed in the footer.
        return kExitUsage;
    }
    // After parsing, when the value is final, and before the closure opens any input. 64 becomes
    // 67108864 bytes.
    SetMaxFrameBytes(maxFrameMb << 20);

    try {
        for (const Subcommand &s : added)
            if (*s.command) return s.run();
        return kExitUsage;  // the parser requires one subcommand
    } catch (const Error &e) {
        // Errors of the host carry their own status, so this handler stands before the general
        // one, which would turn them all into kExitInput.
        std::fprintf(stderr, "corvellanite: %s\n", e.what());
        return e.status;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "corvellanite: out of memory\n");
        return kExitInput;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvellanite: %s\n", e.what());
        return kExitInput;
    }
}

}  // namespace corv::cli
