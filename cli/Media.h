// Video files other than Y4M, through FFmpeg's libraries: a reader that
// decodes the video stream into frames laid out as Y4M stores them (so that
// the luma takes the very path a Y4M clip takes) and keeps every other
// stream's packets, and a writer that encodes the filtered frames into the
// same kind of container with those packets copied as they came.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/Y4m.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVStream;
struct SwsContext;

namespace corv::cli {

class OutputFile;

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
};

// "-" and anything that starts as a Y4M stream (or cannot be probed without
// consuming it, a pipe) is Y4M; any other file goes to FFmpeg.
bool IsY4mInput(const std::string &path);
// Whether `path` names a container the writer makes (by its extension), as
// opposed to Y4M: "-", .y4m and whatever is not a regular file stay Y4M.
bool IsContainerOutput(const std::string &path);

// Y4M or, through FFmpeg, any other file; throws InputError naming it.
std::unique_ptr<FrameSource> OpenFrameSource(const std::string &path);

// A packet of a stream other than the video, owned.
struct PacketDeleter {
    void operator()(AVPacket *p) const;
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// What a decoded frame carries besides its samples.
struct FrameTiming {
    int64_t pts = INT64_MIN;  // presentation time in the input stream's time base; INT64_MIN unknown
    int64_t duration = 0;
    bool interlaced = false, topFieldFirst = false;
};

class MediaReader : public FrameSource {
public:
    // Opens and probes the file; throws InputError with FFmpeg's message.
    explicit MediaReader(const std::string &path);
    ~MediaReader() override;
    MediaReader(const MediaReader &) = delete;
    MediaReader &operator=(const MediaReader &) = delete;

    const Y4mFormat &Format() const override { return format_; }
    bool Next(Y4mFrame &frame) override;
    long long FramesExpected() const override { return expected_; }
    long long FramesRead() const override { return read_; }
    double FrameRate() const override;
    const std::string &Name() const override { return path_; }

    // The next frame, and the other streams' packets read on the way to it
    // (to be written beside it) when keeping them.
    bool Next(Y4mFrame &frame, FrameTiming &timing, std::vector<Packet> *others);
    // Packets read after the last frame.
    std::vector<Packet> TakeRemaining();

    AVFormatContext *Container() const { return in_; }
    AVStream *VideoStream() const;
    AVCodecContext *Decoder() const { return decoder_; }
    // The pixel format of the frames in Y4M layout (planar, little-endian).
    int PlanarFormat() const { return planar_; }

private:
    void Release();
    bool Decode(AVFrame *frame, std::vector<Packet> *others);
    void ToY4m(AVFrame *frame, Y4mFrame &out);

    std::string path_;
    AVFormatContext *in_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwsContext *sws_ = nullptr;
    int video_ = -1, planar_ = -1;
    bool eof_ = false, drained_ = false;
    std::vector<Packet> pending_;
    Y4mFormat format_;
    long long expected_ = -1, read_ = 0;
};

struct EncodeOptions {
    std::string codec;                      // empty: FFV1 (or lossless H.264 where the container takes no FFV1)
    std::vector<std::string> codecOptions;  // KEY=VALUE, to the encoder
};

// Writes the filtered video and the copied streams into `out`, as the kind
// of container its name implies (else the input's kind).
class MediaWriter {
public:
    // Throws UsageError for a codec or option the encoder refuses, InputError
    // when the container cannot take the streams.
    MediaWriter(OutputFile &out, const MediaReader &in, const EncodeOptions &options);
    ~MediaWriter();
    MediaWriter(const MediaWriter &) = delete;
    MediaWriter &operator=(const MediaWriter &) = delete;

    // The codec chosen, for the messages.
    std::string CodecName() const;
    void WriteFrame(const Y4mFrame &frame, const FrameTiming &timing);
    // A packet of another stream of the input, unchanged but for its time base.
    void WritePacket(Packet packet);
    // Drains the encoder and writes the trailer.
    void Finish();

private:
    void Release();
    void Encode(AVFrame *frame);
    void Mux(AVPacket *packet);
    [[noreturn]] void Fail(const std::string &what, int err);

    OutputFile &file_;
    const MediaReader &in_;
    AVFormatContext *out_ = nullptr;
    AVCodecContext *encoder_ = nullptr;
    AVFrame *frame_ = nullptr, *converted_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *sws_ = nullptr;
    std::vector<int> map_;  // input stream to output stream, -1 dropped
    int video_ = -1;
    bool headerWritten_ = false;
    int64_t lastPts_ = INT64_MIN;
};

}  // namespace corv::cli
