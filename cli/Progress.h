// The progress line on standard error: frames done (of the total, when
// known), frames per second, the speed against real time when the frame rate
// is known, and the time left. Only on a terminal.
#pragma once

#include <chrono>
#include <string>

namespace corv::cli {

class Progress {
public:
    // `total` is -1 when unknown, `frameRate` 0; `enabled` false keeps it silent.
    Progress(long long total, bool enabled, double frameRate = 0);
    ~Progress();
    void Update(long long done);
    // Ends the progress line, so that what follows starts on its own.
    void Finish();
    // The line as it reads after `done` frames in `seconds`.
    static std::string Line(long long done, long long total, double seconds, double frameRate);

private:
    using Clock = std::chrono::steady_clock;
    long long total_;
    double frameRate_;
    bool enabled_, shown_ = false;
    Clock::time_point start_, last_;
};

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace corv::cli
