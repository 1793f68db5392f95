#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace corv::cli {

Progress::Progress(long long total, bool enabled)
    : total_(total), enabled_(enabled), start_(Clock::now()), last_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Finish() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
}

void Progress::Update(long long done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    const bool last = total_ > 0 && done >= total_;
    if (now - last_ < std::chrono::milliseconds(250) && !last) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fps = seconds > 0 ? done / seconds : 0;
    if (total_ > 0 && fps > 0) {
        const long long left = static_cast<long long>((total_ - done) / fps + 0.5);
        std::fprintf(stderr, "\rframe %lld/%lld  %.1f fps  %lld:%02lld left ", done, total_, fps, left / 60, left % 60);
    } else {
        std::fprintf(stderr, "\rframe %lld  %.1f fps ", done, fps);
    }
    std::fflush(stderr);
    shown_ = true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace corv::cli
