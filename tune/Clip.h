// A clip on disk that the tuning page can scrub through, Y4M or a capture
// file: the frames are counted once, and any frame's luma is read again on
// demand, so a long clip costs one frame of memory. A Y4M frame is found by
// its offset; a capture file's frame by seeking to its time where the file
// has a constant frame rate, else by decoding on from the start (frame n is
// the n-th frame decoded, counted from 0, as `run` and `preview` count).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Media.h"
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
    long long Frames() const { return frames_; }
    const std::string &Path() const { return path_; }

    // Frame n's luma as the filter's 12-bit samples (stride = width). Throws
    // cli::InputError when the file can no longer be read.
    void ReadLuma(long long n, std::vector<PixelYC> &image);

private:
    void OpenMedia();
    void ReadMediaFrame(long long n);

    std::string path_;
    std::FILE *file_ = nullptr;
    cli::Y4mFormat format_;
    std::vector<long> offsets_;  // where each Y4M frame's planes begin
    std::unique_ptr<cli::MediaInput> media_;
    long long frames_ = 0;
    cli::Y4mFrame frame_;
};

}  // namespace corv::tune
