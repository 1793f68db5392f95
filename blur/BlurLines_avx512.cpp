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

// One pass down the line with every intermediate value in registers; per step
// t the samples 2t + 2 and 2t + 3 come in and the outputs 2t - 6 and 2t - 5
// go out. The names follow the 8-wide streamed body. Outputs are below 2^20
// in magnitude for 16-bit input, so the 32-bit truncation keeps the low 16
// bits of the 64-bit one.
template <class Io>
void Streamed_avx512(const Io &io, int length) {
    const __m512 h0 = _mm512_set1_ps(D4H0), h1 = _mm512_set1_ps(D4H1), h2 = _mm512_set1_ps(D4H2),
                 h3 = _mm512_set1_ps(D4H3);
    const __m512d d0 = _mm512_set1_pd(D4H0), d1 = _mm512_set1_pd(D4H1), d2 = _mm512_set1_pd(D4H2),
                  d3 = _mm512_set1_pd(D4H3);
    const __m512 zero = _mm512_setzero_ps();
    const __m512d zerod = _mm512_setzero_pd();
    __m512 x0 = zero, x1 = zero;
    __m512d cl = zerod, ch = zerod;
    __m512 a0 = zero, a1 = zero, a2 = zero;
    __m512 b = zero;
    __m512d e0l = zerod, e0h = zerod, e1l = zerod, e1h = zerod, e2l = zerod, e2h = zerod;
    __m512 g = zero;
    auto sum = [&](__m512d v0, __m512d v1, __m512d v2, __m512d v3) {
        return _mm512_add_pd(
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(d0, v0), _mm512_mul_pd(d1, v1)), _mm512_mul_pd(d2, v2)),
            _mm512_mul_pd(d3, v3));
    };
    const int pairs = (length + 1) / 2;
    for (int t = -1; t <= pairs + 2; ++t) {
        const int j = 2 * t + 2;
        const __m512 x2 = j < length ? io.Load(j) : zero;
        const __m512 x3 = j + 1 < length ? io.Load(j + 1) : zero;
        const __m512 c = _mm512_add_ps(
            _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(x0, h0), _mm512_mul_ps(x1, h1)), _mm512_mul_ps(x2, h2)),
            _mm512_mul_ps(x3, h3));
        const __m512d ckl = Low_avx512(c), ckh = High_avx512(c);
        const __m512 a3 = Narrow_avx512(_mm512_add_pd(_mm512_mul_pd(d0, ckl), _mm512_mul_pd(d2, cl)),
                                        _mm512_add_pd(_mm512_mul_pd(d0, ckh), _mm512_mul_pd(d2, ch)));
        const __m512 a4 = Narrow_avx512(_mm512_add_pd(_mm512_mul_pd(d1, ckl), _mm512_mul_pd(d3, cl)),
                                        _mm512_add_pd(_mm512_mul_pd(d1, ckh), _mm512_mul_pd(d3, ch)));
        const __m512 bk = _mm512_add_ps(
            _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(a0, h0), _mm512_mul_ps(a1, h1)), _mm512_mul_ps(a2, h2)),
            _mm512_mul_ps(a3, h3));
        const __m512 e3 = _mm512_add_ps(_mm512_mul_ps(bk, h0), _mm512_mul_ps(b, h2));
        const __m512 e4 = _mm512_add_ps(_mm512_mul_ps(bk, h1), _mm512_mul_ps(b, h3));
        const __m512d e3l = Low_avx512(e3), e3h = High_avx512(e3);
        const __m512 gk = Narrow_avx512(sum(e0l, e1l, e2l, e3l), sum(e0h, e1h, e2h, e3h));
        if (t >= 3) {
            const int out = 2 * t - 6;
            io.Store(out, _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(gk, h0), _mm512_mul_ps(g, h2))));
            if (out + 1 < length)
                io.Store(out + 1, _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(gk, h1), _mm512_mul_ps(g, h3))));
        }
        x0 = x2;
        x1 = x3;
        cl = ckl;
        ch = ckh;
        a0 = a2;
        a1 = a3;
        a2 = a4;
        b = bk;
        e0l = e2l;
        e0h = e2h;
        e1l = e3l;
        e1h = e3h;
        e2l = Low_avx512(e4);
        e2h = High_avx512(e4);
        g = gk;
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
