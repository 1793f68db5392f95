/*
 * Reads and writes Y4M video and moves its luma to and from the filter's 12-bit samples. The
 * reader parses the stream header once, in its constructor; the sizes worked out there govern each
 * later frame read, conversion and write, so a frame must be used with the format of its own
 * stream. A frame's bytes stay in place from Next to WriteY4mFrame: ReadLuma takes samples out,
 * WriteLuma puts the results back over the originals, and chroma is left alone. The frame size
 * limit is shared by the whole process and applies while a header is parsed.
 */
#include "cli/Y4m.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "cli/Errors.h"
#include "cli/Luma8.h"

namespace corv::cli {

namespace {

constexpr char kMagic[] = "YUV4MPEG2";
constexpr size_t kMaxLine = 4096;

struct Colourspace {
    const char *name;
    Chroma chroma;
    int bits;
};

// ffmpeg's names; the plain 4:2:0 names differ only in chroma siting, which
// passes through untouched.
constexpr Colourspace kColourspaces[] = {
    {"420jpeg", Chroma::k420, 8},  {"420mpeg2", Chroma::k420, 8}, {"420paldv", Chroma::k420, 8},
    {"420", Chroma::k420, 8},      {"420p9", Chroma::k420, 9},    {"420p10", Chroma::k420, 10},
    {"420p12", Chroma::k420, 12},  {"420p14", Chroma::k420, 14},  {"420p16", Chroma::k420, 16},
    {"422", Chroma::k422, 8},      {"422p9", Chroma::k422, 9},    {"422p10", Chroma::k422, 10},
    {"422p12", Chroma::k422, 12},  {"422p14", Chroma::k422, 14},  {"422p16", Chroma::k422, 16},
    {"444", Chroma::k444, 8},      {"444p9", Chroma::k444, 9},    {"444p10", Chroma::k444, 10},
    {"444p12", Chroma::k444, 12},  {"444p14", Chroma::k444, 14},  {"444p16", Chroma::k444, 16},
    {"mono", Chroma::kMono, 8},    {"mono9", Chroma::kMono, 9},   {"mono10", Chroma::kMono, 10},
    {"mono12", Chroma::kMono, 12}, {"mono14", Chroma::kMono, 14}, {"mono16", Chroma::kMono, 16},
};

// One line up to its newline. Returns false at end of input before any byte.
bool ReadLine(std::FILE *in, std::string &line, const std::string &source, const char *what) {
    line.clear();
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in)) throw InputError(source + ": read error: " + std::strerror(errno));
            if (line.empty()) return false;
            throw InputError(source + ": truncated " + what + " (no end of line)");
        }
        if (c == '\n') return true;
        // Tested before the byte is stored, so a line of exactly 4096 bytes passes and the next
        // byte is refused. Without the bound, a stream with no newline would grow the string until
        // memory ran out.
        if (line.size() >= kMaxLine) throw InputError(source + ": " + what + " longer than 4096 bytes");
        line.push_back(static_cast<char>(c));
    }
}

uint64_t ParseDimension(const std::string &token, const std::string &source, const char *what) {
    uint64_t value = 0;
    // Skips the tag letter. from_chars takes no sign or blank for an unsigned value, and the `end
    // != last` test below refuses trailing text, so "W", "W-5", "W720x" and "W0" all fail as bad
    // numbers, while one past 64 bits gets its own message.
    const char *first = token.data() + 1;
    const char *last = token.data() + token.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range)
        throw InputError(source + ": absurd frame " + what + " " + token.substr(1));
    if (ec != std::errc() || end != last || value == 0)
        throw InputError(source + ": bad frame " + what + " \"" + token.substr(1) + "\" in the header");
    return value;
}

uint64_t maxFrameBytes = kDefaultMaxFrameBytes;

// Rounded up, so that a frame one byte over a limit of 256 MiB is reported as 257 MiB and not as
// equal to the limit.
std::string Mebibytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

[[noreturn]] void TooLarge(const std::string &source, uint64_t w, uint64_t h, const std::string &size) {
    throw InputError(source + ": a " + std::to_string(w) + " x " + std::to_string(h) + " frame is " +
                     (size.empty() ? "" : size + ", ") + "over the limit of " + Mebibytes(maxFrameBytes) +
                     " (--max-frame-mb raises it)");
}

// Sizes past this are not worth a figure; below it, sums of them cannot overflow.
constexpr uint64_t kAbsurdBytes = uint64_t{1} << 56;

// `w` and `h` serve the message alone. A factor of 0 gives 0, which lets mono, with no chroma
// planes, take the same path as the rest.
uint64_t CheckedMul(uint64_t a, uint64_t b, const std::string &source, uint64_t w, uint64_t h) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r) || r > kAbsurdBytes) TooLarge(source, w, h, "");
    return r;
}

// Frames come in this much at a time, so that a header that claims a large
// frame costs memory only as its bytes arrive.
constexpr size_t kReadStep = size_t{16} << 20;

}  // namespace

uint64_t MaxFrameBytes() { return maxFrameBytes; }
void SetMaxFrameBytes(uint64_t bytes) { maxFrameBytes = bytes; }

Y4mFormat ParseY4mHeader(const std::string &line, const std::string &source) {
    // The signature is nine characters, so line[9] is the first one after it: a space, or the end
    // of the line. "YUV4MPEG2X" is refused here.
    if (line.compare(0, sizeof kMagic - 1, kMagic) != 0 || (line.size() > 9 && line[9] != ' '))
        throw InputError(source + ": not a Y4M stream (it does not begin with YUV4MPEG2)");
    // Caught before the tags are split; otherwise the CR would stick to the last tag and show up
    // as a puzzling error such as an unsupported colourspace.
    if (!line.empty() && line.back() == '\r')
        throw InputError(source + ": the header line ends in CR (a Windows line end); Y4M lines end in LF alone");
    Y4mFormat f;
    f.header = line;
    uint64_t w = 0, h = 0;
    std::string colourspace = "420jpeg";  // the format's default
    size_t pos = sizeof kMagic - 1;
    while (pos < line.size()) {
        const size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        const size_t end = std::min(line.find(' ', start), line.size());
        const std::string token = line.substr(start, end - start);
        pos = end;
        // A token holds at least one character, since it starts at a non-blank. When a tag is
        // repeated, the last one wins.
        switch (token[0]) {
        case 'W': w = ParseDimension(token, source, "width"); break;
        case 'H': h = ParseDimension(token, source, "height"); break;
        case 'C': colourspace = token.substr(1); break;
        default: break;  // rate, interlacing, aspect, X tags: repeated as they are
        }
    }
    if (w == 0) throw InputError(source + ": the Y4M header has no width (W)");
    if (h == 0) throw InputError(source + ": the Y4M header has no height (H)");
    const Colourspace *cs = nullptr;
    for (const Colourspace &c : kColourspaces)
        if (colourspace == c.name) cs = &c;
    if (!cs)
        throw InputError(source + ": unsupported colourspace C" + colourspace +
                         " (supported: 420jpeg, 420mpeg2, 420paldv, 420, 422, 444, mono, at 8 to 16 bits)");
    f.chroma = cs->chroma;
    f.bits = cs->bits;

    // Odd sizes round up, so that the last luma column or row still has chroma: a width of 5 gives
    // 3 chroma columns. Both sizes stay 0 for mono.
    uint64_t cw = 0, ch = 0;
    switch (f.chroma) {
    case Chroma::k420:
        cw = w / 2 + w % 2;
        ch = h / 2 + h % 2;
        break;
    case Chroma::k422:
        cw = w / 2 + w % 2;
        ch = h;
        break;
    case Chroma::k444:
        cw = w;
        ch = h;
        break;
    case Chroma::kMono: break;
    }
    // For 720 x 480 in 4:2:0 at 8 bits, luma is 345600 samples and chroma 2 x 360 x 240 = 172800,
    // so a frame is 518400 bytes. At 10 bits it is twice that.
    const uint64_t luma = CheckedMul(w, h, source, w, h);
    const uint64_t chroma = CheckedMul(CheckedMul(cw, ch, source, w, h), 2, source, w, h);
    const uint64_t samples = luma + chroma;  // each term within the limit: no overflow
    f.frameBytes = CheckedMul(samples, f.BytesPerSample(), source, w, h);
    // This has to come before the narrowing below: under the default limit of 2^28 bytes neither
    // side can exceed 2^28, which fits an int.
    if (f.frameBytes > maxFrameBytes) TooLarge(source, w, h, Mebibytes(f.frameBytes));
    f.width = static_cast<int>(w);
    f.height = static_cast<int>(h);
    f.lumaSamples = luma;
    return f;
}

std::string MakeY4mHeader(int width, int height, const std::string &rest) {
    return std::string(kMagic) + " W" + std::to_string(width) + " H" + std::to_string(height) + " " + rest;
}

Y4mReader::Y4mReader(std::FILE *in, std::string source) : in_(in), source_(std::move(source)) {
    // Check the signature before reading a whole line, so that a large
    // binary file is refused at once.
    char magic[sizeof kMagic - 1];
    const size_t got = std::fread(magic, 1, sizeof magic, in_);
    if (got == 0 && std::ferror(in_)) throw InputError(source_ + ": read error: " + std::strerror(errno));
    if (got == 0) throw InputError(source_ + ": empty input, not a Y4M stream");
    if (got < sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0)
        throw InputError(source_ + ": not a Y4M stream (it does not begin with YUV4MPEG2)");
    std::string rest;
    if (!ReadLine(in_, rest, source_, "Y4M header"))
        throw InputError(source_ + ": truncated Y4M header (no end of line)");
    // The signature was consumed by the fread above, so it is put back in front; the stored header
    // must be the complete line, as it is repeated on output.
    format_ = ParseY4mHeader(kMagic + rest, source_);

    struct stat st;
    const long position = std::ftell(in_);
    // Each frame is taken as its data plus the 6 bytes of "FRAME" and a newline. Three plain
    // 518400-byte frames leave 1555218 bytes after the header, and dividing by 518406 gives 3.
    // Parameters on the frame lines make the files longer, so this is an estimate and must not end
    // the reading.
    if (fstat(fileno(in_), &st) == 0 && S_ISREG(st.st_mode) && position > 0)
        expected_ = (st.st_size - position) / static_cast<long long>(format_.frameBytes + 6);
    WidenPipe(fileno(in_));
}

void WidenPipe(int fd) {
    // A frame crosses a 64 KiB pipe in eight or more turns of both processes;
    // 1 MiB is what an unprivileged process may ask for by default.
    struct stat st;
    // The results of both calls that could fail to enlarge the pipe are ignored on purpose: a
    // refusal leaves the pipe at its old size, which costs speed and not correctness.
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && fcntl(fd, F_GETPIPE_SZ) < (1 << 20))
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

bool Y4mReader::Next(Y4mFrame &frame) {
    // Frames are numbered from 0, and `read_` goes up after a complete frame, so this text names
    // the frame now being read. The reference is to `where_` and holds until the next call of
    // Where().
    const std::string &where = Where();
    if (!ReadLine(in_, frame.header, where, "frame header")) return false;
    if (!frame.header.empty() && frame.header.back() == '\r')
        throw InputError(where + ": the frame header ends in CR (a Windows line end); Y4M lines end in LF alone");
    if (frame.header.compare(0, 5, "FRAME") != 0 || (frame.header.size() > 5 && frame.header[5] != ' '))
        throw InputError(where + ": bad frame header (expected FRAME)");
    size_t got = 0;
    // A frame object that has been through one read already has the room, so later frames take a
    // single fread without allocating. A fresh one grows in steps of 16 MiB, and a short read ends
    // the growth.
    if (frame.data.capacity() >= format_.frameBytes) {
        frame.data.resize(format_.frameBytes);
        got = std::fread(frame.data.data(), 1, frame.data.size(), in_);
    } else {
        frame.data.clear();
        while (got < format_.frameBytes) {
            const size_t want = std::min(kReadStep, format_.frameBytes - got);
            frame.data.resize(got + want);
            const size_t n = std::fread(frame.data.data() + got, 1, want, in_);
            got += n;
            if (n < want) break;
        }
    }
    if (got != format_.frameBytes) {
        if (std::ferror(in_)) throw InputError(where + ": read error: " + std::strerror(errno));
        throw InputError(where + ": truncated frame (" + std::to_string(got) + " of " +
                         std::to_string(format_.frameBytes) + " bytes)");
    }
    ++read_;
    return true;
}

const std::string &Y4mReader::Where() {
    // Made once a frame, without an allocation once the text has grown to its length.
    where_.assign(source_);
    where_ += ": frame ";
    char digits[24];
    where_.append(digits, std::to_chars(digits, digits + sizeof digits, read_).ptr);
    return where_;
}

namespace {
void Write(std::FILE *out, const void *data, size_t size, const std::string &name) {
    if (std::fwrite(data, 1, size, out) != size) throw InputError("cannot write " + name + ": " + std::strerror(errno));
}
}  // namespace

void WriteY4mHeader(std::FILE *out, const Y4mFormat &format, const std::string &name) {
    Write(out, format.header.data(), format.header.size(), name);
    Write(out, "\n", 1, name);
}

void WriteY4mFrame(std::FILE *out, const Y4mFormat &format, const Y4mFrame &frame, const std::string &name) {
    Write(out, frame.header.data(), frame.header.size(), name);
    Write(out, "\n", 1, name);
    // The length comes from the format and not from the vector, so `data` must hold at least
    // `frameBytes`.
    Write(out, frame.data.data(), format.frameBytes, name);
}

// Black at 8 bits, 16, becomes 16 << 4 = 256; at 16 bits, 4096 becomes (4096 + 8) >> 4 = 256.
// Rounding takes the top 16-bit code, 65535, to 4096, one past the 12-bit range but well within
// int16_t.
int LumaToFilter(int code, int bits) {
    if (bits <= 12) return code << (12 - bits);
    const int shift = bits - 12;
    return (code + (1 << (shift - 1))) >> shift;
}

int LumaFromFilter(int sample, int bits) {
    int code;
    if (bits < 12) {
        const int shift = 12 - bits;
        code = (sample + (1 << (shift - 1))) >> shift;  // arithmetic shift: rounds half up
    } else {
        // A multiplication, since the filter may return a negative sample and shifting one left is
        // not defined in older C++ standards. The clamp then brings it to 0, and a 16-bit result
        // of 65536 to 65535.
        code = sample * (1 << (bits - 12));
    }
    return std::clamp(code, 0, (1 << bits) - 1);
}

namespace {
// A sample of a wider-than-8-bit plane; codes beyond the declared depth are
// held to it so that the filter gets a sample of the declared range.
int Code(const uint8_t *plane, size_t i, int bits) {
    // Low byte first. At 10 bits a stored 1500 is held to 1023.
    return std::min(plane[2 * i] | plane[2 * i + 1] << 8, (1 << bits) - 1);
}
}  // namespace

void ReadLuma(const Y4mFormat &format, const Y4mFrame &frame, std::vector<PixelYC> &image) {
    image.resize(format.lumaSamples);
    ReadLuma(format, frame, image.data());
}

void ReadLuma(const Y4mFormat &format, const Y4mFrame &frame, PixelYC *image) {
    const uint8_t *p = frame.data.data();
    if (format.bits == 8) {
        LumaToPixels8(p, image, format.lumaSamples);
        return;
    }
    for (size_t i = 0; i < format.lumaSamples; ++i)
        image[i].y = static_cast<int16_t>(LumaToFilter(Code(p, i, format.bits), format.bits));
}

void ReadLumaWhole(const Y4mFormat &format, const Y4mFrame &frame, PixelYC *image) {
    const uint8_t *p = frame.data.data();
    if (format.bits == 8) {
        LumaToWholePixels8(p, image, format.lumaSamples);
        return;
    }
    for (size_t i = 0; i < format.lumaSamples; ++i)
        image[i] = PixelYC{static_cast<int16_t>(LumaToFilter(Code(p, i, format.bits), format.bits)), 0, 0};
}

std::vector<int16_t> LumaSamples(const std::vector<PixelYC> &image) {
    std::vector<int16_t> luma(image.size());
    std::transform(image.begin(), image.end(), luma.begin(), [](const PixelYC &p) { return p.y; });
    return luma;
}

void WriteLuma(const Y4mFormat &format, const std::vector<PixelYC> &image, Y4mFrame &frame) {
    WriteLuma(format, image.data(), frame);
}

void WriteLuma(const Y4mFormat &format, const PixelYC *image, Y4mFrame &frame) {
    uint8_t *p = frame.data.data();
    if (format.bits == 8) {
        // At 8 bits an untouched sample rounds back to its own code, so every
        // sample takes the plain conversion.
        PixelsToLuma8(image, p, format.lumaSamples);
        return;
    }
    for (size_t i = 0; i < format.lumaSamples; ++i) {
        // The comparison needs the frame's input bytes still in place, so nothing may overwrite
        // them between ReadLuma and here. A 16-bit 4100 reaches the filter as 256; written back it
        // would be 4096, so an unchanged 256 is skipped and 4100 survives.
        if (image[i].y == LumaToFilter(Code(p, i, format.bits), format.bits)) continue;
        const int out = LumaFromFilter(image[i].y, format.bits);
        p[2 * i] = static_cast<uint8_t>(out & 0xff);
        p[2 * i + 1] = static_cast<uint8_t>(out >> 8);
    }
}

}  // namespace corv::cli
