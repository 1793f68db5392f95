// The level-2 echo rows sixteen samples at a time, for processors with
// AVX-512 (F, BW and VL). Every lane is one sample's own chain, with exactly the
// 4-wide form's roundings: its luma as float, plus each tap's product rounded
// to single precision before it is added, tap 0 first, truncated once. The
// luma comes out of and goes back into the pixels with word permutes and
// masked stores, which write the y members only.
//
// Compiled for AVX-512 without FMA. Nothing here may be an inline function
// shared with other code, so the helpers are static or in an unnamed
// namespace.
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which its own -Wmaybe-uninitialized then reports inside the header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdint>

#include "canceller/EchoRow.h"

namespace corv {
namespace {

// The low 16 bits of the value truncated toward zero to 64 bits; outside the
// 64-bit range (and for NaN) the most negative 64-bit integer, whose low 16
// bits are 0.
int16_t WrapTruncated(float value) {
    const double v = value;
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFFFu));
}

// The y members of 16 pixels lie at words 0, 3, ..., 45 of their 96 bytes:
// words 0 to 31 in the first 64 bytes, 32 to 47 in the next 32.
constexpr __mmask32 kLumaWordsLow = 0x49249249u;   // words 0, 3, ..., 30
constexpr __mmask32 kLumaWordsHigh = 0x00002492u;  // words 33, 36, ..., 45, from 32

// A group of `count` pixels (1 to 16) from row[0]: every lane past `count` is
// left out of every load and store, which touch no byte there.
template <int Taps>
void Group(PixelYC *row, const float *const *s, const __m512 *g, int x, int count) {
    const __m512i take = _mm512_setr_epi32(0x00030000, 0x00090006, 0x000F000C, 0x00150012, 0x001B0018, 0x0021001E,
                                           0x00270024, 0x002D002A, 0, 0, 0, 0, 0, 0, 0, 0);
    // Word p of each store block takes lane p / 3 (block 2: lane (p + 32) / 3).
    const __m512i spreadLow = _mm512_setr_epi32(0x00000000, 0x00010000, 0x00010001, 0x00020002, 0x00030002, 0x00030003,
                                                0x00040004, 0x00050004, 0x00050005, 0x00060006, 0x00070006, 0x00070007,
                                                0x00080008, 0x00090008, 0x00090009, 0x000A000A);
    const __m512i spreadHigh = _mm512_setr_epi32(0x000B000A, 0x000B000B, 0x000C000C, 0x000D000C, 0x000D000D, 0x000E000E,
                                                 0x000F000E, 0x000F000F, 0, 0, 0, 0, 0, 0, 0, 0);
    const int words = 3 * count;
    const __mmask32 low = words >= 32 ? 0xFFFFFFFFu : (1u << words) - 1u;
    const __mmask32 high = words > 32 ? (1u << (words - 32)) - 1u : 0u;
    const __mmask16 lanes = static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1u);
    char *bytes = reinterpret_cast<char *>(row + x);

    const __m512i a = _mm512_maskz_loadu_epi16(low, bytes);
    const __m512i b = _mm512_zextsi256_si512(_mm256_maskz_loadu_epi16(high, bytes + 64));
    const __m256i luma = _mm512_castsi512_si256(_mm512_permutex2var_epi16(a, take, b));
    __m512 acc = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(luma));
    for (int k = 0; k < Taps; ++k)
        acc = _mm512_add_ps(acc, _mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, s[k] + x), g[k]));

    // Below 2^31 in magnitude the 32-bit truncation has the low 16 bits of the
    // 64-bit one; a lane at the 32-bit conversion's out-of-range value is
    // converted again as the general case.
    const __m512i t = _mm512_cvttps_epi32(acc);
    if (_mm512_mask_cmpeq_epi32_mask(lanes, t, _mm512_set1_epi32(INT32_MIN)) != 0) {
        alignas(64) float f[16];
        _mm512_store_ps(f, acc);
        for (int i = 0; i < count; ++i) row[x + i].y = WrapTruncated(f[i]);
        return;
    }
    const __m512i packed = _mm512_zextsi256_si512(_mm512_cvtepi32_epi16(t));
    _mm512_mask_storeu_epi16(bytes, low & kLumaWordsLow, _mm512_permutexvar_epi16(spreadLow, packed));
    // 256 bits, not 512: a masked store that overlapped the next group's
    // loads would hold them until it left the store buffer.
    _mm256_mask_storeu_epi16(bytes + 64, high & kLumaWordsHigh,
                             _mm512_castsi512_si256(_mm512_permutexvar_epi16(spreadHigh, packed)));
}

template <int Taps>
void Row16(PixelYC *row, const float *const *src, const float *gain, int width) {
    const float *s[Taps];
    __m512 g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm512_set1_ps(gain[k]);
    }
    int x = 0;
    for (; x + 16 <= width; x += 16) Group<Taps>(row, s, g, x, 16);
    if (x < width) Group<Taps>(row, s, g, x, width - x);
}

}  // namespace

void EchoRow_avx512(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                    float * /*scratch*/) {
    switch (taps) {
    case 1: Row16<1>(row, src, gain, width); break;
    case 2: Row16<2>(row, src, gain, width); break;
    case 3: Row16<3>(row, src, gain, width); break;
    case 4: Row16<4>(row, src, gain, width); break;
    case 5: Row16<5>(row, src, gain, width); break;
    case 6: Row16<6>(row, src, gain, width); break;
    default: break;
    }
}

}  // namespace corv
