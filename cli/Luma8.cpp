/*
 * Holds the scalar luma conversions and picks the body that runs for two of the three. MakeBodies
 * lists the candidates, Luma8Bodies keeps that list, and Luma8BodyInUse selects one entry, through
 * whose pointers the dispatching functions call. LumaToPixels8 stays outside the table, settled at
 * compile time.
 */
#include "cli/Luma8.h"

#include <cstring>

namespace corv::cli {

static_assert(sizeof(PixelYC) == 6, "the filter's pixel is three packed 16-bit samples");

void LumaToPixels8Plain(const uint8_t *src, PixelYC *dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i].y = static_cast<int16_t>(src[i] << 4);
}

void LumaToWholePixels8Plain(const uint8_t *src, PixelYC *dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = PixelYC{static_cast<int16_t>(src[i] << 4), 0, 0};
}

void PixelsToLuma8Plain(const PixelYC *src, uint8_t *dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The sum is an int, so a y near 32767 cannot wrap. 4087 gives 4095 >> 4 = 255; 4088 gives
        // 256, clamped to 255; -9 gives -1, clamped to 0.
        const int code = (src[i].y + 8) >> 4;
        dst[i] = static_cast<uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
    }
}

namespace {

// Later entries are preferred, so a new body's position decides its priority.
std::vector<Luma8Body> MakeBodies() {
    std::vector<Luma8Body> bodies = {{"plain", true, LumaToWholePixels8Plain, PixelsToLuma8Plain}};
#if defined(__SSE2__)
    bodies.push_back({"sse2", true, LumaToWholePixels8_sse2, PixelsToLuma8_sse2});
#endif
#if defined(CORV_LUMA8_AVX2)
    // libgcc and compiler-rt also ask XGETBV whether the system saves the wide registers.
    bodies.push_back({"avx2", __builtin_cpu_supports("avx2") != 0, LumaToWholePixels8_avx2, PixelsToLuma8_avx2});
#endif
    return bodies;
}

}  // namespace

const std::vector<Luma8Body> &Luma8Bodies() {
    static const std::vector<Luma8Body> bodies = MakeBodies();
    return bodies;
}

const Luma8Body &Luma8BodyInUse() {
    // The reference stays valid because the list is static and const.
    static const Luma8Body &body = *[] {
        const std::vector<Luma8Body> &all = Luma8Bodies();
        // Searches from the back; the plain entry, always usable, guarantees an end.
        auto usable = all.rbegin();
        while (!usable->usable) ++usable;
        return &*usable;
    }();
    return body;
}

void LumaToWholePixels8(const uint8_t *src, PixelYC *dst, size_t n) { Luma8BodyInUse().toWholePixels(src, dst, n); }
void PixelsToLuma8(const PixelYC *src, uint8_t *dst, size_t n) { Luma8BodyInUse().toLuma(src, dst, n); }

#if defined(__SSE2__)
void LumaToPixels8(const uint8_t *src, PixelYC *dst, size_t n) { LumaToPixels8_sse2(src, dst, n); }
#else
void LumaToPixels8(const uint8_t *src, PixelYC *dst, size_t n) { LumaToPixels8Plain(src, dst, n); }
#endif

}  // namespace corv::cli
