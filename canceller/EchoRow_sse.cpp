#include <xmmintrin.h>

#include "canceller/EchoRow.h"
#include "host/Truncate.h"

namespace corv {

void EchoRow_sse(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                 float *scratch) {
    for (int x = 0; x < width; ++x) scratch[x] = static_cast<float>(row[x].y);

    __m128 g[6];
    for (int k = 0; k < taps; ++k) g[k] = _mm_set1_ps(gain[k]);

    for (int x = 0; x < width; x += 4) {
        __m128 acc = _mm_load_ps(scratch + x);
        for (int k = 0; k < taps; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(src[k] + x), g[k]));
        _mm_store_ps(scratch + x, acc);
    }

    for (int x = 0; x < width; ++x) row[x].y = Wrap16(TruncateToInt64(scratch[x]));
}

}  // namespace corv
