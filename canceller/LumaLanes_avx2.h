// The Y samples of eight pixels in the lanes of an AVX2 register, for the
// *_avx2 files only. Static, so that no copy built for AVX2 can stand in for
// code that other files run.
#pragma once

#include <immintrin.h>

#include "host/FilterAbi.h"

namespace corv {

// The Y samples of row[0] to row[7] (6 bytes apart), sign-extended to 32 bits.
// The byte shuffles take them out of the three 16-byte blocks of their 48
// bytes; they are constants of the function, not of a file, so that nothing
// built for AVX2 runs before the level is chosen.
static inline __m256i LoadLumaLanes8(const PixelYC *row) {
    const __m128i take0 = _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i take1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
    const __m128i take2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
    const char *bytes = reinterpret_cast<const char *>(row);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 32));
    const __m128i y =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, take0), _mm_shuffle_epi8(b, take1)), _mm_shuffle_epi8(c, take2));
    return _mm256_cvtepi16_epi32(y);
}

}  // namespace corv
