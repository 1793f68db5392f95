// The plain echo rows eight samples at a time: the truncations of the plain
// form's exact products, each on its own, added as integers, so its rows bit
// for bit. Single-precision products give the same truncations wherever their
// rounding does not land on a whole number; the other groups take the exact
// products in two groups of four double lanes, and a product the 32-bit
// truncation cannot hold sends its group back through the plain arithmetic.
//
// Compiled for AVX2, without FMA. Nothing here may be an inline function
// shared with plain code, so the helpers are static or in an unnamed
// namespace; they carry the file's suffix, which is how the check of a 32-bit
// build tells their vector code from plain code where they are not inlined.
#include <immintrin.h>

#include <climits>
#include <cstdint>

#include "canceller/EchoRow.h"
#include "canceller/LumaLanes_avx2.h"

namespace corv {
namespace {

// Eight samples with every product exact in double lanes, each truncated on
// its own; false, with nothing stored, where a product is beyond the 32-bit
// truncation.
template <int Taps>
bool ExactGroup_avx2(PixelYC *row, const float *const *s, const __m256d *g, int x) {
    __m256i acc = LoadLumaLanes8(row + x);
    // INT32_MIN, the least 32-bit value, is the conversion's answer for a
    // product it cannot hold: a running minimum finds it.
    __m256i least = _mm256_set1_epi32(0);
    for (int k = 0; k < Taps; ++k) {
        const __m128i lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(s[k] + x)), g[k]));
        const __m128i hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(s[k] + x + 4)), g[k]));
        const __m256i c = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        acc = _mm256_add_epi32(acc, c);
        least = _mm256_min_epi32(least, c);
    }
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(least, _mm256_set1_epi32(INT32_MIN))) != 0) return false;
    StoreLumaLanes8(row + x, acc);
    return true;
}

template <int Taps>
void Row_avx2(PixelYC *row, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m256 g[Taps];
    __m256d gd[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm256_set1_ps(gain[k]);
        gd[k] = _mm256_set1_pd(static_cast<double>(gain[k]));
    }
    const __m256 zero = _mm256_setzero_ps();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // A product rounded to single precision truncates as the exact one
        // unless the rounding lands on a whole number other than 0: below 2^24
        // every whole number is a float, so a rounding that crossed one would
        // have stopped on it. Such lanes (gains near a simple fraction make
        // them common) and INT32_MIN, the conversion's answer for a product
        // it cannot hold, send the group to the exact products.
        __m256i acc = LoadLumaLanes8(row + x);
        __m256 whole = _mm256_setzero_ps();
        __m256i least = _mm256_set1_epi32(0);
        for (int k = 0; k < Taps; ++k) {
            const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(s[k] + x), g[k]);
            const __m256i c = _mm256_cvttps_epi32(p);
            whole = _mm256_or_ps(whole, _mm256_and_ps(_mm256_cmp_ps(p, zero, _CMP_NEQ_UQ),
                                                      _mm256_cmp_ps(p, _mm256_cvtepi32_ps(c), _CMP_EQ_OQ)));
            acc = _mm256_add_epi32(acc, c);
            least = _mm256_min_epi32(least, c);
        }
        const __m256i limit = _mm256_cmpeq_epi32(least, _mm256_set1_epi32(INT32_MIN));
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_castps_si256(whole), limit)) == 0) {
            StoreLumaLanes8(row + x, acc);
            continue;
        }
        if (!ExactGroup_avx2<Taps>(row, s, gd, x)) EchoRowPart_c(row, s, gain, Taps, x, 8);
    }
    if (x < width) EchoRowPart_c(row, s, gain, Taps, x, width - x);
}

}  // namespace

void EchoRowExact_avx2(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                       float * /*scratch*/) {
    switch (taps) {
    case 1: Row_avx2<1>(row, src, gain, width); break;
    case 2: Row_avx2<2>(row, src, gain, width); break;
    case 3: Row_avx2<3>(row, src, gain, width); break;
    case 4: Row_avx2<4>(row, src, gain, width); break;
    case 5: Row_avx2<5>(row, src, gain, width); break;
    case 6: Row_avx2<6>(row, src, gain, width); break;
    default: break;
    }
}

}  // namespace corv
