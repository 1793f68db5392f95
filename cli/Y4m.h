// YUV4MPEG2 streams: the header, the frames, and the luma plane as the
// filter's 12-bit samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/FilterAbi.h"

namespace corv::cli {

enum class Chroma { k420, k422, k444, kMono };

struct Y4mFormat {
    std::string header;  // the stream header line without its newline, repeated on output
    int width = 0, height = 0;
    int bits = 8;  // 8 to 16; more than 8 is two bytes a sample, little-endian
    Chroma chroma = Chroma::k420;
    size_t lumaSamples = 0;
    size_t frameBytes = 0;  // all planes of one frame

    size_t BytesPerSample() const { return bits > 8 ? 2 : 1; }
    size_t LumaBytes() const { return lumaSamples * BytesPerSample(); }
};

// Frames larger than the limit are refused when the header is read, before
// any frame is allocated. --max-frame-mb changes it for the process.
constexpr uint64_t kDefaultMaxFrameBytes = uint64_t{256} << 20;
uint64_t MaxFrameBytes();
void SetMaxFrameBytes(uint64_t bytes);

// Throws InputError naming the problem; `source` names the stream in it.
Y4mFormat ParseY4mHeader(const std::string &line, const std::string &source);

// A header for 8-bit 4:2:0 video, for clips the host makes itself.
std::string MakeY4mHeader(int width, int height, const std::string &rest);

struct Y4mFrame {
    std::string header = "FRAME";  // with any frame parameters, without its newline
    std::vector<uint8_t> data;     // planes Y, Cb, Cr as stored
};

class Y4mReader {
public:
    // Reads the stream header; `source` names the stream in messages.
    Y4mReader(std::FILE *in, std::string source);
    const Y4mFormat &Format() const { return format_; }
    // False at the clean end of the stream; throws InputError on a truncated
    // or malformed frame.
    bool Next(Y4mFrame &frame);
    // The frame count a regular file's size implies, or -1 for a pipe.
    long long FramesExpected() const { return expected_; }
    long long FramesRead() const { return read_; }

private:
    const std::string &Where();  // "source: frame n", for the messages

    std::FILE *in_;
    std::string source_, where_;
    Y4mFormat format_;
    long long expected_ = -1, read_ = 0;
};

// A pipe behind `fd` made 1 MiB, where the system allows it, so that a frame
// crosses it in one or two turns of the processes at either end.
void WidenPipe(int fd);

// Throws InputError naming `name` when the write fails.
void WriteY4mHeader(std::FILE *out, const Y4mFormat &format, const std::string &name);
void WriteY4mFrame(std::FILE *out, const Y4mFormat &format, const Y4mFrame &frame, const std::string &name);

// n-bit luma codes to the filter's 12-bit samples, black (16 << (n - 8))
// landing on 256: a shift up for n <= 12, a rounded shift down above.
int LumaToFilter(int code, int bits);
// Back, rounded to nearest and clamped to the n-bit code range.
int LumaFromFilter(int sample, int bits);

// The frame's luma plane into `image` (width x height, stride width). Only Y
// is written: the filter never reads the colour-difference samples (the
// planes pass through untouched), so they stay as they were, 0 in new pixels.
void ReadLuma(const Y4mFormat &format, const Y4mFrame &frame, std::vector<PixelYC> &image);
// The same into `lumaSamples` pixels the caller holds.
void ReadLuma(const Y4mFormat &format, const Y4mFrame &frame, PixelYC *image);
// Whole pixels, colour-difference samples 0: nothing of the image is read
// first, which halves the memory traffic of a run's busiest pass. The filter
// never reads those samples, so its output is the same.
void ReadLumaWhole(const Y4mFormat &format, const Y4mFrame &frame, PixelYC *image);
// The luma samples alone, as the simulator and the estimator take them.
std::vector<int16_t> LumaSamples(const std::vector<PixelYC> &image);
// The filtered luma back into the frame's plane. A sample the filter left as
// it was keeps its exact input code, so that 16-bit luma loses no bits where
// nothing was changed.
void WriteLuma(const Y4mFormat &format, const std::vector<PixelYC> &image, Y4mFrame &frame);
void WriteLuma(const Y4mFormat &format, const PixelYC *image, Y4mFrame &frame);

}  // namespace corv::cli
