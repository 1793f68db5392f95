#include "canceller/EchoRow.h"

#include "host/Settings.h"
#include "host/Truncate.h"

namespace corv {

void EchoRow_c(PixelYC *row, const float *const *src, const float *gain, int taps, int width, float * /*scratch*/) {
    for (int x = 0; x < width; ++x) {
        // Adding every contribution before wrapping gives the same low 16 bits
        // as wrapping after each; unsigned arithmetic keeps the sum defined.
        uint64_t y = static_cast<uint64_t>(static_cast<int64_t>(row[x].y));
        for (int k = 0; k < taps; ++k) {
            const double product = static_cast<double>(gain[k]) * static_cast<double>(src[k][x]);
            y += static_cast<uint64_t>(TruncateToInt64(product));
        }
        row[x].y = Wrap16(static_cast<int64_t>(y));
    }
}

void EchoRowPart_c(PixelYC *row, const float *const *src, const float *gain, int taps, int x, int count) {
    const float *at[kTapCount];
    for (int k = 0; k < taps; ++k) at[k] = src[k] + x;
    EchoRow_c(row + x, at, gain, taps, count, nullptr);
}

}  // namespace corv
