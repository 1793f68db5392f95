// The Y samples of up to sixteen pixels in the lanes of an AVX-512 register,
// for the *_avx512 files only. Static, so that no copy built for AVX-512 can
// stand in for code that other files run.
#pragma once

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which its own -Wmaybe-uninitialized (and, once inlined through a branch,
// -Wuninitialized) then reports inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "host/FilterAbi.h"

namespace corv {

// The words of `count` pixels (1 to 16) from row[0]: their 96 bytes are
// words 0 to 31 in the first 64 and 32 to 47 in the next 32. Loads and
// stores under these masks touch no byte past the last pixel.
struct LumaWords {
    __mmask32 low;
    __mmask32 high;
};
static inline LumaWords LumaWordsOf_avx512(int count) {
    const int words = 3 * count;
    return {words >= 32 ? 0xFFFFFFFFu : (1u << words) - 1u, words > 32 ? (1u << (words - 32)) - 1u : 0u};
}

// The Y samples of row[0] to row[count - 1], sign-extended to 32 bits; 0 in
// the lanes past `count`.
static inline __m512i LoadLumaLanes16_avx512(const PixelYC *row, LumaWords words) {
    const __m512i take = _mm512_setr_epi32(0x00030000, 0x00090006, 0x000F000C, 0x00150012, 0x001B0018, 0x0021001E,
                                           0x00270024, 0x002D002A, 0, 0, 0, 0, 0, 0, 0, 0);
    const char *bytes = reinterpret_cast<const char *>(row);
    const __m512i a = _mm512_maskz_loadu_epi16(words.low, bytes);
    const __m512i b = _mm512_zextsi256_si512(_mm256_maskz_loadu_epi16(words.high, bytes + 64));
    return _mm512_cvtepi16_epi32(_mm512_castsi512_si256(_mm512_permutex2var_epi16(a, take, b)));
}

// The low 16 bits of the lanes into the y members of row[0] to
// row[count - 1]; no chroma and nothing past them is written. The words are
// picked straight from the 32-bit lanes (the low word of lane i is word 2i).
static inline void StoreLumaLanes16_avx512(PixelYC *row, __m512i v, LumaWords words) {
    // Word p of the first 64 bytes takes lane p / 3; word p of the next 32
    // takes lane (p + 32) / 3, from the upper eight lanes.
    const __m512i spreadLow = _mm512_setr_epi32(0x00000000, 0x00020000, 0x00020002, 0x00040004, 0x00060004, 0x00060006,
                                                0x00080008, 0x000A0008, 0x000A000A, 0x000C000C, 0x000E000C, 0x000E000E,
                                                0x00100010, 0x00120010, 0x00120012, 0x00140014);
    const __m256i spreadHigh =
        _mm256_setr_epi32(0x00060004, 0x00060006, 0x00080008, 0x000A0008, 0x000A000A, 0x000C000C, 0x000E000C, 0x000E000E);
    constexpr __mmask32 kLumaLow = 0x49249249u;   // words 0, 3, ..., 30
    constexpr __mmask32 kLumaHigh = 0x00002492u;  // words 33, 36, ..., 45, from 32
    char *bytes = reinterpret_cast<char *>(row);
    _mm512_mask_storeu_epi16(bytes, words.low & kLumaLow, _mm512_permutexvar_epi16(spreadLow, v));
    // 256 bits, not 512: a masked store that overlapped the next group's
    // loads would hold them until it left the store buffer.
    _mm256_mask_storeu_epi16(bytes + 64, words.high & kLumaHigh,
                             _mm256_permutexvar_epi16(spreadHigh, _mm512_extracti64x4_epi64(v, 1)));
}

}  // namespace corv
