/*
 * Redraws one status line on standard error. Update limits how often, Line builds the text without
 * touching any state, and Finish, also run by the destructor, ends the line once if anything was
 * shown.
 */
#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace corv::cli {

Progress::Progress(long long total, bool enabled, double frameRate)
    : total_(total), frameRate_(frameRate), enabled_(enabled), start_(Clock::now()), last_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Finish() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
}

std::string Progress::Line(long long done, long long total, double seconds, double frameRate) {
    const double fps = seconds > 0 ? done / seconds : 0;
    char line[160];
    int n = total > 0 ? std::snprintf(line, sizeof line, "frame %lld/%lld  %.1f fps", done, total, fps)
                      : std::snprintf(line, sizeof line, "frame %lld  %.1f fps", done, fps);
    if (frameRate > 0 && fps > 0) n += std::snprintf(line + n, sizeof line - n, "  %.2fx", fps / frameRate);
    // A container's count may be an estimate from its duration: past it, no time is left to show.
    if (total > 0 && fps > 0 && done <= total) {
        // Rounded to whole seconds: 100 of 4000 frames in 4 seconds is 25 fps, so 3900 / 25 = 156,
        // shown as 2:36.
        const long long left = static_cast<long long>((total - done) / fps + 0.5);
        std::snprintf(line + n, sizeof line - n, "  %lld:%02lld left", left / 60, left % 60);
    }
    return line;
}

void Progress::Update(long long done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    const bool last = total_ > 0 && done >= total_;
    // The last frame skips the 250 ms limit, so that the line ends on the full count.
    if (now - last_ < std::chrono::milliseconds(250) && !last) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The escape clears what a longer earlier line would leave behind.
    std::fprintf(stderr, "\r%s\x1b[K", Line(done, total_, seconds, frameRate_).c_str());
    std::fflush(stderr);
    shown_ = true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace corv::cli
