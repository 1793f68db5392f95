// The plain echo rows sixteen samples at a time: the truncations of the plain
// form's exact products, each on its own, added as integers, so its rows bit
// for bit. Single-precision products give the same truncations wherever their
// rounding does not land on a whole number; the other groups take the exact
// products in two groups of eight double lanes, and a product the 32-bit
// truncation cannot hold sends its group back through the plain arithmetic.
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

// Sixteen samples with every product exact in double lanes, each truncated on
// its own; false, with nothing stored, where a product is beyond the 32-bit
// truncation.
template <int Taps>
bool ExactGroup_avx512(PixelYC *row, const float *const *s, const __m512d *g, int x, LumaWords words) {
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
    if (_mm512_cmpeq_epi32_mask(least, _mm512_set1_epi32(INT32_MIN)) != 0) return false;
    StoreLumaLanes16_avx512(row + x, acc, words);
    return true;
}

template <int Taps>
void Row_avx512(PixelYC *row, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m512 g[Taps];
    __m512d gd[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm512_set1_ps(gain[k]);
        gd[k] = _mm512_set1_pd(static_cast<double>(gain[k]));
    }
    const LumaWords words = LumaWordsOf_avx512(16);
    const __m512 zero = _mm512_setzero_ps();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // A product rounded to single precision truncates as the exact one
        // unless the rounding lands on a whole number other than 0: below 2^24
        // every whole number is a float, so a rounding that crossed one would
        // have stopped on it. Such lanes (gains near a simple fraction make
        // them common) and INT32_MIN, the conversion's answer for a product
        // it cannot hold, send the group to the exact products.
        __m512i acc = LoadLumaLanes16_avx512(row + x, words);
        __mmask16 whole = 0;
        __m512i least = _mm512_setzero_si512();
        for (int k = 0; k < Taps; ++k) {
            const __m512 p = _mm512_mul_ps(_mm512_loadu_ps(s[k] + x), g[k]);
            const __m512i c = _mm512_cvttps_epi32(p);
            whole |=
                _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(p, zero, _CMP_NEQ_UQ), p, _mm512_cvtepi32_ps(c), _CMP_EQ_OQ);
            acc = _mm512_add_epi32(acc, c);
            least = _mm512_min_epi32(least, c);
        }
        if ((whole | _mm512_cmpeq_epi32_mask(least, _mm512_set1_epi32(INT32_MIN))) == 0) {
            StoreLumaLanes16_avx512(row + x, acc, words);
            continue;
        }
        if (!ExactGroup_avx512<Taps>(row, s, gd, x, words)) EchoRowPart_c(row, s, gain, Taps, x, 16);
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
