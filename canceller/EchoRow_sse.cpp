#include <xmmintrin.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "canceller/EchoRow.h"
#include "host/Truncate.h"

namespace corv {
namespace {

// The sums of one row, `Taps` known at compile time so that the six gains and
// sources stay in registers and no tap count is tested per group.
template <int Taps>
void Accumulate(const float *const *src, const float *gain, int width, float *scratch) {
    // Local copies: the vector stores may alias anything, and would otherwise
    // make the compiler reload every source pointer for every group.
    const float *s[Taps];
    __m128 g[Taps];
    for (int k = 0; k < Taps; ++k) {
        s[k] = src[k];
        g[k] = _mm_set1_ps(gain[k]);
    }
    for (int x = 0; x < width; x += 4) {
        __m128 acc = _mm_load_ps(scratch + x);
        for (int k = 0; k < Taps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(s[k] + x), g[k]));
        _mm_store_ps(scratch + x, acc);
    }
}

// Luma back from the sums. Four at a time where the processor has the packed
// conversion: for sums of magnitude below 2^31 the 32-bit truncation has the
// same low 16 bits as the 64-bit one; any other group takes the scalar way.
void StoreLuma(PixelYC *row, const float *scratch, int width) {
    int x = 0;
#ifdef __SSE2__
    const __m128 limit = _mm_set1_ps(2147483648.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (; x < width; x += 4) {
        const __m128 v = _mm_load_ps(scratch + x);
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(v, magnitude), limit)) != 0xF) {
            for (int i = x; i < x + 4; ++i) row[i].y = Wrap16(TruncateToInt64(scratch[i]));
            continue;
        }
        const __m128i t = _mm_cvttps_epi32(v);
        row[x].y = static_cast<int16_t>(_mm_extract_epi16(t, 0));
        row[x + 1].y = static_cast<int16_t>(_mm_extract_epi16(t, 2));
        row[x + 2].y = static_cast<int16_t>(_mm_extract_epi16(t, 4));
        row[x + 3].y = static_cast<int16_t>(_mm_extract_epi16(t, 6));
    }
#endif
    for (; x < width; ++x) row[x].y = Wrap16(TruncateToInt64(scratch[x]));
}

}  // namespace

void EchoRow_sse(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                 float *scratch) {
    for (int x = 0; x < width; ++x) scratch[x] = static_cast<float>(row[x].y);

    switch (taps) {
    case 1: Accumulate<1>(src, gain, width, scratch); break;
    case 2: Accumulate<2>(src, gain, width, scratch); break;
    case 3: Accumulate<3>(src, gain, width, scratch); break;
    case 4: Accumulate<4>(src, gain, width, scratch); break;
    case 5: Accumulate<5>(src, gain, width, scratch); break;
    case 6: Accumulate<6>(src, gain, width, scratch); break;
    default: break;
    }

    StoreLuma(row, scratch, width);
}

}  // namespace corv
