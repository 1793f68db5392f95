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
        const int code = (src[i].y + 8) >> 4;
        dst[i] = static_cast<uint8_t>(code < 0 ? 0 : code > 255 ? 255 : code);
    }
}

// Where the compiler does not target SSE2 (a 32-bit build for older processors)
// the plain loops are the only forms; Luma8_sse2.cpp holds the others.
#if !defined(__SSE2__)

void LumaToPixels8(const uint8_t *src, PixelYC *dst, size_t n) { LumaToPixels8Plain(src, dst, n); }
void LumaToWholePixels8(const uint8_t *src, PixelYC *dst, size_t n) { LumaToWholePixels8Plain(src, dst, n); }
void PixelsToLuma8(const PixelYC *src, uint8_t *dst, size_t n) { PixelsToLuma8Plain(src, dst, n); }

#endif

}  // namespace corv::cli
