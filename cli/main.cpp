// corvellanite: runs the Corvellanite.auf plug-in on Y4M video, as its host.
#include "cli/CommandLine.h"
#include "tune/TuneCommand.h"

int main(int argc, char **argv) {
    using namespace corv;
    return cli::RunCommandLine(argc, argv,
                               {cli::AddRunCommand, cli::AddInfoCommand, cli::AddPreviewCommand,
                                cli::AddSimulateCommand, cli::AddEstimateCommand, tune::AddTuneCommand});
}
