// The stream lines four samples at a time, for processors with SSE2 (the
// conversion of whole numbers to float), and the smoothing straight from the
// rows in whole numbers (eight at a time where the sums fit 16 bits). Every
// sample is a whole number below 2^16 in magnitude and every sum one below
// 2^24, which convert exactly, and the smoothing keeps the plain form's
// grouping: the plain form's bits.
//
// Nothing here may be an inline function shared with other code; helpers
// carry the file's suffix, which is how the check of a 32-bit build tells
// their vector code from plain code.
#include <emmintrin.h>

#include "canceller/ScanStream.h"

namespace corv {
namespace {

float *Fill_sse2(float *out, int count, float value) {
    const __m128 v = _mm_set1_ps(value);
    const int full = count & ~3;
    for (int i = 0; i < full; i += 4) _mm_storeu_ps(out + i, v);
    for (int k = 0; k < (count & 3); ++k) out[full + k] = value;
    return out + count;
}

// The y words of row[0] to row[7], 6 bytes apart, inserted one by one: SSE2
// has no byte shuffle.
__m128i LumaWords8_sse2(const PixelYC *row) {
    __m128i y = _mm_cvtsi32_si128(static_cast<uint16_t>(row[0].y));
    y = _mm_insert_epi16(y, row[1].y, 1);
    y = _mm_insert_epi16(y, row[2].y, 2);
    y = _mm_insert_epi16(y, row[3].y, 3);
    y = _mm_insert_epi16(y, row[4].y, 4);
    y = _mm_insert_epi16(y, row[5].y, 5);
    y = _mm_insert_epi16(y, row[6].y, 6);
    return _mm_insert_epi16(y, row[7].y, 7);
}

// The same by multiply-adds: a load at byte 0 holds y0 in the low word of its
// first 32-bit lane and y1 in the high word of its second, one at byte 4 y2
// and y3 the same way in its third and fourth; words times 1 or 0, added in
// pairs, put each y in its lane with its sign, and the lanes pack back to
// words exactly. Reads bytes 0 to 43 of the eight pixels.
__m128i Luma4Madd_sse2(const char *bytes) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 4));
    return _mm_add_epi32(_mm_madd_epi16(first, _mm_setr_epi16(1, 0, 0, 1, 0, 0, 0, 0)),
                         _mm_madd_epi16(second, _mm_setr_epi16(0, 0, 0, 0, 1, 0, 0, 1)));
}
__m128i LumaWordsMadd8_sse2(const PixelYC *row) {
    const char *bytes = reinterpret_cast<const char *>(row);
    return _mm_packs_epi32(Luma4Madd_sse2(bytes), Luma4Madd_sse2(bytes + 24));
}

__m128i Codes4_sse2(const int32_t *codes) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes)); }
__m128i Words8_sse2(const int16_t *codes) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes)); }

}  // namespace

void StreamLine_sse2(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync) {
    const __m128i offset = _mm_set1_epi32(256);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i y = LumaWords8_sse2(row + x);
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16);
        _mm_storeu_ps(out + x, _mm_cvtepi32_ps(_mm_sub_epi32(low, offset)));
        _mm_storeu_ps(out + x + 4, _mm_cvtepi32_ps(_mm_sub_epi32(high, offset)));
    }
    for (; x < width; ++x) out[x] = static_cast<float>(row[x].y - 256);
    out += width;
    out = Fill_sse2(out, front, blanking);
    out = Fill_sse2(out, kSyncRunLength, sync);
    Fill_sse2(out, back, blanking);
}

void LumaCodes_sse2(int32_t *out, const PixelYC *row, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i y = LumaWords8_sse2(row + x);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4), _mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16));
    }
    for (; x < width; ++x) out[x] = row[x].y;
}

// The plain grouping, four sums a group in 32-bit lanes.
void SmoothCodes_sse2(const int32_t *codes, float *out, int count) {
    const __m128i bias = _mm_set1_epi32(8192);
    const __m128 sixteenth = _mm_set1_ps(0.0625f);
    int t = 0;
    for (; t + 4 <= count; t += 4) {
        const int32_t *c = codes + t;
        const __m128i low = _mm_add_epi32(_mm_add_epi32(Codes4_sse2(c), Codes4_sse2(c + 1)),
                                          _mm_add_epi32(Codes4_sse2(c + 2), Codes4_sse2(c + 3)));
        const __m128i high = _mm_add_epi32(_mm_add_epi32(Codes4_sse2(c + 7), Codes4_sse2(c + 8)),
                                           _mm_add_epi32(Codes4_sse2(c + 9), Codes4_sse2(c + 10)));
        const __m128i centre =
            _mm_add_epi32(_mm_add_epi32(Codes4_sse2(c + 4), Codes4_sse2(c + 6)), _mm_slli_epi32(Codes4_sse2(c + 5), 1));
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(low, high), _mm_slli_epi32(centre, 1));
        _mm_storeu_ps(out + t, _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(sum, bias)), sixteenth));
    }
    for (; t < count; ++t) {
        const int32_t *c = codes + t;
        const int32_t sum = (c[0] + c[1] + c[2] + c[3]) + 2 * (c[4] + c[6]) + 4 * c[5] + (c[7] + c[8] + c[9] + c[10]);
        out[t] = static_cast<float>(sum - 8192) * 0.0625f;
    }
}

// A y from 0 to 4095 is one with none of the top four bits set: the words
// ORed together tell the row apart with one operation a group.
bool LumaCodes16_sse2(int16_t *out, const PixelYC *row, int width) {
    __m128i bits = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i y = LumaWordsMadd8_sse2(row + x);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), y);
        bits = _mm_or_si128(bits, y);
    }
    int rest = 0;
    for (; x < width; ++x) {
        out[x] = row[x].y;
        rest |= static_cast<uint16_t>(row[x].y);
    }
    const __m128i top = _mm_and_si128(bits, _mm_set1_epi16(-4096));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_setzero_si128())) == 0xFFFF && (rest & 0xF000) == 0;
}

// Eight sums a group in wrapping 16-bit lanes, read unsigned (every code
// from 0 to 4095 keeps each below 2^16, so any grouping gives the sum), from
// the codes c[3] to c[10] loaded at each of their starts and the sum of c[0]
// to c[2], which the group before left as the sum of its c[8] to c[10]
// (returned for the next). Each sum goes into the low bits of a float of
// 2^19, whose last bit is 1/16: 2^19 + sum / 16 exactly, and less 2^19 + 512
// the plain form's (sum - 8192) / 16 (a 0 as +0).
static inline __m128i Smooth8_sse2(const int16_t *c, __m128i first3, float *out) {
    const __m128i exponent = _mm_set1_epi16(0x4900);
    const __m128 bias = _mm_set1_ps(524800.0f);
    const __m128i last3 = _mm_add_epi16(_mm_add_epi16(Words8_sse2(c + 8), Words8_sse2(c + 9)), Words8_sse2(c + 10));
    const __m128i outer =
        _mm_add_epi16(_mm_add_epi16(first3, Words8_sse2(c + 3)), _mm_add_epi16(Words8_sse2(c + 7), last3));
    const __m128i centre =
        _mm_add_epi16(_mm_add_epi16(Words8_sse2(c + 4), Words8_sse2(c + 6)), _mm_slli_epi16(Words8_sse2(c + 5), 1));
    const __m128i sum = _mm_add_epi16(outer, _mm_slli_epi16(centre, 1));
    _mm_storeu_ps(out, _mm_sub_ps(_mm_castsi128_ps(_mm_unpacklo_epi16(sum, exponent)), bias));
    _mm_storeu_ps(out + 4, _mm_sub_ps(_mm_castsi128_ps(_mm_unpackhi_epi16(sum, exponent)), bias));
    return last3;
}

static inline __m128i First3_sse2(const int16_t *c) {
    return _mm_add_epi16(_mm_add_epi16(Words8_sse2(c), Words8_sse2(c + 1)), Words8_sse2(c + 2));
}

// Groups of eight, each taking the sum of its first three codes from the
// group before (two additions fewer a group); the last group ends at the last
// output, overlapping the one before (each output depends on the codes
// alone). Fewer than eight one at a time.
void SmoothCodes16_sse2(const int16_t *codes, float *out, int count) {
    if (count < 8) {
        for (int t = 0; t < count; ++t) {
            const int16_t *c = codes + t;
            const int32_t sum =
                (c[0] + c[1] + c[2] + c[3]) + 2 * (c[4] + c[6]) + 4 * c[5] + (c[7] + c[8] + c[9] + c[10]);
            out[t] = static_cast<float>(sum - 8192) * 0.0625f;
        }
        return;
    }
    __m128i first3 = First3_sse2(codes);
    int t = 0;
    for (; t + 8 <= count; t += 8) first3 = Smooth8_sse2(codes + t, first3, out + t);
    if (t < count) {
        t = count - 8;
        Smooth8_sse2(codes + t, First3_sse2(codes + t), out + t);
    }
}

}  // namespace corv
