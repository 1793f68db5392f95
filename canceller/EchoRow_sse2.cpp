// The 4-wide echo rows with the conversions in registers. Each lane is one
// sample's chain: its luma as float, plus each tap's product rounded to single
// precision before it is added, tap 0 first, truncated once; the SSE form's
// roundings, so its rows bit for bit, without the trip through memory that
// SSE alone needs to convert between integers and floats.
//
// Compiled with SSE2 (only this file, in a 32-bit build). Nothing here may be
// an inline function shared with plain code, so the helpers are static or in
// an unnamed namespace; they carry the file's suffix, which is how the
// check of a 32-bit build tells their vector code from plain code where they
// are not inlined.
#include <emmintrin.h>

#include <climits>
#include <cstdint>

#include "canceller/EchoRow.h"

namespace corv {
namespace {

// The Y samples of row[0] to row[3] (6 bytes apart) as floats, exact, with no
// shuffle: a load at byte 0 holds y0 in the low word of its first 32-bit lane
// and y1 in the high word of its second, one at byte 4 holds y2 and y3 the same
// way in its third and fourth; multiplying the words by 1 or 0 and adding
// neighbours picks each into its lane with its sign. Reads bytes 0 to 19 of
// the four pixels.
inline __m128 LoadLuma4_sse2(const PixelYC *row) {
    const char *bytes = reinterpret_cast<const char *>(row);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 4));
    const __m128i y01 = _mm_madd_epi16(first, _mm_setr_epi16(1, 0, 0, 1, 0, 0, 0, 0));
    const __m128i y23 = _mm_madd_epi16(second, _mm_setr_epi16(0, 0, 0, 0, 1, 0, 0, 1));
    return _mm_cvtepi32_ps(_mm_add_epi32(y01, y23));
}

// The low 16 bits of the value truncated toward zero to 64 bits; outside the
// 64-bit range (and for NaN) the most negative 64-bit integer, whose low 16
// bits are 0.
int16_t WrapTruncated_sse2(float value) {
    const double v = value;
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFFFu));
}

// The low 16 bits of each 32-bit lane as the y of row[0] to row[3]. A 64-bit
// build takes two lanes to a register at once.
inline void StoreWords4_sse2(PixelYC *row, __m128i t) {
#if defined(__x86_64__) || defined(_M_X64)
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(t));
    const uint64_t high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(t, t)));
    row[0].y = static_cast<int16_t>(low);
    row[1].y = static_cast<int16_t>(low >> 32);
    row[2].y = static_cast<int16_t>(high);
    row[3].y = static_cast<int16_t>(high >> 32);
#else
    const __m128i high = _mm_unpackhi_epi64(t, t);
    row[0].y = static_cast<int16_t>(_mm_cvtsi128_si32(t));
    row[1].y = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_epi64(t, 32)));
    row[2].y = static_cast<int16_t>(_mm_cvtsi128_si32(high));
    row[3].y = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_epi64(high, 32)));
#endif
}

// Below 2^31 in magnitude the 32-bit truncation has the low 16 bits of the
// 64-bit one; a group with a lane at the 32-bit conversion's out-of-range
// value goes through the general conversion.
inline void StoreLuma4_sse2(PixelYC *row, __m128 acc) {
    const __m128i t = _mm_cvttps_epi32(acc);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(t, _mm_set1_epi32(INT32_MIN))) != 0) {
        alignas(16) float f[4];
        _mm_store_ps(f, acc);
        for (int i = 0; i < 4; ++i) row[i].y = WrapTruncated_sse2(f[i]);
        return;
    }
    StoreWords4_sse2(row, t);
}

// The words y[0] to y[3] as floats, exact.
inline __m128 LoadWords4_sse2(const int16_t *y) {
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(y));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
}

template <int Taps>
void Row4_sse2(PixelYC *row, const float *const *src, const float *gain, int width) {
    // Local copies: the pixel stores may alias anything, and would otherwise
    // make the compiler reload every source pointer for every group.
    const float *s[Taps];
    __m128 g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm_set1_ps(gain[k]);
    }
    for (int x = 0; x < width; x += 4) {
        __m128 acc = LoadLuma4_sse2(row + x);
        for (int k = 0; k < Taps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(s[k] + x), g[k]));
        StoreLuma4_sse2(row + x, acc);
    }
}

// The words y[0] to y[7] as floats, exact: each word's bits flipped at the
// top (y + 32768, from 0 to 65535) as the low bits of a float of 2^23, less
// 2^23 + 32768 (a 0 as +0).
inline void LoadWords8_sse2(const int16_t *y, __m128 *out) {
    const __m128i exponent = _mm_set1_epi16(0x4B00);
    const __m128 bias = _mm_set1_ps(8421376.0f);
    const __m128i w = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y)), _mm_set1_epi16(-32768));
    out[0] = _mm_sub_ps(_mm_castsi128_ps(_mm_unpacklo_epi16(w, exponent)), bias);
    out[1] = _mm_sub_ps(_mm_castsi128_ps(_mm_unpackhi_epi16(w, exponent)), bias);
}

// The luma plus the products of samples x to x + 3, tap 0 first.
template <int Taps>
inline __m128 AddTaps4_sse2(__m128 acc, const float *const *s, const __m128 *g, int x) {
    for (int k = 0; k < Taps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(s[k] + x), g[k]));
    return acc;
}

// The luma y[x] to y[x + 3] plus the products, tap 0 first.
template <int Taps>
inline __m128 Sum4_sse2(const int16_t *y, const float *const *s, const __m128 *g, int x) {
    return AddTaps4_sse2<Taps>(LoadWords4_sse2(y + x), s, g, x);
}

// The words of p as the y of row[0] to row[Count - 1]. A 64-bit build takes
// four to a register at once.
template <int Count>
inline void StorePacked_sse2(PixelYC *row, __m128i p) {
#if defined(__x86_64__) || defined(_M_X64)
    for (int half = 0; half < Count / 4; ++half) {
        const uint64_t w = static_cast<uint64_t>(_mm_cvtsi128_si64(half ? _mm_unpackhi_epi64(p, p) : p));
        const uint32_t low = static_cast<uint32_t>(w), high = static_cast<uint32_t>(w >> 32);
        PixelYC *r = row + 4 * half;
        r[0].y = static_cast<int16_t>(low);
        r[1].y = static_cast<int16_t>(low >> 16);
        r[2].y = static_cast<int16_t>(high);
        r[3].y = static_cast<int16_t>(high >> 16);
    }
#else
    for (int pair = 0; pair < Count / 2; ++pair) {
        uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(p));
        row[2 * pair].y = static_cast<int16_t>(w);
        row[2 * pair + 1].y = static_cast<int16_t>(w >> 16);
        p = _mm_srli_si128(p, 4);
    }
#endif
}

// With the luma in words the pixels are only written, so the row can be
// stored before it is known whether some lane needs the general conversion.
// The truncations are packed to words with saturation: a lane outside the
// 16-bit range (the 32-bit conversion's out-of-range value among them) comes
// out as 32767 or -32768, and the row's lowest and highest word, two
// operations a step, tell the rows without one. A row with one (or with a
// luma of 32767 or -32768, which gives the same words) is worked out again
// group by group.
template <int Taps>
void RowWords4_sse2(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m128 g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm_set1_ps(gain[k]);
    }
    __m128i lowest = _mm_setzero_si128(), highest = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m128 luma[2];
        LoadWords8_sse2(y + x, luma);
        const __m128i t0 = _mm_cvttps_epi32(AddTaps4_sse2<Taps>(luma[0], s, g, x));
        const __m128i t1 = _mm_cvttps_epi32(AddTaps4_sse2<Taps>(luma[1], s, g, x + 4));
        const __m128i p = _mm_packs_epi32(t0, t1);
        StorePacked_sse2<8>(row + x, p);
        lowest = _mm_min_epi16(p, lowest);
        highest = _mm_max_epi16(p, highest);
    }
    if (x < width) {
        const __m128i t = _mm_cvttps_epi32(Sum4_sse2<Taps>(y, s, g, x));
        const __m128i p = _mm_packs_epi32(t, t);
        lowest = _mm_min_epi16(lowest, p);
        highest = _mm_max_epi16(highest, p);
        StorePacked_sse2<4>(row + x, p);
    }
    const __m128i edge = _mm_or_si128(_mm_cmpeq_epi16(lowest, _mm_set1_epi16(-32768)),
                                      _mm_cmpeq_epi16(highest, _mm_set1_epi16(32767)));
    if (_mm_movemask_epi8(edge) == 0) return;
    for (x = 0; x < width; x += 4) StoreLuma4_sse2(row + x, Sum4_sse2<Taps>(y, s, g, x));
}

}  // namespace

void EchoRow_sse2(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float * /*scratch*/) {
    switch (taps) {
    case 1: Row4_sse2<1>(row, src, gain, width); break;
    case 2: Row4_sse2<2>(row, src, gain, width); break;
    case 3: Row4_sse2<3>(row, src, gain, width); break;
    case 4: Row4_sse2<4>(row, src, gain, width); break;
    case 5: Row4_sse2<5>(row, src, gain, width); break;
    case 6: Row4_sse2<6>(row, src, gain, width); break;
    default: break;
    }
}

void EchoRowWords_sse2(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps,
                       int width) {
    switch (taps) {
    case 1: RowWords4_sse2<1>(row, y, src, gain, width); break;
    case 2: RowWords4_sse2<2>(row, y, src, gain, width); break;
    case 3: RowWords4_sse2<3>(row, y, src, gain, width); break;
    case 4: RowWords4_sse2<4>(row, y, src, gain, width); break;
    case 5: RowWords4_sse2<5>(row, y, src, gain, width); break;
    case 6: RowWords4_sse2<6>(row, y, src, gain, width); break;
    default: break;
    }
}

}  // namespace corv
