/*
 * Judges estimated taps by delay, then by sign and strength: SecondOrder tries each pair of true
 * echoes and leaves the delay to Matches.
 */
#include "estimate/measure/Scoring.h"

#include <cmath>
#include <cstdlib>

namespace corv::measure {

bool Matches(int estimated, double delay) {
    const long d = std::lround(delay);
    const bool readsLineBefore = delay > sim::kLineSamples - sim::kPictureSamples;
    return std::labs(estimated - d) <= 1 || (readsLineBefore && std::labs(estimated - (d + kLineDifference)) <= 1);
}

bool SecondOrder(int delay, int strength, const std::vector<sim::EchoPath> &echoes) {
    auto inPhase = [](const sim::EchoPath &e) { return e.gain * std::cos(e.phaseDeg * M_PI / 180.0); };
    for (size_t i = 0; i < echoes.size(); ++i)
        for (size_t j = i; j < echoes.size(); ++j) {
            // Each pair comes up once, hence the doubling: in-phase gains 0.2 and 0.1 give 40, so
            // strengths from 20 to 80 pass.
            const double expected = 1000.0 * inPhase(echoes[i]) * inPhase(echoes[j]) * (i == j ? 1.0 : 2.0);
            // A product of zero is skipped too, so the ratio never divides by zero.
            if (!Matches(delay, echoes[i].delay + echoes[j].delay) || expected * strength <= 0.0) continue;
            const double ratio = std::fabs(strength / expected);
            if (ratio <= kSecondOrderFactor && ratio >= 1.0 / kSecondOrderFactor) return true;
        }
    return false;
}

}  // namespace corv::measure
