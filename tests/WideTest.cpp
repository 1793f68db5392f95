// The 8-wide bodies of level 2 against the forms they stand in for, in the
// manner of a SIMD check harness: seeded inputs (the seed is printed), the
// same inputs to both forms, guard zones around every output, odd lengths and
// extreme values; every output bit for bit. The bodies are called by name, so
// that a dispatch that picked another form could not pass for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blur/PreviewBlur.h"
#include "canceller/EchoCanceller.h"
#include "canceller/EchoRow.h"
#include "canceller/ScanStream.h"
#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "tests/FilterFixture.h"

namespace corv::test {
namespace {

uint32_t Seed() {
    static const uint32_t seed = [] {
        const char *text = std::getenv("CORV_SEED");
        const uint32_t s = text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261215u;
        std::printf("wide body test seed: %u (set CORV_SEED to repeat another)\n", s);
        return s;
    }();
    return seed;
}

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(WideRegisters, EveryConditionOfTheReportCounts) {
    const uint32_t osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;
    struct Case {
        corv::WideRegisterReport report;
        bool usable;
    };
    const Case cases[] = {
        {{7, osxsave | avx, avx2, 0x7}, true},  {{13, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xE7}, true},
        {{7, avx, avx2, 0x7}, false},            // no OSXSAVE: the OS does not say
        {{7, osxsave, avx2, 0x7}, false},        // no AVX
        {{7, osxsave | avx, 0, 0x7}, false},     // AVX without AVX2
        {{6, osxsave | avx, avx2, 0x7}, false},  // leaf 7 beyond the highest leaf: its bits mean nothing
        {{7, osxsave | avx, avx2, 0x3}, false},  // the OS does not save the upper halves
        {{7, osxsave | avx, avx2, 0x5}, false},  // nor the SSE registers
    };
    for (const Case &c : cases)
        EXPECT_EQ(corv::Avx2Reported(c.report), c.usable)
            << c.report.highestLeaf << " " << c.report.leaf1Ecx << " " << c.report.leaf7Ebx << " " << c.report.xcr0;
}

TEST(WideRegisters, EveryConditionOfTheSixteenWideReportCounts) {
    const uint32_t osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5, f = 1u << 16, bw = 1u << 30, vl = 1u << 31;
    struct Case {
        corv::WideRegisterReport report;
        bool usable;
    };
    const Case cases[] = {
        {{7, osxsave | avx, avx2 | f | bw | vl, 0xE7}, true},  {{13, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF}, true},
        {{7, osxsave | avx, avx2 | bw | vl, 0xE7}, false},      // no AVX-512 F
        {{7, osxsave | avx, avx2 | f | vl, 0xE7}, false},       // F without BW
        {{7, osxsave | avx, avx2 | f | bw, 0xE7}, false},       // nor VL
        {{7, osxsave | avx, f | bw | vl, 0xE7}, false},         // no AVX2
        {{7, osxsave, avx2 | f | bw | vl, 0xE7}, false},        // no AVX
        {{7, avx, avx2 | f | bw | vl, 0xE7}, false},            // no OSXSAVE
        {{6, osxsave | avx, avx2 | f | bw | vl, 0xE7}, false},  // leaf 7 beyond the highest leaf
        {{7, osxsave | avx, avx2 | f | bw | vl, 0x07}, false},  // the OS saves no mask or 512-bit state
        {{7, osxsave | avx, avx2 | f | bw | vl, 0xC7}, false},  // nor the mask registers
        {{7, osxsave | avx, avx2 | f | bw | vl, 0xA7}, false},  // nor the upper halves of zmm0 to 15
        {{7, osxsave | avx, avx2 | f | bw | vl, 0x67}, false},  // nor zmm16 to 31
        {{7, osxsave | avx, avx2 | f | bw | vl, 0xE3}, false},  // nor the upper halves of the ymm registers
    };
    for (const Case &c : cases)
        EXPECT_EQ(corv::Avx512Reported(c.report), c.usable)
            << c.report.highestLeaf << " " << c.report.leaf1Ecx << " " << c.report.leaf7Ebx << " " << c.report.xcr0;
}

// The processor's own answer against the compiler's run-time check, which
// also asks the OS (XCR0); under an emulator, against what the run expects.
TEST(WideRegisters, ThisMachine) {
    const char *expected = std::getenv("CORV_EXPECT_WIDTH");
    if (expected) {
        EXPECT_EQ(corv::Avx2Usable(), std::atoi(expected) >= 8);
        EXPECT_EQ(corv::Avx512Usable(), std::atoi(expected) >= 16);
    } else {
        EXPECT_EQ(corv::Avx2Usable(), __builtin_cpu_supports("avx2") != 0);
        EXPECT_EQ(corv::Avx512Usable(), __builtin_cpu_supports("avx512f") != 0 &&
                                            __builtin_cpu_supports("avx512bw") != 0 &&
                                            __builtin_cpu_supports("avx512vl") != 0);
    }
}

// The level seam chooses the bodies once; every level and width has its own.
TEST(WideRegisters, TheLevelSeamChoosesTheBodies) {
    struct Expect {
        int32_t level, widest, width, plainWidth;
        corv::EchoRowFn echo;
        corv::StreamLineFn line;
        corv::SmoothRangeFn smooth;
    };
    const bool eight = corv::Avx2Usable();
    const bool sixteen = corv::Avx512Usable();
    const bool two = corv::Sse2Usable();
    // The 4-wide stream lines need SSE2; the 4-wide smoothing SSE alone.
    const corv::StreamLineFn fourWideLine = two ? corv::StreamLine_sse2 : corv::StreamLine_c;
    const Expect plainOnly{0, corv::kPlainOnly, 1, 1, corv::EchoRow_c, corv::StreamLine_c, corv::SmoothRange_c};
    const Expect plainSse2 =
        two ? Expect{0, corv::kFourWide, 1, 4, corv::EchoRowExact_sse2, corv::StreamLine_sse2, corv::SmoothRange_sse}
            : Expect{0, corv::kFourWide, 1, 1, corv::EchoRow_c, corv::StreamLine_c, corv::SmoothRange_c};
    Expect plainWidest =
        eight
            ? Expect{0, corv::kEightWide, 1, 8, corv::EchoRowExact_avx2, corv::StreamLine_avx2, corv::SmoothRange_avx2}
            : plainSse2;
    plainWidest.widest = corv::kEightWide;
    const Expect plainSixteen = sixteen ? Expect{0,
                                                 corv::kSixteenWide,
                                                 1,
                                                 16,
                                                 corv::EchoRowExact_avx512,
                                                 corv::StreamLine_avx512,
                                                 corv::SmoothRange_avx512}
                                        : Expect{0,
                                                 corv::kSixteenWide,
                                                 plainWidest.width,
                                                 plainWidest.plainWidth,
                                                 plainWidest.echo,
                                                 plainWidest.line,
                                                 plainWidest.smooth};
    Expect levelOne = plainWidest;
    levelOne.level = 1;
    // The 4-wide echo rows convert in registers where SSE2 runs.
    const corv::EchoRowFn fourWideRow = two ? corv::EchoRow_sse2 : corv::EchoRow_sse;
    const Expect fourWide{2, corv::kFourWide, 4, 1, fourWideRow, fourWideLine, corv::SmoothRange_sse};
    Expect fourWideOnly = fourWide;
    fourWideOnly.widest = corv::kPlainOnly;
    Expect eightWide =
        eight ? Expect{2, corv::kEightWide, 8, 1, corv::EchoRow_avx2, corv::StreamLine_avx2, corv::SmoothRange_avx2}
              : fourWide;
    eightWide.widest = corv::kEightWide;
    Expect sixteenWide = sixteen ? Expect{2,
                                          corv::kSixteenWide,
                                          16,
                                          1,
                                          corv::EchoRow_avx512,
                                          corv::StreamLine_avx512,
                                          corv::SmoothRange_avx512}
                                 : eightWide;
    sixteenWide.widest = corv::kSixteenWide;
    const Expect cases[] = {
        plainOnly, plainSse2, plainWidest, plainSixteen, levelOne, fourWideOnly, fourWide, eightWide, sixteenWide,
    };
    for (const Expect &c : cases) {
        corv::SetProcessorLevel(c.level, c.widest);
        EXPECT_EQ(corv::ProcessorLevel, c.level);
        EXPECT_EQ(corv::BodyWidth(), c.width) << c.level << " " << c.widest;
        EXPECT_EQ(corv::PlainBodyWidth(), c.plainWidth) << c.level << " " << c.widest;
        EXPECT_EQ(corv::EchoRowKernel(corv::ProcessorLevel), c.echo) << c.level << " " << c.widest;
        // The words form goes with the SSE2, 8- and 16-wide rows only.
        const corv::EchoRowWordsFn words = c.echo == corv::EchoRow_avx512 ? corv::EchoRowWords_avx512
                                           : c.echo == corv::EchoRow_avx2 ? corv::EchoRowWords_avx2
                                           : c.echo == corv::EchoRow_sse2 ? corv::EchoRowWords_sse2
                                                                          : nullptr;
        EXPECT_EQ(corv::EchoRowWordsKernel(corv::ProcessorLevel), words) << c.level << " " << c.widest;
        EXPECT_EQ(corv::StreamLineKernel(), c.line) << c.level << " " << c.widest;
        EXPECT_EQ(corv::SmoothRangeKernel(), c.smooth) << c.level << " " << c.widest;
    }
    // A level other than the one set gets that level's own table entry.
    corv::SetProcessorLevel(2, corv::kEightWide);
    EXPECT_EQ(corv::EchoRowKernel(0), corv::EchoRow_c);
    corv::SetProcessorLevel(0, corv::kEightWide);
    EXPECT_EQ(corv::EchoRowKernel(2), corv::EchoRow_sse);
    corv::SetProcessorLevel(0);
}

// The double-lane bodies of the plain echo row against it. Every width from 1
// to 40 and longer rows (groups and a tail), sources that end where their
// block ends, up to six taps; the values as frames give them, and products at
// and beyond the 32-bit and 64-bit limits, NaN and infinities, which the
// bodies hand back to the plain arithmetic.
struct ExactBody {
    const char *name;
    corv::EchoRowFn row;
    bool (*runnable)();
};

void PrintTo(const ExactBody &body, std::ostream *os) { *os << body.name; }

class ExactRows : public ::testing::TestWithParam<ExactBody> {
protected:
    void SetUp() override {
        if (!GetParam().runnable()) GTEST_SKIP() << GetParam().name << " cannot execute on this processor";
    }
};

TEST_P(ExactRows, AreThePlainRow) {
    std::mt19937 rng(Seed() + 3);
    std::uniform_int_distribution<int> luma(-32768, 32767), strength(-150, 150);
    std::uniform_real_distribution<float> stream(-9000.0f, 33000.0f), huge(-4e10f, 4e10f);
    const float special[] = {4e19f,     -4e19f, 0x1p31f / 0.15f, -0x1p31f / 0.15f, 2147483648.0f, -0.0f, INFINITY,
                             -INFINITY, NAN,    0x1p-149f,       33024.0f,         -33024.0f};
    constexpr int kGuard = 9;
    int fallbacks = 0;
    for (int round = 0; round < 600; ++round) {
        const int width = round < 40 ? 1 + round : 1 + static_cast<int>(rng() % 760);
        const int taps = static_cast<int>(rng() % 7);
        const bool extreme = round % 4 == 3;
        // Each tap reads a block of its own, of exactly the samples it may read.
        std::vector<std::vector<float>> blocks(6, std::vector<float>(width));
        const float *src[6];
        float gain[6];
        for (int k = 0; k < taps; ++k) {
            for (float &f : blocks[k]) {
                f = std::ldexp(std::round(stream(rng) * 16.0f), -4);  // multiples of 1/16
                if (extreme && rng() % 5 == 0) f = huge(rng);
            }
            if (extreme) blocks[k][rng() % width] = special[rng() % (sizeof special / sizeof special[0])];
            src[k] = blocks[k].data();
            gain[k] = static_cast<float>(strength(rng)) * corv::kGainPerStrength;
        }
        if (extreme && taps > 0) {
            gain[0] = rng() % 2 ? -1.0f : 0.15f;
            fallbacks++;
        }
        std::vector<PixelYC> wide(width + 2 * kGuard);
        for (PixelYC &p : wide) p = {static_cast<int16_t>(luma(rng)), 77, -77};
        if (round % 7 == 0)
            for (int x = 0; x < width; ++x) wide[kGuard + x].y = x % 2 ? 32767 : -32768;
        std::vector<PixelYC> plain = wide;
        const std::vector<PixelYC> original = wide;
        GetParam().row(wide.data() + kGuard, src, gain, taps, width, nullptr);
        corv::EchoRow_c(plain.data() + kGuard, src, gain, taps, width, nullptr);
        for (int i = 0; i < width + 2 * kGuard; ++i) {
            const bool inside = i >= kGuard && i < kGuard + width;
            ASSERT_EQ(wide[i].cb, 77) << i;
            ASSERT_EQ(wide[i].cr, -77) << i;
            ASSERT_EQ(wide[i].y, inside ? plain[i].y : original[i].y)
                << GetParam().name << " x " << i - kGuard << " width " << width << " taps " << taps << " round "
                << round;
        }
    }
    EXPECT_GT(fallbacks, 0);
}

// Products the single-precision rounding carries over a whole number: only an
// exact product truncates them as the plain row does.
TEST_P(ExactRows, TruncateTheExactProduct) {
    const float gain = 3 * corv::kGainPerStrength;
    std::vector<float> source;
    for (int i = 1; source.size() < 64 && i < (1 << 20); ++i) {
        const float s = static_cast<float>(i) * 1024.0f;  // products up to 3e6, a quarter apart in single precision
        const double exact = static_cast<double>(gain) * s;
        volatile float rounded = gain * s;  // stored, so that an x87 build rounds it too
        if (std::trunc(static_cast<double>(rounded)) != std::trunc(exact)) source.push_back(s);
    }
    ASSERT_EQ(source.size(), 64u) << "no product that the rounding carries over a whole number";
    const float *src[1] = {source.data()};
    std::vector<PixelYC> row(64, PixelYC{100, 0, 0}), plain = row;
    GetParam().row(row.data(), src, &gain, 1, 64, nullptr);
    corv::EchoRow_c(plain.data(), src, &gain, 1, 64, nullptr);
    for (int x = 0; x < 64; ++x) ASSERT_EQ(row[x].y, plain[x].y) << "x " << x << " source " << source[x];
}

INSTANTIATE_TEST_SUITE_P(Bodies, ExactRows,
                         ::testing::Values(ExactBody{"Sse2", corv::EchoRowExact_sse2, corv::Sse2Usable},
                                           ExactBody{"Avx2", corv::EchoRowExact_avx2, corv::Avx2Usable},
                                           ExactBody{"Avx512", corv::EchoRowExact_avx512, corv::Avx512Usable}),
                         [](const ::testing::TestParamInfo<ExactBody> &info) { return std::string(info.param.name); });

class EightWide : public ::testing::Test {
protected:
    void SetUp() override { CORV_SKIP_WITHOUT_EIGHT_WIDE(); }
};

// Echo rows: widths of every multiple of 4 (groups of 8 or 16 and a last
// group of 4, 8 or 12), up to six taps at any alignment and at offsets up to
// the stream's ends, ordinary values and sums beyond the 32-bit range.
// With `fromWords`, that form too: the luma from a word buffer at every
// alignment, the row's own y scrambled so that a body reading it fails.
void ExpectTheFourWideRows(corv::EchoRowFn wideRow, uint32_t seed, corv::EchoRowWordsFn fromWords = nullptr) {
    std::mt19937 rng(seed);
    std::mt19937 wordsRng(seed + 1000);
    std::uniform_int_distribution<int> luma(-32768, 32767), strength(-150, 150);
    std::uniform_real_distribution<float> stream(-9000.0f, 33000.0f), huge(-4e10f, 4e10f);
    constexpr int kGuard = 8;
    for (int round = 0; round < 400; ++round) {
        const int width = round < 180 ? 4 * (1 + round) : 4 * (1 + static_cast<int>(rng() % 180));
        const int taps = static_cast<int>(rng() % 7);
        const bool extreme = round % 5 == 4;
        std::vector<float> source(width + 64);
        for (float &f : source) {
            f = std::ldexp(std::round(stream(rng) * 16.0f), -4);
            if (extreme && rng() % 4 == 0) f = huge(rng);
        }
        if (extreme) {
            source[rng() % source.size()] = 4e19f;             // beyond the 64-bit range
            source[rng() % source.size()] = -0x1p31f / 0.15f;  // near the 32-bit edge
            const float special[] = {INFINITY, -INFINITY, NAN, 0x1p31f / 0.15f, 0x1p40f, -0x1p35f};
            source[rng() % source.size()] = special[rng() % 6];
        }
        const float *src[6];
        float gain[6];
        for (int k = 0; k < taps; ++k) {
            src[k] = source.data() + rng() % 61;  // any alignment, up to the end
            gain[k] = static_cast<float>(strength(rng)) * 0.001f;
        }
        if (extreme && taps > 0) gain[0] = 0.15f;
        std::vector<PixelYC> wide(width + 2 * kGuard);
        for (PixelYC &p : wide) p = {static_cast<int16_t>(luma(rng)), 77, -77};
        if (round % 7 == 0)
            for (int x = 0; x < width; ++x) wide[kGuard + x].y = x % 2 ? 32767 : -32768;
        std::vector<PixelYC> four = wide;
        const std::vector<PixelYC> original = wide;
        alignas(16) float scratch[720];
        wideRow(wide.data() + kGuard, src, gain, taps, width, nullptr);
        corv::EchoRow_sse(four.data() + kGuard, src, gain, taps, width, scratch);
        for (int i = 0; i < width + 2 * kGuard; ++i) {
            const bool inside = i >= kGuard && i < kGuard + width;
            ASSERT_EQ(wide[i].cb, 77) << i;
            ASSERT_EQ(wide[i].cr, -77) << i;
            ASSERT_EQ(wide[i].y, inside ? four[i].y : original[i].y)
                << "x " << i - kGuard << " width " << width << " taps " << taps << " round " << round;
        }
        if (!fromWords) continue;
        const int at = static_cast<int>(wordsRng() % 32);
        std::vector<int16_t> words(at + width + kGuard);
        for (int16_t &w : words) w = static_cast<int16_t>(luma(wordsRng));
        for (int x = 0; x < width; ++x) words[at + x] = original[kGuard + x].y;
        const std::vector<int16_t> wordsBefore = words;
        std::vector<PixelYC> viaWords = original;
        for (int x = 0; x < width; ++x) viaWords[kGuard + x].y = static_cast<int16_t>(~original[kGuard + x].y);
        const std::vector<PixelYC> scrambled = viaWords;
        fromWords(viaWords.data() + kGuard, words.data() + at, src, gain, taps, width);
        ASSERT_EQ(words, wordsBefore) << "the words are only read";
        for (int i = 0; i < width + 2 * kGuard; ++i) {
            // No tap writes nothing.
            if (taps == 0) {
                ASSERT_EQ(viaWords[i].y, scrambled[i].y) << i;
                continue;
            }
            const bool inside = i >= kGuard && i < kGuard + width;
            ASSERT_EQ(viaWords[i].cb, 77) << i;
            ASSERT_EQ(viaWords[i].cr, -77) << i;
            ASSERT_EQ(viaWords[i].y, inside ? four[i].y : original[i].y) << "from words at " << at << ": x "
                                                                          << i - kGuard << " width " << width
                                                                          << " taps " << taps << " round " << round;
        }
    }
}

TEST_F(EightWide, EchoRowIsTheFourWideRow) {
    ExpectTheFourWideRows(corv::EchoRow_avx2, Seed(), corv::EchoRowWords_avx2);
}

TEST(FourWideSse2, EchoRowIsTheFourWideRow) {
    if (!FourWideRunnable() || !corv::Sse2Usable())
        GTEST_SKIP() << "this processor does not run SSE2: the SSE2 echo rows cannot execute";
    ExpectTheFourWideRows(corv::EchoRow_sse2, Seed() + 5, corv::EchoRowWords_sse2);
}

TEST(SixteenWide, EchoRowIsTheFourWideRow) {
    if (!FourWideRunnable() || !corv::Avx512Usable())
        GTEST_SKIP() << "this processor does not run AVX-512: the 16-wide bodies cannot execute";
    ExpectTheFourWideRows(corv::EchoRow_avx512, Seed() + 3, corv::EchoRowWords_avx512);
}

// Stream lines: every picture width from 1 to 48 and the frame's, at every
// start of the output modulo 16, blanking lengths from 0 to 136, the extreme
// luma values; guard zones on both sides of the line stay as they were.
void ExpectThePlainLine(corv::StreamLineFn body, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> luma(-32768, 32767);
    constexpr int kGuard = 16;
    constexpr uint32_t kGuardBits = 0x7FC0DEADu;
    std::vector<int> widths;
    for (int w = 1; w <= 48; ++w) widths.push_back(w);
    widths.push_back(719);
    widths.push_back(720);
    int round = 0;
    for (int width : widths)
        for (int shift = 0; shift < 16; shift += width <= 48 ? 5 : 1, ++round) {
            const int front = round % 9 == 0 ? 0 : round % 9 == 1 ? 136 : static_cast<int>(rng() % 137);
            const int back = 136 - front;
            std::vector<PixelYC> row(width);
            for (PixelYC &p : row) p = {static_cast<int16_t>(luma(rng)), 1, 2};
            row[0].y = -32768;
            row[width - 1].y = 32767;
            const int length = width + front + corv::kSyncRunLength + back;
            std::vector<float> wide(length + 2 * kGuard + 16);
            for (float &f : wide) std::memcpy(&f, &kGuardBits, 4);
            std::vector<float> plain = wide;
            body(wide.data() + kGuard + shift, row.data(), width, front, back, 261.0f, -2331.0f);
            corv::StreamLine_c(plain.data() + kGuard + shift, row.data(), width, front, back, 261.0f, -2331.0f);
            for (size_t i = 0; i < wide.size(); ++i) {
                const int at = static_cast<int>(i) - kGuard - shift;
                ASSERT_EQ(Bits(wide[i]), Bits(plain[i])) << "at " << at << " width " << width << " front " << front;
                if (at < 0 || at >= length) {
                    ASSERT_EQ(Bits(wide[i]), kGuardBits) << "outside the line at " << at << " width " << width;
                }
            }
        }
}

// Smoothing: ranges of every length from 1 to 40 and longer ones, at every
// start modulo 16, on whole numbers across the stream's range (as the stream
// holds them), up to the ends of the written part; the scan block ends where
// the last read does, so that a read past it would leave the block.
void ExpectThePlainSmoothing(corv::SmoothRangeFn body, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-33024, 32511);
    const int n = 4096;
    std::vector<float> scan(n);
    for (float &f : scan) f = static_cast<float>(sample(rng));
    for (int i = 100; i < 140; ++i) scan[i] = -33024.0f;  // a run at each end of the range
    for (int i = 200; i < 240; ++i) scan[i] = 32511.0f;
    constexpr uint32_t kGuardBits = 0x7FC0DEADu;
    std::vector<std::pair<int, int>> ranges;
    for (int length = 1; length <= 40; ++length) ranges.push_back({5 + static_cast<int>(rng() % 300), length});
    for (int start = 5; start < 21; ++start) ranges.push_back({start, 1000 + static_cast<int>(rng() % 100)});
    for (int start = 5; start < 21; ++start) ranges.push_back({start, 920});  // one stream line
    ranges.push_back({5, 2100});                                              // more than one chunk
    ranges.push_back({5, n - 10});                                            // the whole written part
    for (const auto &[begin, length] : ranges) {
        const int end = begin + length;
        // Only scan[begin - 5] to scan[end + 4] may be read: a copy of them
        // that ends where its block ends.
        const std::vector<float> reach(scan.begin() + (begin - 5), scan.begin() + (end + 5));
        const float *from = reach.data() - (begin - 5);
        std::vector<float> wide(n), plain(n);
        for (float &f : wide) std::memcpy(&f, &kGuardBits, 4);
        plain = wide;
        body(from, wide.data(), begin, end);
        corv::SmoothRange_c(scan.data(), plain.data(), begin, end);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(Bits(wide[i]), Bits(plain[i])) << "at " << i << " range " << begin << " to " << end;
            if (i < begin || i >= end) {
                ASSERT_EQ(Bits(wide[i]), kGuardBits) << "outside the range at " << i;
            }
        }
    }
}

TEST_F(EightWide, StreamLineIsThePlainLine) { ExpectThePlainLine(corv::StreamLine_avx2, Seed() + 1); }

TEST_F(EightWide, SmoothingIsThePlainSmoothing) { ExpectThePlainSmoothing(corv::SmoothRange_avx2, Seed() + 2); }

// Every other width of the stream bodies, called by name, each where this
// processor runs it: the 4-wide stream lines need SSE2, the 4-wide smoothing
// SSE alone (a Pentium III runs it); the 16-wide ones AVX-512.
struct StreamLineBody {
    const char *name;
    corv::StreamLineFn line;
    bool (*runnable)();
};
struct SmoothingBody {
    const char *name;
    corv::SmoothRangeFn smooth;
    bool (*runnable)();
};

void PrintTo(const StreamLineBody &body, std::ostream *os) { *os << body.name; }
void PrintTo(const SmoothingBody &body, std::ostream *os) { *os << body.name; }

class StreamLineBodies : public ::testing::TestWithParam<StreamLineBody> {};
class SmoothingBodies : public ::testing::TestWithParam<SmoothingBody> {};

TEST_P(StreamLineBodies, AreThePlainLine) {
    if (!GetParam().runnable()) GTEST_SKIP() << GetParam().name << " stream lines cannot execute here";
    ExpectThePlainLine(GetParam().line, Seed() + 6);
}

TEST_P(SmoothingBodies, AreThePlainSmoothing) {
    if (!GetParam().runnable()) GTEST_SKIP() << GetParam().name << " smoothing cannot execute here";
    ExpectThePlainSmoothing(GetParam().smooth, Seed() + 7);
}

INSTANTIATE_TEST_SUITE_P(Bodies, StreamLineBodies,
                         ::testing::Values(StreamLineBody{"Sse2", corv::StreamLine_sse2, PlainSse2Runnable},
                                           StreamLineBody{"SixteenWide", corv::StreamLine_avx512, SixteenWideRunnable}),
                         [](const ::testing::TestParamInfo<StreamLineBody> &info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Bodies, SmoothingBodies,
                         ::testing::Values(SmoothingBody{"FourWide", corv::SmoothRange_sse, FourWideRunnable},
                                           SmoothingBody{"SixteenWide", corv::SmoothRange_avx512, SixteenWideRunnable}),
                         [](const ::testing::TestParamInfo<SmoothingBody> &info) {
                             return std::string(info.param.name);
                         });

// The stream smoothed straight from the rows, in 32- and 16-bit lanes.
// Picture widths 1 to 48 and the frame's, every start of the output modulo 16,
// both ends of the 16-bit range (and of 0 to 4095 for the 16-bit lanes),
// guard zones on both sides of every output; the codes read end where the
// last permitted read does.
constexpr int32_t kGuardCode = 0x5A5A5A5A;

void ExpectThePlainCodes(corv::LumaCodesFn body, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> luma(-32768, 32767);
    constexpr int kGuard = 16;
    std::vector<int> widths;
    for (int w = 1; w <= 48; ++w) widths.push_back(w);
    widths.push_back(720);
    for (int width : widths)
        for (int shift = 0; shift < 16; ++shift) {
            std::vector<PixelYC> row(width);
            for (PixelYC &p : row) p = {static_cast<int16_t>(luma(rng)), -1, -1};
            row[rng() % width].y = -32768;
            row[rng() % width].y = 32767;
            std::vector<int32_t> wide(width + 2 * kGuard + 16, kGuardCode), plain = wide;
            body(wide.data() + kGuard + shift, row.data(), width);
            corv::LumaCodes_c(plain.data() + kGuard + shift, row.data(), width);
            for (size_t i = 0; i < wide.size(); ++i)
                ASSERT_EQ(wide[i], plain[i]) << "at " << static_cast<int>(i) - kGuard - shift << " width " << width;
        }
}

// Counts 1 to 40 and longer ones, every start modulo 16.
std::vector<int> CodeCounts(std::mt19937 &rng) {
    std::vector<int> counts;
    for (int c = 1; c <= 40; ++c) counts.push_back(c);
    // Where the 16-wide form's two-load groups start (55 codes) and stop with
    // a whole or a partial group left.
    for (int c : {54, 55, 56, 63, 64, 86, 87, 88, 95, 96, 97, 118, 119, 120}) counts.push_back(c);
    // Where the 8-wide form's two halves start (38 codes), grow by a group
    // of eight each (every sixteenth count), and leave one to twenty-one
    // codes after them.
    for (int c : {37, 38, 39, 53, 57, 70, 71, 72, 73, 85, 89, 101, 102, 103, 725}) counts.push_back(c);
    for (int k = 0; k < 16; ++k) counts.push_back(700 + static_cast<int>(rng() % 220));
    counts.push_back(920);
    return counts;
}

template <typename Code>
void ExpectThePlainCodeSmoothing(void (*body)(const Code *, float *, int), int lowest, int highest, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> code(lowest, highest);
    constexpr int kGuard = 16;
    for (int count : CodeCounts(rng))
        for (int shift = 0; shift < 16; shift += count <= 40 ? 1 : 5) {
            std::vector<int32_t> codes(count + 10);
            for (int32_t &c : codes) c = code(rng);
            const int run = static_cast<int>(rng() % codes.size());  // a run of each extreme
            for (int k = run; k < run + 11 && k < static_cast<int>(codes.size()); ++k) codes[k] = highest;
            const int low = static_cast<int>(rng() % codes.size());
            for (int k = low; k < low + 11 && k < static_cast<int>(codes.size()); ++k) codes[k] = lowest;
            // Eleven codes of 512 (a field's edge blanking) smooth to 0, which
            // must come out as +0.
            const int zero = static_cast<int>(rng() % codes.size());
            for (int k = zero; k < zero + 11 && k < static_cast<int>(codes.size()); ++k) codes[k] = 512;
            // The codes end where the last permitted read does.
            const std::vector<Code> reach(codes.begin(), codes.end());
            std::vector<float> wide(count + 2 * kGuard + 16), plain;
            for (float &f : wide) std::memcpy(&f, &kGuardCode, 4);
            plain = wide;
            body(reach.data(), wide.data() + kGuard + shift, count);
            corv::SmoothCodes_c(codes.data(), plain.data() + kGuard + shift, count);
            for (size_t i = 0; i < wide.size(); ++i) {
                const int at = static_cast<int>(i) - kGuard - shift;
                ASSERT_EQ(Bits(wide[i]), Bits(plain[i])) << "at " << at << " count " << count;
                if (at < 0 || at >= count) {
                    ASSERT_EQ(Bits(wide[i]), static_cast<uint32_t>(kGuardCode)) << "outside at " << at;
                }
            }
        }
}

// The 16-bit codes: the same words, and rows with any y outside 0 to 4095
// (one sample, anywhere, just outside either end) told apart from the rest.
void ExpectTheNarrowCodes(corv::LumaCodes16Fn body, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> luma(0, 4095);
    constexpr int kGuard = 16;
    constexpr int16_t kGuardWord = 0x5A5A;
    const int16_t outside[] = {-1, 4096, -32768, 32767};
    std::vector<int> widths;
    for (int w = 1; w <= 48; ++w) widths.push_back(w);
    widths.push_back(720);
    for (int width : widths)
        for (int round = 0; round < 12; ++round) {
            std::vector<PixelYC> row(width);
            for (PixelYC &p : row) p = {static_cast<int16_t>(luma(rng)), -1, 5000};
            row[rng() % width].y = 0;
            row[rng() % width].y = 4095;
            const bool fits = round % 3 != 0;
            if (!fits) row[rng() % width].y = outside[rng() % 4];
            const int shift = round;
            std::vector<int16_t> wide(width + 2 * kGuard + 16, kGuardWord);
            const bool told = body(wide.data() + kGuard + shift, row.data(), width);
            ASSERT_EQ(told, fits) << "width " << width << " round " << round;
            for (size_t i = 0; i < wide.size(); ++i) {
                const int at = static_cast<int>(i) - kGuard - shift;
                const int16_t expected = at >= 0 && at < width ? row[at].y : kGuardWord;
                ASSERT_EQ(wide[i], expected) << "at " << at << " width " << width;
            }
        }
}

TEST_F(EightWide, StreamCodesAreThePlainCodes) {
    ExpectThePlainCodes(corv::LumaCodes_avx2, Seed() + 15);
    ExpectTheNarrowCodes(corv::LumaCodes16_avx2, Seed() + 16);
}

TEST_F(EightWide, CodeSmoothingIsThePlainSmoothing) {
    ExpectThePlainCodeSmoothing<int32_t>(corv::SmoothCodes_avx2, -32768, 33023, Seed() + 17);
    ExpectThePlainCodeSmoothing<int16_t>(corv::SmoothCodes16_avx2, 0, 4095, Seed() + 18);
}

// A processor with SSE2 smooths from the rows at 4 wide as well.
TEST(FourWideSse2, StreamCodesAreThePlainCodes) {
    if (!FourWideRunnable() || !corv::Sse2Usable())
        GTEST_SKIP() << "this processor does not run SSE2: the SSE2 stream codes cannot execute";
    ExpectThePlainCodes(corv::LumaCodes_sse2, Seed() + 19);
    ExpectTheNarrowCodes(corv::LumaCodes16_sse2, Seed() + 20);
}

TEST(FourWideSse2, CodeSmoothingIsThePlainSmoothing) {
    if (!FourWideRunnable() || !corv::Sse2Usable())
        GTEST_SKIP() << "this processor does not run SSE2: the SSE2 code smoothing cannot execute";
    ExpectThePlainCodeSmoothing<int32_t>(corv::SmoothCodes_sse2, -32768, 33023, Seed() + 21);
    ExpectThePlainCodeSmoothing<int16_t>(corv::SmoothCodes16_sse2, 0, 4095, Seed() + 22);
}

TEST(SixteenWide, StreamCodesAreThePlainCodes) {
    if (!SixteenWideRunnable())
        GTEST_SKIP() << "this processor does not run AVX-512: the 16-wide bodies cannot execute";
    ExpectThePlainCodes(corv::LumaCodes_avx512, Seed() + 11);
    ExpectTheNarrowCodes(corv::LumaCodes16_avx512, Seed() + 12);
}

TEST(SixteenWide, CodeSmoothingIsThePlainSmoothing) {
    if (!SixteenWideRunnable())
        GTEST_SKIP() << "this processor does not run AVX-512: the 16-wide bodies cannot execute";
    // Codes are samples + 256: the stream's range, sync levels included.
    ExpectThePlainCodeSmoothing<int32_t>(corv::SmoothCodes_avx512, -32768, 33023, Seed() + 13);
    ExpectThePlainCodeSmoothing<int16_t>(corv::SmoothCodes16_avx512, 0, 4095, Seed() + 14);
}

struct BlurCase {
    int w, h, stride;
    int fill;  // 0 picture, 1 any 16-bit luma, 2 the two extremes in turn, 3 blocks of them
};

// The luma of a case; blocks of the two extremes overshoot the 16-bit range
// at their edges, so the columns' output wraps before the rows take it.
void FillBlurCase(Frame &frame, const BlurCase &c, std::mt19937 &rng) {
    frame.FillPicture(rng());
    std::uniform_int_distribution<int> luma(-32768, 32767);
    if (c.fill != 0)
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                frame.Y(x, y) = c.fill == 1   ? static_cast<int16_t>(luma(rng))
                                : c.fill == 2 ? ((x + y) % 2 ? 32767 : -32768)
                                              : ((x / 5 + y / 7) % 2 ? 32767 : -32768);
}

// A frame of the case blurred by columns, by rows, then both as a frame has them, on the
// one-line 4-wide blur and at `width`, whose body `chosen` says was picked:
// every luma bit for bit, chroma and the pixels beyond the picture untouched.
template <typename Chosen>
void ExpectTheFourWideBlur(const BlurCase &c, std::mt19937 &rng, int32_t width, Chosen chosen) {
    const int w = c.w, h = c.h, stride = c.stride;
    Frame frame(w, h, stride);
    FillBlurCase(frame, c, rng);
    for (int pass = 0; pass < 3; ++pass) {
        Frame four = frame, wide = frame;
        four.info.image = four.pixels.data();
        wide.info.image = wide.pixels.data();
        corv::SetProcessorLevel(2, corv::kFourWide);
        ASSERT_EQ(corv::BlurLines8Kernel(2), nullptr);
        ASSERT_EQ(corv::BlurLines16Kernel(2), nullptr);
        if (pass != 1) corv::BlurLines(corv::kBlurColumns, 2, &four.info);
        if (pass != 0) corv::BlurLines(corv::kBlurRows, 2, &four.info);
        corv::SetProcessorLevel(2, width);
        ASSERT_TRUE(chosen()) << "the wide body was not picked at width " << width;
        if (pass != 1) corv::BlurLines(corv::kBlurColumns, 2, &wide.info);
        if (pass != 0) corv::BlurLines(corv::kBlurRows, 2, &wide.info);
        int changed = 0;
        for (size_t i = 0; i < frame.pixels.size(); ++i) {
            ASSERT_EQ(wide.pixels[i].y, four.pixels[i].y)
                << "x " << i % stride << " y " << i / stride << " frame " << w << "x" << h << " pass " << pass;
            ASSERT_EQ(wide.pixels[i].cb, frame.pixels[i].cb);
            ASSERT_EQ(wide.pixels[i].cr, frame.pixels[i].cr);
            if (static_cast<int>(i % stride) >= w) {
                ASSERT_EQ(wide.pixels[i].y, frame.pixels[i].y) << "wrote beyond the picture";
            }
            changed += wide.pixels[i].y != frame.pixels[i].y;
        }
        EXPECT_GT(changed, 0) << w << "x" << h << " pass " << pass;
    }
}

// The blur eight lines at a time against the one-line 4-wide blur: frames
// whose widths and heights leave lines over for the one-line path, strides
// wider than the picture, lines of every length up to 832, luma at both ends
// of the 16-bit range; every pixel bit for bit, chroma and the pixels beyond
// the picture untouched.
class EightWideBlur : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        CORV_SKIP_WITHOUT_EIGHT_WIDE();
    }
};

TEST_F(EightWideBlur, IsTheFourWideBlur) {
    std::mt19937 rng(Seed() + 4);
    const BlurCase cases[] = {{720, 480, 720, 0}, {723, 37, 730, 1}, {8, 832, 9, 1},    {832, 8, 832, 1},
                              {17, 9, 20, 2},     {41, 60, 44, 3},   {1 + static_cast<int>(rng() % 64), 23, 70, 1}};
    for (const BlurCase &c : cases) {
        ExpectTheFourWideBlur(c, rng, corv::kEightWide,
                              [] { return corv::BlurLines8Kernel(2) == &corv::BlurLines8_avx2; });
    }
    corv::SetProcessorLevel(0);
}

// Called by name on eight lines inside a wider picture: columns 3 to 10 and
// rows 5 to 12 of a 301 x 203 picture; nothing outside them changes.
TEST_F(EightWideBlur, EightLinesByNameAreTheFourWideBlurOfThem) {
    std::mt19937 rng(Seed() + 5);
    std::uniform_int_distribution<int> luma(-32768, 32767);
    for (corv::BlurDirection direction : {corv::kBlurColumns, corv::kBlurRows}) {
        const bool columns = direction == corv::kBlurColumns;
        Frame frame(301, 203, 307);
        for (PixelYC &p : frame.pixels) p.y = static_cast<int16_t>(luma(rng));
        Frame wide = frame;
        wide.info.image = wide.pixels.data();
        // The expected lines: the 4-wide blur of a frame holding only them.
        Frame only(columns ? 8 : 301, columns ? 203 : 8, 307);
        for (int y = 0; y < only.height; ++y)
            for (int x = 0; x < only.width; ++x) only.At(x, y) = frame.At(columns ? x + 3 : x, columns ? y : y + 5);
        corv::SetProcessorLevel(2, corv::kFourWide);
        corv::BlurLines(direction, 2, &only.info);
        corv::SetProcessorLevel(2, corv::kEightWide);
        if (columns)
            corv::BlurLines8_avx2(&wide.At(3, 0), 1, wide.stride, wide.height);
        else
            corv::BlurLines8_avx2(&wide.At(0, 5), wide.stride, 1, wide.width);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.stride; ++x) {
                const bool inside = columns ? x >= 3 && x < 11 && x < frame.width : y >= 5 && y < 13 && x < frame.width;
                const PixelYC expected = inside ? only.At(columns ? x - 3 : x, columns ? y : y - 5) : frame.At(x, y);
                ASSERT_EQ(wide.At(x, y).y, expected.y) << x << "," << y << (columns ? " columns" : " rows");
                ASSERT_EQ(wide.At(x, y).cb, frame.At(x, y).cb);
            }
    }
    corv::SetProcessorLevel(0);
}

// The 16-wide blur against the one-line 4-wide blur, as frames run it:
// frames that leave lines over for the 8-wide and one-line paths, lines longer
// than the 16-wide body takes (it hands them to the 8-wide one), rows in
// blocks of 16 samples with a ragged last block, luma at both ends of the
// 16-bit range; every pixel bit for bit, chroma and the pixels beyond the
// picture untouched.
class SixteenWideBlur : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        if (!SixteenWideRunnable())
            GTEST_SKIP() << "this processor does not run AVX-512: the 16-wide bodies cannot execute";
    }
};

TEST_F(SixteenWideBlur, IsTheFourWideBlur) {
    std::mt19937 rng(Seed() + 6);
    const BlurCase cases[] = {{720, 480, 720, 0}, {720, 480, 724, 2}, {815, 33, 815, 1}, {816, 17, 820, 1},
                              {47, 815, 50, 1},   {31, 816, 31, 2},   {16, 16, 16, 1},   {40, 3, 41, 1},
                              {720, 480, 720, 3}};
    corv::SetProcessorLevel(2, corv::kEightWide);
    ASSERT_EQ(corv::BlurLines16Kernel(2), nullptr) << "the 16-wide blur needs width 16";
    for (const BlurCase &c : cases) {
        ExpectTheFourWideBlur(c, rng, corv::kSixteenWide,
                              [] { return corv::BlurLines16Kernel(2) == &corv::BlurLines16_avx512; });
    }
    corv::SetProcessorLevel(0);
}

// Every line length from 1 to 832, called by name on lines inside a wider
// picture, both ways: the 8-wide body streams lines up to 815 samples and
// follows the period beyond; the 16-wide body takes the first and refuses the
// rest, leaving them untouched. Nothing outside the lines changes.
struct LinesBody {
    const char *name;
    int lines;
    bool (*run)(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length);
    bool (*runnable)();
};

bool RunEight(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length) {
    corv::BlurLines8_avx2(first, lineStep, sampleStep, length);
    return true;
}

class EightWideBlurLines : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        CORV_SKIP_WITHOUT_EIGHT_WIDE();
    }
};

TEST_F(EightWideBlurLines, EveryLengthIsTheFourWideBlur) {
    const LinesBody bodies[] = {{"8-wide", 8, RunEight, EightWideRunnable},
                                {"16-wide", 16, corv::BlurLines16_avx512, SixteenWideRunnable}};
    std::mt19937 rng(Seed() + 7);
    std::uniform_int_distribution<int> luma(-32768, 32767);
    for (const LinesBody &body : bodies) {
        if (!body.runnable()) continue;
        for (corv::BlurDirection direction : {corv::kBlurColumns, corv::kBlurRows}) {
            const bool columns = direction == corv::kBlurColumns;
            for (int length = 1; length <= corv::kBlurLineLength; ++length) {
                // The lines start at line 2 and sample 0 of a picture two lines
                // wider on each side than they are.
                const int lines = body.lines + 4;
                Frame frame(columns ? lines : length, columns ? length : lines, (columns ? lines : length) + 3);
                for (PixelYC &p : frame.pixels) p.y = static_cast<int16_t>(luma(rng));
                Frame wide = frame;
                wide.info.image = wide.pixels.data();
                Frame only(columns ? body.lines : length, columns ? length : body.lines, frame.stride);
                for (int y = 0; y < only.height; ++y)
                    for (int x = 0; x < only.width; ++x)
                        only.At(x, y) = frame.At(columns ? x + 2 : x, columns ? y : y + 2);
                corv::SetProcessorLevel(2, corv::kFourWide);
                corv::BlurLines(direction, 2, &only.info);
                const bool took = columns ? body.run(&wide.At(2, 0), 1, wide.stride, length)
                                          : body.run(&wide.At(0, 2), wide.stride, 1, length);
                ASSERT_EQ(took, body.lines == 8 || length <= 815) << body.name << " length " << length;
                for (int y = 0; y < frame.height; ++y)
                    for (int x = 0; x < frame.stride; ++x) {
                        const int line = columns ? x - 2 : y - 2;
                        const bool inside = took && line >= 0 && line < body.lines && x < frame.width;
                        const PixelYC expected =
                            inside ? only.At(columns ? x - 2 : x, columns ? y : y - 2) : frame.At(x, y);
                        ASSERT_EQ(wide.At(x, y).y, expected.y) << body.name << (columns ? " columns" : " rows")
                                                               << " length " << length << " at " << x << "," << y;
                        ASSERT_EQ(wide.At(x, y).cb, frame.At(x, y).cb);
                        ASSERT_EQ(wide.At(x, y).cr, frame.At(x, y).cr);
                    }
            }
        }
    }
    corv::SetProcessorLevel(0);
}

}  // namespace
}  // namespace corv::test
