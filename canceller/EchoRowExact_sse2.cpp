// The plain echo rows four samples at a time in double lanes. Each product of
// a float gain and a float sample is exact in double (24 + 24 significant
// bits), so the lanes compute the plain form's very products, truncate each
// toward zero on its own and add them as integers: the plain form's rows, bit
// for bit. A product the 32-bit truncation cannot hold sends its group of four
// back through the plain arithmetic.
//
// Compiled with SSE2 (only this file, in a 32-bit build). Nothing here may be
// an inline function shared with plain code, so the helpers are static or in
// an unnamed namespace.
#include <emmintrin.h>

#include <climits>
#include <cstdint>

#include "canceller/EchoRow.h"

namespace corv {
namespace {

template <int Taps>
void Row(PixelYC *row, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m128d g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm_set1_pd(static_cast<double>(gain[k]));
    }
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i acc = _mm_setr_epi32(row[x].y, row[x + 1].y, row[x + 2].y, row[x + 3].y);
        // INT32_MIN is the conversion's answer for a product it cannot hold.
        __m128i overflow = _mm_setzero_si128();
        for (int k = 0; k < Taps; ++k) {
            const __m128 f = _mm_loadu_ps(s[k] + x);
            const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(f), g[k]));
            const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), g[k]));
            const __m128i c = _mm_unpacklo_epi64(lo, hi);
            acc = _mm_add_epi32(acc, c);
            overflow = _mm_or_si128(overflow, _mm_cmpeq_epi32(c, _mm_set1_epi32(INT32_MIN)));
        }
        if (_mm_movemask_epi8(overflow) != 0) {
            EchoRowPart_c(row, s, gain, Taps, x, 4);
            continue;
        }
        row[x].y = static_cast<int16_t>(_mm_extract_epi16(acc, 0));
        row[x + 1].y = static_cast<int16_t>(_mm_extract_epi16(acc, 2));
        row[x + 2].y = static_cast<int16_t>(_mm_extract_epi16(acc, 4));
        row[x + 3].y = static_cast<int16_t>(_mm_extract_epi16(acc, 6));
    }
    if (x < width) EchoRowPart_c(row, s, gain, Taps, x, width - x);
}

}  // namespace

void EchoRowExact_sse2(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                       float * /*scratch*/) {
    switch (taps) {
    case 1: Row<1>(row, src, gain, width); break;
    case 2: Row<2>(row, src, gain, width); break;
    case 3: Row<3>(row, src, gain, width); break;
    case 4: Row<4>(row, src, gain, width); break;
    case 5: Row<5>(row, src, gain, width); break;
    case 6: Row<6>(row, src, gain, width); break;
    default: break;
    }
}

}  // namespace corv
