// A Y4M clip on disk that the tuning page can scrub through: the frames'
// places are found once, and any frame's luma is read again on demand, so a
// long clip costs one frame of memory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Y4m.h"

namespace corv::tune {

class Clip {
public:
    // Opens and indexes a regular file; throws cli::InputError (standard
    // input, a pipe, an empty or malformed clip) or cli::UsageError.
    explicit Clip(const std::string &path);
    ~Clip();
    Clip(const Clip &) = delete;
    Clip &operator=(const Clip &) = delete;

    const cli::Y4mFormat &Format() const { return format_; }
    long long Frames() const { return static_cast<long long>(offsets_.size()); }
    const std::string &Path() const { return path_; }

    // Frame n's luma as the filter's 12-bit samples (stride = width). Throws
    // cli::InputError when the file can no longer be read.
    void ReadLuma(long long n, std::vector<PixelYC> &image);

private:
    std::string path_;
    std::FILE *file_ = nullptr;
    cli::Y4mFormat format_;
    std::vector<long> offsets_;  // where each frame's planes begin
    cli::Y4mFrame frame_;
};

}  // namespace corv::tune
