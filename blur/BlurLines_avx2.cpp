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
inline __m256 Ld(const Lanes8 &b, int j) { return _mm256_loadu_ps(b.v[j]); }
inline void St(Lanes8 &b, int j, __m256 v) { _mm256_storeu_ps(b.v[j], v); }

// The 4-wide forward transform of each lane: s[k] = ((h0 x0 + h1 x1) + h2 x2)
// + h3 x3 and d[k] = ((-h2 x1 + h3 x0) + -h0 x3) + h1 x2, every product and
// sum rounded to single precision, x0 to x3 the samples 2k to 2k + 3 around
// the period.
void Forward(const Lanes8 &x, Lanes8 &out) {
    const __m256 h0 = _mm256_set1_ps(D4H0), h1 = _mm256_set1_ps(D4H1), h2 = _mm256_set1_ps(D4H2),
                 h3 = _mm256_set1_ps(D4H3), nh0 = _mm256_set1_ps(-D4H0), nh2 = _mm256_set1_ps(-D4H2);
    auto step = [&](int k, __m256 x0, __m256 x1, __m256 x2, __m256 x3) {
        const __m256 s = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x0, h0), _mm256_mul_ps(x1, h1)), _mm256_mul_ps(x2, h2)),
            _mm256_mul_ps(x3, h3));
        const __m256 d = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x1, nh2), _mm256_mul_ps(x0, h3)), _mm256_mul_ps(x3, nh0)),
            _mm256_mul_ps(x2, h1));
        St(out, k, s);
        St(out, kHalf + k, d);
    };
    for (int k = 0; k < kHalf - 1; ++k) step(k, Ld(x, 2 * k), Ld(x, 2 * k + 1), Ld(x, 2 * k + 2), Ld(x, 2 * k + 3));
    step(kHalf - 1, Ld(x, kN - 2), Ld(x, kN - 1), Ld(x, 0), Ld(x, 1));
}

// The 4-wide inverse of each lane with every detail coefficient 0:
// out[2k] = ((h0 a[k] + h2 a[k-1]) + h3 0) + h1 0 and out[2k+1] = ((h1 a[k] +
// h3 a[k-1]) - h2 0) - h0 0. Adding -0 leaves any value as it is and adding +0
// only turns -0 into +0, so the zero products come down to one addition of +0
// on the even samples.
void InverseNoDetail(const Lanes8 &a, Lanes8 &out) {
    const __m256 h0 = _mm256_set1_ps(D4H0), h1 = _mm256_set1_ps(D4H1), h2 = _mm256_set1_ps(D4H2),
                 h3 = _mm256_set1_ps(D4H3), zero = _mm256_setzero_ps();
    auto step = [&](int k, __m256 ak, __m256 am) {
        St(out, 2 * k, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ak, h0), _mm256_mul_ps(am, h2)), zero));
        St(out, 2 * k + 1, _mm256_add_ps(_mm256_mul_ps(ak, h1), _mm256_mul_ps(am, h3)));
    };
    step(0, Ld(a, 0), Ld(a, kHalf - 1));
    for (int k = 1; k < kHalf; ++k) step(k, Ld(a, k), Ld(a, k - 1));
}

// Double lanes: the low or high four floats of a vector, widened (exactly).
inline __m256d Low(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d High(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline __m256 Narrow(__m256d low, __m256d high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

// The plain shifted synthesis of each lane: double products and sum, one
// rounding to single precision: out[2k+1] = h0 a[k] + h2 a[k-1],
// out[2k+2] = h1 a[k] + h3 a[k-1], around the period.
void SynthesizeLowShifted(const Lanes8 &a, Lanes8 &out) {
    const __m256d h0 = _mm256_set1_pd(D4H0), h1 = _mm256_set1_pd(D4H1), h2 = _mm256_set1_pd(D4H2),
                  h3 = _mm256_set1_pd(D4H3);
    auto pair = [&](__m256d ak, __m256d am, __m256d c0, __m256d c1) {
        return _mm256_add_pd(_mm256_mul_pd(c0, ak), _mm256_mul_pd(c1, am));
    };
    // a[k - 1] of the step before, widened; a[-1] is a[n - 1].
    const __m256 last = Ld(a, kHalf - 1);
    __m256d aml = Low(last), amh = High(last);
    for (int k = 0; k < kHalf; ++k) {
        const __m256 ak = Ld(a, k);
        const __m256d akl = Low(ak), akh = High(ak);
        St(out, 2 * k + 1, Narrow(pair(akl, aml, h0, h2), pair(akh, amh, h0, h2)));
        St(out, k == kHalf - 1 ? 0 : 2 * k + 2, Narrow(pair(akl, aml, h1, h3), pair(akh, amh, h1, h3)));
        aml = akl;
        amh = akh;
    }
}

// The plain odd analysis of each lane: out[i] = ((h0 x[2i+1] + h1 x[2i+2]) +
// h2 x[2i+3]) + h3 x[2i+4] in double, rounded once; indices around the period.
void AnalyzeLowOdd(const Lanes8 &x, Lanes8 &out) {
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
    __m256 v = Ld(x, 1);
    __m256d x0l = Low(v), x0h = High(v);
    v = Ld(x, 2);
    __m256d x1l = Low(v), x1h = High(v);
    for (int i = 0; i < kHalf; ++i) {
        v = Ld(x, at(2 * i + 3));
        const __m256d x2l = Low(v), x2h = High(v);
        v = Ld(x, at(2 * i + 4));
        const __m256d x3l = Low(v), x3h = High(v);
        St(out, i, Narrow(sum(x0l, x1l, x2l, x3l), sum(x0h, x1h, x2h, x3h)));
        x0l = x2l;
        x0h = x2h;
        x1l = x3l;
        x1h = x3h;
    }
}

// The low 16 bits of the value truncated toward zero to 64 bits; outside the
// 64-bit range (and for NaN) the most negative 64-bit integer's, 0.
int16_t WrapTruncated(float value) {
    const double v = value;
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & 0xFFFFu));
}

}  // namespace

void BlurLines8_avx2(PixelYC *first, intptr_t lineStep, intptr_t sampleStep, int length) {
    Lanes8 &x = BufferX, &c = BufferC, &a = BufferA;
    const bool adjacent = lineStep == 1;  // the eight lines are neighbouring columns
    for (int j = 0; j < length; ++j) {
        const PixelYC *p = first + j * sampleStep;
        const __m256i y =
            adjacent ? LoadLumaLanes8(p)
                     : _mm256_setr_epi32(p[0].y, p[lineStep].y, p[2 * lineStep].y, p[3 * lineStep].y, p[4 * lineStep].y,
                                         p[5 * lineStep].y, p[6 * lineStep].y, p[7 * lineStep].y);
        St(x, j, _mm256_cvtepi32_ps(y));
    }
    for (int j = length; j < kN; ++j) St(x, j, _mm256_setzero_ps());

    Forward(x, c);               // coarse and detail of each line
    SynthesizeLowShifted(c, a);  // coarse part, delayed one sample
    Forward(a, x);               // x now holds the second transform
    InverseNoDetail(x, a);       // coarse part at the other phase
    AnalyzeLowOdd(a, c);         // advanced back one sample
    InverseNoDetail(c, x);

    for (int j = 0; j < length; ++j) {
        const __m256 v = Ld(x, j);
        const __m256i t = _mm256_cvttps_epi32(v);
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), t);
        PixelYC *p = first + j * sampleStep;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(t, _mm256_set1_epi32(INT32_MIN))) != 0) {
            for (int l = 0; l < 8; ++l) p[l * lineStep].y = WrapTruncated(x.v[j][l]);
            continue;
        }
        for (int l = 0; l < 8; ++l) p[l * lineStep].y = static_cast<int16_t>(lanes[l]);
    }
}

}  // namespace corv
