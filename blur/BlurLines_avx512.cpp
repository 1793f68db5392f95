// The level-2 line blur sixteen lines at a time, one line in each lane, as
// the streamed form of the 8-wide body computes it: the same operations in the
// same order and precision on every lane, so every sample comes out bit for
// bit as the one-line blur gives it.
//
// Compiled for AVX-512 F, BW and VL, without FMA. Nothing here may be an
// inline function shared with other code, so the helpers are in an unnamed
// namespace.
// GCC 12's unpack intrinsics start from a deliberately undefined register too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "canceller/LumaLanes_avx512.h"  // first: it quiets GCC about the intrinsics

#include <cstdint>

#include "blur/D4.h"
#include "blur/PreviewBlur.h"
#include "host/WorkingState.h"

namespace corv {
namespace {

constexpr int kN = kBlurLineLength;

// Each step reaches at most 9 samples forward and 8 back, so lines up to this
// length never meet their own padding's other end around the period.
constexpr int kStreamed = kN - 17;

// Rows pass through here: element [j][l] is sample j of line l.
struct Lanes16 {
    float v[kN][16];
};
Lanes16 Staging;

// Double lanes: the low or high eight floats of a vector, widened (exactly).
inline __m512d Low_avx512(__m512 v) { return _mm512_cvtps_pd(_mm512_castps512_ps256(v)); }
inline __m512d High_avx512(__m512 v) {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}
inline __m512 Narrow_avx512(__m512d low, __m512d high) {
    const __m512d joined = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(low))),
                                              _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1);
    return _mm512_castpd_ps(joined);
}

// The coefficients in both precisions.
struct Taps16_avx512 {
    __m512 h0 = _mm512_set1_ps(D4H0), h1 = _mm512_set1_ps(D4H1), h2 = _mm512_set1_ps(D4H2), h3 = _mm512_set1_ps(D4H3);
    __m512d d0 = _mm512_set1_pd(D4H0), d1 = _mm512_set1_pd(D4H1), d2 = _mm512_set1_pd(D4H2), d3 = _mm512_set1_pd(D4H3);
};

// What one pass down sixteen lines carries from step to step; everything
// before sample 0 starts as zero. The names follow the 8-wide streamed body.
// Each step runs in three stages a step apart, so that no stage waits on
// another of the same step: pa3 and pa4 are the a3 and a4 of the step before,
// pe3 and pe4 the e3 and e4 of the step before that. Stages run on all-zero
// state and input give +0 throughout, so the two steps before the first
// leave the state as it starts.
struct Stream16_avx512 {
    __m512 x0, x1;
    __m512d cl, ch;
    __m512 pa3, pa4;
    __m512 a0, a1, a2, b;
    __m512 pe3, pe4;
    __m512d e0l, e0h, e1l, e1h, e2l, e2h;
    __m512 g;
    void Clear() {
        x0 = x1 = pa3 = pa4 = a0 = a1 = a2 = b = pe3 = pe4 = g = _mm512_setzero_ps();
        cl = ch = e0l = e0h = e1l = e1h = e2l = e2h = _mm512_setzero_pd();
    }
};

// Iteration t: the samples 2t + 2 and 2t + 3 come in, the outputs 2t - 10
// and 2t - 9 (not yet truncated) go out.
inline void Step_avx512(const Taps16_avx512 &k, Stream16_avx512 &s, __m512 x2, __m512 x3, __m512 &out0, __m512 &out1) {
    auto sum = [&](__m512d v0, __m512d v1, __m512d v2, __m512d v3) {
        return _mm512_add_pd(
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(k.d0, v0), _mm512_mul_pd(k.d1, v1)), _mm512_mul_pd(k.d2, v2)),
            _mm512_mul_pd(k.d3, v3));
    };
    // Step t - 2: the odd analysis in double, then the last inverse.
    const __m512d e3l = Low_avx512(s.pe3), e3h = High_avx512(s.pe3);
    const __m512 gk = Narrow_avx512(sum(s.e0l, s.e1l, s.e2l, e3l), sum(s.e0h, s.e1h, s.e2h, e3h));
    out0 = _mm512_add_ps(_mm512_mul_ps(gk, k.h0), _mm512_mul_ps(s.g, k.h2));
    out1 = _mm512_add_ps(_mm512_mul_ps(gk, k.h1), _mm512_mul_ps(s.g, k.h3));
    s.e0l = s.e2l;
    s.e0h = s.e2h;
    s.e1l = e3l;
    s.e1h = e3h;
    s.e2l = Low_avx512(s.pe4);
    s.e2h = High_avx512(s.pe4);
    s.g = gk;
    // Step t - 1: the second forward transform's coarse half and its inverse.
    const __m512 bk = _mm512_add_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(s.a0, k.h0), _mm512_mul_ps(s.a1, k.h1)), _mm512_mul_ps(s.a2, k.h2)),
        _mm512_mul_ps(s.pa3, k.h3));
    s.pe3 = _mm512_add_ps(_mm512_mul_ps(bk, k.h0), _mm512_mul_ps(s.b, k.h2));
    s.pe4 = _mm512_add_ps(_mm512_mul_ps(bk, k.h1), _mm512_mul_ps(s.b, k.h3));
    s.a0 = s.a2;
    s.a1 = s.pa3;
    s.a2 = s.pa4;
    s.b = bk;
    // Step t: the first forward transform's coarse half, then the shifted
    // synthesis in double.
    const __m512 c = _mm512_add_ps(
        _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(s.x0, k.h0), _mm512_mul_ps(s.x1, k.h1)), _mm512_mul_ps(x2, k.h2)),
        _mm512_mul_ps(x3, k.h3));
    const __m512d ckl = Low_avx512(c), ckh = High_avx512(c);
    s.pa3 = Narrow_avx512(_mm512_add_pd(_mm512_mul_pd(k.d0, ckl), _mm512_mul_pd(k.d2, s.cl)),
                          _mm512_add_pd(_mm512_mul_pd(k.d0, ckh), _mm512_mul_pd(k.d2, s.ch)));
    s.pa4 = Narrow_avx512(_mm512_add_pd(_mm512_mul_pd(k.d1, ckl), _mm512_mul_pd(k.d3, s.cl)),
                          _mm512_add_pd(_mm512_mul_pd(k.d1, ckh), _mm512_mul_pd(k.d3, s.ch)));
    s.x0 = x2;
    s.x1 = x3;
    s.cl = ckl;
    s.ch = ckh;
}

// One pass down the line with every intermediate value in registers. Outputs
// are below 2^20 in magnitude for 16-bit input, so the 32-bit truncation
// keeps the low 16 bits of the 64-bit one.
template <class Io>
void Streamed_avx512(const Io &io, int length) {
    const Taps16_avx512 k;
    const __m512 zero = _mm512_setzero_ps();
    Stream16_avx512 s;
    s.Clear();
    const int pairs = (length + 1) / 2;
    for (int t = -1; t <= pairs + 4; ++t) {
        const int j = 2 * t + 2;
        const __m512 x2 = j < length ? io.Load(j) : zero;
        const __m512 x3 = j + 1 < length ? io.Load(j + 1) : zero;
        __m512 out0, out1;
        Step_avx512(k, s, x2, x3, out0, out1);
        if (t >= 5) {
            const int out = 2 * t - 10;
            io.Store(out, _mm512_cvttps_epi32(out0));
            if (out + 1 < length) io.Store(out + 1, _mm512_cvttps_epi32(out1));
        }
    }
}

// Sixteen neighbouring columns, read and written in place; no chroma is written.
struct Columns_avx512 {
    PixelYC *first;
    intptr_t step;
    LumaWords words;
    __m512 Load(int j) const { return _mm512_cvtepi32_ps(LoadLumaLanes16_avx512(first + j * step, words)); }
    void Store(int j, __m512i v) const { StoreLumaLanes16_avx512(first + j * step, v, words); }
};

// r[i][k] becomes r[k][i]: pairs of lines interleaved, then pairs of pairs,
// then the 128-bit quarters moved across.
void Transpose_avx512(__m512 r[16]) {
    __m512 a[16], b[16];
    for (int i = 0; i < 8; ++i) {
        a[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    for (int q = 0; q < 4; ++q) {
        const __m512d p0 = _mm512_castps_pd(a[4 * q]), p1 = _mm512_castps_pd(a[4 * q + 1]),
                      p2 = _mm512_castps_pd(a[4 * q + 2]), p3 = _mm512_castps_pd(a[4 * q + 3]);
        b[4 * q] = _mm512_castpd_ps(_mm512_unpacklo_pd(p0, p2));
        b[4 * q + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(p0, p2));
        b[4 * q + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(p1, p3));
        b[4 * q + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(p1, p3));
    }
    // b[4q + m], quarter c, holds lines 4q to 4q + 3 at sample 4c + m.
    for (int m = 0; m < 4; ++m) {
        const __m512 c0 = _mm512_shuffle_f32x4(b[m], b[4 + m], 0x44), c1 = _mm512_shuffle_f32x4(b[m], b[4 + m], 0xEE),
                     c2 = _mm512_shuffle_f32x4(b[8 + m], b[12 + m], 0x44),
                     c3 = _mm512_shuffle_f32x4(b[8 + m], b[12 + m], 0xEE);
        r[m] = _mm512_shuffle_f32x4(c0, c2, 0x88);
        r[4 + m] = _mm512_shuffle_f32x4(c0, c2, 0xDD);
        r[8 + m] = _mm512_shuffle_f32x4(c1, c3, 0x88);
        r[12 + m] = _mm512_shuffle_f32x4(c1, c3, 0xDD);
    }
}

// Sixteen lines of any other layout, through the staging buffer: the output of
// sample j is written only after sample j + 3 was read, so it can share it.
struct Staged_avx512 {
    Lanes16 &x;
    __m512 Load(int j) const { return _mm512_loadu_ps(x.v[j]); }
    void Store(int j, __m512i v) const { _mm512_storeu_si512(x.v[j], v); }
};

}  // namespace

bool BlurLines16_avx512(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length) {
    if (length > kStreamed) return false;
    if (lineStep == 1) {
        Streamed_avx512(Columns_avx512{first, sampleStep, LumaWordsOf_avx512(16)}, length);
        return true;
    }
    // Other lines go through the staging buffer in blocks of 16 x 16
    // samples, each loaded as 16 runs along its lines and turned around in
    // registers.
    Lanes16 &x = Staging;
    __m512 block[16];
    for (int j0 = 0; j0 < length; j0 += 16) {
        const LumaWords words = LumaWordsOf_avx512(length - j0 < 16 ? length - j0 : 16);
        for (int l = 0; l < 16; ++l)
            block[l] = _mm512_cvtepi32_ps(LoadLumaLanes16_avx512(first + l * lineStep + j0 * sampleStep, words));
        Transpose_avx512(block);
        for (int k = 0; k < 16; ++k) _mm512_storeu_ps(x.v[j0 + k], block[k]);
    }
    Streamed_avx512(Staged_avx512{x}, length);
    for (int j0 = 0; j0 < length; j0 += 16) {
        const LumaWords words = LumaWordsOf_avx512(length - j0 < 16 ? length - j0 : 16);
        for (int k = 0; k < 16; ++k) block[k] = _mm512_loadu_ps(x.v[j0 + k]);
        Transpose_avx512(block);
        for (int l = 0; l < 16; ++l)
            StoreLumaLanes16_avx512(first + l * lineStep + j0 * sampleStep, _mm512_castps_si512(block[l]), words);
    }
    return true;
}

}  // namespace corv
