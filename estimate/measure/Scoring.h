// How an estimated tap is judged against the true echoes of a clip.
#pragma once

#include <vector>

#include "sim/EchoChannel.h"

namespace corv::measure {

// The filter's stream line is longer than the transmitted one.
constexpr int kLineDifference = 920 - sim::kLineSamples;

// Whether an estimated delay stands for a true echo: within a sample of its
// delay rounded to whole samples (the filter's position unit; in-line the
// stream sample and the 13.5 MHz sample coincide), or of where the filter's
// longer line puts the part of a long echo that comes from the line before.
bool Matches(int estimated, double delay);

// Whether a tap stands for the second-order echo that cancelling the true
// echoes leaves. Cancelling echoes of in-phase gains g_i, g_j leaves -g_i^2 at
// 2 d_i and -2 g_i g_j at d_i + d_j (i != j); the tap that removes it has
// strength +1000 g_i^2 (+2000 g_i g_j). It counts when it lies at that delay
// (as Matches judges it), has that sign, and a strength within a factor
// kSecondOrderFactor of it.
constexpr double kSecondOrderFactor = 2.0;
bool SecondOrder(int delay, int strength, const std::vector<sim::EchoPath> &echoes);

}  // namespace corv::measure
