// The SSE2 forms of the luma conversions, compiled where the compiler targets
// SSE2 (every x86-64 build); elsewhere Luma8.cpp leaves them out.
#include "cli/Luma8.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace corv::cli {

namespace {

// Eight pixels are 48 bytes, three registers; y sits at words 0, 3, 6 of the
// first, 1, 4, 7 of the second and 2, 5 of the third.
inline __m128i Words(int16_t a, int16_t b, int16_t c, int16_t d, int16_t e, int16_t f, int16_t g, int16_t h) {
    return _mm_setr_epi16(a, b, c, d, e, f, g, h);
}

// Eight samples, already in words, spread to the y positions of three
// registers of pixels; the other words are zero.
struct Spread {
    __m128i r[3];
};

inline Spread SpreadY(__m128i v) {
    const __m128i y0 = Words(-1, 0, 0, -1, 0, 0, -1, 0);
    const __m128i y1 = Words(0, -1, 0, 0, -1, 0, 0, -1);
    const __m128i y2 = Words(0, 0, -1, 0, 0, -1, 0, 0);
    // Each sample to the word its pixel's y takes in the register.
    const __m128i a = _mm_shufflelo_epi16(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 0, 0)), _MM_SHUFFLE(1, 0, 0, 0));
    const __m128i b = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 1, 1));
    const __m128i c = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    return {{_mm_and_si128(y0, a), _mm_and_si128(y1, b), _mm_and_si128(y2, c)}};
}

// Sixteen bytes as two groups of eight words, shifted to the filter's scale.
template <typename Store>
inline void ConvertRows(const uint8_t *src, PixelYC *dst, size_t n, size_t &i, Store store) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        store(reinterpret_cast<__m128i *>(dst + i), SpreadY(_mm_slli_epi16(_mm_unpacklo_epi8(bytes, zero), 4)));
        store(reinterpret_cast<__m128i *>(dst + i + 8), SpreadY(_mm_slli_epi16(_mm_unpackhi_epi8(bytes, zero), 4)));
    }
}

}  // namespace

void LumaToPixels8_sse2(const uint8_t *src, PixelYC *dst, size_t n) {
    const __m128i cbcr0 = Words(0, -1, -1, 0, -1, -1, 0, -1);
    const __m128i cbcr1 = Words(-1, 0, -1, -1, 0, -1, -1, 0);
    const __m128i cbcr2 = Words(-1, -1, 0, -1, -1, 0, -1, -1);
    size_t i = 0;
    ConvertRows(src, dst, n, i, [&](__m128i *p, const Spread &s) {
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(cbcr0, _mm_loadu_si128(p)), s.r[0]));
        _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(cbcr1, _mm_loadu_si128(p + 1)), s.r[1]));
        _mm_storeu_si128(p + 2, _mm_or_si128(_mm_and_si128(cbcr2, _mm_loadu_si128(p + 2)), s.r[2]));
    });
    LumaToPixels8Plain(src + i, dst + i, n - i);
}

void LumaToWholePixels8_sse2(const uint8_t *src, PixelYC *dst, size_t n) {
    size_t i = 0;
    ConvertRows(src, dst, n, i, [](__m128i *p, const Spread &s) {
        _mm_storeu_si128(p, s.r[0]);
        _mm_storeu_si128(p + 1, s.r[1]);
        _mm_storeu_si128(p + 2, s.r[2]);
    });
    LumaToWholePixels8Plain(src + i, dst + i, n - i);
}

void PixelsToLuma8_sse2(const PixelYC *src, uint8_t *dst, size_t n) {
    const __m128i half = _mm_set1_epi16(8);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i y[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i *p = reinterpret_cast<const __m128i *>(src + i + 8 * h);
            const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
            // Samples 0-1, 2-3, 4-5 and 6-7 each into the low 32 bits of a register.
            const __m128i s01 = _mm_shufflelo_epi16(a, _MM_SHUFFLE(3, 3, 3, 0));
            const __m128i s23 = _mm_unpacklo_epi16(_mm_srli_si128(a, 12), _mm_srli_si128(b, 2));
            const __m128i s45 = _mm_srli_si128(_mm_shufflehi_epi16(b, _MM_SHUFFLE(3, 3, 3, 0)), 8);
            const __m128i s67 = _mm_shufflelo_epi16(_mm_srli_si128(c, 4), _MM_SHUFFLE(3, 3, 3, 0));
            const __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(s01, s23), _mm_unpacklo_epi32(s45, s67));
            // The saturating add changes no result: past 32759 the code clamps to 255 either way.
            y[h] = _mm_srai_epi16(_mm_adds_epi16(v, half), 4);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(y[0], y[1]));
    }
    PixelsToLuma8Plain(src + i, dst + i, n - i);
}

}  // namespace corv::cli

#endif
