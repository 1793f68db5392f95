// The progress line on standard error: frames, frames per second and, when
// the total is known, the time left. Only on a terminal.
#pragma once

#include <chrono>

namespace corv::cli {

class Progress {
public:
    // `total` is -1 when unknown; `enabled` false keeps it silent.
    Progress(long long total, bool enabled);
    ~Progress();
    void Update(long long done);
    // Ends the progress line, so that what follows starts on its own.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    long long total_;
    bool enabled_, shown_ = false;
    Clock::time_point start_, last_;
};

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace corv::cli
