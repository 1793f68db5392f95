// The smoothing four samples at a time with SSE alone, so that a Pentium III
// runs it too. Every input is a whole number and every sum exact, and the
// plain form's grouping is kept all the same: every element is the plain
// form's, bit for bit.
//
// Nothing here may be an inline function shared with other code; helpers
// carry the file's suffix, which is how the check of a 32-bit build tells
// their vector code from plain code.
#include <xmmintrin.h>

#include "canceller/EchoCanceller.h"

namespace corv {

// sum(i) = q(i-5) + q(i+2) + 2 (r(i-1) + r(i)), r(j) = s(j) + s(j+1),
// q(j) = r(j) + r(j+2), with the pair and quad sums in first-level buffers.
// No load reaches past scan[end + 4].
void SmoothRange_sse(const float *scan, float *smoothed, int begin, int end) {
    constexpr int kChunk = 1024;
    alignas(16) float r[kChunk + 9];  // r[t] = r(i0 - 5 + t)
    alignas(16) float q[kChunk + 7];  // q[t] = q(i0 - 5 + t)
    const __m128 sixteenth = _mm_set1_ps(0.0625f), eighth = _mm_set1_ps(0.125f);
    const __m128 offset = _mm_set1_ps(256.0f);
    for (int i0 = begin; i0 < end; i0 += kChunk) {
        const int n = end - i0 < kChunk ? end - i0 : kChunk;
        const float *s = scan + i0 - 5;
        int t = 0;
        for (; t + 4 <= n + 9; t += 4) _mm_store_ps(r + t, _mm_add_ps(_mm_loadu_ps(s + t), _mm_loadu_ps(s + t + 1)));
        for (; t < n + 9; ++t) r[t] = s[t] + s[t + 1];
        for (t = 0; t + 4 <= n + 7; t += 4)
            _mm_store_ps(q + t, _mm_add_ps(_mm_load_ps(r + t), _mm_loadu_ps(r + t + 2)));
        for (; t < n + 7; ++t) q[t] = r[t] + r[t + 2];
        float *out = smoothed + i0;
        for (t = 0; t + 4 <= n; t += 4) {
            const __m128 quads = _mm_add_ps(_mm_load_ps(q + t), _mm_loadu_ps(q + t + 7));
            const __m128 pairs = _mm_add_ps(_mm_loadu_ps(r + t + 4), _mm_loadu_ps(r + t + 5));
            const __m128 sum = _mm_add_ps(_mm_mul_ps(quads, sixteenth), _mm_mul_ps(pairs, eighth));
            _mm_storeu_ps(out + t, _mm_sub_ps(sum, offset));
        }
        for (; t < n; ++t) out[t] = ((q[t] + q[t + 7]) * 0.0625f + (r[t + 4] + r[t + 5]) * 0.125f) - 256.0f;
    }
}

}  // namespace corv
