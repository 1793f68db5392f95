#include <xmmintrin.h>

#include "blur/D4.h"

namespace corv {
namespace {

// Lanes in memory order.
inline __m128 Lanes(float l0, float l1, float l2, float l3) { return _mm_setr_ps(l0, l1, l2, l3); }

inline __m128 Load2(const float *p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(p)); }

struct ForwardCoefficients {
    __m128 c1, c2, c3, c4;
};

// One block: p = x[4j..4j+3], q = the two samples after it in lanes 0 and 1.
// Lanes of the sum: s[2j], s[2j+1], d[2j], d[2j+1].
inline void ForwardBlock(const ForwardCoefficients &c, __m128 p, __m128 q, float *s, float *d) {
    const __m128 t = _mm_shuffle_ps(p, q, _MM_SHUFFLE(1, 0, 3, 2));                     // p2 p3 p4 p5
    const __m128 p1 = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 1, 2, 0)), c.c1);  // p0 p2 p1 p3
    const __m128 p2 = _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 0, 3, 1)), c.c2);  // p1 p3 p0 p2
    const __m128 p3 = _mm_mul_ps(_mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0)), c.c3);  // p2 p4 p3 p5
    const __m128 p4 = _mm_mul_ps(_mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 0, 3, 1)), c.c4);  // p3 p5 p2 p4
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(p1, p2), p3), p4);
    _mm_storel_pi(reinterpret_cast<__m64 *>(s), sum);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(d), sum);
}

struct InverseCoefficients {
    __m128 c1, c2, c3, c4;
};

// One block from k = 2m: ak = (a[k], a[k+1]), am = (a[k-1], a[k]), likewise
// for d, in lanes 0 and 1. Lanes of the sum: out[2k] to out[2k+3].
inline void InverseBlock(const InverseCoefficients &c, __m128 ak, __m128 am, __m128 dk, __m128 dm, float *out) {
    const __m128 q1 = _mm_mul_ps(_mm_shuffle_ps(ak, ak, _MM_SHUFFLE(1, 1, 0, 0)), c.c1);
    const __m128 q2 = _mm_mul_ps(_mm_shuffle_ps(am, am, _MM_SHUFFLE(1, 1, 0, 0)), c.c2);
    const __m128 q3 = _mm_mul_ps(_mm_shuffle_ps(dk, dk, _MM_SHUFFLE(1, 1, 0, 0)), c.c3);
    const __m128 q4 = _mm_mul_ps(_mm_shuffle_ps(dm, dm, _MM_SHUFFLE(1, 1, 0, 0)), c.c4);
    _mm_store_ps(out, _mm_add_ps(_mm_add_ps(_mm_add_ps(q1, q2), q3), q4));
}

constexpr int kPrefetchDistance = 64;  // floats ahead of the block being computed

}  // namespace

void D4Forward_sse(const float *x, int32_t n, float *out) {
    const float h0 = D4H0, h1 = D4H1, h2 = D4H2, h3 = D4H3;
    const ForwardCoefficients c = {Lanes(h0, h0, -h2, -h2), Lanes(h1, h1, h3, h3), Lanes(h2, h2, -h0, -h0),
                                   Lanes(h3, h3, h1, h1)};
    const int32_t half = n / 2;
    float *s = out;
    float *d = out + half;
    const int32_t blocks = n / 4;
    int32_t j = 0;
    for (; j < blocks - 2; j += 2) {
        const float *p = x + 4 * j;
        _mm_prefetch(reinterpret_cast<const char *>(p + kPrefetchDistance), _MM_HINT_NTA);
        ForwardBlock(c, _mm_load_ps(p), Load2(p + 4), s + 2 * j, d + 2 * j);
        ForwardBlock(c, _mm_load_ps(p + 4), Load2(p + 8), s + 2 * j + 2, d + 2 * j + 2);
    }
    ForwardBlock(c, _mm_load_ps(x + 4 * j), Load2(x + 4 * j + 4), s + 2 * j, d + 2 * j);
    ++j;
    ForwardBlock(c, _mm_load_ps(x + 4 * j), Load2(x), s + 2 * j, d + 2 * j);
}

void D4Inverse_sse(const float *a, const float *d, int32_t half, float *out) {
    const float h0 = D4H0, h1 = D4H1, h2 = D4H2, h3 = D4H3;
    const InverseCoefficients c = {Lanes(h0, h1, h0, h1), Lanes(h2, h3, h2, h3), Lanes(h3, -h2, h3, -h2),
                                   Lanes(h1, -h0, h1, -h0)};
    // The first block wraps: a[-1] and d[-1] are the last coefficients.
    InverseBlock(c, Load2(a), _mm_unpacklo_ps(_mm_load_ss(a + half - 1), _mm_load_ss(a)), Load2(d),
                 _mm_unpacklo_ps(_mm_load_ss(d + half - 1), _mm_load_ss(d)), out);
    const int32_t blocks = half / 2;
    int32_t m = 1;
    for (; m < blocks - 1; m += 2) {
        const int32_t k = 2 * m;
        _mm_prefetch(reinterpret_cast<const char *>(a + k + kPrefetchDistance), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char *>(d + k + kPrefetchDistance), _MM_HINT_NTA);
        InverseBlock(c, Load2(a + k), Load2(a + k - 1), Load2(d + k), Load2(d + k - 1), out + 2 * k);
        InverseBlock(c, Load2(a + k + 2), Load2(a + k + 1), Load2(d + k + 2), Load2(d + k + 1), out + 2 * k + 4);
    }
    const int32_t k = 2 * m;
    InverseBlock(c, Load2(a + k), Load2(a + k - 1), Load2(d + k), Load2(d + k - 1), out + 2 * k);
}

}  // namespace corv
