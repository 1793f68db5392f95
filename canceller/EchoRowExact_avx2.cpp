// The plain echo rows eight samples at a time in two groups of four double
// lanes: the exact products of the plain form, each truncated toward zero on
// its own and added as an integer, so its rows bit for bit. A product the
// 32-bit truncation cannot hold sends its group of eight back through the
// plain arithmetic.
//
// Compiled for AVX2, without FMA. Nothing here may be an inline function
// shared with plain code, so the helpers are static or in an unnamed namespace.
#include <immintrin.h>

#include <climits>
#include <cstdint>

#include "canceller/EchoRow.h"
#include "canceller/LumaLanes_avx2.h"

namespace corv {
namespace {

template <int Taps>
void Row(PixelYC *row, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m256d g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm256_set1_pd(static_cast<double>(gain[k]));
    }
    int x = 0;
    for (; x + 8 <= width; x += 8) {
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
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(least, _mm256_set1_epi32(INT32_MIN))) != 0) {
            EchoRowPart_c(row, s, gain, Taps, x, 8);
            continue;
        }
        StoreLumaLanes8(row + x, acc);
    }
    if (x < width) EchoRowPart_c(row, s, gain, Taps, x, width - x);
}

}  // namespace

void EchoRowExact_avx2(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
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
