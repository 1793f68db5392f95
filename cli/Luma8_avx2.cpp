// The AVX2 forms of the 8-bit luma conversions, compiled with AVX2 on x86 and
// run only where the processor reports it (Luma8.cpp chooses once). Sixteen
// pixels are 96 bytes, three registers, whose two halves each hold the same
// pattern of y words, so that one in-lane byte shuffle a register does what
// the SSE2 forms do with several.
#include "cli/Luma8.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace corv::cli {

namespace {

struct Masks {
    alignas(32) int8_t bytes[3][32];
};

// Register r of sixteen pixels takes, at each y word, the byte of its sample
// in a register that holds the sixteen samples in both halves; zero elsewhere.
constexpr Masks MakeSpread() {
    Masks m{};
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 32; ++j) {
            const int byte = 32 * r + j, word = byte / 2;
            m.bytes[r][j] = static_cast<int8_t>(word % 3 == 0 && byte % 2 == 0 ? word / 3 : -128);
        }
    return m;
}

// After the halves are regrouped (see PixelsToLuma8_avx2), the y words of
// the first, second and third register go to words 0-2, 3-5 and 6-7 of each
// half of the result: from words 0, 3, 6; 1, 4, 7; 2, 5.
constexpr Masks MakeGather() {
    Masks m{};
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 32; ++j) {
            const int out = (j % 16) / 2, first = r == 0 ? 0 : r == 1 ? 3 : 6, count = r == 2 ? 2 : 3;
            const int in = (out - first) * 3 + r;  // the input word that lands on `out`
            m.bytes[r][j] = static_cast<int8_t>(out >= first && out < first + count ? 2 * in + j % 2 : -128);
        }
    return m;
}

constexpr Masks kSpread = MakeSpread(), kGather = MakeGather();

inline __m256i Mask(const Masks &m, int r) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(m.bytes[r])); }

// The y of sixteen pixels, in order, as words.
inline __m256i GatherY(const PixelYC *src) {
    const __m256i *p = reinterpret_cast<const __m256i *>(src);
    const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1), c = _mm256_loadu_si256(p + 2);
    // Halves (of 8 words each) 0 and 3, 1 and 4, 2 and 5: the same y positions in both halves of each.
    const __m256i u = _mm256_blend_epi32(a, b, 0xf0);
    const __m256i v = _mm256_permute2x128_si256(a, c, 0x21);
    const __m256i w = _mm256_blend_epi32(b, c, 0xf0);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(u, Mask(kGather, 0)), _mm256_shuffle_epi8(v, Mask(kGather, 1))),
        _mm256_shuffle_epi8(w, Mask(kGather, 2)));
}

}  // namespace

void LumaToWholePixels8_avx2(const uint8_t *src, PixelYC *dst, size_t n) {
    const __m256i m0 = Mask(kSpread, 0), m1 = Mask(kSpread, 1), m2 = Mask(kSpread, 2);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
        __m256i *p = reinterpret_cast<__m256i *>(dst + i);
        _mm256_storeu_si256(p, _mm256_slli_epi16(_mm256_shuffle_epi8(s, m0), 4));
        _mm256_storeu_si256(p + 1, _mm256_slli_epi16(_mm256_shuffle_epi8(s, m1), 4));
        _mm256_storeu_si256(p + 2, _mm256_slli_epi16(_mm256_shuffle_epi8(s, m2), 4));
    }
    LumaToWholePixels8Plain(src + i, dst + i, n - i);
}

void PixelsToLuma8_avx2(const PixelYC *src, uint8_t *dst, size_t n) {
    const __m256i half = _mm256_set1_epi16(8);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // The saturating add changes no result: past 32759 the code clamps to 255 either way.
        const __m256i y0 = _mm256_srai_epi16(_mm256_adds_epi16(GatherY(src + i), half), 4);
        const __m256i y1 = _mm256_srai_epi16(_mm256_adds_epi16(GatherY(src + i + 16), half), 4);
        // The pack interleaves the halves: pixels 0-7, 16-23, 8-15, 24-31.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(y0, y1), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), bytes);
    }
    PixelsToLuma8Plain(src + i, dst + i, n - i);
}

}  // namespace corv::cli

#endif
