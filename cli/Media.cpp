/*
 * Reads video through FFmpeg into Y4M-shaped frames and writes such frames back out, re-encoded,
 * next to the input's other streams. MediaReader decodes one video stream, repacks each picture to
 * planar samples and hands over the packets of other streams it met on the way. MediaWriter builds
 * its output from the reader's open container, so the reader must outlive it; its constructor
 * writes the header, frames and packets follow, and Finish completes the file. Both turn FFmpeg's
 * failures into the host's errors, with the last logged line kept in a string they share under a
 * mutex.
 */
#include "cli/Media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "cli/Errors.h"
#include "cli/OutputFile.h"

namespace corv::cli {

// A packet as FFmpeg holds it.
struct AvPacket : OtherPacket {
    // Owned by this object. MediaWriter rewrites its time stamps and stream number in place and
    // lets the muxer take the contents; the emptied shell is still freed here.
    AVPacket *packet;
    explicit AvPacket(AVPacket *p) : packet(p) {}
    ~AvPacket() override { av_packet_free(&packet); }
};

class MediaReader : public MediaInput {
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

    bool Next(Y4mFrame &frame, FrameTiming &timing, std::vector<Packet> *others) override;
    std::vector<Packet> TakeRemaining() override;
    bool SeekTo(long long n) override;

    // Still owned by the reader. SeekTo may close and reopen the file, after which an earlier
    // pointer is dangling, so callers fetch it again instead of keeping it.
    AVFormatContext *Container() const { return in_; }
    AVStream *VideoStream() const;
    // The pixel format of the frames in Y4M layout (planar, little-endian).
    int PlanarFormat() const { return planar_; }

private:
    void Open();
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
    // eof_ means the file has no more packets and the decoder has been told so; drained_ means the
    // decoder has given its last frame too, and Next returns false from then on.
    bool eof_ = false, drained_ = false;
    bool held_ = false;    // frame_ holds the next frame, decoded while seeking
    bool noSeek_ = false;  // a seek failed: read on
    // Packets of other streams met while decoding towards the next frame, in file order. Next
    // hands them over together with that frame.
    std::vector<Packet> pending_;
    Y4mFormat format_;
    // expected_ stays -1 when neither a frame count nor a duration is known. read_ is the number
    // of the next frame to return, which is why the error messages use it as the frame number.
    long long expected_ = -1, read_ = 0;
};

class MediaWriter : public MediaOutput {
public:
    // Throws UsageError for a codec or option the encoder refuses, InputError
    // when the container cannot take the streams.
    MediaWriter(OutputFile &out, const MediaReader &in, const EncodeOptions &options);
    ~MediaWriter() override;
    MediaWriter(const MediaWriter &) = delete;
    MediaWriter &operator=(const MediaWriter &) = delete;

    // The codec chosen, for the messages.
    std::string CodecName() const;
    void WriteFrame(const Y4mFrame &frame, const FrameTiming &timing) override;
    void WritePacket(Packet packet) override;
    void Finish() override;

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
    // The last time stamp sent to the encoder, in the input stream's time base; INT64_MIN until
    // the first frame.
    int64_t lastPts_ = INT64_MIN;
};

namespace {

// FFmpeg's own log would add lines of its own to ours; its last error is kept
// instead and goes into the one line the host prints.
std::mutex logMutex;
// Guarded by logMutex, because FFmpeg may call the log callback from its decoding and encoding
// threads.
std::string lastLogged;

void KeepLastError(void *, int level, const char *format, va_list args) {
    // FFmpeg's levels grow as messages get less serious, so this drops warnings and chatter. Of
    // several errors in a row the last one is kept.
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::lock_guard<std::mutex> lock(logMutex);
    lastLogged = text;
}

void QuietLibraries() {
    // The callback belongs to the whole process, and both the reader and the writer ask for it; it
    // is installed once.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(KeepLastError); });
}

// What FFmpeg said about `err`: its logged explanation, when there is one, and
// the error's own text.
std::string Said(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    std::string logged;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        // Swapping empties the stored line, so one explanation is not attached to a second,
        // unrelated error.
        logged.swap(lastLogged);
    }
    if (logged.empty()) return text;
    return logged + " (" + text + ")";
}

void ClearLogged() {
    // Called before a new piece of work, so that a complaint left from something that was
    // tolerated earlier does not end up in the message for a later failure.
    std::lock_guard<std::mutex> lock(logMutex);
    lastLogged.clear();
}

// The planar little-endian formats whose memory is Y4M's frame layout.
struct Planar {
    AVPixelFormat format;
    Chroma chroma;
    int bits;
};
// Within each subsampling the depths must stay in rising order: PlanarFor takes the first entry
// deep enough, so a deeper one placed earlier would be chosen needlessly.
constexpr Planar kPlanar[] = {
    {AV_PIX_FMT_YUV420P, Chroma::k420, 8},      {AV_PIX_FMT_YUV422P, Chroma::k422, 8},
    {AV_PIX_FMT_YUV444P, Chroma::k444, 8},      {AV_PIX_FMT_GRAY8, Chroma::kMono, 8},
    {AV_PIX_FMT_YUV420P9LE, Chroma::k420, 9},   {AV_PIX_FMT_YUV422P9LE, Chroma::k422, 9},
    {AV_PIX_FMT_YUV444P9LE, Chroma::k444, 9},   {AV_PIX_FMT_GRAY9LE, Chroma::kMono, 9},
    {AV_PIX_FMT_YUV420P10LE, Chroma::k420, 10}, {AV_PIX_FMT_YUV422P10LE, Chroma::k422, 10},
    {AV_PIX_FMT_YUV444P10LE, Chroma::k444, 10}, {AV_PIX_FMT_GRAY10LE, Chroma::kMono, 10},
    {AV_PIX_FMT_YUV420P12LE, Chroma::k420, 12}, {AV_PIX_FMT_YUV422P12LE, Chroma::k422, 12},
    {AV_PIX_FMT_YUV444P12LE, Chroma::k444, 12}, {AV_PIX_FMT_GRAY12LE, Chroma::kMono, 12},
    {AV_PIX_FMT_YUV420P14LE, Chroma::k420, 14}, {AV_PIX_FMT_YUV422P14LE, Chroma::k422, 14},
    {AV_PIX_FMT_YUV444P14LE, Chroma::k444, 14}, {AV_PIX_FMT_GRAY14LE, Chroma::kMono, 14},
    {AV_PIX_FMT_YUV420P16LE, Chroma::k420, 16}, {AV_PIX_FMT_YUV422P16LE, Chroma::k422, 16},
    {AV_PIX_FMT_YUV444P16LE, Chroma::k444, 16}, {AV_PIX_FMT_GRAY16LE, Chroma::kMono, 16},
};

// The full-range twins share the layout; the range travels as colour description.
AVPixelFormat WithoutJ(AVPixelFormat f) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: return f;
    }
}

// The table has no full-range twins, so the format is folded with WithoutJ before comparing:
// YUVJ420P finds the YUV420P entry. The pointer leads into the constant table and stays valid.
const Planar *FindPlanar(AVPixelFormat f) {
    for (const Planar &p : kPlanar)
        if (p.format == WithoutJ(f)) return &p;
    return nullptr;
}

// The Y4M-layout format a decoded format is held in: itself, or the planar
// format of the same subsampling and depth that a lossless repacking reaches
// (packed 4:2:2, semi-planar, big-endian). Throws for what has no luma.
const Planar &PlanarFor(AVPixelFormat f, const std::string &name) {
    // A format already in Y4M layout is taken as it is. Others are judged by their descriptor:
    // NV12 has both chroma shifts at 1 and 8 bits, so it becomes YUV420P; UYVY422 has shifts 1 and
    // 0 and becomes YUV422P. Formats with one or two components count as mono.
    if (const Planar *p = FindPlanar(f)) return *p;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
    const std::string fmt = d ? d->name : "unknown";
    if (!d ||
        (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER)))
        throw InputError(name + ": the video is " + fmt + ", which has no luma plane to filter");
    Chroma chroma;
    if (d->nb_components <= 2)
        chroma = Chroma::kMono;
    else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1)
        chroma = Chroma::k420;
    else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0)
        chroma = Chroma::k422;
    else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0)
        chroma = Chroma::k444;
    else
        throw InputError(name + ": the video is " + fmt + ", whose chroma subsampling Y4M cannot hold");
    const int depth = d->comp[0].depth;
    // The smallest listed depth that holds the samples, so P010 with its 10 bits gets the 10-bit
    // planar format, not the 16-bit one.
    for (const Planar &p : kPlanar)
        if (p.chroma == chroma && p.bits >= depth) return p;
    throw InputError(name + ": the video is " + fmt + ", deeper than 16 bits");
}

std::string Y4mColourspace(const Planar &p, AVChromaLocation location) {
    std::string base;
    switch (p.chroma) {
    case Chroma::k420:
        // Only the 8-bit 4:2:0 tags tell where the chroma samples sit; above 8 bits the depth
        // takes that place, as in 420p10. An unspecified position falls to 420mpeg2.
        if (p.bits > 8) return "420p" + std::to_string(p.bits);
        return location == AVCHROMA_LOC_CENTER ? "420jpeg" : location == AVCHROMA_LOC_TOPLEFT ? "420paldv" : "420mpeg2";
    case Chroma::k422: base = "422"; break;
    case Chroma::k444: base = "444"; break;
    case Chroma::kMono: return p.bits > 8 ? "mono" + std::to_string(p.bits) : "mono";
    }
    return p.bits > 8 ? base + "p" + std::to_string(p.bits) : base;
}

char Y4mInterlacing(AVFieldOrder order) {
    // The four field orders are paired by their first letter. The writer's constructor and
    // WriteFrame pair them the same way, and the three must agree or the header and the encoded
    // fields would contradict each other.
    switch (order) {
    case AV_FIELD_PROGRESSIVE: return 'p';
    case AV_FIELD_TT:
    case AV_FIELD_TB: return 't';
    case AV_FIELD_BB:
    case AV_FIELD_BT: return 'b';
    default: return '?';
    }
}

AVRational StreamRate(const AVStream *st) {
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return st->avg_frame_rate;
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) return st->r_frame_rate;
    // Unknown is 0/1 and not 0/0, so that turning it into a double gives 0. Callers test the
    // numerator before dividing by the rate.
    return {0, 1};
}

}  // namespace

// Used by the constructor and again by SeekTo to start over. in_ and decoder_ must be null on
// entry: avformat_open_input would take a non-null context as one supplied by the caller, and a
// decoder still there would be lost.
void MediaReader::Open() {
    int r = avformat_open_input(&in_, path_.c_str(), nullptr, nullptr);
    if (r < 0) throw InputError(path_ + ": " + Said(r));
    r = avformat_find_stream_info(in_, nullptr);
    if (r < 0) throw InputError(path_ + ": " + Said(r));
    const AVCodec *codec = nullptr;
    // Besides choosing the stream this looks up its decoder, so a negative result other than "not
    // found" means that a video stream exists but cannot be decoded here.
    video_ = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video_ == AVERROR_STREAM_NOT_FOUND) throw InputError(path_ + ": no video stream");
    if (video_ < 0) throw InputError(path_ + ": no decoder for the video stream (" + Said(video_) + ")");
    const AVStream *st = in_->streams[video_];
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_) throw std::bad_alloc();
    // Tells the decoder the unit of the packets' time stamps; it has no other link to the
    // container.
    decoder_->pkt_timebase = st->time_base;
    // FFV1's slices and most decoders' frames spread over the cores.
    decoder_->thread_count = 0;
    if ((r = avcodec_parameters_to_context(decoder_, st->codecpar)) < 0 ||
        (r = avcodec_open2(decoder_, codec, nullptr)) < 0)
        throw InputError(path_ + ": cannot decode the " + avcodec_get_name(st->codecpar->codec_id) +
                         " video: " + Said(r));
    // A freshly opened file starts at frame 0 with nothing held. noSeek_ is left alone on purpose:
    // after a failed seek it must survive the reopening.
    eof_ = drained_ = held_ = false;
    pending_.clear();
    read_ = 0;
}

MediaReader::MediaReader(const std::string &path) : path_(path) {
    QuietLibraries();
    ClearLogged();
    // The destructor is not run on a throw: free as we fail.
    try {
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_) throw std::bad_alloc();
        Open();
        const AVStream *st = in_->streams[video_];
        const AVCodecParameters *par = st->codecpar;
        // The layout is settled from the container's parameters before any picture is decoded.
        // ToY4m then holds each decoded frame to it.
        const Planar &planar = PlanarFor(static_cast<AVPixelFormat>(par->format), path);
        planar_ = planar.format;
        const AVRational rate = StreamRate(st);
        const AVRational sar = av_guess_sample_aspect_ratio(in_, const_cast<AVStream *>(st), nullptr);
        // Writes the stream's properties as a Y4M header line and lets the Y4M parser read it, so
        // that format_ follows the same rules as for a real Y4M input. A top-field-first NTSC clip
        // gives F30000:1001 It. An unknown rate becomes 30000:1001 and an unknown pixel aspect
        // 0:0.
        std::string rest = "F" + std::to_string(rate.num ? rate.num : 30000) + ":" +
                           std::to_string(rate.num ? rate.den : 1001) + " I" + Y4mInterlacing(par->field_order) + " A" +
                           std::to_string(sar.num) + ":" + std::to_string(sar.num ? sar.den : 0) + " C" +
                           Y4mColourspace(planar, par->chroma_location);
        if (par->color_range == AVCOL_RANGE_JPEG) rest += " XCOLORRANGE=FULL";
        format_ = ParseY4mHeader(MakeY4mHeader(par->width, par->height, rest), path);

        // The container's own count comes first, else duration times rate: 10 seconds at
        // 30000/1001 is 299.7, rounded to 300. An unset duration is negative in FFmpeg and fails
        // the tests. The result is an expectation only; reading ends where the decoder ends.
        if (st->nb_frames > 0) {
            expected_ = st->nb_frames;
        } else if (rate.num > 0) {
            double seconds = -1;
            if (st->duration > 0)
                seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
            else if (in_->duration > 0)
                seconds = static_cast<double>(in_->duration) / AV_TIME_BASE;
            if (seconds > 0) expected_ = std::llround(seconds * av_q2d(rate));
        }
    } catch (...) {
        Release();
        throw;
    }
}

MediaReader::~MediaReader() { Release(); }

void MediaReader::Release() {
    // Works on a half-built reader, since these calls accept null. The ones given an address also
    // clear the pointer; sws_freeContext gets a plain pointer, so that one is cleared by hand.
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&in_);
}

AVStream *MediaReader::VideoStream() const { return in_->streams[video_]; }

double MediaReader::FrameRate() const { return av_q2d(StreamRate(VideoStream())); }

bool MediaReader::Decode(AVFrame *frame, std::vector<Packet> *others) {
    const std::string where = path_ + ": frame " + std::to_string(read_);
    for (;;) {
        // Asks for a finished frame before feeding more, because one packet may yield no frame,
        // one or several. Only when the decoder answers EAGAIN is the next packet read from the
        // file.
        int r = avcodec_receive_frame(decoder_, frame);
        if (r == 0) return true;
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) throw InputError(where + ": " + Said(r));
        // The decoder wants input but there is none left; without this return the loop would go on
        // reading at the end of the file.
        if (eof_) return false;
        r = av_read_frame(in_, packet_);
        if (r == AVERROR_EOF) {
            eof_ = true;
            // A null packet starts draining: the decoder then gives up the frames it was holding
            // back for reordering or threading, and answers AVERROR_EOF after the last.
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (r < 0) throw InputError(where + ": " + Said(r));
        if (packet_->stream_index == video_) {
            r = avcodec_send_packet(decoder_, packet_);
            // The decoder keeps its own reference to the data, so ours is dropped at once and
            // packet_ is blank for the next read.
            av_packet_unref(packet_);
            if (r < 0 && r != AVERROR(EAGAIN)) throw InputError(where + ": " + Said(r));
        } else if (others) {
            AVPacket *kept = av_packet_alloc();
            if (!kept) throw std::bad_alloc();
            // Moves the reference without copying the payload and leaves packet_ blank, ready for
            // the next av_read_frame.
            av_packet_move_ref(kept, packet_);
            pending_.push_back(std::make_unique<AvPacket>(kept));
        } else {
            // The caller wants pictures only, as in a seek or the short form of Next, so packets
            // of other streams are dropped here.
            av_packet_unref(packet_);
        }
    }
}

void MediaReader::ToY4m(AVFrame *f, Y4mFrame &out) {
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(f->format);
    const std::string where = path_ + ": frame " + std::to_string(read_);
    // Y4M states the size once for the whole stream, and out.data is sized from that header, so a
    // picture of another size has no place in it.
    if (f->width != format_.width || f->height != format_.height)
        throw InputError(where + " is " + std::to_string(f->width) + " x " + std::to_string(f->height) +
                         "; the size may not change within a clip");
    if (PlanarFor(fmt, path_).format != planar_) throw InputError(where + ": the pixel format changes within the clip");
    out.header = "FRAME";
    out.data.resize(format_.frameBytes);
    const uint8_t *const *planes = f->data;
    const int *linesize = f->linesize;
    uint8_t *convertedPlanes[4] = {};
    int convertedLines[4] = {};
    std::vector<uint8_t> converted;
    // Compared without the full-range twin, so YUVJ420P is copied directly instead of passing
    // through swscale, which could rescale its range.
    if (WithoutJ(fmt) != planar_) {
        // A lossless repacking (packed or semi-planar to planar), exact in swscale's unscaled paths.
        sws_ = sws_getCachedContext(sws_, f->width, f->height, fmt, f->width, f->height,
                                    static_cast<AVPixelFormat>(planar_), SWS_POINT | SWS_BITEXACT | SWS_ACCURATE_RND,
                                    nullptr, nullptr, nullptr);
        if (!sws_) throw InputError(where + ": cannot convert " + av_get_pix_fmt_name(fmt) + " to planar samples");
        const int size = av_image_alloc(convertedPlanes, convertedLines, f->width, f->height,
                                        static_cast<AVPixelFormat>(planar_), 32);
        if (size < 0) throw std::bad_alloc();
        sws_scale(sws_, f->data, f->linesize, 0, f->height, convertedPlanes, convertedLines);
        planes = convertedPlanes;
        linesize = convertedLines;
    }
    // Decoder rows are usually padded, Y4M rows are not: alignment 1 packs the planes tightly. A
    // 720 x 480 frame in 8-bit 4:2:0 takes 345600 + 2 x 86400 = 518400 bytes, which must equal
    // frameBytes.
    const int r = av_image_copy_to_buffer(out.data.data(), static_cast<int>(out.data.size()), planes, linesize,
                                          static_cast<AVPixelFormat>(planar_), f->width, f->height, 1);
    // av_image_alloc puts all planes in one block that starts at the first pointer, so this frees
    // them all, and does nothing if no conversion took place. It comes before the check so that a
    // throw leaves nothing behind.
    av_freep(&convertedPlanes[0]);
    if (r < 0 || static_cast<size_t>(r) != format_.frameBytes) throw InputError(where + ": " + Said(r));
}

bool MediaReader::Next(Y4mFrame &frame) {
    FrameTiming timing;
    // Passing no list makes Decode drop the packets of other streams, so a caller that wants to
    // copy them must use the long form from the start.
    return Next(frame, timing, nullptr);
}

bool MediaReader::Next(Y4mFrame &frame, FrameTiming &timing, std::vector<Packet> *others) {
    if (drained_) return false;
    // After a successful SeekTo the wanted picture is already in frame_; decoding again would
    // overwrite it and skip a frame.
    if (held_) {
        held_ = false;
    } else if (!Decode(frame_, others)) {
        // Packets met after the last picture are not handed over here; they stay in pending_ for
        // TakeRemaining.
        drained_ = true;
        return false;
    }
    ToY4m(frame_, frame);
    // INT64_MIN is the mark WriteFrame looks for when it has to make up a time stamp.
    timing.pts = frame_->best_effort_timestamp == AV_NOPTS_VALUE ? INT64_MIN : frame_->best_effort_timestamp;
    timing.duration = frame_->pkt_duration;
    timing.interlaced = frame_->interlaced_frame != 0;
    timing.topFieldFirst = frame_->top_field_first != 0;
    av_frame_unref(frame_);
    if (others)
        for (Packet &p : pending_) others->push_back(std::move(p));
    pending_.clear();
    // Counted only once the frame is converted, so an error thrown before this names the frame
    // that failed.
    ++read_;
    return true;
}

// To be called after the long form of Next has returned false: after a successful Next the list is
// empty. It brings what follows the last picture, such as sound that runs on longer.
std::vector<Packet> MediaReader::TakeRemaining() { return std::move(pending_); }

// On success frame n is decoded and held, and the following Next returns it. On a first failure
// the file is opened anew and stands at frame 0, so the caller counts up to n itself. Later calls
// then return false at once and do not move the position.
bool MediaReader::SeekTo(long long n) {
    if (noSeek_) return false;
    AVStream *st = VideoStream();
    const AVRational rate = StreamRate(st), frameTime = av_inv_q(rate);
    const int64_t start = st->start_time;
    const bool seekable = in_->pb && (in_->pb->seekable & AVIO_SEEKABLE_NORMAL);
    // A frame's number from its time; exact only while the rate is constant.
    const auto index = [&](int64_t pts) {
        // Rounding to nearest absorbs coarse time bases: at 30000/1001 with millisecond stamps, 33
        // gives 0.99 and 67 gives 2.01, so they are frames 1 and 2.
        return av_rescale_q_rnd(pts - start, st->time_base, frameTime, AV_ROUND_NEAR_INF);
    };
    bool found = false;
    // FFmpeg's nominal rate differs from the average where the rate varies.
    const bool constant = av_cmp_q(st->avg_frame_rate, st->r_frame_rate) == 0;
    if (rate.num > 0 && constant && start != AV_NOPTS_VALUE && seekable && !held_) {
        // A little before: pictures that open the key frame's GOP may refer
        // to one before it, and come out of the decoder unusable.
        constexpr long long kMargin = 60;
        // For n = 1000 the target is frame 940, for n = 20 it is frame 0. The backward flag then
        // asks for a key frame at or before the target.
        const int64_t target = start + av_rescale_q(std::max(0LL, n - kMargin), frameTime, st->time_base);
        if (av_seek_frame(in_, video_, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            // Without the flush, pictures buffered from the old position would come out first and
            // be numbered as if they belonged to the new one.
            avcodec_flush_buffers(decoder_);
            eof_ = drained_ = false;
            pending_.clear();
            // Decode from the key frame up to frame n, leaving out the pictures
            // shown before the key frame; every frame after it must be
            // numbered one more than the last.
            int64_t keyPts = AV_NOPTS_VALUE;
            long long last = -1;
            while (Decode(frame_, nullptr)) {
                const int64_t pts = frame_->best_effort_timestamp;
                // Until a key frame appears, other pictures are skipped; afterwards those with an
                // earlier time than the key frame are. Neither kind takes part in the numbering
                // check below.
                const bool leading = keyPts == AV_NOPTS_VALUE ? !frame_->key_frame : pts < keyPts;
                if (pts == AV_NOPTS_VALUE) break;
                if (leading) {
                    av_frame_unref(frame_);
                    continue;
                }
                if (keyPts == AV_NOPTS_VALUE) keyPts = pts;
                const long long i = index(pts);
                // A number past n means the seek landed too late, and a gap such as 941 followed
                // by 943 means that times do not give reliable frame numbers here. Either way the
                // result is refused and the slow path below takes over.
                if (i < 0 || i > n || (last >= 0 && i != last + 1)) break;
                // frame_ keeps its reference on this exit, unlike on the skipping path, because
                // Next will convert it.
                if (i == n) {
                    found = true;
                    break;
                }
                last = i;
                av_frame_unref(frame_);
            }
        }
    }
    if (found) {
        held_ = true;
        // Next adds one when it returns the held frame, so FramesRead gives the position in the
        // clip and not the number of frames decoded.
        read_ = n;
        return true;
    }
    // Back to the first frame, to be counted one by one: the file opened
    // anew, since no seek lands exactly on it in every container.
    noSeek_ = true;
    // The loop may have stopped with a refused picture still in frame_. The decoder and container
    // go next, as Open needs both pointers null.
    av_frame_unref(frame_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&in_);
    Open();
    read_ = 0;
    return false;
}

// ---------------------------------------------------------------------------

namespace {

// FFmpeg's write callback. `opaque` is the OutputFile given to avio_alloc_context, so the bytes go
// through its stdio stream. FFmpeg remembers a failure in the context's error field, which Mux,
// Finish and Fail consult.
int WriteToFile(void *opaque, uint8_t *buf, int size) {
    std::FILE *f = static_cast<OutputFile *>(opaque)->Stream();
    if (std::fwrite(buf, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size))
        return AVERROR(errno ? errno : EIO);
    return size;
}

int64_t SeekInFile(void *opaque, int64_t offset, int whence) {
    std::FILE *f = static_cast<OutputFile *>(opaque)->Stream();
    // With AVSEEK_SIZE FFmpeg asks for the file's size and the position must not move. The flush
    // comes first because fstat does not see bytes still in the stdio buffer.
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        if (std::fflush(f) != 0 || fstat(fileno(f), &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    // AVSEEK_FORCE is a hint added to the ordinary whence value; fseeko would reject it, so it is
    // masked out.
    if (fseeko(f, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(f);
}

// The output's kind: by its name, else the input's.
const AVOutputFormat *OutputFormatFor(const std::string &name, const AVFormatContext *in) {
    if (const AVOutputFormat *f = av_guess_format(nullptr, name.c_str(), nullptr)) return f;
    // A demuxer may carry several names: "matroska,webm" is cut to "matroska", which
    // av_guess_format can look up. The result is null if FFmpeg has no muxer of that name, and the
    // constructor then reports it.
    std::string inName = in->iformat->name;
    inName = inName.substr(0, inName.find(','));
    return av_guess_format(inName.c_str(), nullptr, nullptr);
}

// The container keeps the input's tag where it knows it for the codec, else picks its own.
void FitTag(AVCodecParameters *par, const AVOutputFormat *format) {
    // A tag copied from another kind of container may mean a different codec in this one, or
    // nothing. Zero leaves the choice to the muxer; a format without a tag table is left as it is.
    if (!format->codec_tag || !par->codec_tag) return;
    if (av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id) return;
    par->codec_tag = 0;
}

// An unknown order counts as not interlaced, so no field coding is switched on by guesswork.
bool Interlaced(AVFieldOrder order) { return order != AV_FIELD_PROGRESSIVE && order != AV_FIELD_UNKNOWN; }

// MP4 and MPEG-TS have no mapping for FFV1. (The MOV muxer takes it, though
// avformat_query_codec says otherwise.)
bool TakesNoFfv1(const AVOutputFormat *format) {
    for (const char *name : {"mp4", "ipod", "mpegts"})
        if (std::strcmp(format->name, name) == 0) return true;
    return false;
}

// What MPEG-TS carries as itself; anything else its muxer writes as an
// opaque data stream that no player reads back as what it was.
constexpr AVCodecID kTransportStreamCodecs[] = {
    AV_CODEC_ID_MPEG1VIDEO,
    AV_CODEC_ID_MPEG2VIDEO,
    AV_CODEC_ID_H264,
    AV_CODEC_ID_HEVC,
    AV_CODEC_ID_MP2,
    AV_CODEC_ID_MP3,
    AV_CODEC_ID_AAC,
    AV_CODEC_ID_AAC_LATM,
    AV_CODEC_ID_AC3,
    AV_CODEC_ID_EAC3,
    AV_CODEC_ID_DTS,
    AV_CODEC_ID_TRUEHD,
    AV_CODEC_ID_OPUS,
    AV_CODEC_ID_S302M,
    AV_CODEC_ID_DVB_SUBTITLE,
    AV_CODEC_ID_DVB_TELETEXT,
    AV_CODEC_ID_HDMV_PGS_SUBTITLE,
    AV_CODEC_ID_SMPTE_KLV,
    AV_CODEC_ID_TIMED_ID3,
};

// Whether the container is known to refuse a codec; MOV's answers are not
// complete enough to go by, and MPEG-TS gives none.
bool Refuses(const AVOutputFormat *format, AVCodecID codec) {
    if (std::strcmp(format->name, "mpegts") == 0)
        return std::find(std::begin(kTransportStreamCodecs), std::end(kTransportStreamCodecs), codec) ==
               std::end(kTransportStreamCodecs);
    // Only a plain 0 is a refusal. avformat_query_codec gives a negative value when the muxer has
    // no answer, and such a stream is let through.
    return std::strcmp(format->name, "mov") != 0 && avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 0;
}

bool Supports(const AVCodec *codec, AVPixelFormat f) {
    // An encoder without a list does not say what it takes; the format is passed on and
    // avcodec_open2 decides.
    if (!codec->pix_fmts) return true;
    for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == f) return true;
    return false;
}

}  // namespace

// Sets everything up in the order FFmpeg needs: output context, encoder, streams, then the header,
// after which no stream can be added. `file` and `in` are kept as references and must outlive the
// writer.
MediaWriter::MediaWriter(OutputFile &file, const MediaReader &in, const EncodeOptions &options) : file_(file), in_(in) {
    QuietLibraries();
    ClearLogged();
    const std::string &name = file.Name();
    try {
        const AVOutputFormat *format = OutputFormatFor(name, in.Container());
        if (!format) throw UsageError(name + ": cannot tell which container to write from the name");
        if (avformat_alloc_output_context2(&out_, format, nullptr, nullptr) < 0) throw std::bad_alloc();
        constexpr int kBuffer = 1 << 16;
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
        if (!buffer) throw std::bad_alloc();
        // The context takes over the buffer and may replace it later, which is why Release frees
        // the context's current buffer and not a remembered pointer. If no context is made, the
        // buffer is still ours to free.
        out_->pb = avio_alloc_context(buffer, kBuffer, 1, &file_, nullptr, WriteToFile, SeekInFile);
        if (!out_->pb) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        struct stat st;
        // Only a regular file can be rewound. For a pipe the muxer must know that it cannot go
        // back to fill in sizes or an index.
        const bool seekable = fstat(fileno(file_.Stream()), &st) == 0 && S_ISREG(st.st_mode);
        out_->pb->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
        out_->flags |= AVFMT_FLAG_CUSTOM_IO;

        const AVFormatContext *ic = in.Container();
        av_dict_copy(&out_->metadata, ic->metadata, 0);
        for (unsigned i = 0; i < ic->nb_chapters; ++i) {
            const AVChapter *c = ic->chapters[i];
            // The chapter and the array come from FFmpeg's allocator because avformat_free_context
            // frees both along with out_.
            auto *copy = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
            auto **grown =
                static_cast<AVChapter **>(av_realloc_array(out_->chapters, out_->nb_chapters + 1, sizeof(AVChapter *)));
            if (!copy || !grown) {
                av_free(copy);
                throw std::bad_alloc();
            }
            out_->chapters = grown;
            copy->id = c->id;
            copy->time_base = c->time_base;
            copy->start = c->start;
            copy->end = c->end;
            av_dict_copy(&copy->metadata, c->metadata, 0);
            out_->chapters[out_->nb_chapters++] = copy;
        }

        // The encoder: FFV1 for archives, unless the container cannot carry it.
        const AVCodec *codec = nullptr;
        AVDictionary *opts = nullptr;
        // Frees the options on each way out of the block, throws included. It holds the address of
        // the pointer because av_dict_set and avcodec_open2 replace the dictionary.
        struct FreeOptions {
            AVDictionary **d;
            ~FreeOptions() { av_dict_free(d); }
        } freeOptions{&opts};
        if (options.codec.empty()) {
            if (!TakesNoFfv1(format)) {
                codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
                // FFV1 version 3 with four slices, a checksum in each, and every frame a key
                // frame: a damaged spot is detected, stays within one slice of one frame, and the
                // file can be cut anywhere.
                av_dict_set(&opts, "level", "3", 0);
                av_dict_set(&opts, "slices", "4", 0);
                av_dict_set(&opts, "slicecrc", "1", 0);
                av_dict_set(&opts, "g", "1", 0);
            } else {
                // MP4 and MPEG-TS take no FFV1; H.264 at quantiser 0 is lossless.
                codec = avcodec_find_encoder_by_name("libx264");
                av_dict_set(&opts, "qp", "0", 0);
                av_dict_set(&opts, "preset", "medium", 0);
                // x264 codes fields exactly at quantiser 0 only without
                // prediction between pictures: interlaced sources go intra-only.
                // The field order goes in at the start: x264 does not change it later.
                const AVFieldOrder order = in.VideoStream()->codecpar->field_order;
                if (Interlaced(order)) {
                    av_dict_set(&opts, "g", "1", 0);
                    const bool top = order == AV_FIELD_TT || order == AV_FIELD_TB;
                    av_dict_set(&opts, "x264-params", top ? "tff=1" : "bff=1", 0);
                }
            }
            if (!codec) throw UsageError(name + ": no lossless encoder for the " + format->name + " container");
        } else {
            codec = avcodec_find_encoder_by_name(options.codec.c_str());
            if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
                throw UsageError("--codec: no video encoder named " + options.codec + " (ffmpeg -encoders lists them)");
        }
        // Applied after the defaults, and av_dict_set replaces an existing key, so qp=18 overrides
        // the qp of 0 above. An x264-params given here likewise replaces the field order set there
        // as a whole. The split is at the first equals sign, so the value may contain more of
        // them.
        for (const std::string &kv : options.codecOptions) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError("--codec-option takes KEY=VALUE, got \"" + kv + "\"");
            av_dict_set(&opts, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 0);
        }

        const AVStream *vin = in.VideoStream();
        const AVCodecParameters *vpar = vin->codecpar;
        encoder_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!encoder_ || !frame_ || !packet_) throw std::bad_alloc();
        const AVPixelFormat planar = static_cast<AVPixelFormat>(in.PlanarFormat());
        AVPixelFormat pixFmt = planar;
        // The reader's planar format is kept if the encoder takes it, and then no conversion
        // happens. Otherwise the nearest format is chosen with a warning, as the picture may lose
        // precision or chroma detail.
        if (!Supports(codec, planar)) {
            pixFmt = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, planar, 0, nullptr);
            std::fprintf(stderr, "corvellanite: warning: %s takes no %s; the video is converted to %s\n", codec->name,
                         av_get_pix_fmt_name(planar), av_get_pix_fmt_name(pixFmt));
        }
        encoder_->width = vpar->width;
        encoder_->height = vpar->height;
        encoder_->pix_fmt = pixFmt;
        // The input stream's own unit, so that WriteFrame can pass the reader's time stamps to the
        // encoder unchanged.
        encoder_->time_base = vin->time_base;
        encoder_->framerate = StreamRate(vin);
        encoder_->sample_aspect_ratio =
            av_guess_sample_aspect_ratio(in.Container(), const_cast<AVStream *>(vin), nullptr);
        encoder_->field_order = vpar->field_order;
        // Encoders that can code fields (H.264, MPEG-2) do so for interlaced
        // sources, and record the field order in the stream.
        if (Interlaced(vpar->field_order))
            encoder_->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        encoder_->color_range = vpar->color_range;
        encoder_->color_primaries = vpar->color_primaries;
        encoder_->color_trc = vpar->color_trc;
        encoder_->colorspace = vpar->color_space;
        encoder_->chroma_sample_location = vpar->chroma_location;
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(pixFmt);
        encoder_->bits_per_raw_sample = d->comp[0].depth;
        // Containers with this flag store the codec's headers once, outside the packets. The
        // encoder must know before it is opened, since it produces them then.
        if (format->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        encoder_->thread_count = 0;
        ClearLogged();
        int r = avcodec_open2(encoder_, codec, &opts);
        if (r < 0) {
            throw UsageError(name + ": the " + codec->name + " encoder refuses its settings: " + Said(r));
        }
        // avcodec_open2 removes the options it recognised and leaves the rest, so anything still
        // here was misspelt or belongs to another encoder.
        if (const AVDictionaryEntry *unused = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
            const std::string key = unused->key;
            throw UsageError("--codec-option " + key + ": the " + codec->name + " encoder has no such option");
        }
        if (pixFmt != planar) {
            sws_ = sws_getContext(vpar->width, vpar->height, planar, vpar->width, vpar->height, pixFmt,
                                  SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
            converted_ = av_frame_alloc();
            if (!sws_ || !converted_) throw std::bad_alloc();
        }

        // With video, a refused data stream and sound as input streams 0, 1 and 2 the map ends as
        // 0, -1, 1. WritePacket drops packets whose entry is -1.
        map_.assign(ic->nb_streams, -1);
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream *is = ic->streams[i];
            const bool video = static_cast<int>(i) == vin->index;
            if (!video && Refuses(format, is->codecpar->codec_id)) {
                std::fprintf(stderr, "corvellanite: warning: %s: stream %u (%s) cannot go into %s; it is left out\n",
                             name.c_str(), i, avcodec_get_name(is->codecpar->codec_id), format->name);
                continue;
            }
            AVStream *os = avformat_new_stream(out_, nullptr);
            if (!os) throw std::bad_alloc();
            if (video) {
                // Has to follow avcodec_open2, since the parameters include the headers the
                // encoder made while opening.
                if ((r = avcodec_parameters_from_context(os->codecpar, encoder_)) < 0) Fail("the video stream", r);
                // Only a wish: avformat_write_header may choose another time base for a stream.
                // Encode and WritePacket therefore convert to the stream's actual one.
                os->time_base = encoder_->time_base;
                os->avg_frame_rate = vin->avg_frame_rate;
                os->r_frame_rate = vin->r_frame_rate;
                os->sample_aspect_ratio = encoder_->sample_aspect_ratio;
                av_dict_copy(&os->metadata, is->metadata, 0);
                // What described the old encoding no longer does.
                av_dict_set(&os->metadata, "encoder", nullptr, 0);
                av_dict_set(&os->metadata, "ENCODER", nullptr, 0);
                video_ = os->index;
            } else {
                if ((r = avcodec_parameters_copy(os->codecpar, is->codecpar)) < 0)
                    Fail("stream " + std::to_string(i), r);
                FitTag(os->codecpar, format);
                os->time_base = is->time_base;
                os->avg_frame_rate = is->avg_frame_rate;
                os->r_frame_rate = is->r_frame_rate;
                os->sample_aspect_ratio = is->sample_aspect_ratio;
                av_dict_copy(&os->metadata, is->metadata, 0);
            }
            os->disposition = is->disposition;
            map_[i] = os->index;
        }
        ClearLogged();
        if ((r = avformat_write_header(out_, nullptr)) < 0) Fail("cannot write the header", r);
    } catch (...) {
        Release();
        throw;
    }
}

MediaWriter::~MediaWriter() { Release(); }

void MediaWriter::Release() {
    // The I/O context was made by us, so avformat_free_context leaves it alone and it has to go
    // first, while out_ still leads to it. No trailer is written here, so a writer destroyed
    // without Finish leaves an incomplete file.
    if (out_ && out_->pb) {
        av_freep(&out_->pb->buffer);
        avio_context_free(&out_->pb);
    }
    avformat_free_context(out_);
    out_ = nullptr;
    avcodec_free_context(&encoder_);
    av_frame_free(&frame_);
    av_frame_free(&converted_);
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    sws_ = nullptr;
}

std::string MediaWriter::CodecName() const { return encoder_->codec->name; }

void MediaWriter::Fail(const std::string &what, int err) {
    // An earlier write failure is the real cause, whatever error the muxer returned after it, so
    // it takes precedence. A full disk is then reported as such and not as a packet problem.
    if (out_ && out_->pb && out_->pb->error < 0) err = out_->pb->error;
    if (err == AVERROR(ENOSPC) || err == AVERROR(EIO) || err == AVERROR(EFBIG) || err == AVERROR(EDQUOT))
        throw InputError("cannot write " + file_.Name() + ": " + Said(err));
    throw InputError(file_.Name() + ": " + what + ": " + Said(err));
}

void MediaWriter::Mux(AVPacket *packet) {
    // The muxer queues packets until the streams can be interleaved by time, so frames and other
    // packets need not arrive in exact order. It takes over the contents and leaves the packet
    // blank, which lets Encode reuse packet_.
    const int r = av_interleaved_write_frame(out_, packet);
    if (r < 0) Fail("cannot write a packet", r);
    // Output is buffered, so a failed write may show only in the context and not in the return
    // value above.
    if (out_->pb->error < 0) Fail("cannot write", out_->pb->error);
}

void MediaWriter::Encode(AVFrame *frame) {
    int r = avcodec_send_frame(encoder_, frame);
    if (r < 0) Fail("the " + CodecName() + " encoder", r);
    for (;;) {
        // One frame may yield no packet while the encoder looks ahead, or several later. EAGAIN
        // means it wants another frame; AVERROR_EOF comes after a null frame has drained it.
        r = avcodec_receive_packet(encoder_, packet_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) Fail("the " + CodecName() + " encoder", r);
        // With an input unit of 1/30000 and a Matroska stream in milliseconds, a stamp of 3003
        // becomes 100.
        av_packet_rescale_ts(packet_, encoder_->time_base, out_->streams[video_]->time_base);
        packet_->stream_index = video_;
        Mux(packet_);
    }
}

void MediaWriter::WriteFrame(const Y4mFrame &y4m, const FrameTiming &timing) {
    const AVPixelFormat planar = static_cast<AVPixelFormat>(in_.PlanarFormat());
    const int w = encoder_->width, h = encoder_->height;
    if (!frame_->data[0]) {
        frame_->format = planar;
        frame_->width = w;
        frame_->height = h;
        if (av_frame_get_buffer(frame_, 0) < 0) throw std::bad_alloc();
    }
    // The encoder may still hold the previous picture's buffer. This gives frame_ a new one in
    // that case, so the copy below does not alter a frame yet to be encoded.
    if (av_frame_make_writable(frame_) < 0) throw std::bad_alloc();
    uint8_t *src[4] = {};
    int lines[4] = {};
    // Sets plane pointers into the tightly packed Y4M data without copying; the next call copies
    // row by row into the padded rows of frame_.
    av_image_fill_arrays(src, lines, y4m.data.data(), planar, w, h, 1);
    av_image_copy(frame_->data, frame_->linesize, const_cast<const uint8_t **>(src), lines, planar, w, h);

    // Time stamps as they came; a frame without one follows the last.
    int64_t pts = timing.pts;
    // Stamps must rise strictly. After 100 with nothing between, a frame stamped 90 and lasting 40
    // becomes 140, and one of duration 0 becomes 101. A first frame without a stamp gets 0.
    if (pts == INT64_MIN || (lastPts_ != INT64_MIN && pts <= lastPts_))
        pts = lastPts_ == INT64_MIN ? 0 : lastPts_ + std::max<int64_t>(1, timing.duration);
    lastPts_ = pts;
    AVFrame *out = frame_;
    if (sws_) {
        // Drops our reference and takes a new buffer for each frame, so that a converted picture
        // the encoder still holds is not overwritten.
        av_frame_unref(converted_);
        converted_->format = encoder_->pix_fmt;
        converted_->width = w;
        converted_->height = h;
        if (av_frame_get_buffer(converted_, 0) < 0) throw std::bad_alloc();
        sws_scale(sws_, frame_->data, frame_->linesize, 0, h, converted_->data, converted_->linesize);
        out = converted_;
    }
    out->pts = pts;
    out->pkt_duration = timing.duration;
    out->interlaced_frame = timing.interlaced;
    out->top_field_first = timing.topFieldFirst;
    // x264 takes the field order from every frame: frames not flagged
    // themselves take the container's, which it was opened with.
    const AVFieldOrder order = encoder_->field_order;
    if (!timing.interlaced && encoder_->codec_id == AV_CODEC_ID_H264 && Interlaced(order)) {
        out->interlaced_frame = 1;
        out->top_field_first = order == AV_FIELD_TT || order == AV_FIELD_TB;
    }
    out->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    out->color_range = encoder_->color_range;
    out->color_primaries = encoder_->color_primaries;
    out->color_trc = encoder_->color_trc;
    out->colorspace = encoder_->colorspace;
    out->chroma_location = encoder_->chroma_sample_location;
    Encode(out);
}

void MediaWriter::WritePacket(Packet kept) {
    // The cast relies on the packets coming from MediaReader, which makes no other kind. `kept` is
    // owned here and is freed on return, also when the stream is dropped.
    AVPacket *packet = static_cast<AvPacket &>(*kept).packet;
    const int from = packet->stream_index;
    if (from < 0 || static_cast<size_t>(from) >= map_.size() || map_[from] < 0) return;
    const int to = map_[from];
    av_packet_rescale_ts(packet, in_.Container()->streams[from]->time_base, out_->streams[to]->time_base);
    packet->stream_index = to;
    // The byte position refers to the input file and means nothing in the output.
    packet->pos = -1;
    Mux(packet);
}

// Call it once, after the last frame and packet. The order matters: the encoder is drained first
// so that its late packets reach the muxer, the trailer then empties the interleaving queue and
// completes the container, and the flush brings out the last bytes before the error check.
void MediaWriter::Finish() {
    Encode(nullptr);
    const int r = av_write_trailer(out_);
    if (r < 0) Fail("cannot write the trailer", r);
    avio_flush(out_->pb);
    if (out_->pb->error < 0) Fail("cannot write", out_->pb->error);
}

}  // namespace corv::cli

// The entry points the host resolves. Only this module makes MediaInputs, so
// the one it is given back is its own MediaReader.
extern "C" corv::cli::MediaInput *CorvMediaOpenInput(const char *path, uint64_t maxFrameBytes) {
    // Set before the reader is built, because its constructor already parses the format.
    corv::cli::SetMaxFrameBytes(maxFrameBytes);
    // The caller owns the result. A failed open shows as an InputError from the constructor, not
    // as a null pointer.
    return new corv::cli::MediaReader(path);
}

extern "C" corv::cli::MediaOutput *CorvMediaOpenOutput(corv::cli::OutputFile *out, corv::cli::MediaInput *in,
                                                       const corv::cli::EncodeOptions *options) {
    // The writer keeps references to `out` and `in`, so the caller must destroy it before either
    // of them; `options` is used only during construction.
    return new corv::cli::MediaWriter(*out, static_cast<corv::cli::MediaReader &>(*in), *options);
}
