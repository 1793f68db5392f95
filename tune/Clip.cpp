/*
 * Counts a clip's frames once and then reads the luma of one wanted frame at a time through the
 * shared buffer frame_. The constructor picks one of two ways and ReadLuma follows it: media_ is
 * set for a media file, file_ with an offset per frame for Y4M. Both ways move a read position, so
 * calls on one Clip must not overlap.
 */
#include "tune/Clip.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/Errors.h"

namespace corv::tune {

using cli::InputError;

Clip::Clip(const std::string &path) : path_(path) {
    if (path == "-") throw cli::UsageError("tune needs a clip file it can go back in, not standard input");
    if (!cli::IsY4mInput(path)) {
        OpenMedia();
        format_ = media_->Format();
        while (media_->Next(frame_)) ++frames_;
        if (frames_ == 0) throw InputError(path + ": the clip has no frames");
        // The counting pass has used the input up; a fresh one starts at frame 0.
        OpenMedia();
        return;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) throw InputError("cannot open " + path + ": " + std::strerror(errno));
    try {
        struct stat st;
        if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode))
            throw InputError(path + ": not a regular file; tune needs a clip it can go back in");
        cli::Y4mReader reader(file_, path);
        format_ = reader.Format();
        for (;;) {
            if (!reader.Next(frame_)) break;
            const long end = std::ftell(file_);
            if (end < 0) throw InputError(path + ": cannot tell the position: " + std::strerror(errno));
            // Next leaves the position just behind the frame's planes, so they begin frameBytes
            // earlier.
            offsets_.push_back(end - static_cast<long>(format_.frameBytes));
        }
        if (offsets_.empty()) throw InputError(path + ": the clip has no frames");
        frames_ = static_cast<long long>(offsets_.size());
    } catch (...) {
        // The destructor does not run when the constructor throws, so the file is closed here.
        std::fclose(file_);
        throw;
    }
}

Clip::~Clip() {
    if (file_) std::fclose(file_);
}

void Clip::OpenMedia() {
    media_.reset();
    media_ = cli::OpenMediaInput(path_);
}

// Far ahead, seeking beats decoding every frame on the way; behind, a file
// that cannot seek exactly is read again from its start.
void Clip::ReadMediaFrame(long long n) {
    constexpr long long kSeekAhead = 25;
    const long long next = media_->FramesRead();
    // With 100 frames read, frame 125 is reached by decoding on, frame 126 is sought, and frame 99
    // is sought or reached from a new start. When a seek forward fails, the loop below decodes the
    // frames between.
    if (n < next || n - next > kSeekAhead) {
        if (!media_->SeekTo(n) && n < media_->FramesRead()) OpenMedia();
    }
    // frame_ holds frame n once n + 1 frames have been read.
    while (media_->FramesRead() <= n)
        if (!media_->Next(frame_))
            throw InputError(path_ + ": frame " + std::to_string(n) + ": the file has changed or cannot be read");
}

void Clip::ReadLuma(long long n, std::vector<PixelYC> &image) {
    if (n < 0 || n >= frames_) throw InputError(path_ + ": no frame " + std::to_string(n));
    if (media_) {
        ReadMediaFrame(n);
        cli::ReadLuma(format_, frame_, image);
        return;
    }
    const std::string where = path_ + ": frame " + std::to_string(n);
    frame_.data.resize(format_.frameBytes);
    if (std::fseek(file_, offsets_.at(static_cast<size_t>(n)), SEEK_SET) != 0)
        throw InputError(where + ": cannot seek: " + std::strerror(errno));
    if (std::fread(frame_.data.data(), 1, frame_.data.size(), file_) != frame_.data.size())
        throw InputError(where + ": the file has changed or cannot be read");
    cli::ReadLuma(format_, frame_, image);
}

}  // namespace corv::tune
