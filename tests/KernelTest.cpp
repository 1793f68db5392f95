// Exactness of every kernel table entry, in the manner of a SIMD check
// harness: seeded random inputs, the same inputs to every form, guard zones
// around every output, and each form held to its own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "blur/D4.h"
#include "canceller/EchoRow.h"
#include "cpu/Dispatch.h"
#include "tests/FilterFixture.h"

namespace {

uint32_t Seed() {
    static const uint32_t seed = [] {
        const char *text = std::getenv("CORV_SEED");
        const uint32_t s = text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20261214u;
        std::printf("kernel test seed: %u (set CORV_SEED to repeat another)\n", s);
        return s;
    }();
    return seed;
}

constexpr int kGuard = 16;  // floats of guard zone either side
constexpr uint32_t kGuardBits = 0x7FC0DEADu;

// An output area with guard zones, its start placed `misalign` floats past a
// 16-byte boundary.
struct Guarded {
    std::vector<float> storage;
    float *data;
    int count;
    Guarded(int n, int misalign = 0) : storage(n + 2 * kGuard + 8), count(n) {
        auto base = reinterpret_cast<uintptr_t>(storage.data() + kGuard);
        base = (base + 15) & ~uintptr_t{15};
        data = reinterpret_cast<float *>(base) + misalign;
        for (float &f : storage) std::memcpy(&f, &kGuardBits, 4);
    }
    bool GuardsIntact() const {
        for (const float *p = storage.data(); p < storage.data() + storage.size(); ++p) {
            if (p >= data && p < data + count) continue;
            uint32_t bits;
            std::memcpy(&bits, p, 4);
            if (bits != kGuardBits) return false;
        }
        return true;
    }
};

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Random line values as the blur sees them: integer luma, and fractional
// intermediates of any sign.
void RandomLine(std::mt19937 &rng, float *x, int n) {
    std::uniform_real_distribution<float> real(-40000.0f, 40000.0f);
    std::uniform_int_distribution<int> luma(-32768, 32767);
    const bool integers = rng() & 1;
    for (int i = 0; i < n; ++i) x[i] = integers ? static_cast<float>(luma(rng)) : real(rng);
}

// Reference of the plain arithmetic: four double products summed in order,
// one rounding. Indices modulo the line.
float Ref4(double c0, float v0, double c1, float v1, double c2, float v2, double c3, float v3) {
    double s = c0 * v0;
    s = s + c1 * v1;
    s = s + c2 * v2;
    s = s + c3 * v3;
    return static_cast<float>(s);
}

// Reference of the 4-wide arithmetic for one lane: every product and partial
// sum rounded to single precision.
float Lane4(float c0, float v0, float c1, float v1, float c2, float v2, float c3, float v3) {
    volatile float p1 = c0 * v0, p2 = c1 * v1, p3 = c2 * v2, p4 = c3 * v3;
    volatile float s = p1 + p2;
    s = s + p3;
    s = s + p4;
    return s;
}

const float h0 = corv::D4H0, h1 = corv::D4H1, h2 = corv::D4H2, h3 = corv::D4H3;

// Bound on the difference between the two forms of one output: a few units of
// single-precision rounding of the largest partial magnitude.
bool Close(float a, float b, double magnitude) {
    return std::fabs(static_cast<double>(a) - b) <= 8.0 * 0x1p-24 * magnitude + 1e-30;
}

TEST(Kernels, CoefficientBitPatterns) {
    EXPECT_EQ(Bits(corv::D4H0), 0x3EF746EAu);
    EXPECT_EQ(Bits(corv::D4H1), 0x3F5625EFu);
    EXPECT_EQ(Bits(corv::D4H2), 0x3E6585F8u);
    EXPECT_EQ(Bits(corv::D4H3), 0xBE0483EEu);
}

void CheckForward(int level, int n, std::mt19937 &rng, int &differ) {
    Guarded x(n);
    RandomLine(rng, x.data, n);
    Guarded out(n, static_cast<int>(rng() % 4));  // the 4-wide form needs no alignment of out
    corv::ForwardTransformTable[level](x.data, n, out.data);
    ASSERT_TRUE(out.GuardsIntact()) << "level " << level << " n " << n;
    Guarded plain(n);
    corv::D4Forward_c(x.data, n, plain.data);
    const int half = n / 2;
    for (int k = 0; k < half; ++k) {
        const float *v = x.data;
        const float a = v[2 * k], b = v[2 * k + 1], c = v[(2 * k + 2) % n], d = v[(2 * k + 3) % n];
        float s, w;
        if (level == 2) {
            s = Lane4(h0, a, h1, b, h2, c, h3, d);
            w = Lane4(-h2, b, h3, a, -h0, d, h1, c);  // lanes 2, 3: P1 = -h2 p1, P2 = h3 p0, ...
        } else {
            s = Ref4(h0, a, h1, b, h2, c, h3, d);
            w = Ref4(h3, a, -h2, b, h1, c, -h0, d);
        }
        ASSERT_EQ(Bits(out.data[k]), Bits(s)) << "s[" << k << "] level " << level << " n " << n;
        ASSERT_EQ(Bits(out.data[half + k]), Bits(w)) << "d[" << k << "] level " << level << " n " << n;
        const double mag = std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d);
        ASSERT_TRUE(Close(out.data[k], plain.data[k], mag));
        ASSERT_TRUE(Close(out.data[half + k], plain.data[half + k], mag));
        differ += Bits(out.data[k]) != Bits(plain.data[k]);
    }
}

void CheckInverse(int level, int half, std::mt19937 &rng, int &differ) {
    // a and d at any alignment, also the two halves of one array.
    Guarded coefficients(2 * half + 3);
    RandomLine(rng, coefficients.data, 2 * half + 3);
    const bool oneArray = rng() & 1;
    const float *a = coefficients.data + (oneArray ? 0 : 1 + rng() % 2);
    const float *d = oneArray ? a + half : a + half + 1;
    Guarded out(2 * half);
    corv::InverseTransformTable[level](a, d, half, out.data);
    ASSERT_TRUE(out.GuardsIntact()) << "level " << level << " half " << half;
    Guarded plain(2 * half);
    corv::D4Inverse_c(a, d, half, plain.data);
    for (int k = 0; k < half; ++k) {
        const int p = (k + half - 1) % half;
        float e, o;
        if (level == 2) {
            e = Lane4(h0, a[k], h2, a[p], h3, d[k], h1, d[p]);
            o = Lane4(h1, a[k], h3, a[p], -h2, d[k], -h0, d[p]);
        } else {
            e = Ref4(h0, a[k], h2, a[p], h3, d[k], h1, d[p]);
            o = Ref4(h1, a[k], h3, a[p], -h2, d[k], -h0, d[p]);
        }
        ASSERT_EQ(Bits(out.data[2 * k]), Bits(e)) << "out[" << 2 * k << "] level " << level << " half " << half;
        ASSERT_EQ(Bits(out.data[2 * k + 1]), Bits(o)) << "out[" << 2 * k + 1 << "] level " << level;
        const double mag = std::fabs(a[k]) + std::fabs(a[p]) + std::fabs(d[k]) + std::fabs(d[p]);
        ASSERT_TRUE(Close(out.data[2 * k], plain.data[2 * k], mag));
        differ += Bits(out.data[2 * k]) != Bits(plain.data[2 * k]);
    }
}

// Every table entry, by its index; the same seed gives every entry the same
// inputs.
using KernelEntry = corv::test::AtLevel;

TEST_P(KernelEntry, ForwardTransformEveryLength) {
    const int level = GetParam();
    std::mt19937 rng(Seed());
    int differ = 0;
    std::vector<int> lengths;
    if (level == 2) {
        for (int n = 16; n <= 256; n += 8) lengths.push_back(n);
    } else {
        for (int n = 2; n <= 256; n += 2) lengths.push_back(n);
    }
    lengths.push_back(832);
    for (int n : lengths)
        for (int round = 0; round < 4; ++round) CheckForward(level, n, rng, differ);
    if (level == 2) {
        EXPECT_GT(differ, 0) << "the 4-wide entry computes exactly as the plain one";
    }
}

TEST_P(KernelEntry, InverseTransformEveryLength) {
    const int level = GetParam();
    std::mt19937 rng(Seed() + 1);
    int differ = 0;
    std::vector<int> halves;
    if (level == 2) {
        for (int n = 8; n <= 128; n += 4) halves.push_back(n);
    } else {
        for (int n = 1; n <= 128; ++n) halves.push_back(n);
    }
    halves.push_back(416);
    for (int half : halves)
        for (int round = 0; round < 4; ++round) CheckInverse(level, half, rng, differ);
    if (level == 2) {
        EXPECT_GT(differ, 0) << "the 4-wide entry computes exactly as the plain one";
    }
}

TEST(Kernels, PlainOnlyKernelsAgainstTheirDefinitions) {
    std::mt19937 rng(Seed() + 2);
    for (int n = 4; n <= 96; n += 2) {
        Guarded x(n);
        RandomLine(rng, x.data, n);
        // D4AnalyzeLowOdd: the approximation of x advanced by one sample;
        // out[n/2] onward stays as it was.
        Guarded odd(n);
        for (int i = 0; i < n; ++i) odd.data[i] = -1.5f;
        corv::D4AnalyzeLowOdd(x.data, n, odd.data);
        ASSERT_TRUE(odd.GuardsIntact());
        std::vector<float> advanced(n), forward(n);
        for (int i = 0; i < n; ++i) advanced[i] = x.data[(i + 1) % n];
        corv::D4Forward_c(advanced.data(), n, forward.data());
        for (int i = 0; i < n / 2; ++i) ASSERT_EQ(Bits(odd.data[i]), Bits(forward[i])) << n << " " << i;
        for (int i = n / 2; i < n; ++i) ASSERT_EQ(odd.data[i], -1.5f);

        // D4SynthesizeLowShifted: the inverse with zero detail, one sample later.
        const int half = n / 2;
        Guarded shifted(n);
        corv::D4SynthesizeLowShifted(x.data, half, shifted.data);
        ASSERT_TRUE(shifted.GuardsIntact());
        std::vector<float> zeros(half, 0.0f), inverse(n);
        corv::D4Inverse_c(x.data, zeros.data(), half, inverse.data());
        for (int j = 0; j < n; ++j) ASSERT_EQ(Bits(shifted.data[j]), Bits(inverse[(j + n - 1) % n])) << n << " " << j;
    }
}

// A sum that only double-precision intermediates round as the plain forms
// must: 3 h0 lies exactly halfway between two floats, and a product of about
// 2^-61 follows it. Rounded to double at every step the product vanishes and
// the tie goes to the even float; kept in a wider register (an x87 unit left
// at extended precision) it tips the result to the float below.
TEST(Kernels, PlainSumsRoundToDoubleAtEveryStep) {
    const double tie = 3.0 * static_cast<double>(corv::D4H0);  // exact: 25 significant bits
    const float even = static_cast<float>(tie);
    const float below = std::nextafter(even, 0.0f);
    ASSERT_EQ(static_cast<double>(even) - tie, tie - static_cast<double>(below)) << "3 h0 is not a tie";
    ASSERT_EQ(Bits(even) & 1u, 0u);

    struct Case {
        const char *kernel;
        float (*output)();
    };
    static const float tiny = 0x1p-58f;
    const Case cases[] = {
        {"D4Forward_c",
         [] {
             const float x[4] = {3.0f, 0.0f, 0.0f, tiny};  // h0 3 + h1 0 + h2 0 + h3 tiny
             float out[4];
             corv::D4Forward_c(x, 4, out);
             return out[0];
         }},
        {"D4Inverse_c",
         [] {
             const float a[2] = {3.0f, 0.0f}, d[2] = {tiny, 0.0f};  // h0 3 + h2 0 + h3 tiny + h1 0
             float out[4];
             corv::D4Inverse_c(a, d, 2, out);
             return out[0];
         }},
        {"D4AnalyzeLowOdd",
         [] {
             const float x[6] = {0.0f, 3.0f, 0.0f, 0.0f, tiny, 0.0f};  // from x[1]: h0 3 + ... + h3 tiny
             float out[3];
             corv::D4AnalyzeLowOdd(x, 6, out);
             return out[0];
         }},
        {"D4SynthesizeLowShifted",
         [] {
             const float a[2] = {3.0f, -tiny};  // out[1] = h0 3 + h2 (-tiny)
             float out[4];
             corv::D4SynthesizeLowShifted(a, 2, out);
             return out[1];
         }},
    };
    for (const Case &c : cases) EXPECT_EQ(Bits(c.output()), Bits(even)) << c.kernel;
}

// Echo rows: luma and stream values as a frame gives them, gains as the
// settings allow.
TEST_P(KernelEntry, EchoRow) {
    std::mt19937 rng(Seed() + 3);
    std::uniform_int_distribution<int> luma(-32768, 32767), strength(-150, 150);
    std::uniform_real_distribution<float> stream(-9000.0f, 33000.0f);
    const int level = GetParam();
    int differ = 0;
    for (int round = 0; round < 200; ++round) {
        const int width = 4 * (1 + static_cast<int>(rng() % 180));
        const int taps = static_cast<int>(rng() % 7);
        std::vector<float> source(width + 32 * 6);
        for (float &f : source) f = std::ldexp(std::round(stream(rng) * 16.0f), -4);  // multiples of 1/16
        const float *src[6];
        float gain[6];
        for (int k = 0; k < taps; ++k) {
            src[k] = source.data() + 5 * k + rng() % 3;  // any alignment
            gain[k] = static_cast<float>(strength(rng)) * 0.001f;
        }
        std::vector<PixelYC> row(width + 8), original;
        for (PixelYC &p : row) p = {static_cast<int16_t>(luma(rng)), 77, -77};
        original = row;
        Guarded scratch(width);
        corv::EchoRowTable[level](row.data(), src, gain, taps, width, scratch.data);
        if (level == 2) {
            ASSERT_TRUE(scratch.GuardsIntact());
        }
        std::vector<PixelYC> plain = original;
        corv::EchoRow_c(plain.data(), src, gain, taps, width, nullptr);
        for (int x = 0; x < width + 8; ++x) {
            ASSERT_EQ(row[x].cb, 77);
            ASSERT_EQ(row[x].cr, -77);
            if (x >= width) {
                ASSERT_EQ(row[x].y, original[x].y) << "wrote past the row";
                continue;
            }
            int16_t expected;
            if (level == 2) {
                volatile float acc = static_cast<float>(original[x].y);
                for (int k = 0; k < taps; ++k) {
                    volatile float product = gain[k] * src[k][x];
                    acc = acc + product;
                }
                expected = static_cast<int16_t>(static_cast<int64_t>(acc));
            } else {
                int64_t sum = original[x].y;
                for (int k = 0; k < taps; ++k) sum += static_cast<int64_t>(static_cast<double>(gain[k]) * src[k][x]);
                expected = static_cast<int16_t>(sum);
            }
            ASSERT_EQ(row[x].y, expected) << "level " << level << " x " << x << " taps " << taps;
            differ += row[x].y != plain[x].y;
        }
    }
    if (level == 2) {
        EXPECT_GT(differ, 0) << "the 4-wide entry computes exactly as the plain one";
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelEntry, ::testing::Values(0, 1, 2), corv::test::LevelName);

}  // namespace

namespace {

// Sums beyond the 32-bit range, mixed with ordinary ones: the 4-wide entry
// still keeps the low 16 bits of the 64-bit truncation, group by group.
TEST_P(KernelEntry, EchoRowWideSums) {
    const int level = GetParam();
    std::mt19937 rng(Seed() + 4);
    std::uniform_real_distribution<float> big(-4e10f, 4e10f);
    const int width = 64;
    std::vector<float> source(width);
    for (int x = 0; x < width; ++x) source[x] = (x / 4) % 3 == 0 ? big(rng) : static_cast<float>(x * 37 - 900);
    source[9] = 4e19f;  // beyond the 64-bit range: converts to the most negative integer
    const float *src[1] = {source.data()};
    const float gain[1] = {0.5f};
    {  // one row at this level
        std::vector<PixelYC> row(width);
        for (int x = 0; x < width; ++x) row[x] = {static_cast<int16_t>(x * 101 - 3000), 5, -5};
        const std::vector<PixelYC> original = row;
        Guarded scratch(width);
        corv::EchoRowTable[level](row.data(), src, gain, 1, width, scratch.data);
        for (int x = 0; x < width; ++x) {
            double exact;
            if (level == 2) {
                volatile float product = gain[0] * source[x];
                volatile float acc = static_cast<float>(original[x].y) + product;
                exact = acc;
            } else {
                exact = std::trunc(static_cast<double>(gain[0]) * source[x]);
            }
            int64_t truncated = INT64_MIN;
            if (exact >= -0x1p63 && exact < 0x1p63) truncated = static_cast<int64_t>(exact);
            const int64_t sum =
                level == 2
                    ? truncated
                    : static_cast<int64_t>(static_cast<uint64_t>(original[x].y) + static_cast<uint64_t>(truncated));
            ASSERT_EQ(row[x].y, static_cast<int16_t>(static_cast<uint16_t>(sum & 0xFFFF)))
                << "level " << level << " x " << x;
            ASSERT_EQ(row[x].cb, 5);
        }
    }
}

}  // namespace
