#include <xmmintrin.h>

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

}  // namespace

void EchoRow_sse(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch) {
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

    StoreLuma(row, 1, width, scratch);
}

}  // namespace corv
