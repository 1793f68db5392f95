// Echo subtraction on one picture row: the kernel family behind ApplyEchoTaps.
#pragma once

#include <cstdint>

#include "host/FilterAbi.h"

namespace corv {

// Adds to the luma of row[0] to row[width - 1] the products gain[k] * src[k][x]
// for k = 0 to taps - 1, in tap order. src[k] points at the smoothed-stream
// element that lines up with x = 0 for tap k; src[k][0] to src[k][width - 1]
// are read. Luma is stored as the low 16 bits of the truncated result. Only
// the y member of each pixel is written. `taps` is 0 to 6.
//
// Plain form: every product exact (double), truncated toward zero on its own
// and added as an integer. `scratch` is not used.
// 4-wide form: the luma and the products summed in single precision, tap 0
// first, truncated once. `width` must be a multiple of 4; `scratch` holds
// `width` floats on a 16-byte boundary and is overwritten (SSE: SSE2 converts
// in registers and does not use it).
// 8-wide form (AVX2): the 4-wide form's roundings, lane for lane, eight
// samples at a time; bit for bit its rows. `scratch` is not used.
// 16-wide form (AVX-512 F, BW and VL): the same, sixteen samples at a time.
// Exact forms (SSE2, AVX2, AVX-512): the plain form's per-product truncations,
// from double lanes (AVX2 and AVX-512: from single-precision products where
// those truncate alike), any width; bit for bit its rows. `scratch` is not
// used.
using EchoRowFn = void (*)(PixelYC *row, const float *const *src, const float *gain, int taps, int width,
                           float *scratch);

void EchoRow_c(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);
// Samples [x, x + count) of a row through the plain form: the exact forms'
// answer for a group they cannot hold and for a row's last samples.
void EchoRowPart_c(PixelYC *row, const float *const *src, const float *gain, int taps, int x, int count);
void EchoRow_sse(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);
void EchoRow_sse2(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);
void EchoRow_avx2(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);
void EchoRow_avx512(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);
void EchoRowExact_sse2(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);
void EchoRowExact_avx2(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);
void EchoRowExact_avx512(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float *scratch);

// The 4-, 8- and 16-wide forms (SSE2, AVX2, AVX-512) with the luma read from y[0] to y[width - 1]
// instead of the pixels (the row's own y words, gathered for the smoothing of
// its line); only the pixels' y members are written. Bit for bit the rows of
// the forms above.
using EchoRowWordsFn = void (*)(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps,
                                int width);
void EchoRowWords_sse2(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps,
                       int width);
void EchoRowWords_avx2(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps,
                       int width);
void EchoRowWords_avx512(PixelYC *row, const int16_t *y, const float *const *src, const float *gain, int taps,
                         int width);

}  // namespace corv
