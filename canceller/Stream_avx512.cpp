// The stream lines and the smoothing sixteen samples at a time, for
// processors with AVX-512 (F, BW and VL), and the smoothing straight from the
// rows in whole numbers, thirty-two at a time where the sums fit 16 bits. All
// are exact (whole numbers converted, sums of whole numbers below 2^24), and
// the float smoothing keeps the plain form's grouping all the same: every
// element is the plain form's, bit for bit.
//
// Compiled for AVX-512 without FMA. Helpers carry the file's suffix, which is
// how the check of a 32-bit build tells their vector code from plain code.
#include "canceller/EchoCanceller.h"
#include "canceller/LumaLanes_avx512.h"
#include "canceller/ScanStream.h"

namespace corv {
namespace {

inline __mmask16 Lanes_avx512(int count) { return static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1u); }

// The last partial group with a masked store, which touches nothing in the
// lanes it leaves out.
inline float *Fill16_avx512(float *out, int count, float value) {
    const __m512 v = _mm512_set1_ps(value);
    int i = 0;
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(out + i, v);
    if (i < count) _mm512_mask_storeu_ps(out + i, Lanes_avx512(count - i), v);
    return out + count;
}

inline __m512i Codes16_avx512(__mmask16 m, const int32_t *codes) { return _mm512_maskz_loadu_epi32(m, codes); }
inline __m512i Words32_avx512(__mmask32 m, const int16_t *codes) { return _mm512_maskz_loadu_epi16(m, codes); }

}  // namespace

void LumaCodes_avx512(int32_t *out, const PixelYC *row, int width) {
    const LumaWords all = LumaWordsOf_avx512(16);
    int x = 0;
    for (; x + 16 <= width; x += 16) _mm512_storeu_si512(out + x, LoadLumaLanes16_avx512(row + x, all));
    if (x < width)
        _mm512_mask_storeu_epi32(out + x, Lanes_avx512(width - x),
                                 LoadLumaLanes16_avx512(row + x, LumaWordsOf_avx512(width - x)));
}

// The last group masked, its loads too: nothing past codes[count + 9] is read.
void SmoothCodes_avx512(const int32_t *codes, float *out, int count) {
    const __m512i bias = _mm512_set1_epi32(8192);
    const __m512 sixteenth = _mm512_set1_ps(0.0625f);
    for (int t = 0; t < count; t += 16) {
        const __mmask16 m = Lanes_avx512(count - t);
        const int32_t *c = codes + t;
        const __m512i low = _mm512_add_epi32(_mm512_add_epi32(Codes16_avx512(m, c), Codes16_avx512(m, c + 1)),
                                             _mm512_add_epi32(Codes16_avx512(m, c + 2), Codes16_avx512(m, c + 3)));
        const __m512i high = _mm512_add_epi32(_mm512_add_epi32(Codes16_avx512(m, c + 7), Codes16_avx512(m, c + 8)),
                                              _mm512_add_epi32(Codes16_avx512(m, c + 9), Codes16_avx512(m, c + 10)));
        const __m512i centre = _mm512_add_epi32(_mm512_add_epi32(Codes16_avx512(m, c + 4), Codes16_avx512(m, c + 6)),
                                                _mm512_slli_epi32(Codes16_avx512(m, c + 5), 1));
        const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(low, high), _mm512_slli_epi32(centre, 1));
        _mm512_mask_storeu_ps(out + t, m, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(sum, bias)), sixteenth));
    }
}

// The y words of sixteen pixels picked out of their 96 bytes as the 32-bit
// lanes' loader does, kept as words; the lowest and highest seen decide
// whether the 16-bit sums may be taken.
bool LumaCodes16_avx512(int16_t *out, const PixelYC *row, int width) {
    const __m512i take = _mm512_setr_epi32(0x00030000, 0x00090006, 0x000F000C, 0x00150012, 0x001B0018, 0x0021001E,
                                           0x00270024, 0x002D002A, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const char *bytes = reinterpret_cast<const char *>(row + x);
        const __m512i a = _mm512_loadu_si512(bytes);
        const __m512i b = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 64)));
        const __m256i y = _mm512_castsi512_si256(_mm512_permutex2var_epi16(a, take, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), y);
        low = _mm256_min_epi16(low, y);
        high = _mm256_max_epi16(high, y);
    }
    bool fits = _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi16(_mm256_setzero_si256(), low),
                                                     _mm256_cmpgt_epi16(high, _mm256_set1_epi16(4095)))) == 0;
    for (; x < width; ++x) {
        out[x] = row[x].y;
        fits = fits && row[x].y >= 0 && row[x].y <= 4095;
    }
    return fits;
}

namespace {
template <bool Full>
inline __m512i WordsOf_avx512(__mmask32 m, const int16_t *p) {
    return Full ? _mm512_loadu_si512(p) : Words32_avx512(m, p);
}

// One group of up to thirty-two sums from eleven shifted loads, as below;
// Full: every load and store whole.
template <bool Full>
inline void SmoothWords32_avx512(const int16_t *c, float *out, int rest) {
    const __m512i exponent = _mm512_set1_epi16(0x4900);
    const __m512 base = _mm512_set1_ps(524800.0f);  // 2^19 + 512
    // Quadwords 0 to 3 of the sums into the low halves of the 128-bit lanes,
    // 4 to 7 into the high: the interleaves then keep the words in order.
    const __m512i order = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
    const __mmask32 m = Full || rest >= 32 ? 0xFFFFFFFFu : (1u << rest) - 1u;
    const __m512i low =
        _mm512_add_epi16(_mm512_add_epi16(WordsOf_avx512<Full>(m, c), WordsOf_avx512<Full>(m, c + 1)),
                         _mm512_add_epi16(WordsOf_avx512<Full>(m, c + 2), WordsOf_avx512<Full>(m, c + 3)));
    const __m512i high =
        _mm512_add_epi16(_mm512_add_epi16(WordsOf_avx512<Full>(m, c + 7), WordsOf_avx512<Full>(m, c + 8)),
                         _mm512_add_epi16(WordsOf_avx512<Full>(m, c + 9), WordsOf_avx512<Full>(m, c + 10)));
    const __m512i centre =
        _mm512_add_epi16(_mm512_add_epi16(WordsOf_avx512<Full>(m, c + 4), WordsOf_avx512<Full>(m, c + 6)),
                         _mm512_slli_epi16(WordsOf_avx512<Full>(m, c + 5), 1));
    const __m512i sum =
        _mm512_permutexvar_epi64(order, _mm512_add_epi16(_mm512_add_epi16(low, high), _mm512_slli_epi16(centre, 1)));
    const __m512 first = _mm512_sub_ps(_mm512_castsi512_ps(_mm512_unpacklo_epi16(sum, exponent)), base);
    const __m512 second = _mm512_sub_ps(_mm512_castsi512_ps(_mm512_unpackhi_epi16(sum, exponent)), base);
    if (Full) {
        _mm512_storeu_ps(out, first);
        _mm512_storeu_ps(out + 16, second);
    } else {
        _mm512_mask_storeu_ps(out, Lanes_avx512(rest), first);
        if (rest > 16) _mm512_mask_storeu_ps(out + 16, Lanes_avx512(rest - 16), second);
    }
}
}  // namespace

// Thirty-two sums a group: every code from 0 to 4095 keeps each sum below
// 2^16, so the wrapping 16-bit additions give it exactly, read unsigned. A
// sum s under the exponent bits of 2^19 is the float 2^19 + s / 16 exactly
// (the unit in the last place there is 1/16), and taking 2^19 + 512 off it
// leaves (s - 8192) / 16 exactly: the words become floats by one interleave
// and one subtraction each.
// The sums are linear, so the eleven shifted loads are folded into words an
// even number of places apart, which a 32-bit lane shift across two
// registers reaches: with a = c(t), b = c(t + 1) and a + b, a + 2b, 2a + b,
//   sum(t) = (a + b)(t) + (a + b)(t + 2) + (a + b)(t + 8)
//          + 2 (a + 2b)(t + 4) + (2a + b)(t + 6) + a(t + 10).
// Two loads a group, the next group's registers carried over; the last groups
// (whose next 32 words would reach past codes[count + 9]) as before.
void SmoothCodes16_avx512(const int16_t *codes, float *out, int count) {
    const __m512i exponent = _mm512_set1_epi16(0x4900);
    const __m512 base = _mm512_set1_ps(524800.0f);  // 2^19 + 512
    const __m512i order = _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7);
    int t = 0;
    if (count >= 55) {
        __m512i a = _mm512_loadu_si512(codes), b = _mm512_loadu_si512(codes + 1);
        __m512i pair = _mm512_add_epi16(a, b);
        __m512i heavyB = _mm512_add_epi16(pair, b), heavyA = _mm512_add_epi16(pair, a);
        // The next group's words reach codes[t + 64], at most codes[count + 9].
        for (; t + 55 <= count; t += 32) {
            const __m512i nextA = _mm512_loadu_si512(codes + t + 32), nextB = _mm512_loadu_si512(codes + t + 33);
            const __m512i nextPair = _mm512_add_epi16(nextA, nextB);
            const __m512i nextHeavyB = _mm512_add_epi16(nextPair, nextB);
            const __m512i nextHeavyA = _mm512_add_epi16(nextPair, nextA);
            const __m512i pairs = _mm512_add_epi16(_mm512_add_epi16(pair, _mm512_alignr_epi32(nextPair, pair, 1)),
                                                   _mm512_alignr_epi32(nextPair, pair, 4));
            const __m512i rest =
                _mm512_add_epi16(_mm512_alignr_epi32(nextHeavyA, heavyA, 3), _mm512_alignr_epi32(nextA, a, 5));
            const __m512i sum = _mm512_permutexvar_epi64(
                order, _mm512_add_epi16(_mm512_add_epi16(pairs, rest),
                                        _mm512_slli_epi16(_mm512_alignr_epi32(nextHeavyB, heavyB, 2), 1)));
            _mm512_storeu_ps(out + t, _mm512_sub_ps(_mm512_castsi512_ps(_mm512_unpacklo_epi16(sum, exponent)), base));
            _mm512_storeu_ps(out + t + 16,
                             _mm512_sub_ps(_mm512_castsi512_ps(_mm512_unpackhi_epi16(sum, exponent)), base));
            a = nextA;
            pair = nextPair;
            heavyB = nextHeavyB;
            heavyA = nextHeavyA;
        }
    }
    for (; t + 32 <= count; t += 32) SmoothWords32_avx512<true>(codes + t, out + t, 32);
    if (t < count) SmoothWords32_avx512<false>(codes + t, out + t, count - t);
}

void StreamLine_avx512(float *out, const PixelYC *row, int width, int front, int back, float blanking, float sync) {
    const __m512i offset = _mm512_set1_epi32(256);
    const LumaWords all = LumaWordsOf_avx512(16);
    int x = 0;
    for (; x + 16 <= width; x += 16)
        _mm512_storeu_ps(out + x, _mm512_cvtepi32_ps(_mm512_sub_epi32(LoadLumaLanes16_avx512(row + x, all), offset)));
    if (x < width) {
        const __m512i y = LoadLumaLanes16_avx512(row + x, LumaWordsOf_avx512(width - x));
        _mm512_mask_storeu_ps(out + x, Lanes_avx512(width - x), _mm512_cvtepi32_ps(_mm512_sub_epi32(y, offset)));
    }
    out += width;
    out = Fill16_avx512(out, front, blanking);
    out = Fill16_avx512(out, kSyncRunLength, sync);
    Fill16_avx512(out, back, blanking);
}

// As SmoothRange_c: sum(i) = q(i-5) + q(i+2) + 2 (r(i-1) + r(i)), with the
// pair and quad sums in first-level buffers; the last group of each pass
// masked. No load reaches past scan[end + 4].
void SmoothRange_avx512(const float *scan, float *smoothed, int begin, int end) {
    constexpr int kChunk = 1024;
    alignas(64) float r[kChunk + 16];  // r[t] = r(i0 - 5 + t)
    alignas(64) float q[kChunk + 16];  // q[t] = q(i0 - 5 + t)
    const __m512 sixteenth = _mm512_set1_ps(0.0625f), eighth = _mm512_set1_ps(0.125f);
    const __m512 offset = _mm512_set1_ps(256.0f);
    for (int i0 = begin; i0 < end; i0 += kChunk) {
        const int n = end - i0 < kChunk ? end - i0 : kChunk;
        const float *s = scan + i0 - 5;
        int t = 0;
        for (; t + 16 <= n + 9; t += 16)
            _mm512_storeu_ps(r + t, _mm512_add_ps(_mm512_loadu_ps(s + t), _mm512_loadu_ps(s + t + 1)));
        if (t < n + 9) {
            const __mmask16 m = Lanes_avx512(n + 9 - t);
            _mm512_mask_storeu_ps(r + t, m,
                                  _mm512_add_ps(_mm512_maskz_loadu_ps(m, s + t), _mm512_maskz_loadu_ps(m, s + t + 1)));
        }
        for (t = 0; t + 16 <= n + 7; t += 16)
            _mm512_storeu_ps(q + t, _mm512_add_ps(_mm512_loadu_ps(r + t), _mm512_loadu_ps(r + t + 2)));
        if (t < n + 7) {
            const __mmask16 m = Lanes_avx512(n + 7 - t);
            _mm512_mask_storeu_ps(q + t, m,
                                  _mm512_add_ps(_mm512_maskz_loadu_ps(m, r + t), _mm512_maskz_loadu_ps(m, r + t + 2)));
        }
        float *out = smoothed + i0;
        for (t = 0; t < n; t += 16) {
            const __mmask16 m = Lanes_avx512(n - t);
            const __m512 quads = _mm512_add_ps(_mm512_maskz_loadu_ps(m, q + t), _mm512_maskz_loadu_ps(m, q + t + 7));
            const __m512 pairs =
                _mm512_add_ps(_mm512_maskz_loadu_ps(m, r + t + 4), _mm512_maskz_loadu_ps(m, r + t + 5));
            const __m512 sum = _mm512_add_ps(_mm512_mul_ps(quads, sixteenth), _mm512_mul_ps(pairs, eighth));
            _mm512_mask_storeu_ps(out + t, m, _mm512_sub_ps(sum, offset));
        }
    }
}

}  // namespace corv
