// The Y samples of eight pixels in the lanes of an AVX2 register, for the
// *_avx2 files only. Static, so that no copy built for AVX2 can stand in for
// code that other files run.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "host/FilterAbi.h"

namespace corv {

// The Y words of row[0] to row[7] (6 bytes apart), in the words of a 128-bit
// register. Of the three 16-byte blocks of their 48 bytes the first holds
// them at words 0, 3 and 6, the second at 1, 4 and 7, the third at 2 and 5:
// two word blends put them in one register, one byte shuffle in order. The
// shuffle is a constant of the function, not of a file, so that nothing built
// for AVX2 runs before the level is chosen.
static inline __m128i PickLumaWords8(__m128i a, __m128i b, __m128i c) {
    const __m128i order = _mm_setr_epi8(0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11);
    return _mm_shuffle_epi8(_mm_blend_epi16(_mm_blend_epi16(a, b, 0x92), c, 0x24), order);
}
static inline __m128i LoadLumaWords8(const PixelYC *row) {
    const __m128i *blocks = reinterpret_cast<const __m128i *>(row);
    return PickLumaWords8(_mm_loadu_si128(blocks), _mm_loadu_si128(blocks + 1), _mm_loadu_si128(blocks + 2));
}

// The same for row[0] to row[15], row[0] to row[7] in the low 128-bit lane:
// each lane's blocks loaded side by side (48 bytes apart), one blend and
// shuffle for both.
static inline __m256i LoadLumaWords16(const PixelYC *row) {
    const __m256i order = _mm256_setr_epi8(0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2,
                                           3, 8, 9, 14, 15, 4, 5, 10, 11);
    const __m128i *blocks = reinterpret_cast<const __m128i *>(row);
    const __m256i a =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(blocks)), _mm_loadu_si128(blocks + 3), 1);
    const __m256i b =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(blocks + 1)), _mm_loadu_si128(blocks + 4), 1);
    const __m256i c =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(blocks + 2)), _mm_loadu_si128(blocks + 5), 1);
    return _mm256_shuffle_epi8(_mm256_blend_epi16(_mm256_blend_epi16(a, b, 0x92), c, 0x24), order);
}

// The same, sign-extended to 32 bits.
static inline __m256i LoadLumaLanes8(const PixelYC *row) { return _mm256_cvtepi16_epi32(LoadLumaWords8(row)); }

// The low 16 bits of the eight lanes into the y members of row[0] to
// row[7], each stored on its own so that no chroma is written. A 64-bit build
// takes two lanes at a time into a general register and stores from there (a
// word extract to memory is two operations, one of them on the shuffle port).
static inline void StoreLumaLanes8(PixelYC *row, __m256i v) {
#if defined(__x86_64__) || defined(_M_X64)
    const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
    const uint64_t a = static_cast<uint64_t>(_mm_cvtsi128_si64(low));
    const uint64_t b = static_cast<uint64_t>(_mm_extract_epi64(low, 1));
    const uint64_t c = static_cast<uint64_t>(_mm_cvtsi128_si64(high));
    const uint64_t d = static_cast<uint64_t>(_mm_extract_epi64(high, 1));
    row[0].y = static_cast<int16_t>(a);
    row[1].y = static_cast<int16_t>(a >> 32);
    row[2].y = static_cast<int16_t>(b);
    row[3].y = static_cast<int16_t>(b >> 32);
    row[4].y = static_cast<int16_t>(c);
    row[5].y = static_cast<int16_t>(c >> 32);
    row[6].y = static_cast<int16_t>(d);
    row[7].y = static_cast<int16_t>(d >> 32);
#else
    const __m256i low =
        _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8,
                                                9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m128i words = _mm_unpacklo_epi64(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    row[0].y = static_cast<int16_t>(_mm_extract_epi16(words, 0));
    row[1].y = static_cast<int16_t>(_mm_extract_epi16(words, 1));
    row[2].y = static_cast<int16_t>(_mm_extract_epi16(words, 2));
    row[3].y = static_cast<int16_t>(_mm_extract_epi16(words, 3));
    row[4].y = static_cast<int16_t>(_mm_extract_epi16(words, 4));
    row[5].y = static_cast<int16_t>(_mm_extract_epi16(words, 5));
    row[6].y = static_cast<int16_t>(_mm_extract_epi16(words, 6));
    row[7].y = static_cast<int16_t>(_mm_extract_epi16(words, 7));
#endif
}

}  // namespace corv
