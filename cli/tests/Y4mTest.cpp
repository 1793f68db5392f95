// Y4M headers, frames and the luma scaling, without the plug-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/Errors.h"
#include "cli/Luma8.h"
#include "cli/PixelBuffer.h"
#include "cli/Y4m.h"

namespace {

using namespace corv::cli;

// A header line and the layout it must parse to. frameBytes counts every plane, at one byte a
// sample for 8 bits and two above: 720x480 C422p10 has 345600 luma and 2 x 172800 chroma samples,
// so 691200 samples and 1382400 bytes.
struct HeaderCase {
    std::string line;
    int width, height, bits;
    Chroma chroma;
    size_t frameBytes;
};

class GoodHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(GoodHeader, GivesTheFrameLayout) {
    const HeaderCase &c = GetParam();
    const Y4mFormat f = ParseY4mHeader(c.line, "test");
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.chroma, c.chroma);
    EXPECT_EQ(f.frameBytes, c.frameBytes);
    // The width is widened to size_t before the multiplication, so the product is not formed in
    // int.
    EXPECT_EQ(f.lumaSamples, static_cast<size_t>(c.width) * c.height);
    EXPECT_EQ(f.header, c.line);  // repeated as it came, tags and all
}

// The rows also pin tag order (H before W is accepted) and rounding: with odd sizes the subsampled
// chroma planes round up, so 721x481 has two planes of 361x241 and takes 346801 + 174002 = 520803
// bytes. Mono has no chroma planes, so its frameBytes is the luma alone.
INSTANTIATE_TEST_SUITE_P(
    Colourspaces, GoodHeader,
    ::testing::Values(HeaderCase{"YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420jpeg XYSCSS=420JPEG", 720, 480, 8,
                                 Chroma::k420, 518400},
                      HeaderCase{"YUV4MPEG2 W720 H480", 720, 480, 8, Chroma::k420, 518400},  // 420jpeg by default
                      HeaderCase{"YUV4MPEG2 W720 H480 C420mpeg2", 720, 480, 8, Chroma::k420, 518400},
                      HeaderCase{"YUV4MPEG2 C420paldv H480 W720", 720, 480, 8, Chroma::k420, 518400},
                      HeaderCase{"YUV4MPEG2 W721 H481 C420", 721, 481, 8, Chroma::k420, 721 * 481 + 2 * 361 * 241},
                      HeaderCase{"YUV4MPEG2 W720 H480 C420p10 XYSCSS=420P10", 720, 480, 10, Chroma::k420, 1036800},
                      HeaderCase{"YUV4MPEG2 W720 H480 C422", 720, 480, 8, Chroma::k422, 691200},
                      HeaderCase{"YUV4MPEG2 W720 H480 C422p10", 720, 480, 10, Chroma::k422, 1382400},
                      HeaderCase{"YUV4MPEG2 W720 H480 C444p12", 720, 480, 12, Chroma::k444, 2073600},
                      HeaderCase{"YUV4MPEG2 W720 H480 C444p16", 720, 480, 16, Chroma::k444, 2073600},
                      HeaderCase{"YUV4MPEG2 W720 H480 Cmono", 720, 480, 8, Chroma::kMono, 345600},
                      HeaderCase{"YUV4MPEG2 W720 H480 Cmono16", 720, 480, 16, Chroma::kMono, 691200}));

// A header that must be refused. The name becomes part of the test's name, so it has to be unique
// and made of letters and digits; the message is what must follow the stream name in the error.
struct BadCase {
    std::string name, line, message;
};

// googletest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the two structs. Without them a failing case would be shown as raw bytes instead of
// its header line.
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.line; }
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.line; }

class BadHeader : public ::testing::TestWithParam<BadCase> {};

// Only InputError is caught, so another exception type fails the test. The message is searched for
// as a substring, which lets a case give just the start of the reason, as C444alpha does.
TEST_P(BadHeader, IsRefusedWithItsReason) {
    const BadCase &c = GetParam();
    try {
        ParseY4mHeader(c.line, "clip.y4m");
        FAIL() << "accepted " << c.line;
    } catch (const InputError &e) {
        EXPECT_NE(std::string(e.what()).find("clip.y4m: " + c.message), std::string::npos) << e.what();
    }
}

// The size cases go from unrepresentable to merely too large. 2^64 does not fit a 64-bit number;
// 2^32 x 2^32 would wrap to 0 in one; a height of 2^63 - 1 fits, but three planes of two bytes do
// not. The MiB figure rounds up: 100000 x 100000 at 4:2:0 is 15000000000 bytes, 14305.1 MiB,
// reported as 14306.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadHeader,
    ::testing::Values(BadCase{"NotY4m", "P6 720 480 255", "not a Y4M stream"},
                      BadCase{"LongerMagic", "YUV4MPEG22 W720 H480", "not a Y4M stream"},
                      BadCase{"NoWidth", "YUV4MPEG2 H480", "the Y4M header has no width (W)"},
                      BadCase{"NoHeight", "YUV4MPEG2 W720", "the Y4M header has no height (H)"},
                      BadCase{"WidthNotANumber", "YUV4MPEG2 W72x H480", "bad frame width"},
                      BadCase{"ZeroHeight", "YUV4MPEG2 W720 H0", "bad frame height"},
                      BadCase{"NegativeWidth", "YUV4MPEG2 W-720 H480", "bad frame width"},
                      BadCase{"Colourspace411", "YUV4MPEG2 W720 H480 C411", "unsupported colourspace C411"},
                      BadCase{"ColourspaceAlpha", "YUV4MPEG2 W720 H480 C444alpha", "unsupported colourspace"},
                      BadCase{"Width2To64", "YUV4MPEG2 W18446744073709551616 H480", "absurd frame width"},
                      BadCase{"ProductOverflows", "YUV4MPEG2 W4294967296 H4294967296",
                              "a 4294967296 x 4294967296 frame is over the limit"},
                      BadCase{"ChromaOverflows", "YUV4MPEG2 W1 H9223372036854775807 C444p16",
                              "a 1 x 9223372036854775807 frame is over the limit"},
                      BadCase{"OverAGigabyte", "YUV4MPEG2 W100000 H100000",
                              "a 100000 x 100000 frame is 14306 MiB, over the limit of 256 MiB"},
                      BadCase{"OverTheLimit", "YUV4MPEG2 W16384 H16384 C444",
                              "a 16384 x 16384 frame is 768 MiB, over the limit of 256 MiB (--max-frame-mb raises it)"},
                      BadCase{"CarriageReturn", "YUV4MPEG2 W720 H480 C420\r", "the header line ends in CR"}),
    [](const auto &info) { return info.param.name; });

// A stream holding the given bytes.
struct MemoryStream {
    // The temporary file is deleted when fclose runs, so it lives exactly as long as this object;
    // a reader given the raw pointer must not be used after it.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file{std::tmpfile(), std::fclose};
    // The length is passed explicitly, so zero bytes in the string are written too. The rewind
    // puts reading at the first byte, and C requires such a repositioning between writing to and
    // reading from one stream.
    explicit MemoryStream(const std::string &bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), file.get());
        std::rewind(file.get());
    }
};

const std::string kSmall = "YUV4MPEG2 W4 H2 C444 Ip\n";  // 24 bytes a frame

// Reads a whole stream and returns the text of the InputError that stopped it, or an empty string
// when it ended cleanly. The reader is constructed inside the try, so a refused stream header is
// reported the same way as a broken frame.
std::string ReaderError(const std::string &bytes) {
    MemoryStream m(bytes);
    try {
        Y4mReader reader(m.file.get(), "in");
        Y4mFrame frame;
        while (reader.Next(frame)) {
        }
    } catch (const InputError &e) {
        return e.what();
    }
    return "";
}

TEST(Y4mReader, ReadsFramesWithTheirParametersUntilTheCleanEnd) {
    MemoryStream m(kSmall + "FRAME\n" + std::string(24, 'a') + "FRAME Ixyz\n" + std::string(24, 'b'));
    Y4mReader reader(m.file.get(), "in");
    EXPECT_EQ(reader.Format().header, "YUV4MPEG2 W4 H2 C444 Ip");
    Y4mFrame frame;
    ASSERT_TRUE(reader.Next(frame));
    EXPECT_EQ(frame.header, "FRAME");
    EXPECT_EQ(frame.data, std::vector<uint8_t>(24, 'a'));
    // The same frame object is passed again, so Next has to replace the earlier header and
    // samples, not append to them.
    ASSERT_TRUE(reader.Next(frame));
    EXPECT_EQ(frame.header, "FRAME Ixyz");
    EXPECT_EQ(frame.data, std::vector<uint8_t>(24, 'b'));
    EXPECT_FALSE(reader.Next(frame));
    // The call that met the end of the stream is not counted.
    EXPECT_EQ(reader.FramesRead(), 2);
}

// Frames are numbered from 0, so a fault after one good frame is reported as frame 1. The order of
// the checks matters as well: input shorter than the magic word counts as not Y4M, not as
// truncated, and the PNG signature, whose first line ends in CR, gets the magic word's message and
// not the one about line ends.
TEST(Y4mReader, RefusesBrokenStreamsNamingTheFrame) {
    EXPECT_EQ(ReaderError(""), "in: empty input, not a Y4M stream");
    EXPECT_EQ(ReaderError("YUV4"), "in: not a Y4M stream (it does not begin with YUV4MPEG2)");
    EXPECT_EQ(ReaderError("\x89PNG\r\n\x1a\n 12345"), "in: not a Y4M stream (it does not begin with YUV4MPEG2)");
    EXPECT_EQ(ReaderError("YUV4MPEG2 W4 H2"), "in: truncated Y4M header (no end of line)");
    EXPECT_EQ(ReaderError("YUV4MPEG2 W4 H2 " + std::string(5000, 'X')), "in: Y4M header longer than 4096 bytes");
    EXPECT_EQ(ReaderError(kSmall + "FRAME\n" + std::string(24, 'a') + "FRAME\n" + std::string(23, 'a')),
              "in: frame 1: truncated frame (23 of 24 bytes)");
    EXPECT_EQ(ReaderError(kSmall + "FRAME\n" + std::string(24, 'a') + "FRA"),
              "in: frame 1: truncated frame header (no end of line)");
    EXPECT_EQ(ReaderError(kSmall + "FRAMES\n"), "in: frame 0: bad frame header (expected FRAME)");
    EXPECT_EQ(ReaderError(kSmall + "FRAME\r\n" + std::string(24, 'a')),
              "in: frame 0: the frame header ends in CR (a Windows line end); Y4M lines end in LF alone");
    EXPECT_EQ(ReaderError(kSmall), "");  // a stream without frames is a valid, empty clip
}

TEST(LumaScaling, PutsVideoBlackAndWhiteOnTheFilterLevelsAtEveryDepth) {
    for (int bits : {8, 9, 10, 12, 14, 16}) {
        // Video levels grow with the depth: at 10 bits the step is 4, so black is 64 and white
        // 940, and these must still land on 256 and 3760.
        const int step = 1 << (bits - 8);
        EXPECT_EQ(LumaToFilter(16 * step, bits), 256) << bits;
        EXPECT_EQ(LumaToFilter(235 * step, bits), 3760) << bits;
        EXPECT_EQ(LumaFromFilter(256, bits), 16 * step) << bits;
        EXPECT_EQ(LumaFromFilter(3760, bits), 235 * step) << bits;
    }
}

TEST(LumaScaling, RoundTripsExactlyUpTo12BitsAndWithinHalfAStepAbove) {
    for (int bits : {8, 9, 10, 12, 14, 16})
        for (int code = 0; code < (1 << bits); ++code) {
            // The filter's scale has 16 levels to an 8-bit code, so up to 12 bits each code has a
            // level of its own. Above that codes share one: at 16 bits 16 codes do, and 4104 goes
            // to 257 and back to 4112, 8 away, which is the bound 1 << (16 - 13).
            const int back = LumaFromFilter(LumaToFilter(code, bits), bits);
            if (bits <= 12)
                ASSERT_EQ(back, code) << bits;
            else
                ASSERT_LE(std::abs(back - code), 1 << (bits - 13)) << bits << " " << code;
        }
}

TEST(LumaScaling, RoundsToNearestAndClampsToTheCodeRange) {
    EXPECT_EQ(LumaToFilter(4103, 16), 256);  // 256.44
    EXPECT_EQ(LumaToFilter(4104, 16), 257);  // 256.5 rounds up
    EXPECT_EQ(LumaFromFilter(263, 8), 16);   // 16.44
    EXPECT_EQ(LumaFromFilter(264, 8), 17);   // 16.5
    EXPECT_EQ(LumaFromFilter(-40, 8), 0);    // the filter wraps, the host clamps
    EXPECT_EQ(LumaFromFilter(-32768, 10), 0);
    EXPECT_EQ(LumaFromFilter(4095, 8), 255);
    // 5000 / 4 is 1250, past the last 10-bit code.
    EXPECT_EQ(LumaFromFilter(5000, 10), 1023);
    EXPECT_EQ(LumaFromFilter(32767, 16), 65535);
    // Level 4095 stops 15 short of the top 16-bit code; 65535 itself reads as 4096, one level
    // more.
    EXPECT_EQ(LumaFromFilter(4095, 16), 65520);
}

TEST(LumaPlane, SamplesTheFilterLeftKeepTheirExactCodeAndChromaIsUntouched) {
    const Y4mFormat f = ParseY4mHeader("YUV4MPEG2 W4 H1 C422p16", "t");  // 4 luma + 2 x 2 chroma samples
    Y4mFrame frame;
    const uint16_t codes[8] = {4103, 60000, 65535, 1, 0x1234, 0x5678, 0x9abc, 0xdef0};
    // Samples deeper than 8 bits are stored low byte first.
    for (uint16_t c : codes) {
        frame.data.push_back(static_cast<uint8_t>(c & 0xff));
        frame.data.push_back(static_cast<uint8_t>(c >> 8));
    }
    const std::vector<uint8_t> original = frame.data;
    std::vector<PixelYC> image;
    ReadLuma(f, frame, image);
    ASSERT_EQ(image.size(), 4u);
    EXPECT_EQ(image[0].y, 256);
    EXPECT_EQ(image[1].y, 3750);
    // 65535 / 16 is 4095.94, which rounds to 4096: reading does not clamp to 4095, so the filter
    // can be given this level.
    EXPECT_EQ(image[2].y, 4096);
    // The frame must still hold the codes that were read. A level of 256 alone cannot tell 4103
    // from 4096, so the exact code can come only from there.
    WriteLuma(f, image, frame);
    EXPECT_EQ(frame.data, original);  // nothing changed: every code kept, 4103 not rounded to 4096
    image[1].y = 3000;
    WriteLuma(f, image, frame);
    // 3000 x 16 = 48000. The shift binds tighter than the |, so this joins the low and the high
    // byte of the second sample.
    EXPECT_EQ(frame.data[2] | frame.data[3] << 8, 48000);
    // With the one changed sample put back, comparing the whole frame shows that no other luma
    // byte and no chroma byte moved.
    frame.data[2] = original[2];
    frame.data[3] = original[3];
    EXPECT_EQ(frame.data, original);
}

// The run's whole-pixel reading at every depth and layout: the luma
// ReadLuma gives, colour difference 0 whatever the pixels held before.
TEST(LumaPlane, WholePixelsCarryTheLumaReadLumaGivesAndNoColourDifference) {
    for (const char *colourspace : {"C420jpeg", "C444", "Cmono", "C420p10", "C422p12", "C444p16"}) {
        // A width of 37 is no multiple of 8, 16 or 32, so a row leaves samples over after whole
        // registers.
        const Y4mFormat f = ParseY4mHeader(std::string("YUV4MPEG2 W37 H3 ") + colourspace, "t");
        Y4mFrame frame;
        frame.data.resize(f.frameBytes);
        // The bytes ignore the declared depth, so the deeper layouts also meet codes out of range:
        // the first C420p10 sample is the bytes 0 and 7, which is 1792 against a maximum of 1023.
        // Both readings must treat these alike.
        for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<uint8_t>(i * 7 + i / 5);
        // ReadLumaWhole gets a bare pointer, so its pixels must exist beforehand, while ReadLuma
        // sizes its vector. The odd starting values would show up wherever a pixel or a colour
        // difference was left unwritten.
        std::vector<PixelYC> reference, whole(f.lumaSamples, PixelYC{-1, 1234, -4321});
        ReadLuma(f, frame, reference);
        ReadLumaWhole(f, frame, whole.data());
        for (size_t i = 0; i < f.lumaSamples; ++i)
            ASSERT_TRUE(whole[i].y == reference[i].y && whole[i].cb == 0 && whole[i].cr == 0)
                << colourspace << " at " << i << ": " << whole[i].y << " " << whole[i].cb << " " << whole[i].cr;
    }
}

TEST(LumaPlane, CodesBeyondTheDeclaredDepthAreHeldToIt) {
    const Y4mFormat f = ParseY4mHeader("YUV4MPEG2 W2 H1 Cmono10", "t");
    Y4mFrame frame;
    frame.data = {0xff, 0xff, 0xff, 0x03};  // 65535 in a 10-bit plane, then 1023
    std::vector<PixelYC> image;
    ReadLuma(f, frame, image);
    // 1023 x 4 = 4092, so the oversized code reads exactly as the highest valid one does.
    EXPECT_EQ(image[0].y, 4092);
    EXPECT_EQ(image[1].y, 4092);
}

// The fast 8-bit rows against the plain ones: every length around the
// register widths, odd offsets from the allocation, seeded samples with the
// int16 extremes, and guard pixels and bytes on both sides that must not move.
TEST(LumaRows8, FastFormsEqualThePlainOnesAndTouchNothingElse) {
    std::mt19937 random(14);
    // Values on both sides of each decision: 7 rounds to code 0 and 8 to 1; 4087 rounds to 255,
    // and 4088 would round to 256 and has to clamp. Adding the rounding 8 to 32759 just fits
    // int16, and to 32760 it overflows.
    const int16_t extremes[] = {-32768, -32767, -9, -8, -1, 0, 7, 8, 4087, 4088, 4095, 4096, 32759, 32760, 32767};
    constexpr size_t kGuard = 19;
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (size_t n : {size_t{255}, size_t{720}, size_t{720 * 3 + 13}}) lengths.push_back(n);
    for (size_t n : lengths)
        for (size_t offset : {size_t{0}, size_t{1}, size_t{5}}) {
            // The samples before the offset and the kGuard after the row are the guards.
            const size_t total = offset + n + kGuard;
            std::vector<PixelYC> pixels(total), fast, plain;
            std::vector<uint8_t> bytes(total), fastBytes, plainBytes;
            for (size_t i = 0; i < total; ++i) {
                // About a third of the samples are extremes. The rest run from -400 to 4599, a
                // little past both ends of the filter's scale; the generator is unsigned, so a
                // small draw wraps in the subtraction and the cast makes it negative again.
                const bool extreme = random() % 3 == 0;
                pixels[i].y =
                    extreme ? extremes[random() % std::size(extremes)] : static_cast<int16_t>(random() % 5000 - 400);
                pixels[i].cb = static_cast<int16_t>(random());
                pixels[i].cr = static_cast<int16_t>(random());
                bytes[i] = static_cast<uint8_t>(random());
            }

            // Both copies start from the same random pixels, so a write to a guard or to a colour
            // difference is visible as a change.
            fast = plain = pixels;
            LumaToPixels8(bytes.data() + offset, fast.data() + offset, n);
            LumaToPixels8Plain(bytes.data() + offset, plain.data() + offset, n);
            for (size_t i = 0; i < total; ++i) {
                const bool inside = i >= offset && i < offset + n;
                // The expected value is computed here as well, so an error shared by the fast and
                // the plain form is still found.
                ASSERT_EQ(fast[i].y, inside ? bytes[i] << 4 : pixels[i].y) << "n " << n << " at " << i;
                ASSERT_EQ(fast[i].y, plain[i].y) << "n " << n << " at " << i;
                ASSERT_EQ(fast[i].cb, pixels[i].cb) << "n " << n << " at " << i;
                ASSERT_EQ(fast[i].cr, pixels[i].cr) << "n " << n << " at " << i;
            }

            // The whole-pixel forms write every sample in range, colour difference 0, and nothing outside.
            fast = plain = pixels;
            LumaToWholePixels8(bytes.data() + offset, fast.data() + offset, n);
            LumaToWholePixels8Plain(bytes.data() + offset, plain.data() + offset, n);
            for (size_t i = 0; i < total; ++i) {
                const bool inside = i >= offset && i < offset + n;
                const PixelYC want = inside ? PixelYC{static_cast<int16_t>(bytes[i] << 4), 0, 0} : pixels[i];
                // Each form is compared with the expected pixel and not with the other, so the
                // message can say which one is wrong.
                for (const std::vector<PixelYC> *got : {&fast, &plain}) {
                    const PixelYC &p = (*got)[i];
                    ASSERT_TRUE(p.y == want.y && p.cb == want.cb && p.cr == want.cr)
                        << (got == &fast ? "fast" : "plain") << " n " << n << " at " << i;
                }
            }

            fastBytes = plainBytes = bytes;
            PixelsToLuma8(pixels.data() + offset, fastBytes.data() + offset, n);
            PixelsToLuma8Plain(pixels.data() + offset, plainBytes.data() + offset, n);
            for (size_t i = 0; i < total; ++i) {
                const bool inside = i >= offset && i < offset + n;
                ASSERT_EQ(fastBytes[i], plainBytes[i]) << "n " << n << " at " << i << " y " << pixels[i].y;
                // LumaFromFilter, the conversion of a single sample, is the reference that ties
                // both row forms to the scaling tested above.
                if (inside)
                    ASSERT_EQ(fastBytes[i], LumaFromFilter(pixels[i].y, 8)) << "y " << pixels[i].y;
                else
                    ASSERT_EQ(fastBytes[i], bytes[i]) << "n " << n << " guard " << i;
            }
        }
}

// Every form of the two conversions a run takes, each against the plain
// one, on this processor: seeded samples (the seed printed; CORV_TEST_SEED
// repeats a run) with the int16 extremes, lengths on both sides of each
// register width, every alignment of a 32-byte register, guard samples on
// both sides. The run takes the widest usable form, and on a processor with
// AVX2 that is the AVX2 one, so that the comparison covers what runs.
TEST(LumaRows8, EveryBodyEqualsThePlainFormAndTheWidestUsableOneRuns) {
    const std::vector<Luma8Body> &bodies = Luma8Bodies();
    // The list has to begin with the plain form and end with the widest. This assertion stops the
    // test early because the lines below index the list on that basis.
    ASSERT_STREQ(bodies.front().name, "plain");
    const char *const widest = bodies.back().name;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_STREQ(widest, "avx2") << "an x86 build without its AVX2 forms";
    }
#endif
    size_t usable = 0;
    for (const Luma8Body &b : bodies) usable += b.usable;
    // This relies on the usable forms standing first in the list without gaps: if only the last of
    // three is unusable, usable is 2 and entry 1 must be the one in use.
    EXPECT_STREQ(Luma8BodyInUse().name, bodies.back().usable ? widest : bodies[usable - 1].name);

    const char *fixed = std::getenv("CORV_TEST_SEED");
    const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device()();
    // The seed is added to each failure message raised below; a passing run does not show it.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int16_t extremes[] = {-32768, -32767, -9, -8, -1, 0, 7, 8, 4087, 4088, 4095, 4096, 32759, 32760, 32767};
    // More than 32, so a full 32-byte store that starts right at the end of the row of bytes still
    // lands inside the buffer and is seen as a changed guard.
    constexpr size_t kGuard = 37;
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
    // Divided by 32, these leave 16, 1 and 31 samples for the code that handles the end of a row.
    for (size_t n : {size_t{720}, size_t{720 * 3 + 17}, size_t{720 * 32 + 31}}) lengths.push_back(n);
    for (const Luma8Body &body : bodies) {
        // Calling a form whose instructions the processor lacks would end the whole test program.
        if (!body.usable) continue;
        SCOPED_TRACE(body.name);
        // Short rows are tried at all 32 offsets. Rows over 100 samples take only 0, 7, 14, 21 and
        // 28, which keeps the time down.
        for (size_t n : lengths)
            for (size_t offset = 0; offset<32; offset += n> 100 ? 7 : 1) {
                const size_t total = offset + n + kGuard;
                std::vector<PixelYC> pixels(total);
                std::vector<uint8_t> bytes(total);
                for (size_t i = 0; i < total; ++i) {
                    pixels[i].y = random() % 3 == 0 ? extremes[random() % std::size(extremes)]
                                                    : static_cast<int16_t>(random() % 5000 - 400);
                    pixels[i].cb = static_cast<int16_t>(random());
                    pixels[i].cr = static_cast<int16_t>(random());
                    bytes[i] = static_cast<uint8_t>(random());
                }
                // The whole buffers are compared afterwards, guards included, so one check covers
                // both the results and stray writes.
                std::vector<PixelYC> got = pixels, want = pixels;
                body.toWholePixels(bytes.data() + offset, got.data() + offset, n);
                LumaToWholePixels8Plain(bytes.data() + offset, want.data() + offset, n);
                for (size_t i = 0; i < total; ++i)
                    ASSERT_TRUE(got[i].y == want[i].y && got[i].cb == want[i].cb && got[i].cr == want[i].cr)
                        << "to pixels, n " << n << " offset " << offset << " at " << i;
                std::vector<uint8_t> gotBytes = bytes, wantBytes = bytes;
                // The pixels are still the original random ones, since the conversion above wrote
                // to copies; the extremes in them reach this direction too.
                body.toLuma(pixels.data() + offset, gotBytes.data() + offset, n);
                PixelsToLuma8Plain(pixels.data() + offset, wantBytes.data() + offset, n);
                ASSERT_EQ(gotBytes, wantBytes) << "to luma, n " << n << " offset " << offset;
            }
    }
}

// The run's pixel buffers: zeroed (the colour-difference samples the filter
// is given), every pixel of them usable (the trimmed mapping must not cut the
// last), on a 2 MiB boundary, and a frame through them gives what a vector does.
TEST(PixelBuffer, IsZeroedWholeAlignedAndTakesAFrameAsAVectorDoes) {
    // At six bytes a pixel, 349525 pixels take 2097150 bytes and just fit in 2 MiB, one more pixel
    // spills over, and 1 << 20 pixels fill exactly three such blocks.
    for (size_t count : {size_t{1}, size_t{349525}, size_t{349526}, size_t{720 * 480}, size_t{1} << 20}) {
        PixelBuffer buffer(count);
        ASSERT_EQ(buffer.size(), count);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % (uintptr_t{2} << 20), 0u) << count;
        // The zeros are counted before anything is written, and in one sum, so a bad buffer gives
        // one failure and not one for each pixel.
        size_t nonzero = 0;
        for (size_t i = 0; i < count; ++i)
            nonzero += buffer.data()[i].y != 0 || buffer.data()[i].cb != 0 || buffer.data()[i].cr != 0;
        EXPECT_EQ(nonzero, 0u) << count;
        buffer.data()[0].y = 1;
        // Writing the last sample of the last pixel would crash if the mapping ended too early.
        buffer.data()[count - 1].cr = 2;
        EXPECT_EQ(buffer.data()[count - 1].cr, 2);
    }
    const Y4mFormat f = ParseY4mHeader("YUV4MPEG2 W37 H3 C420jpeg", "t");
    Y4mFrame frame;
    frame.data.resize(f.frameBytes);
    for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<uint8_t>(i * 7);
    std::vector<PixelYC> vector;
    PixelBuffer buffer(f.lumaSamples);
    ReadLuma(f, frame, vector);
    // The overload taking a pointer cannot grow its target, so the buffer was made with room for
    // lumaSamples pixels.
    ReadLuma(f, frame, buffer.data());
    for (size_t i = 0; i < f.lumaSamples; ++i) {
        ASSERT_EQ(buffer.data()[i].y, vector[i].y) << i;
        // The change cycles through -80, -40, 0, 40 and 80, so every fifth pixel keeps its level
        // and the others need a new code. The first sample is 0 and becomes -80, which also takes
        // the clamp.
        buffer.data()[i].y = static_cast<int16_t>(vector[i].y + 40 * (i % 5) - 80);
        vector[i].y = buffer.data()[i].y;
    }
    // The copy is taken before either write, because WriteLuma changes the frame it is given and
    // both calls must start from the same codes.
    Y4mFrame back = frame;
    WriteLuma(f, vector, frame);
    WriteLuma(f, buffer.data(), back);
    EXPECT_EQ(back.data, frame.data);
}

}  // namespace
