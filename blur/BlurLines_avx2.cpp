// The level-2 line blur eight lines at a time, one line in each lane: every
// lane performs the very operations, in the same order and precision, that the
// 4-wide transforms and the plain shifted synthesis and odd analysis perform
// on its line, so every sample comes out bit for bit as the one-line blur
// gives it.
//
// Compiled for AVX2, without FMA. Nothing here may be an inline function
// shared with plain code, so the helpers are static or in an unnamed namespace.
#include <immintrin.h>

#include <climits>
#include <cstdint>

#include "blur/D4.h"
#include "blur/PreviewBlur.h"
#include "canceller/LumaLanes_avx2.h"
#include "host/WorkingState.h"

namespace corv {
namespace {

constexpr int kN = kBlurLineLength;
constexpr int kHalf = kN / 2;

// A line of eight lanes per sample: element [j][l] is sample j of line l.
struct Lanes8 {
    float v[kN][8];
};
// Three of them, kept across calls so that no frame allocates: the input and
// later the second forward transform, the first forward transform, and the
// synthesis.
Lanes8 BufferX, BufferC, BufferA;

// Unaligned forms: the 32-byte alignment of a static buffer is not asked of
// every object format the plug-in is built for.
inline __m256 Ld_avx2(const Lanes8 &b, int j) { return _mm256_loadu_ps(b.v[j]); }
inline void St_avx2(Lanes8 &b, int j, __m256 v) { _mm256_storeu_ps(b.v[j], v); }

// The 4-wide forward transform of each lane: s[k] = ((h0 x0 + h1 x1) + h2 x2)
// + h3 x3 and d[k] = ((-h2 x1 + h3 x0) + -h0 x3) + h1 x2, every product and
// sum rounded to single precision, x0 to x3 the samples 2k to 2k + 3 around
// the period.
void Forward_avx2(const Lanes8 &x, Lanes8 &out) {
    const __m256 h0 = _mm256_set1_ps(D4H0), h1 = _mm256_set1_ps(D4H1), h2 = _mm256_set1_ps(D4H2),
                 h3 = _mm256_set1_ps(D4H3), nh0 = _mm256_set1_ps(-D4H0), nh2 = _mm256_set1_ps(-D4H2);
    auto step = [&](int k, __m256 x0, __m256 x1, __m256 x2, __m256 x3) {
        const __m256 s = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x0, h0), _mm256_mul_ps(x1, h1)), _mm256_mul_ps(x2, h2)),
            _mm256_mul_ps(x3, h3));
        const __m256 d = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x1, nh2), _mm256_mul_ps(x0, h3)), _mm256_mul_ps(x3, nh0)),
            _mm256_mul_ps(x2, h1));
        St_avx2(out, k, s);
        St_avx2(out, kHalf + k, d);
    };
    for (int k = 0; k < kHalf - 1; ++k)
        step(k, Ld_avx2(x, 2 * k), Ld_avx2(x, 2 * k + 1), Ld_avx2(x, 2 * k + 2), Ld_avx2(x, 2 * k + 3));
    step(kHalf - 1, Ld_avx2(x, kN - 2), Ld_avx2(x, kN - 1), Ld_avx2(x, 0), Ld_avx2(x, 1));
}

// The 4-wide inverse of each lane with every detail coefficient 0:
// out[2k] = ((h0 a[k] + h2 a[k-1]) + h3 0) + h1 0 and out[2k+1] = ((h1 a[k] +
// h3 a[k-1]) - h2 0) - h0 0. Adding -0 leaves any value as it is and adding +0
// only turns -0 into +0, so the zero products come down to one addition of +0
// on the even samples.
void InverseNoDetail_avx2(const Lanes8 &a, Lanes8 &out) {
    const __m256 h0 = _mm256_set1_ps(D4H0), h1 = _mm256_set1_ps(D4H1), h2 = _mm256_set1_ps(D4H2),
                 h3 = _mm256_set1_ps(D4H3), zero = _mm256_setzero_ps();
    auto step = [&](int k, __m256 ak, __m256 am) {
        St_avx2(out, 2 * k, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ak, h0), _mm256_mul_ps(am, h2)), zero));
        St_avx2(out, 2 * k + 1, _mm256_add_ps(_mm256_mul_ps(ak, h1), _mm256_mul_ps(am, h3)));
    };
    step(0, Ld_avx2(a, 0), Ld_avx2(a, kHalf - 1));
    for (int k = 1; k < kHalf; ++k) step(k, Ld_avx2(a, k), Ld_avx2(a, k - 1));
}

// Double lanes: the low or high four floats of a vector, widened (exactly).
inline __m256d Low_avx2(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d High_avx2(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline __m256 Narrow_avx2(__m256d low, __m256d high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

// The plain shifted synthesis of each lane: double products and sum, one
// rounding to single precision: out[2k+1] = h0 a[k] + h2 a[k-1],
// out[2k+2] = h1 a[k] + h3 a[k-1], around the period.
void SynthesizeLowShifted_avx2(const Lanes8 &a, Lanes8 &out) {
    const __m256d h0 = _mm256_set1_pd(D4H0), h1 = _mm256_set1_pd(D4H1), h2 = _mm256_set1_pd(D4H2),
                  h3 = _mm256_set1_pd(D4H3);
    auto pair = [&](__m256d ak, __m256d am, __m256d c0, __m256d c1) {
        return _mm256_add_pd(_mm256_mul_pd(c0, ak), _mm256_mul_pd(c1, am));
    };
    // a[k - 1] of the step before, widened; a[-1] is a[n - 1].
    const __m256 last = Ld_avx2(a, kHalf - 1);
    __m256d aml = Low_avx2(last), amh = High_avx2(last);
    for (int k = 0; k < kHalf; ++k) {
        const __m256 ak = Ld_avx2(a, k);
        const __m256d akl = Low_avx2(ak), akh = High_avx2(ak);
        St_avx2(out, 2 * k + 1, Narrow_avx2(pair(akl, aml, h0, h2), pair(akh, amh, h0, h2)));
        St_avx2(out, k == kHalf - 1 ? 0 : 2 * k + 2, Narrow_avx2(pair(akl, aml, h1, h3), pair(akh, amh, h1, h3)));
        aml = akl;
        amh = akh;
    }
}

// The plain odd analysis of each lane: out[i] = ((h0 x[2i+1] + h1 x[2i+2]) +
// h2 x[2i+3]) + h3 x[2i+4] in double, rounded once; indices around the period.
void AnalyzeLowOdd_avx2(const Lanes8 &x, Lanes8 &out) {
    const __m256d h0 = _mm256_set1_pd(D4H0), h1 = _mm256_set1_pd(D4H1), h2 = _mm256_set1_pd(D4H2),
                  h3 = _mm256_set1_pd(D4H3);
    auto sum = [&](__m256d x0, __m256d x1, __m256d x2, __m256d x3) {
        return _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h0, x0), _mm256_mul_pd(h1, x1)), _mm256_mul_pd(h2, x2)),
            _mm256_mul_pd(h3, x3));
    };
    // Samples 2i + 1 and 2i + 2 of the step, widened, carried over from the
    // step before; the index wraps only for the last two steps.
    auto at = [](int j) { return j >= kN ? j - kN : j; };
    __m256 v = Ld_avx2(x, 1);
    __m256d x0l = Low_avx2(v), x0h = High_avx2(v);
    v = Ld_avx2(x, 2);
    __m256d x1l = Low_avx2(v), x1h = High_avx2(v);
    for (int i = 0; i < kHalf; ++i) {
        v = Ld_avx2(x, at(2 * i + 3));
        const __m256d x2l = Low_avx2(v), x2h = High_avx2(v);
        v = Ld_avx2(x, at(2 * i + 4));
        const __m256d x3l = Low_avx2(v), x3h = High_avx2(v);
        St_avx2(out, i, Narrow_avx2(sum(x0l, x1l, x2l, x3l), sum(x0h, x1h, x2h, x3h)));
        x0l = x2l;
        x0h = x2h;
        x1l = x3l;
        x1h = x3h;
    }
}

// The low 16 bits of the value truncated toward zero to 64 bits; outside the
// 64-bit range (and for NaN) the most negative 64-bit integer's, 0.
int16_t WrapTruncated_avx2(float value) {
    const double v = value;
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFFFu));
}

// The full period: lines of any length up to kN.
void BlurLinesPeriod_avx2(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length) {
    Lanes8 &x = BufferX, &c = BufferC, &a = BufferA;
    const bool adjacent = lineStep == 1;  // the eight lines are neighbouring columns
    for (int j = 0; j < length; ++j) {
        const PixelYC *p = first + j * sampleStep;
        const __m256i y =
            adjacent ? LoadLumaLanes8(p)
                     : _mm256_setr_epi32(p[0].y, p[lineStep].y, p[2 * lineStep].y, p[3 * lineStep].y, p[4 * lineStep].y,
                                         p[5 * lineStep].y, p[6 * lineStep].y, p[7 * lineStep].y);
        St_avx2(x, j, _mm256_cvtepi32_ps(y));
    }
    for (int j = length; j < kN; ++j) St_avx2(x, j, _mm256_setzero_ps());

    Forward_avx2(x, c);               // coarse and detail of each line
    SynthesizeLowShifted_avx2(c, a);  // coarse part, delayed one sample
    Forward_avx2(a, x);               // x now holds the second transform
    InverseNoDetail_avx2(x, a);       // coarse part at the other phase
    AnalyzeLowOdd_avx2(a, c);         // advanced back one sample
    InverseNoDetail_avx2(c, x);

    for (int j = 0; j < length; ++j) {
        const __m256 v = Ld_avx2(x, j);
        const __m256i t = _mm256_cvttps_epi32(v);
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), t);
        PixelYC *p = first + j * sampleStep;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(t, _mm256_set1_epi32(INT32_MIN))) != 0) {
            for (int l = 0; l < 8; ++l) p[l * lineStep].y = WrapTruncated_avx2(x.v[j][l]);
            continue;
        }
        for (int l = 0; l < 8; ++l) p[l * lineStep].y = static_cast<int16_t>(lanes[l]);
    }
}

// The same blur on a line no longer than kStreamed samples, streamed: every
// step of the transform pairs reaches at most 9 samples forward and 8 back, so
// with the zeros of the padding on both sides of the line the period never
// joins its two ends, and each value is the one of the full period (or a zero
// of the other sign, which no later sum or the truncation can tell apart).
// One pass down the line, every intermediate value in registers: per step t,
// the new samples 2t + 2 and 2t + 3 give the first coarse c[t], the shifted
// synthesis a[2t + 1] and a[2t + 2], the second coarse b[t - 1], its no-detail
// inverse e[2t - 2] and e[2t - 1], the odd analysis g[t - 3] and the outputs
// 2t - 6 and 2t - 5. Everything before sample 0 starts as zero.
constexpr int kStreamed = kN - 17;

// The outputs are bounded by the 16-bit input times the gain of the six steps
// (below 23), so the 32-bit truncation never overflows and its low 16 bits are
// those of the 64-bit one.
template <class Io>
void Streamed_avx2(Io &io, int length) {
    const __m256 h0 = _mm256_set1_ps(D4H0), h1 = _mm256_set1_ps(D4H1), h2 = _mm256_set1_ps(D4H2),
                 h3 = _mm256_set1_ps(D4H3);
    const __m256d d0 = _mm256_set1_pd(D4H0), d1 = _mm256_set1_pd(D4H1), d2 = _mm256_set1_pd(D4H2),
                  d3 = _mm256_set1_pd(D4H3);
    const __m256 zero = _mm256_setzero_ps();
    const __m256d zerod = _mm256_setzero_pd();
    // At the start of iteration t:
    __m256 x0 = zero, x1 = zero;             // samples 2t, 2t + 1
    __m256d cl = zerod, ch = zerod;          // c[t - 1], widened
    __m256 pa3 = zero, pa4 = zero;           // a[2t - 1], a[2t]
    __m256 a0 = zero, a1 = zero, a2 = zero;  // a[2t - 4], a[2t - 3], a[2t - 2]
    __m256 b = zero;                         // b[t - 3]
    __m256 pe3 = zero, pe4 = zero;           // e[2t - 6], e[2t - 5]
    __m256d e0l = zerod, e0h = zerod, e1l = zerod, e1h = zerod, e2l = zerod,
            e2h = zerod;  // e[2t - 9], e[2t - 8], e[2t - 7], widened
    __m256 g = zero;      // g[t - 6]
    auto sum = [&](__m256d v0, __m256d v1, __m256d v2, __m256d v3) {
        return _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, v0), _mm256_mul_pd(d1, v1)), _mm256_mul_pd(d2, v2)),
            _mm256_mul_pd(d3, v3));
    };
    // Each iteration runs three stages of three steps, so that no stage waits
    // on another of the same iteration: the last stages of step t - 2, the
    // middle of step t - 1, the first of step t. On all-zero state and input
    // every stage gives +0, so the two steps before the first change nothing.
    const int pairs = (length + 1) / 2;
    for (int t = -1; t <= pairs + 4; ++t) {
        // Plain odd analysis: g[t - 5] from e[2t - 9] to e[2t - 6] in double;
        // then the 4-wide inverse without detail: outputs 2t - 10 and 2t - 9.
        const __m256d e3l = Low_avx2(pe3), e3h = High_avx2(pe3);
        const __m256 gk = Narrow_avx2(sum(e0l, e1l, e2l, e3l), sum(e0h, e1h, e2h, e3h));
        if (t >= 5) {
            const int out = 2 * t - 10;
            io.Store(out, _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(gk, h0), _mm256_mul_ps(g, h2))));
            if (out + 1 < length)
                io.Store(out + 1, _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(gk, h1), _mm256_mul_ps(g, h3))));
        }
        e0l = e2l;
        e0h = e2h;
        e1l = e3l;
        e1h = e3h;
        e2l = Low_avx2(pe4);
        e2h = High_avx2(pe4);
        g = gk;
        // 4-wide forward of a, coarse half: b[t - 2] from a[2t - 4] to a[2t - 1];
        // its inverse without detail: e[2t - 4] and e[2t - 3].
        const __m256 bk = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a0, h0), _mm256_mul_ps(a1, h1)), _mm256_mul_ps(a2, h2)),
            _mm256_mul_ps(pa3, h3));
        pe3 = _mm256_add_ps(_mm256_mul_ps(bk, h0), _mm256_mul_ps(b, h2));
        pe4 = _mm256_add_ps(_mm256_mul_ps(bk, h1), _mm256_mul_ps(b, h3));
        a0 = a2;
        a1 = pa3;
        a2 = pa4;
        b = bk;
        // 4-wide forward, coarse half: ((h0 x0 + h1 x1) + h2 x2) + h3 x3; then
        // the plain shifted synthesis: double products and sum, one rounding.
        const int j = 2 * t + 2;
        const __m256 x2 = j < length ? io.Load(j) : zero;
        const __m256 x3 = j + 1 < length ? io.Load(j + 1) : zero;
        const __m256 c = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x0, h0), _mm256_mul_ps(x1, h1)), _mm256_mul_ps(x2, h2)),
            _mm256_mul_ps(x3, h3));
        const __m256d ckl = Low_avx2(c), ckh = High_avx2(c);
        pa3 = Narrow_avx2(_mm256_add_pd(_mm256_mul_pd(d0, ckl), _mm256_mul_pd(d2, cl)),
                          _mm256_add_pd(_mm256_mul_pd(d0, ckh), _mm256_mul_pd(d2, ch)));
        pa4 = Narrow_avx2(_mm256_add_pd(_mm256_mul_pd(d1, ckl), _mm256_mul_pd(d3, cl)),
                          _mm256_add_pd(_mm256_mul_pd(d1, ckh), _mm256_mul_pd(d3, ch)));
        x0 = x2;
        x1 = x3;
        cl = ckl;
        ch = ckh;
    }
}

// r[i][k] becomes r[k][i]: pairs of lines interleaved, then pairs of pairs,
// then the 128-bit halves exchanged.
void Transpose_avx2(__m256 r[8]) {
    __m256 t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        u[4 * h] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0x44);
        u[4 * h + 1] = _mm256_shuffle_ps(t[4 * h], t[4 * h + 2], 0xEE);
        u[4 * h + 2] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0x44);
        u[4 * h + 3] = _mm256_shuffle_ps(t[4 * h + 1], t[4 * h + 3], 0xEE);
    }
    // u[m] and u[4 + m] hold samples m and 4 + m of lines 0-3 and 4-7.
    for (int m = 0; m < 4; ++m) {
        r[m] = _mm256_permute2f128_ps(u[m], u[4 + m], 0x20);
        r[4 + m] = _mm256_permute2f128_ps(u[m], u[4 + m], 0x31);
    }
}

// Eight neighbouring columns, read and written in place.
struct Columns_avx2 {
    PixelYC *first;
    intptr_t step;
    __m256 Load(int j) const { return _mm256_cvtepi32_ps(LoadLumaLanes8(first + j * step)); }
    void Store(int j, __m256i v) const { StoreLumaLanes8(first + j * step, v); }
};

// Eight lines of any other layout, through the staging buffer: the output of
// sample j is written only after sample j + 3 was read, so it can share it.
struct Staged_avx2 {
    Lanes8 &x;
    __m256 Load(int j) const { return Ld_avx2(x, j); }
    void Store(int j, __m256i v) const { _mm256_storeu_si256(reinterpret_cast<__m256i *>(x.v[j]), v); }
};

}  // namespace

void BlurLines8_avx2(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length) {
    if (length <= kStreamed) {
        if (lineStep == 1) {
            Columns_avx2 io{first, sampleStep};
            Streamed_avx2(io, length);
            return;
        }
        // Rows come in blocks of 8 x 8 samples, each loaded as 8 runs along
        // its lines and turned around in registers; the samples left over,
        // and lines of any other layout, one sample of each line at a time.
        Lanes8 &x = BufferX;
        const int blocks = sampleStep == 1 ? length / 8 * 8 : 0;
        __m256 block[8];
        for (int j0 = 0; j0 < blocks; j0 += 8) {
            for (int l = 0; l < 8; ++l) block[l] = _mm256_cvtepi32_ps(LoadLumaLanes8(first + l * lineStep + j0));
            Transpose_avx2(block);
            for (int k = 0; k < 8; ++k) St_avx2(x, j0 + k, block[k]);
        }
        for (int j = blocks; j < length; ++j) {
            const PixelYC *p = first + j * sampleStep;
            St_avx2(x, j,
                    _mm256_cvtepi32_ps(_mm256_setr_epi32(p[0].y, p[lineStep].y, p[2 * lineStep].y, p[3 * lineStep].y,
                                                         p[4 * lineStep].y, p[5 * lineStep].y, p[6 * lineStep].y,
                                                         p[7 * lineStep].y)));
        }
        Staged_avx2 io{x};
        Streamed_avx2(io, length);
        for (int j0 = 0; j0 < blocks; j0 += 8) {
            for (int k = 0; k < 8; ++k) block[k] = Ld_avx2(x, j0 + k);
            Transpose_avx2(block);
            for (int l = 0; l < 8; ++l) StoreLumaLanes8(first + l * lineStep + j0, _mm256_castps_si256(block[l]));
        }
        for (int j = blocks; j < length; ++j) {
            alignas(32) int32_t lanes[8];
            _mm256_store_si256(reinterpret_cast<__m256i *>(lanes),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x.v[j])));
            PixelYC *p = first + j * sampleStep;
            for (int l = 0; l < 8; ++l) p[l * lineStep].y = static_cast<int16_t>(lanes[l]);
        }
        return;
    }
    BlurLinesPeriod_avx2(first, lineStep, sampleStep, length);
}

}  // namespace corv
