// One-level Daubechies-4 wavelet transforms of a periodic line of floats.
#pragma once

#include <cstdint>

namespace corv {

// Low-pass coefficients, the single-precision values nearest to the exact ones;
// the high-pass ones are their quadrature mirror (h3, -h2, h1, -h0).
constexpr float D4H0 = 0x1.ee8dd4p-2f;   // (1 + sqrt 3) / (4 sqrt 2), bits 0x3EF746EA
constexpr float D4H1 = 0x1.ac4bdep-1f;   // (3 + sqrt 3) / (4 sqrt 2), bits 0x3F5625EF
constexpr float D4H2 = 0x1.cb0bf0p-3f;   // (3 - sqrt 3) / (4 sqrt 2), bits 0x3E6585F8
constexpr float D4H3 = -0x1.0907dcp-3f;  // (1 - sqrt 3) / (4 sqrt 2), bits 0xBE0483EE

// Forward transform of x[0..n-1] (periodic): out[0..n/2-1] approximation,
// out[n/2..n-1] detail. out must not overlap x.
//   plain:  n even, n >= 2; no alignment.
//   4-wide: n a multiple of 8, n >= 16; x 16-byte aligned (out needs none).
using D4ForwardFn = void (*)(const float *x, int32_t n, float *out);

// Inverse transform: rebuilds out[0..2*half-1] from approximation a[0..half-1]
// and detail d[0..half-1] (which may be the two halves of one array). out must
// not overlap a or d.
//   plain:  half >= 1; no alignment.
//   4-wide: half a multiple of 4, half >= 8; out 16-byte aligned (a, d need none).
using D4InverseFn = void (*)(const float *a, const float *d, int32_t half, float *out);

// Plain: every output's four products and their sum in double precision, in
// the order of the formula, rounded to single precision once on the store.
void D4Forward_c(const float *x, int32_t n, float *out);
void D4Inverse_c(const float *a, const float *d, int32_t half, float *out);

// 4-wide: every product and partial sum rounded to single precision, summed
// ((P1 + P2) + P3) + P4 over the rearranged lanes.
void D4Forward_sse(const float *x, int32_t n, float *out);
void D4Inverse_sse(const float *a, const float *d, int32_t half, float *out);

// D4Inverse of a[0..n-1] with zero detail, delayed one sample around the
// period: out[j] = y[j - 1], out[0] = y[2n - 1]. Plain only; n >= 2.
void D4SynthesizeLowShifted(const float *a, int32_t n, float *out);

// Approximation half of D4Forward applied to x advanced by one sample
// (x'[j] = x[j + 1]): writes out[0..n/2-1] only. Plain only; n even, n >= 4.
void D4AnalyzeLowOdd(const float *x, int32_t n, float *out);

}  // namespace corv
