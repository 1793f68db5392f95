// The page's Estimate button: the echo estimator run on a spread of the
// clip's frames, its taps as the settings the page fills in.
#pragma once

#include <string>
#include <vector>

#include "tune/Clip.h"

namespace corv::tune {

// Frames the estimate uses, spread over the clip, as `corvellanite estimate`
// spreads its own: the same frames give the same taps. Fewer than the command
// line's 30, so that the page answers in about a second.
constexpr long long kEstimateFrames = 10;

// NAME=VALUE for the tap settings (common and own positions and strengths,
// Tap1 to Tap6), and SyncPos, SyncLv and the H-sync box the taps were fitted
// with (the defaults where no tap reaches a sync); the preview blur is not the
// estimator's to change. Reads frames first to last only (a schedule's
// segment: its echo is not the rest of the tape's); last -1 is the clip's last.
// Throws cli::UsageError for frames other than 720 x 480.
std::vector<std::string> EstimateTaps(Clip &clip, long long first = 0, long long last = -1);

}  // namespace corv::tune
