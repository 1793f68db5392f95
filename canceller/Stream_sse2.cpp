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

}  // namespace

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
