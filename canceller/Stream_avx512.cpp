// The stream lines and the smoothing sixteen samples at a time, for
// processors with AVX-512 (F, BW and VL). Both are exact (whole numbers
// converted, sums of whole numbers below 2^24), and the smoothing keeps the
// plain form's grouping all the same: every element is the plain form's, bit
// for bit.
//
// Compiled for AVX-512 without FMA. Helpers carry the file's suffix, which is
// how the check of a 32-bit build tells their vector code from plain code.
#include "canceller/EchoCanceller.h"
#include "canceller/LumaLanes_avx512.h"
#include "canceller/ScanStream.h"

namespace corv {
namespace {

inline __mmask16 Lanes_avx512(int count) { return static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1u); }

// The last partial group with a masked store, which touches nothing in the
// lanes it leaves out.
inline float *Fill16_avx512(float *out, int count, float value) {
    const __m512 v = _mm512_set1_ps(value);
    int i = 0;
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(out + i, v);
    if (i < count) _mm512_mask_storeu_ps(out + i, Lanes_avx512(count - i), v);
    return out + count;
}

}  // namespace

void StreamLine_avx512(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync) {
    const __m512i offset = _mm512_set1_epi32(256);
    const LumaWords all = LumaWordsOf_avx512(16);
    int x = 0;
    for (; x + 16 <= width; x += 16)
        _mm512_storeu_ps(out + x, _mm512_cvtepi32_ps(_mm512_sub_epi32(LoadLumaLanes16_avx512(row + x, all), offset)));
    if (x < width) {
        const __m512i y = LoadLumaLanes16_avx512(row + x, LumaWordsOf_avx512(width - x));
        _mm512_mask_storeu_ps(out + x, Lanes_avx512(width - x), _mm512_cvtepi32_ps(_mm512_sub_epi32(y, offset)));
    }
    out += width;
    out = Fill16_avx512(out, front, blanking);
    out = Fill16_avx512(out, kSyncRunLength, sync);
    Fill16_avx512(out, back, blanking);
}

// As SmoothRange_c: sum(i) = q(i-5) + q(i+2) + 2 (r(i-1) + r(i)), with the
// pair and quad sums in first-level buffers; the last group of each pass
// masked. No load reaches past scan[end + 4].
void SmoothRange_avx512(const float *scan, float *smoothed, int begin, int end) {
    constexpr int kChunk = 1024;
    alignas(64) float r[kChunk + 16];  // r[t] = r(i0 - 5 + t)
    alignas(64) float q[kChunk + 16];  // q[t] = q(i0 - 5 + t)
    const __m512 sixteenth = _mm512_set1_ps(0.0625f), eighth = _mm512_set1_ps(0.125f);
    const __m512 offset = _mm512_set1_ps(256.0f);
    for (int i0 = begin; i0 < end; i0 += kChunk) {
        const int n = end - i0 < kChunk ? end - i0 : kChunk;
        const float *s = scan + i0 - 5;
        int t = 0;
        for (; t + 16 <= n + 9; t += 16)
            _mm512_storeu_ps(r + t, _mm512_add_ps(_mm512_loadu_ps(s + t), _mm512_loadu_ps(s + t + 1)));
        if (t < n + 9) {
            const __mmask16 m = Lanes_avx512(n + 9 - t);
            _mm512_mask_storeu_ps(r + t, m,
                                  _mm512_add_ps(_mm512_maskz_loadu_ps(m, s + t), _mm512_maskz_loadu_ps(m, s + t + 1)));
        }
        for (t = 0; t + 16 <= n + 7; t += 16)
            _mm512_storeu_ps(q + t, _mm512_add_ps(_mm512_loadu_ps(r + t), _mm512_loadu_ps(r + t + 2)));
        if (t < n + 7) {
            const __mmask16 m = Lanes_avx512(n + 7 - t);
            _mm512_mask_storeu_ps(q + t, m,
                                  _mm512_add_ps(_mm512_maskz_loadu_ps(m, r + t), _mm512_maskz_loadu_ps(m, r + t + 2)));
        }
        float *out = smoothed + i0;
        for (t = 0; t < n; t += 16) {
            const __mmask16 m = Lanes_avx512(n - t);
            const __m512 quads = _mm512_add_ps(_mm512_maskz_loadu_ps(m, q + t), _mm512_maskz_loadu_ps(m, q + t + 7));
            const __m512 pairs =
                _mm512_add_ps(_mm512_maskz_loadu_ps(m, r + t + 4), _mm512_maskz_loadu_ps(m, r + t + 5));
            const __m512 sum = _mm512_add_ps(_mm512_mul_ps(quads, sixteenth), _mm512_mul_ps(pairs, eighth));
            _mm512_mask_storeu_ps(out + t, m, _mm512_sub_ps(sum, offset));
        }
    }
}

}  // namespace corv
