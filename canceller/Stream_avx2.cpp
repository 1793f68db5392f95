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
// q(j) = r(j) + r(j+2), as the plain form groups it, each term loaded where
// it lies rather than kept in a buffer.
void SmoothRange_avx2(const float *scan, float *smoothed, int begin, int end) {
    const __m256 sixteenth = _mm256_set1_ps(0.0625f), eighth = _mm256_set1_ps(0.125f);
    const __m256 offset = _mm256_set1_ps(256.0f);
    int i = begin;
    for (; i + 8 <= end; i += 8) {
        const float *s = scan + i;
        const __m256 sm1 = _mm256_loadu_ps(s - 1), s0 = _mm256_loadu_ps(s), s1 = _mm256_loadu_ps(s + 1);
        const __m256 qm5 = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(s - 5), _mm256_loadu_ps(s - 4)),
                                         _mm256_add_ps(_mm256_loadu_ps(s - 3), _mm256_loadu_ps(s - 2)));
        const __m256 q2 = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(s + 2), _mm256_loadu_ps(s + 3)),
                                        _mm256_add_ps(_mm256_loadu_ps(s + 4), _mm256_loadu_ps(s + 5)));
        const __m256 pairs = _mm256_add_ps(_mm256_add_ps(sm1, s0), _mm256_add_ps(s0, s1));
        const __m256 sum =
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(qm5, q2), sixteenth), _mm256_mul_ps(pairs, eighth));
        _mm256_storeu_ps(smoothed + i, _mm256_sub_ps(sum, offset));
    }
    if (i < end) SmoothRange_c(scan, smoothed, i, end);
}

}  // namespace corv
