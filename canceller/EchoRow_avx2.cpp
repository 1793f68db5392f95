// The level-2 echo rows eight samples at a time. Every lane is one sample's
// own chain: its luma as float, plus each tap's product rounded to single
// precision before it is added, tap 0 first, truncated once; exactly the
// 4-wide form's roundings, so the rows come out bit for bit the same.
//
// Compiled for AVX2 (no FMA: every product is rounded before it is added).
// Nothing here may be an inline function shared with plain code, so the
// helpers are static or in an unnamed namespace.
#include <immintrin.h>

#include <cstdint>

#include "canceller/EchoRow.h"
#include "canceller/LumaLanes_avx2.h"

namespace corv {
namespace {

// The Y samples of row[0] to row[7] as floats, exact.
inline __m256 LoadLuma8(const PixelYC *row) { return _mm256_cvtepi32_ps(LoadLumaLanes8(row)); }

// The low 16 bits of the value truncated toward zero to 64 bits; outside the
// 64-bit range (and for NaN) the most negative 64-bit integer, whose low 16
// bits are 0.
inline int16_t WrapTruncated(float value) {
    const double v = value;
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFFFu));
}

// Stores the eight sums back as luma, only the y member of each pixel. Below
// 2^31 in magnitude the 32-bit truncation has the low 16 bits of the 64-bit
// one; a lane at the 32-bit conversion's out-of-range value is converted again
// as the general case.
inline void StoreLuma8(PixelYC *row, __m256 acc) {
    const __m256i t = _mm256_cvttps_epi32(acc);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(t, _mm256_set1_epi32(INT32_MIN))) != 0) {
        alignas(32) float f[8];
        _mm256_store_ps(f, acc);
        for (int i = 0; i < 8; ++i) row[i].y = WrapTruncated(f[i]);
        return;
    }
    StoreLumaLanes8(row, t);
}

// Four samples, the 4-wide form's own step, for a width that is a multiple of
// 4 but not of 8.
template <int Taps>
inline void Group4(PixelYC *row, const int16_t *y, const float *const *s, const __m256 *g, int x) {
    __m128 acc = y ? _mm_setr_ps(y[x], y[x + 1], y[x + 2], y[x + 3])
                   : _mm_setr_ps(static_cast<float>(row[x].y), static_cast<float>(row[x + 1].y),
                                 static_cast<float>(row[x + 2].y), static_cast<float>(row[x + 3].y));
    for (int k = 0; k < Taps; ++k)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(s[k] + x), _mm256_castps256_ps128(g[k])));
    alignas(16) float f[4];
    _mm_store_ps(f, acc);
    for (int i = 0; i < 4; ++i) row[x + i].y = WrapTruncated(f[i]);
}

// With `y` null the luma is read from the pixels, else from y[x] on: the row's
// own y words, gathered once for the smoothing of its line.
template <int Taps>
void Row8(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m256 g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm256_set1_ps(gain[k]);
    }
    int x = 0;
    if (y) {
        // The luma stays in y and the smoothed samples in src, so a row can be
        // worked out again: each group is stored unchecked, the lowest 32-bit
        // result kept, and only a row where some lane met the conversion's
        // out-of-range value is done again with the check. Nothing waits on it.
        __m256i lowest = _mm256_set1_epi32(INT32_MAX);
        for (; x + 8 <= width; x += 8) {
            __m256 acc = _mm256_cvtepi32_ps(
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x))));
            for (int k = 0; k < Taps; ++k) acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(s[k] + x), g[k]));
            const __m256i t = _mm256_cvttps_epi32(acc);
            lowest = _mm256_min_epi32(lowest, t);
            StoreLumaLanes8(row + x, t);
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(lowest, _mm256_set1_epi32(INT32_MIN))) != 0) {
            for (x = 0; x + 8 <= width; x += 8) {
                __m256 acc = _mm256_cvtepi32_ps(
                    _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x))));
                for (int k = 0; k < Taps; ++k)
                    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(s[k] + x), g[k]));
                StoreLuma8(row + x, acc);
            }
        }
    } else {
        for (; x + 8 <= width; x += 8) {
            __m256 acc = LoadLuma8(row + x);
            for (int k = 0; k < Taps; ++k) acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(s[k] + x), g[k]));
            StoreLuma8(row + x, acc);
        }
    }
    if (x < width) Group4<Taps>(row, y, s, g, x);
}

}  // namespace

namespace {
void Row_avx2(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps, int width) {
    switch (taps) {
    case 1: Row8<1>(row, y, src, gain, width); break;
    case 2: Row8<2>(row, y, src, gain, width); break;
    case 3: Row8<3>(row, y, src, gain, width); break;
    case 4: Row8<4>(row, y, src, gain, width); break;
    case 5: Row8<5>(row, y, src, gain, width); break;
    case 6: Row8<6>(row, y, src, gain, width); break;
    default: break;
    }
}
}  // namespace

void EchoRow_avx2(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float * /*scratch*/) {
    Row_avx2(row, nullptr, src, gain, taps, width);
}

void EchoRowWords_avx2(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps,
                       int width) {
    Row_avx2(row, y, src, gain, taps, width);
}

}  // namespace corv
