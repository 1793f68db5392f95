// corvellanite: runs the Corvellanite.auf plug-in on Y4M video, as its host.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Commands.h"
#include "cli/Errors.h"
#include "cli/EstimateCommand.h"
#include "cli/Settings.h"
#include "tune/TuneCommand.h"

namespace {

using namespace corv::cli;

const char* const kSubcommands[] = {"run", "info", "preview", "simulate", "estimate", "tune"};

// The plug-in beside the executable, where the build puts both.
std::string DefaultPlugin() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "Corvellanite.auf";
    std::string dir(self, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/') + 1) + "Corvellanite.auf";
}

std::string SettingsHelp() {
    std::string names;
    for (const char* n : kSliderShortNames) names += std::string(names.empty() ? "" : " ") + n;
    names += "\n  check boxes (0 or 1):";
    for (const char* n : kCheckShortNames) names += std::string(" ") + n;
    return "Settings (--set NAME=VALUE, or NAME = VALUE lines in a --settings file) are named by the plug-in's label\n"
           "(for example T1位置, Tap1) or by a short name; `corvellanite info` shows labels, ranges and defaults.\n"
           "  sliders: " + names + "\n";
}

// One value an occurrence, any number of occurrences: "--set a=1 in.y4m" must
// leave in.y4m to the positionals.
CLI::Option* Repeatable(CLI::Option* option) {
    return option->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddSettingsOptions(CLI::App* cmd, SettingsOptions& o) {
    cmd->add_option("--plugin", o.plugin, "the plug-in library")->capture_default_str();
    Repeatable(cmd->add_option("--set", o.assignments, "set a slider or check box, by label or short name"))
        ->type_name("NAME=VALUE");
    cmd->add_option("--settings", o.settingsFile, "read settings from a file of NAME = VALUE lines")->type_name("FILE");
    cmd->add_option("--save-settings", o.saveSettings, "write the effective settings to a file")->type_name("FILE");
    cmd->footer(SettingsHelp());
}

}  // namespace

int main(int argc, char** argv) {
    // Filtering is the default subcommand: `corvellanite in.y4m out.y4m` is `corvellanite run in.y4m out.y4m`.
    std::vector<char*> args(argv, argv + argc);
    static char run[] = "run";
    if (argc < 2 || (std::strcmp(argv[1], "-h") != 0 && std::strcmp(argv[1], "--help") != 0 &&
                     std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                                  [&](const char* s) { return std::strcmp(argv[1], s) == 0; }) == std::end(kSubcommands)))
        args.insert(args.begin() + 1, run);

    CLI::App app{"corvellanite: cancels echoes (ghosts) in the luma of 720 x 480 interlaced video, running the\n"
                 "Corvellanite.auf plug-in on YUV4MPEG2 (Y4M) streams; - is standard input or output."};
    app.require_subcommand(1, 1);
    app.footer("Without a subcommand, corvellanite runs `run`.\n"
               "Exit status: 0 done, 1 bad input or output (video, settings file, files), 2 bad command line or\n"
               "setting, 3 unusable plug-in.");

    RunOptions runOptions;
    runOptions.plugin = DefaultPlugin();
    CLI::App* runCmd = app.add_subcommand("run", "filter a Y4M stream (the plug-in sees IsSaving nonzero)");
    runCmd->add_option("input", runOptions.input, "Y4M input, - for standard input")->capture_default_str();
    runCmd->add_option("output", runOptions.output, "Y4M output, - for standard output")->capture_default_str();
    AddSettingsOptions(runCmd, runOptions);
    bool quiet = false;
    runCmd->add_flag("-q,--quiet", quiet, "no progress line");
    runCmd->add_flag("--stats", runOptions.stats, "print frames per second and the plug-in's time per frame");

    SettingsOptions infoOptions;
    infoOptions.plugin = runOptions.plugin;
    CLI::App* infoCmd = app.add_subcommand("info", "show the plug-in's name, information, sliders and check boxes");
    AddSettingsOptions(infoCmd, infoOptions);

    PreviewOptions previewOptions;
    previewOptions.plugin = runOptions.plugin;
    CLI::App* previewCmd = app.add_subcommand(
        "preview", "write chosen frames before | after side by side as a grey PNG (IsSaving reports zero)");
    previewCmd->add_option("input", previewOptions.input, "Y4M input, - for standard input")->required();
    previewCmd->add_option("png", previewOptions.png, "PNG output")->required();
    Repeatable(previewCmd->add_option("-f,--frame", previewOptions.frames, "frame to show, from 0 (repeatable; default 0)"));
    AddSettingsOptions(previewCmd, previewOptions);

    SimulateOptions simOptions;
    std::vector<std::string> simFiles, echoes;
    bool pattern = false;
    CLI::App* simCmd = app.add_subcommand("simulate", "add synthetic echoes to a Y4M clip or to the built-in test pattern");
    simCmd->add_option("files", simFiles, "INPUT OUTPUT, or only OUTPUT with --pattern; - for standard input or output")
        ->expected(0, 2);
    simCmd->add_flag("--pattern", pattern, "use the built-in 720 x 480 test pattern as the clean clip");
    Repeatable(simCmd->add_option("-e,--echo", echoes,
                                  "an echo: delay in 13.5 MHz samples of the 858-sample line (fractional allowed; "
                                  "negative: pre-echo), gain, -3 dB bandwidth in MHz (0: not band-limited), RF phase "
                                  "in degrees, channel shape (flat, binomial, gaussian, ringing, butterworth, rctail; "
                                  "default binomial)"))
        ->type_name("DELAY:GAIN[:BANDWIDTH_MHZ[:PHASE_DEG[:SHAPE]]]");
    simCmd->add_option("--noise", simOptions.noiseSigma8, "Gaussian noise, sigma in 8-bit codes")
        ->check(CLI::Range(0.0, 64.0))->type_name("SIGMA");
    simCmd->add_option("--seed", simOptions.seed, "seed of the noise")->capture_default_str();
    simCmd->add_option("-n,--frames", simOptions.frames, "at most this many frames (the pattern: default 10)");

    EstimateOptions estimateOptions;
    estimateOptions.plugin = runOptions.plugin;
    CLI::App* estimateCmd = app.add_subcommand("estimate", "find the echo taps from the clip itself and print them as settings");
    estimateCmd->add_option("input", estimateOptions.input, "Y4M input, - for standard input")->required();
    estimateCmd->add_option("-n,--frames", estimateOptions.spread, "frames to use, spread over the clip")->capture_default_str();
    Repeatable(estimateCmd->add_option("-f,--frame", estimateOptions.frames, "use this frame, from 0 (repeatable; instead of a spread)"));
    estimateCmd->add_option("--echoes", estimateOptions.maxEchoes, "at most this many echoes")->check(CLI::Range(1, 6))->capture_default_str();
    estimateCmd->add_option("--save-settings", estimateOptions.saveSettings, "write the settings with the taps found to a file")
        ->type_name("FILE");
    estimateCmd->add_option("--plugin", estimateOptions.plugin, "the plug-in library")->capture_default_str();

    corv::tune::TuneOptions tuneOptions;
    tuneOptions.plugin = runOptions.plugin;
    CLI::App* tuneCmd = corv::tune::AddTuneCommand(app, tuneOptions);

    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        std::fprintf(stderr, "corvellanite: %s (see corvellanite --help)\n", e.what());
        return kExitUsage;
    }

    try {
        if (*runCmd) {
            runOptions.progress = !quiet;
            return RunFilter(runOptions);
        }
        if (*infoCmd) return ShowInfo(infoOptions, stdout);
        if (*previewCmd) return Preview(previewOptions);
        if (*estimateCmd) return Estimate(estimateOptions, stdout);
        if (*tuneCmd) return corv::tune::Tune(tuneOptions);
        if (pattern ? simFiles.size() > 1 : simFiles.empty())
            throw UsageError(pattern ? "simulate --pattern takes only an OUTPUT" : "simulate takes INPUT [OUTPUT], or --pattern");
        simOptions.input = pattern ? "" : simFiles[0];
        if (simFiles.size() > (pattern ? 0u : 1u)) simOptions.output = simFiles.back();
        for (const std::string& e : echoes) simOptions.echoes.push_back(ParseEcho(e));
        if (simOptions.output == "-" && isatty(STDOUT_FILENO) == 1)
            throw UsageError("standard output is a terminal; name an output file or redirect it");
        return Simulate(simOptions);
    } catch (const Error& e) {
        std::fprintf(stderr, "corvellanite: %s\n", e.what());
        return e.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvellanite: %s\n", e.what());
        return kExitInput;
    }
}
