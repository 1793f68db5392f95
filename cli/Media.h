// Video files other than Y4M. A reader decodes the video stream into frames
// laid out as Y4M stores them (so that the luma takes the very path a Y4M
// clip takes) and keeps every other stream's packets; a writer encodes the
// filtered frames into the same kind of container with those packets copied
// as they came.
//
// The FFmpeg side lives in a module of its own, libcorvellanite_media.so
// beside the executable, loaded the first time a capture file is opened: the
// host starts without FFmpeg's hundred-odd libraries when it reads Y4M, and
// runs under valgrind, which cannot load some of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/Y4m.h"

namespace corv::cli {

class OutputFile;
class MediaInput;

// Frames in Y4M's layout, whatever the file they come from.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual const Y4mFormat &Format() const = 0;
    // False at the end; throws InputError naming the file.
    virtual bool Next(Y4mFrame &frame) = 0;
    // The frame count the file declares or implies, -1 when unknown.
    virtual long long FramesExpected() const = 0;
    virtual long long FramesRead() const = 0;
    // Frames a second, 0 when unknown.
    virtual double FrameRate() const = 0;
    // The input as messages name it.
    virtual const std::string &Name() const = 0;
    // The capture file behind it, if it is one.
    virtual MediaInput *AsMedia() { return nullptr; }
};

// "-", a .y4m file and anything that starts as a Y4M stream (or cannot be
// probed without consuming it, a pipe) is Y4M; any other file goes to FFmpeg.
bool IsY4mInput(const std::string &path);
// Whether `path` names a container the writer makes (by its extension), as
// opposed to Y4M: "-", .y4m and whatever is not a regular file stay Y4M.
bool IsContainerOutput(const std::string &path);

// A packet of a stream other than the video, owned; only the module looks inside.
struct OtherPacket {
    virtual ~OtherPacket() = default;
};
using Packet = std::unique_ptr<OtherPacket>;

// What a decoded frame carries besides its samples.
struct FrameTiming {
    int64_t pts = INT64_MIN;  // presentation time in the input stream's time base; INT64_MIN unknown
    int64_t duration = 0;
    bool interlaced = false, topFieldFirst = false;
};

class MediaInput : public FrameSource {
public:
    using FrameSource::Next;
    // The next frame, and the other streams' packets read on the way to it
    // (to be written beside it) when `others` is given.
    virtual bool Next(Y4mFrame &frame, FrameTiming &timing, std::vector<Packet> *others) = 0;
    // Packets read after the last frame.
    virtual std::vector<Packet> TakeRemaining() = 0;
    // Makes frame n the next one, FramesRead() n, by seeking in a file of
    // constant frame rate, where frame n is the one at n / rate from the
    // first. False, and the input back at its first frame, where that cannot
    // be done exactly (then the frames are read on from there); once false,
    // always false.
    virtual bool SeekTo(long long n) = 0;
    MediaInput *AsMedia() override { return this; }
};

struct EncodeOptions {
    std::string codec;                      // empty: FFV1 (or lossless H.264 where the container takes no FFV1)
    std::vector<std::string> codecOptions;  // KEY=VALUE, to the encoder
};

class MediaOutput {
public:
    virtual ~MediaOutput() = default;
    virtual void WriteFrame(const Y4mFrame &frame, const FrameTiming &timing) = 0;
    // A packet of another stream of the input, unchanged but for its time base.
    virtual void WritePacket(Packet packet) = 0;
    // Drains the encoder and writes the trailer.
    virtual void Finish() = 0;
};

// Y4M or, through FFmpeg, any other file; throws InputError naming it.
std::unique_ptr<FrameSource> OpenFrameSource(const std::string &path);
// A capture file; throws InputError with FFmpeg's message.
std::unique_ptr<MediaInput> OpenMediaInput(const std::string &path);
// The filtered video and the copied streams into `out`, as the kind of
// container its name implies (else the input's). Throws UsageError for a
// codec or option the encoder refuses, InputError when the container cannot
// take the streams.
std::unique_ptr<MediaOutput> OpenMediaOutput(OutputFile &out, MediaInput &in, const EncodeOptions &options);

// Where the module is, when not beside the executable (tests).
void SetMediaModule(const std::string &path);

}  // namespace corv::cli
