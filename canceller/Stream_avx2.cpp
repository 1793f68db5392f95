// The stream lines and the smoothing eight samples at a time, for level-2
// frames on processors with AVX2. Both are exact (whole numbers converted,
// sums of whole numbers below 2^24), and the smoothing keeps the plain form's
// grouping all the same, so every element is the plain form's, bit for bit.
#include <immintrin.h>

#include "canceller/EchoCanceller.h"
#include "canceller/LumaLanes_avx2.h"
#include "canceller/ScanStream.h"

namespace corv {
namespace {

// The last partial group with a masked store, which writes (and may touch)
// nothing in the lanes it leaves out.
inline float *Fill8(float *out, int count, float value) {
    const __m256 v = _mm256_set1_ps(value);
    const int full = count - count % 8;
    for (int i = 0; i < full; i += 8) _mm256_storeu_ps(out + i, v);
    const __m256i rest = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - full), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_ps(out + full, rest, v);
    return out + count;
}

}  // namespace

void StreamLine_avx2(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync) {
    const __m256i offset = _mm256_set1_epi32(256);
    int x = 0;
    for (; x + 8 <= width; x += 8)
        _mm256_storeu_ps(out + x, _mm256_cvtepi32_ps(_mm256_sub_epi32(LoadLumaLanes8(row + x), offset)));
    for (; x < width; ++x) out[x] = static_cast<float>(row[x].y - 256);
    out += width;
    out = Fill8(out, front, blanking);
    out = Fill8(out, kSyncRunLength, sync);
    Fill8(out, back, blanking);
}

// sum(i) = q(i-5) + q(i+2) + 2 (r(i-1) + r(i)), r(j) = s(j) + s(j+1),
// q(j) = r(j) + r(j+2), as the plain form groups it, with the pair and quad
// sums kept in buffers in the first-level cache: eight additions and
// multiplications an output instead of thirteen. No load reaches past
// scan[end + 4].
void SmoothRange_avx2(const float *scan, float *smoothed, int begin, int end) {
    constexpr int kChunk = 1024;
    alignas(32) float r[kChunk + 9];  // r[t] = r(i0 - 5 + t)
    alignas(32) float q[kChunk + 7];  // q[t] = q(i0 - 5 + t)
    const __m256 sixteenth = _mm256_set1_ps(0.0625f), eighth = _mm256_set1_ps(0.125f);
    const __m256 offset = _mm256_set1_ps(256.0f);
    for (int i0 = begin; i0 < end; i0 += kChunk) {
        const int n = end - i0 < kChunk ? end - i0 : kChunk;
        const float *s = scan + i0 - 5;
        int t = 0;
        for (; t + 8 <= n + 9; t += 8)
            _mm256_store_ps(r + t, _mm256_add_ps(_mm256_loadu_ps(s + t), _mm256_loadu_ps(s + t + 1)));
        for (; t < n + 9; ++t) r[t] = s[t] + s[t + 1];
        for (t = 0; t + 8 <= n + 7; t += 8)
            _mm256_store_ps(q + t, _mm256_add_ps(_mm256_load_ps(r + t), _mm256_loadu_ps(r + t + 2)));
        for (; t < n + 7; ++t) q[t] = r[t] + r[t + 2];
        float *out = smoothed + i0;
        for (t = 0; t + 8 <= n; t += 8) {
            const __m256 quads = _mm256_add_ps(_mm256_load_ps(q + t), _mm256_loadu_ps(q + t + 7));
            const __m256 pairs = _mm256_add_ps(_mm256_loadu_ps(r + t + 4), _mm256_loadu_ps(r + t + 5));
            const __m256 sum = _mm256_add_ps(_mm256_mul_ps(quads, sixteenth), _mm256_mul_ps(pairs, eighth));
            _mm256_storeu_ps(out + t, _mm256_sub_ps(sum, offset));
        }
        for (; t < n; ++t) out[t] = ((q[t] + q[t + 7]) * 0.0625f + (r[t + 4] + r[t + 5]) * 0.125f) - 256.0f;
    }
}

}  // namespace corv
