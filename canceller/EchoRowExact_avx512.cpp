// The plain echo rows sixteen samples at a time in two groups of eight double
// lanes: the exact products of the plain form, each truncated toward zero on
// its own and added as an integer, so its rows bit for bit. A product the
// 32-bit truncation cannot hold sends its group of sixteen back through the
// plain arithmetic.
//
// Compiled for AVX-512 (F, BW, VL), without FMA. Nothing here may be an inline
// function shared with plain code, so the helpers are static or in an unnamed
// namespace; they carry the file's suffix, which is how the check of a 32-bit
// build tells their vector code from plain code where they are not inlined.
#include <climits>
#include <cstdint>

#include "canceller/EchoRow.h"
#include "canceller/LumaLanes_avx512.h"

namespace corv {
namespace {

template <int Taps>
void Row_avx512(PixelYC *row, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m512d g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm512_set1_pd(static_cast<double>(gain[k]));
    }
    const LumaWords words = LumaWordsOf_avx512(16);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m512i acc = LoadLumaLanes16_avx512(row + x, words);
        // INT32_MIN, the least 32-bit value, is the conversion's answer for a
        // product it cannot hold: a running minimum finds it.
        __m512i least = _mm512_setzero_si512();
        for (int k = 0; k < Taps; ++k) {
            const __m256i lo = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(s[k] + x)), g[k]));
            const __m256i hi = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(s[k] + x + 8)), g[k]));
            const __m512i c = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
            acc = _mm512_add_epi32(acc, c);
            least = _mm512_min_epi32(least, c);
        }
        if (_mm512_cmpeq_epi32_mask(least, _mm512_set1_epi32(INT32_MIN)) != 0) {
            EchoRowPart_c(row, s, gain, Taps, x, 16);
            continue;
        }
        StoreLumaLanes16_avx512(row + x, acc, words);
    }
    if (x < width) EchoRowPart_c(row, s, gain, Taps, x, width - x);
}

}  // namespace

void EchoRowExact_avx512(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                         float * /*scratch*/) {
    switch (taps) {
    case 1: Row_avx512<1>(row, src, gain, width); break;
    case 2: Row_avx512<2>(row, src, gain, width); break;
    case 3: Row_avx512<3>(row, src, gain, width); break;
    case 4: Row_avx512<4>(row, src, gain, width); break;
    case 5: Row_avx512<5>(row, src, gain, width); break;
    case 6: Row_avx512<6>(row, src, gain, width); break;
    default: break;
    }
}

}  // namespace corv
