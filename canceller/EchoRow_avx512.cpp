// The level-2 echo rows sixteen samples at a time, for processors with
// AVX-512 (F, BW and VL). Every lane is one sample's own chain, with exactly the
// 4-wide form's roundings: its luma as float, plus each tap's product rounded
// to single precision before it is added, tap 0 first, truncated once. The
// luma comes out of and goes back into the pixels with word permutes and
// masked stores, which write the y members only.
//
// Compiled for AVX-512 without FMA. Nothing here may be an inline function
// shared with other code, so the helpers are static or in an unnamed
// namespace; they carry the file's suffix, which is how the check of a 32-bit
// build tells their vector code from plain code where they are not inlined.
#include <cstdint>

#include "canceller/EchoRow.h"
#include "canceller/LumaLanes_avx512.h"

namespace corv {
namespace {

// The low 16 bits of the value truncated toward zero to 64 bits; outside the
// 64-bit range (and for NaN) the most negative 64-bit integer, whose low 16
// bits are 0.
int16_t WrapTruncated_avx512(float value) {
    const double v = value;
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFFFu));
}

// The six loads, products and sums of a group of `count` lanes (1 to 16),
// truncated to 32 bits; every lane past `count` is left out of every load.
// FromWords: the luma from y[x] on (the row's own y words, gathered once for
// the smoothing of its line), not from the pixels.
template <int Taps, bool FromWords>
inline __m512i Sum_avx512(const PixelYC *row, const int16_t *y, const float *const *s, const __m512 *g, int x,
                          int count, __m512 &acc) {
    const __mmask16 lanes = static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1u);
    acc = _mm512_cvtepi32_ps(FromWords ? _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(lanes, y + x))
                                       : LoadLumaLanes16_avx512(row + x, LumaWordsOf_avx512(count)));
    for (int k = 0; k < Taps; ++k)
        acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, s[k] + x), g[k]));
    return _mm512_cvttps_epi32(acc);
}

// A group of `count` pixels (1 to 16) from row[0], checked before it is
// stored: nothing past `count` is touched. Below 2^31 in magnitude the 32-bit
// truncation has the low 16 bits of the 64-bit one; a lane at the 32-bit
// conversion's out-of-range value is converted again as the general case.
template <int Taps, bool FromWords>
inline void Group_avx512(PixelYC *row, const int16_t *y, const float *const *s, const __m512 *g, int x, int count) {
    __m512 acc;
    const __m512i t = Sum_avx512<Taps, FromWords>(row, y, s, g, x, count, acc);
    const __mmask16 lanes = static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1u);
    if (_mm512_mask_cmpeq_epi32_mask(lanes, t, _mm512_set1_epi32(INT32_MIN)) != 0) {
        alignas(64) float f[16];
        _mm512_store_ps(f, acc);
        for (int i = 0; i < count; ++i) row[x + i].y = WrapTruncated_avx512(f[i]);
        return;
    }
    StoreLumaLanes16_avx512(row + x, t, LumaWordsOf_avx512(count));
}

template <int Taps, bool FromWords>
void Row16_avx512(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m512 g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm512_set1_ps(gain[k]);
    }
    int x = 0;
    if (FromWords) {
        // The luma stays in y and the smoothed samples in src, so a row can be
        // worked out again: each group is stored unchecked, the lowest 32-bit
        // result kept (lanes past a row's end give 0), and only a row where
        // some lane met the conversion's out-of-range value is done again, group
        // by group with the check. Nothing waits on the check.
        __m512i lowest = _mm512_set1_epi32(INT32_MAX);
        const LumaWords all = LumaWordsOf_avx512(16);
        __m512 acc;
        for (; x + 16 <= width; x += 16) {
            const __m512i t = Sum_avx512<Taps, true>(row, y, s, g, x, 16, acc);
            lowest = _mm512_min_epi32(lowest, t);
            StoreLumaLanes16_avx512(row + x, t, all);
        }
        if (x < width) {
            const __m512i t = Sum_avx512<Taps, true>(row, y, s, g, x, width - x, acc);
            lowest = _mm512_min_epi32(lowest, t);
            StoreLumaLanes16_avx512(row + x, t, LumaWordsOf_avx512(width - x));
        }
        if (_mm512_cmpeq_epi32_mask(lowest, _mm512_set1_epi32(INT32_MIN)) == 0) return;
        x = 0;
    }
    for (; x + 16 <= width; x += 16) Group_avx512<Taps, FromWords>(row, y, s, g, x, 16);
    if (x < width) Group_avx512<Taps, FromWords>(row, y, s, g, x, width - x);
}

}  // namespace

namespace {
template <bool FromWords>
void Row_avx512(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps, int width) {
    switch (taps) {
    case 1: Row16_avx512<1, FromWords>(row, y, src, gain, width); break;
    case 2: Row16_avx512<2, FromWords>(row, y, src, gain, width); break;
    case 3: Row16_avx512<3, FromWords>(row, y, src, gain, width); break;
    case 4: Row16_avx512<4, FromWords>(row, y, src, gain, width); break;
    case 5: Row16_avx512<5, FromWords>(row, y, src, gain, width); break;
    case 6: Row16_avx512<6, FromWords>(row, y, src, gain, width); break;
    default: break;
    }
}
}  // namespace

void EchoRow_avx512(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                    float * /*scratch*/) {
    Row_avx512<false>(row, nullptr, src, gain, taps, width);
}

void EchoRowWords_avx512(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps,
                         int width) {
    Row_avx512<true>(row, y, src, gain, taps, width);
}

}  // namespace corv
