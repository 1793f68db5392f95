// The stream lines and the smoothing eight samples at a time, for level-2
// frames on processors with AVX2, and the smoothing straight from the rows in
// whole numbers (sixteen at a time where the sums fit 16 bits). Both are exact (whole numbers converted,
// sums of whole numbers below 2^24), and the smoothing keeps the plain form's
// grouping all the same, so every element is the plain form's, bit for bit.
#include <immintrin.h>

#include "canceller/EchoCanceller.h"
#include "canceller/LumaLanes_avx2.h"
#include "canceller/ScanStream.h"

namespace corv {
namespace {

// The last partial group with a masked store, which writes (and may touch)
// nothing in the lanes it leaves out.
inline float *Fill8(float *out, int count, float value) {
    const __m256 v = _mm256_set1_ps(value);
    const int full = count - count % 8;
    for (int i = 0; i < full; i += 8) _mm256_storeu_ps(out + i, v);
    const __m256i rest = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - full), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_ps(out + full, rest, v);
    return out + count;
}

inline __m256i Codes8(const int32_t *codes) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes)); }
inline __m256i Words16(const int16_t *codes) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(codes)); }

}  // namespace

void LumaCodes_avx2(int32_t *out, const PixelYC *row, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), LoadLumaLanes8(row + x));
    for (; x < width; ++x) out[x] = row[x].y;
}

void SmoothCodes_avx2(const int32_t *codes, float *out, int count) {
    const __m256i bias = _mm256_set1_epi32(8192);
    const __m256 sixteenth = _mm256_set1_ps(0.0625f);
    int t = 0;
    for (; t + 8 <= count; t += 8) {
        const int32_t *c = codes + t;
        const __m256i low = _mm256_add_epi32(_mm256_add_epi32(Codes8(c), Codes8(c + 1)),
                                             _mm256_add_epi32(Codes8(c + 2), Codes8(c + 3)));
        const __m256i high = _mm256_add_epi32(_mm256_add_epi32(Codes8(c + 7), Codes8(c + 8)),
                                              _mm256_add_epi32(Codes8(c + 9), Codes8(c + 10)));
        const __m256i centre =
            _mm256_add_epi32(_mm256_add_epi32(Codes8(c + 4), Codes8(c + 6)), _mm256_slli_epi32(Codes8(c + 5), 1));
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(low, high), _mm256_slli_epi32(centre, 1));
        _mm256_storeu_ps(out + t, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sum, bias)), sixteenth));
    }
    for (; t < count; ++t) {
        const int32_t *c = codes + t;
        const int32_t sum = (c[0] + c[1] + c[2] + c[3]) + 2 * (c[4] + c[6]) + 4 * c[5] + (c[7] + c[8] + c[9] + c[10]);
        out[t] = static_cast<float>(sum - 8192) * 0.0625f;
    }
}

// As the 16-wide form, sixteen pixels a group, then eight.
bool LumaCodes16_avx2(int16_t *out, const PixelYC *row, int width) {
    __m256i low16 = _mm256_setzero_si256(), high16 = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i y = LoadLumaWords16(row + x);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), y);
        low16 = _mm256_min_epi16(low16, y);
        high16 = _mm256_max_epi16(high16, y);
    }
    __m128i low = _mm_min_epi16(_mm256_castsi256_si128(low16), _mm256_extracti128_si256(low16, 1));
    __m128i high = _mm_max_epi16(_mm256_castsi256_si128(high16), _mm256_extracti128_si256(high16, 1));
    for (; x + 8 <= width; x += 8) {
        const __m128i y = LoadLumaWords8(row + x);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), y);
        low = _mm_min_epi16(low, y);
        high = _mm_max_epi16(high, y);
    }
    bool fits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(_mm_setzero_si128(), low),
                                               _mm_cmpgt_epi16(high, _mm_set1_epi16(4095)))) == 0;
    for (; x < width; ++x) {
        out[x] = row[x].y;
        fits = fits && row[x].y >= 0 && row[x].y <= 4095;
    }
    return fits;
}

namespace {
// Codes first[0] to first[7] in the low 128-bit lane, second[0] to
// second[7] in the high one.
inline __m256i Halves(const int16_t *first, const int16_t *second) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(first))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(second)), 1);
}
}  // namespace

// Sixteen sums a group in wrapping 16-bit lanes, read unsigned (every code
// from 0 to 4095 keeps each below 2^16).
// Most of the line in two halves side by side, one in each 128-bit lane, so
// that shifts within a lane (vpalignr) reach across groups of eight: as at 16
// wide the eleven shifted loads are folded, by linearity, into sums an even
// number of places apart, with a = c(t), b = c(t + 1), and the last three
// codes as d = (a + b)(t) + a(t + 2), which the next group of eight holds
// unshifted:
//   sum(t) = (a + b)(t) + (a + b)(t + 2) + 2 (a + 2b)(t + 4) + (2a + b)(t + 6)
//          + d(t + 8).
// Two loads of each half a group, the rest carried. A sum s then becomes its
// float under the exponent bits of 2^19 (2^19 + s / 16 exactly, less
// 2^19 + 512 leaves (s - 8192) / 16 exactly). The outputs past the halves in
// groups of sixteen as before, the last ones one at a time.
void SmoothCodes16_avx2(const int16_t *codes, float *out, int count) {
    const __m256i bias = _mm256_set1_epi32(8192);
    const __m256 sixteenth = _mm256_set1_ps(0.0625f);
    int t = 0;
    // The second half's last group reads codes[2 half + 15], at most
    // codes[count + 9].
    const int half = ((count - 6) / 2) & ~7;
    if (half >= 16) {
        const __m256i exponent = _mm256_set1_epi16(0x4900);
        const __m256 base = _mm256_set1_ps(524800.0f);  // 2^19 + 512
        const int16_t *second = codes + half;
        __m256i a = Halves(codes, second), nextA = Halves(codes + 8, second + 8);
        __m256i b = Halves(codes + 1, second + 1);
        __m256i pair = _mm256_add_epi16(a, b);
        __m256i heavyB = _mm256_add_epi16(pair, b), heavyA = _mm256_add_epi16(pair, a);
        for (int j = 0; j < half; j += 8) {
            const __m256i nextB = Halves(codes + j + 9, second + j + 9);
            const __m256i afterA = Halves(codes + j + 16, second + j + 16);
            const __m256i nextPair = _mm256_add_epi16(nextA, nextB);
            const __m256i nextHeavyB = _mm256_add_epi16(nextPair, nextB);
            const __m256i nextHeavyA = _mm256_add_epi16(nextPair, nextA);
            const __m256i nextD = _mm256_add_epi16(nextPair, _mm256_alignr_epi8(afterA, nextA, 4));
            const __m256i pairs = _mm256_add_epi16(pair, _mm256_alignr_epi8(nextPair, pair, 4));
            const __m256i rest = _mm256_add_epi16(_mm256_alignr_epi8(nextHeavyA, heavyA, 12), nextD);
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(pairs, rest),
                                                 _mm256_slli_epi16(_mm256_alignr_epi8(nextHeavyB, heavyB, 8), 1));
            const __m256 low = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpacklo_epi16(sum, exponent)), base);
            const __m256 high = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_unpackhi_epi16(sum, exponent)), base);
            _mm256_storeu_ps(out + j, _mm256_permute2f128_ps(low, high, 0x20));
            _mm256_storeu_ps(out + half + j, _mm256_permute2f128_ps(low, high, 0x31));
            nextA = afterA;
            pair = nextPair;
            heavyB = nextHeavyB;
            heavyA = nextHeavyA;
        }
        t = 2 * half;
    }
    for (; t + 16 <= count; t += 16) {
        const int16_t *c = codes + t;
        const __m256i low = _mm256_add_epi16(_mm256_add_epi16(Words16(c), Words16(c + 1)),
                                             _mm256_add_epi16(Words16(c + 2), Words16(c + 3)));
        const __m256i high = _mm256_add_epi16(_mm256_add_epi16(Words16(c + 7), Words16(c + 8)),
                                              _mm256_add_epi16(Words16(c + 9), Words16(c + 10)));
        const __m256i centre =
            _mm256_add_epi16(_mm256_add_epi16(Words16(c + 4), Words16(c + 6)), _mm256_slli_epi16(Words16(c + 5), 1));
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(low, high), _mm256_slli_epi16(centre, 1));
        const __m256i first = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sum));
        const __m256i second = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sum, 1));
        _mm256_storeu_ps(out + t, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(first, bias)), sixteenth));
        _mm256_storeu_ps(out + t + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(second, bias)), sixteenth));
    }
    for (; t < count; ++t) {
        const int16_t *c = codes + t;
        const int32_t sum = (c[0] + c[1] + c[2] + c[3]) + 2 * (c[4] + c[6]) + 4 * c[5] + (c[7] + c[8] + c[9] + c[10]);
        out[t] = static_cast<float>(sum - 8192) * 0.0625f;
    }
}

void StreamLine_avx2(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync) {
    const __m256i offset = _mm256_set1_epi32(256);
    int x = 0;
    for (; x + 8 <= width; x += 8)
        _mm256_storeu_ps(out + x, _mm256_cvtepi32_ps(_mm256_sub_epi32(LoadLumaLanes8(row + x), offset)));
    for (; x < width; ++x) out[x] = static_cast<float>(row[x].y - 256);
    out += width;
    out = Fill8(out, front, blanking);
    out = Fill8(out, kSyncRunLength, sync);
    Fill8(out, back, blanking);
}

// sum(i) = q(i-5) + q(i+2) + 2 (r(i-1) + r(i)), r(j) = s(j) + s(j+1),
// q(j) = r(j) + r(j+2), as the plain form groups it, with the pair and quad
// sums kept in buffers in the first-level cache: eight additions and
// multiplications an output instead of thirteen. No load reaches past
// scan[end + 4].
void SmoothRange_avx2(const float *scan, float *smoothed, int begin, int end) {
    constexpr int kChunk = 1024;
    alignas(32) float r[kChunk + 9];  // r[t] = r(i0 - 5 + t)
    alignas(32) float q[kChunk + 7];  // q[t] = q(i0 - 5 + t)
    const __m256 sixteenth = _mm256_set1_ps(0.0625f), eighth = _mm256_set1_ps(0.125f);
    const __m256 offset = _mm256_set1_ps(256.0f);
    for (int i0 = begin; i0 < end; i0 += kChunk) {
        const int n = end - i0 < kChunk ? end - i0 : kChunk;
        const float *s = scan + i0 - 5;
        int t = 0;
        for (; t + 8 <= n + 9; t += 8)
            _mm256_store_ps(r + t, _mm256_add_ps(_mm256_loadu_ps(s + t), _mm256_loadu_ps(s + t + 1)));
        for (; t < n + 9; ++t) r[t] = s[t] + s[t + 1];
        for (t = 0; t + 8 <= n + 7; t += 8)
            _mm256_store_ps(q + t, _mm256_add_ps(_mm256_load_ps(r + t), _mm256_loadu_ps(r + t + 2)));
        for (; t < n + 7; ++t) q[t] = r[t] + r[t + 2];
        float *out = smoothed + i0;
        for (t = 0; t + 8 <= n; t += 8) {
            const __m256 quads = _mm256_add_ps(_mm256_load_ps(q + t), _mm256_loadu_ps(q + t + 7));
            const __m256 pairs = _mm256_add_ps(_mm256_loadu_ps(r + t + 4), _mm256_loadu_ps(r + t + 5));
            const __m256 sum = _mm256_add_ps(_mm256_mul_ps(quads, sixteenth), _mm256_mul_ps(pairs, eighth));
            _mm256_storeu_ps(out + t, _mm256_sub_ps(sum, offset));
        }
        for (; t < n; ++t) out[t] = ((q[t] + q[t + 7]) * 0.0625f + (r[t + 4] + r[t + 5]) * 0.125f) - 256.0f;
    }
}

}  // namespace corv
