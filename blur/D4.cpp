/*
 * Computes the plain one-level wavelet steps on a periodic line. D4Forward_c splits a line into a
 * low and a high half and D4Inverse_c joins them again; the other two compute only the low-half
 * sums, moved one sample around the period, so a line can be taken at its other phase without a
 * shifted copy. Output must not share memory with input, because early writes would destroy
 * samples that later sums still read.
 */
#include "blur/D4.h"

namespace corv {
namespace {

// Each output: four double-precision products summed left to right, one
// rounding to single precision. Kept as one expression so that nothing is
// stored (and rounded) in between.
inline float Sum4(float c0, float v0, float c1, float v1, float c2, float v2, float c3, float v3) {
    return static_cast<float>(static_cast<double>(c0) * v0 + static_cast<double>(c1) * v1 +
                              static_cast<double>(c2) * v2 + static_cast<double>(c3) * v3);
}

}  // namespace

void D4Forward_c(const float *x, int32_t n, float *out) {
    const float h0 = D4H0, h1 = D4H1, h2 = D4H2, h3 = D4H3;
    const int32_t half = n / 2;
    float *s = out;
    float *d = out + half;
    for (int32_t k = 0; k < half - 1; ++k) {
        const float *p = x + 2 * k;
        s[k] = Sum4(h0, p[0], h1, p[1], h2, p[2], h3, p[3]);
        d[k] = Sum4(h3, p[0], -h2, p[1], h1, p[2], -h0, p[3]);
    }
    // The last window wraps: with n = 8 it covers samples 6, 7, 0 and 1. With n = 2 the loop above
    // does nothing and this is the only pair.
    const int32_t k = half - 1;
    const float x0 = x[n - 2], x1 = x[n - 1], x2 = x[0], x3 = x[1];
    s[k] = Sum4(h0, x0, h1, x1, h2, x2, h3, x3);
    d[k] = Sum4(h3, x0, -h2, x1, h1, x2, -h0, x3);
}

void D4Inverse_c(const float *a, const float *d, int32_t half, float *out) {
    const float h0 = D4H0, h1 = D4H1, h2 = D4H2, h3 = D4H3;
    // Index -1 wraps to half - 1, which is index 0 itself when half = 1.
    out[0] = Sum4(h0, a[0], h2, a[half - 1], h3, d[0], h1, d[half - 1]);
    out[1] = Sum4(h1, a[0], h3, a[half - 1], -h2, d[0], -h0, d[half - 1]);
    for (int32_t k = 1; k < half; ++k) {
        out[2 * k] = Sum4(h0, a[k], h2, a[k - 1], h3, d[k], h1, d[k - 1]);
        out[2 * k + 1] = Sum4(h1, a[k], h3, a[k - 1], -h2, d[k], -h0, d[k - 1]);
    }
}

void D4SynthesizeLowShifted(const float *a, int32_t n, float *out) {
    const double h0 = D4H0, h1 = D4H1, h2 = D4H2, h3 = D4H3;
    out[1] = static_cast<float>(h0 * a[0] + h2 * a[n - 1]);
    out[2] = static_cast<float>(h1 * a[0] + h3 * a[n - 1]);
    for (int32_t k = 1; k < n - 1; ++k) {
        out[2 * k + 1] = static_cast<float>(h0 * a[k] + h2 * a[k - 1]);
        out[2 * k + 2] = static_cast<float>(h1 * a[k] + h3 * a[k - 1]);
    }
    // At k = n - 1 the loop's second store would hit out[2n], one past the end, so it goes to
    // out[0].
    out[2 * n - 1] = static_cast<float>(h0 * a[n - 1] + h2 * a[n - 2]);
    out[0] = static_cast<float>(h1 * a[n - 1] + h3 * a[n - 2]);
}

void D4AnalyzeLowOdd(const float *x, int32_t n, float *out) {
    const float h0 = D4H0, h1 = D4H1, h2 = D4H2, h3 = D4H3;
    const int32_t half = n / 2;
    for (int32_t i = 0; i < half - 2; ++i) {
        const float *p = x + 2 * i + 1;
        out[i] = Sum4(h0, p[0], h1, p[1], h2, p[2], h3, p[3]);
    }
    // Starting one sample later makes two windows wrap: with n = 8 they cover 5, 6, 7, 0 and 7, 0,
    // 1, 2.
    out[half - 2] = Sum4(h0, x[n - 3], h1, x[n - 2], h2, x[n - 1], h3, x[0]);
    out[half - 1] = Sum4(h0, x[n - 1], h1, x[0], h2, x[1], h3, x[2]);
}

}  // namespace corv
