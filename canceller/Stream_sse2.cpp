// The stream lines four samples at a time, for processors with SSE2 (the
// conversion of whole numbers to float). Every sample is a whole number below
// 2^16 in magnitude, which converts exactly: the plain form's bits.
//
// Nothing here may be an inline function shared with other code; helpers
// carry the file's suffix, which is how the check of a 32-bit build tells
// their vector code from plain code.
#include <emmintrin.h>

#include "canceller/ScanStream.h"

namespace corv {
namespace {

float *Fill_sse2(float *out, int count, float value) {
    const __m128 v = _mm_set1_ps(value);
    const int full = count & ~3;
    for (int i = 0; i < full; i += 4) _mm_storeu_ps(out + i, v);
    for (int k = 0; k < (count & 3); ++k) out[full + k] = value;
    return out + count;
}

inline __m128i Codes_sse2(const int32_t *codes) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes)); }

// Four y words, each at the top of its lane, shifted down with their sign.
inline __m128i TopWords_sse2(__m128 lanes) {
    __m128i v = _mm_shufflelo_epi16(_mm_castps_si128(lanes), _MM_SHUFFLE(3, 3, 0, 0));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 0, 0));
    return _mm_srai_epi32(v, 16);
}

}  // namespace

void LumaCodes_sse2(int32_t *out, const PixelYC *row, int width) {
    // Eight pixels are 24 words in three blocks a, b, c; their y words are
    // a0 a3 a6 b1 | b4 b7 c2 c5. Moving whole dwords puts each in the low or
    // high word of its own lane, from where the word shuffles spread it over
    // the lane: no byte shuffle, no word inserts.
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const float *block = reinterpret_cast<const float *>(row + x);
        const __m128 a = _mm_loadu_ps(block), b = _mm_loadu_ps(block + 4), c = _mm_loadu_ps(block + 8);
        const __m128 a3b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
        const __m128 first = _mm_shuffle_ps(a, a3b0, _MM_SHUFFLE(2, 0, 1, 0));  // a.d0 a.d1 a.d3 b.d0
        const __m128 second = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 1, 3, 2));    // b.d2 b.d3 c.d1 c.d2
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), TopWords_sse2(first));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4), TopWords_sse2(second));
    }
    for (; x < width; ++x) out[x] = row[x].y;
}

void SmoothCodes_sse2(const int32_t *codes, float *out, int count) {
    const __m128i bias = _mm_set1_epi32(8192);
    const __m128 sixteenth = _mm_set1_ps(0.0625f);
    int t = 0;
    for (; t + 4 <= count; t += 4) {
        const int32_t *c = codes + t;
        const __m128i low = _mm_add_epi32(_mm_add_epi32(Codes_sse2(c), Codes_sse2(c + 1)),
                                          _mm_add_epi32(Codes_sse2(c + 2), Codes_sse2(c + 3)));
        const __m128i high = _mm_add_epi32(_mm_add_epi32(Codes_sse2(c + 7), Codes_sse2(c + 8)),
                                           _mm_add_epi32(Codes_sse2(c + 9), Codes_sse2(c + 10)));
        const __m128i centre =
            _mm_add_epi32(_mm_add_epi32(Codes_sse2(c + 4), Codes_sse2(c + 6)), _mm_slli_epi32(Codes_sse2(c + 5), 1));
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(low, high), _mm_slli_epi32(centre, 1));
        _mm_storeu_ps(out + t, _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sum, bias)), sixteenth));
    }
    for (; t < count; ++t) {
        const int32_t *c = codes + t;
        const int32_t sum = (c[0] + c[1] + c[2] + c[3]) + 2 * (c[4] + c[6]) + 4 * c[5] + (c[7] + c[8] + c[9] + c[10]);
        out[t] = static_cast<float>(sum - 8192) * 0.0625f;
    }
}

void StreamLine_sse2(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync) {
    // SSE2 has no byte shuffle: the eight y words, 6 bytes apart, are
    // inserted one by one, then sign-extended in pairs of halves.
    const __m128i offset = _mm_set1_epi32(256);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128i y = _mm_cvtsi32_si128(static_cast<uint16_t>(row[x].y));
        y = _mm_insert_epi16(y, row[x + 1].y, 1);
        y = _mm_insert_epi16(y, row[x + 2].y, 2);
        y = _mm_insert_epi16(y, row[x + 3].y, 3);
        y = _mm_insert_epi16(y, row[x + 4].y, 4);
        y = _mm_insert_epi16(y, row[x + 5].y, 5);
        y = _mm_insert_epi16(y, row[x + 6].y, 6);
        y = _mm_insert_epi16(y, row[x + 7].y, 7);
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16);
        _mm_storeu_ps(out + x, _mm_cvtepi32_ps(_mm_sub_epi32(low, offset)));
        _mm_storeu_ps(out + x + 4, _mm_cvtepi32_ps(_mm_sub_epi32(high, offset)));
    }
    for (; x < width; ++x) out[x] = static_cast<float>(row[x].y - 256);
    out += width;
    out = Fill_sse2(out, front, blanking);
    out = Fill_sse2(out, kSyncRunLength, sync);
    Fill_sse2(out, back, blanking);
}

}  // namespace corv
