// Float-to-integer conversion as the filter does it everywhere: toward zero,
// to a signed 64-bit integer; NaN and values outside the 64-bit range give the
// most negative 64-bit integer. Written out rather than left to an undefined cast.
#pragma once

#include <cstdint>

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

}  // namespace corv
