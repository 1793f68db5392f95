// 8-bit luma rows to and from the filter's pixels, the host's busiest loops:
// every frame's luma goes through one of each. The plain forms are the
// reference; the fast forms give the same bytes, with SSE2 (the x86-64
// baseline) where the compiler targets it, and for the two a run takes, with
// AVX2 where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/FilterAbi.h"

namespace corv::cli {

// dst[i].y = src[i] << 4; cb and cr stay as they were.
void LumaToPixels8(const uint8_t *src, PixelYC *dst, size_t n);
void LumaToPixels8Plain(const uint8_t *src, PixelYC *dst, size_t n);

// dst[i] = {src[i] << 4, 0, 0}: whole pixels, so that nothing of dst is read
// first; half the memory traffic of the form above.
void LumaToWholePixels8(const uint8_t *src, PixelYC *dst, size_t n);
void LumaToWholePixels8Plain(const uint8_t *src, PixelYC *dst, size_t n);

// dst[i] = (src[i].y + 8) >> 4, clamped to 0..255: the nearest code, halves up.
void PixelsToLuma8(const PixelYC *src, uint8_t *dst, size_t n);
void PixelsToLuma8Plain(const PixelYC *src, uint8_t *dst, size_t n);

// The forms of the two conversions a run takes, plain first, each usable or
// not on this processor. The fast forms above run the last usable one, chosen
// on first use.
struct Luma8Body {
    const char *name;
    bool usable;
    void (*toWholePixels)(const uint8_t *src, PixelYC *dst, size_t n);
    void (*toLuma)(const PixelYC *src, uint8_t *dst, size_t n);
};
const std::vector<Luma8Body> &Luma8Bodies();
const Luma8Body &Luma8BodyInUse();

void LumaToPixels8_sse2(const uint8_t *src, PixelYC *dst, size_t n);
void LumaToWholePixels8_sse2(const uint8_t *src, PixelYC *dst, size_t n);
void PixelsToLuma8_sse2(const PixelYC *src, uint8_t *dst, size_t n);
void LumaToWholePixels8_avx2(const uint8_t *src, PixelYC *dst, size_t n);
void PixelsToLuma8_avx2(const PixelYC *src, uint8_t *dst, size_t n);

}  // namespace corv::cli
