#include <xmmintrin.h>

#include "blur/D4.h"

namespace corv {
namespace {

// Every output is the same chain of single-precision roundings as in the
// block layout of the declaration, ((P1 + P2) + P3) + P4 per lane; the lanes
// are only arranged so that four outputs of one kind share a register, which
// needs fewer shuffles than mixing approximation and detail in one.

inline __m128 Even(__m128 lo, __m128 hi) { return _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)); }
inline __m128 Odd(__m128 lo, __m128 hi) { return _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)); }

// ((a ca + b cb) + c cc) + d cd, every product and sum rounded to single precision.
inline __m128 Chain(__m128 a, __m128 ca, __m128 b, __m128 cb, __m128 c, __m128 cc, __m128 d, __m128 cd) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, ca), _mm_mul_ps(b, cb)), _mm_mul_ps(c, cc)),
                      _mm_mul_ps(d, cd));
}

struct Coefficients {
    __m128 h0, h1, h2, h3, g1, g3;  // g1 = -h2, g3 = -h0
    Coefficients()
        : h0(_mm_set1_ps(D4H0)), h1(_mm_set1_ps(D4H1)), h2(_mm_set1_ps(D4H2)), h3(_mm_set1_ps(D4H3)),
          g1(_mm_set1_ps(-D4H2)), g3(_mm_set1_ps(-D4H0)) {}
};

// Outputs k to k+3 of both halves from e0 = x[2k], x[2k+2], ..., o0 = x[2k+1],
// ..., e1 = x[2k+2], ..., o1 = x[2k+3], ...:
//   s = ((h0 e0 + h1 o0) + h2 e1) + h3 o1
//   d = ((-h2 o0 + h3 e0) + -h0 o1) + h1 e1   (the order of the detail lanes)
inline void ForwardGroup(const Coefficients &c, __m128 e0, __m128 o0, __m128 e1, __m128 o1, float *s, float *d) {
    _mm_storeu_ps(s, Chain(e0, c.h0, o0, c.h1, e1, c.h2, o1, c.h3));
    _mm_storeu_ps(d, Chain(o0, c.g1, e0, c.h3, o1, c.g3, e1, c.h1));
}

// out[2k] to out[2k+7] from a[k..k+3], a[k-1..k+2], d[k..k+3], d[k-1..k+2]:
//   even = ((h0 a + h2 am) + h3 d) + h1 dm,  odd = ((h1 a + h3 am) + -h2 d) + -h0 dm
inline void InverseGroup(const Coefficients &c, __m128 a, __m128 am, __m128 d, __m128 dm, float *out) {
    const __m128 even = Chain(a, c.h0, am, c.h2, d, c.h3, dm, c.h1);
    const __m128 odd = Chain(a, c.h1, am, c.h3, d, c.g1, dm, c.g3);
    _mm_store_ps(out, _mm_unpacklo_ps(even, odd));
    _mm_store_ps(out + 4, _mm_unpackhi_ps(even, odd));
}

constexpr int kPrefetchDistance = 64;  // floats ahead of the group being computed

}  // namespace

void D4Forward_sse(const float *x, int32_t n, float *out) {
    const Coefficients c;
    const int32_t half = n / 2;
    float *s = out;
    float *d = out + half;
    int32_t k = 0;
    for (; k < half - 4; k += 4) {
        const float *p = x + 2 * k;
        _mm_prefetch(reinterpret_cast<const char *>(p + kPrefetchDistance), _MM_HINT_NTA);
        const __m128 lo = _mm_load_ps(p), hi = _mm_load_ps(p + 4);
        const __m128 lo1 = _mm_loadu_ps(p + 2), hi1 = _mm_loadu_ps(p + 6);
        ForwardGroup(c, Even(lo, hi), Odd(lo, hi), Even(lo1, hi1), Odd(lo1, hi1), s + k, d + k);
    }
    // The last group wraps: x[n] and x[n+1] are x[0] and x[1].
    const float *p = x + 2 * k;
    const __m128 lo = _mm_load_ps(p), hi = _mm_load_ps(p + 4);
    const __m128 lo1 = _mm_loadu_ps(p + 2);
    const __m128 hi1 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(p + 6)),
                                    reinterpret_cast<const __m64 *>(x));
    ForwardGroup(c, Even(lo, hi), Odd(lo, hi), Even(lo1, hi1), Odd(lo1, hi1), s + k, d + k);
}

void D4Inverse_sse(const float *a, const float *d, int32_t half, float *out) {
    const Coefficients c;
    // The first group wraps: a[-1] and d[-1] are the last coefficients.
    const __m128 a0 = _mm_loadu_ps(a), d0 = _mm_loadu_ps(d);
    const __m128 am = _mm_move_ss(_mm_shuffle_ps(a0, a0, _MM_SHUFFLE(2, 1, 0, 0)), _mm_load_ss(a + half - 1));
    const __m128 dm = _mm_move_ss(_mm_shuffle_ps(d0, d0, _MM_SHUFFLE(2, 1, 0, 0)), _mm_load_ss(d + half - 1));
    InverseGroup(c, a0, am, d0, dm, out);
    for (int32_t k = 4; k < half; k += 4) {
        _mm_prefetch(reinterpret_cast<const char *>(a + k + kPrefetchDistance), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char *>(d + k + kPrefetchDistance), _MM_HINT_NTA);
        InverseGroup(c, _mm_loadu_ps(a + k), _mm_loadu_ps(a + k - 1), _mm_loadu_ps(d + k), _mm_loadu_ps(d + k - 1),
                     out + 2 * k);
    }
}

}  // namespace corv
