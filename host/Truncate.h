// Float-to-integer conversion as the filter does it everywhere: toward zero,
// to a signed 64-bit integer; NaN and values outside the 64-bit range give the
// most negative 64-bit integer. Written out rather than left to an undefined cast.
#pragma once

#include <cmath>
#include <cstdint>

#include "host/FilterAbi.h"

namespace corv {

inline int64_t TruncateToInt64(double value) {
    // 2^63 is exact in double; the negated comparison also catches NaN.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// The low 16 bits of an integer, read as signed: two's-complement wrap, no clamping.
inline int16_t Wrap16(int64_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
}

// values[0..length-1] back as luma into the pixels `step` apart from `first`:
// Wrap16(TruncateToInt64(value)) each. Below 2^31 in magnitude (all but
// freak sums) the 32-bit truncation has the same low 16 bits as the 64-bit
// one and the loop vectorises; a line with any other value is stored again
// through the general conversion. Plain code for the plain and the 4-wide
// kernels alike; static, so that each object keeps the copy compiled with its
// own instruction set and none built with SSE can stand in for a plain one.
static inline void StoreLuma(PixelYC *first, intptr_t step, int length, const float *values) {
    int wide = 0;
    for (int j = 0; j < length; ++j) {
        const bool narrow = std::fabs(values[j]) < 2147483648.0f;
        wide |= !narrow;
        first[j * step].y = Wrap16(static_cast<int32_t>(narrow ? values[j] : 0.0f));
    }
    if (!wide) return;
    for (int j = 0; j < length; ++j) first[j * step].y = Wrap16(TruncateToInt64(values[j]));
}

}  // namespace corv
