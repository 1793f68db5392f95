// The row kernels on their own, at any length, width, gain and offset, with
// the level set through SetProcessorLevel: thousands of runs a second where a
// whole frame takes tens of milliseconds.
//
// Input, little-endian; bytes past the end read as zero:
//   offset 0  u8    kernel: bit 0 the wavelet transforms, else the echo row
//          1  i8    processor level, set through SetProcessorLevel
//          2  u16   length: the line's n, or the row's width
//          4  u8    echo taps (0 to 6)
//          5  i16x6 tap gains, in thousandths
//         17  u16x6 where each tap's source starts in the shared stream (mod 1024)
//         29  i16...samples, repeated: the line, or the row's luma then the stream
//
// Promises checked (abort on a broken one); AddressSanitizer catches every
// read past what a kernel may read, each source being a block of its own:
//   - EchoRowKernel(level) is the 4-wide form at level 2 and the plain one
//     (or its SSE2 body, where the processor has it) otherwise, and the echo row gives, sample for sample, the documented
//     sum (exact products truncated one by one, or single precision truncated
//     once); colour difference is never written;
//   - the plain wavelet pair gives the line back within rounding, the 4-wide
//     pair agrees with it within rounding, and the shifted synthesis and odd
//     analysis equal the plain transforms they stand for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "blur/D4.h"
#include "canceller/EchoRow.h"
#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReader.h"

namespace {

constexpr size_t kHeaderBytes = 29;
constexpr int kMaxLength = 2048;

// The input's samples after the header, repeated; zeros when there are none.
class Samples {
public:
    Samples(const uint8_t *data, size_t size)
        : data_(size > kHeaderBytes ? data + kHeaderBytes : nullptr),
          count_(size > kHeaderBytes ? (size - kHeaderBytes) / 2 : 0) {}
    int16_t Next() {
        if (!count_) return 0;
        int16_t v;
        std::memcpy(&v, data_ + 2 * next_, 2);
        next_ = next_ + 1 == count_ ? 0 : next_ + 1;
        return v;
    }

private:
    const uint8_t *data_;
    size_t count_, next_ = 0;
};

struct AlignedFree {
    void operator()(float *p) const { std::free(p); }
};
using AlignedFloats = std::unique_ptr<float[], AlignedFree>;
AlignedFloats Aligned(size_t count) {
    return AlignedFloats(static_cast<float *>(std::aligned_alloc(16, ((count * sizeof(float) + 15) / 16) * 16)));
}

void EchoRow(FuzzReader &in, Samples &samples, int32_t level) {
    const bool wide = level == 2;
    const corv::EchoRowFn kernel = corv::EchoRowKernel(level);
    const corv::EchoRowFn plain = corv::PlainBodyWidth() == corv::kFourWide ? corv::EchoRowExact_sse2 : corv::EchoRow_c;
    const corv::EchoRowFn fourWide = corv::Sse2Usable() ? corv::EchoRow_sse2 : corv::EchoRow_sse;
    FUZZ_CHECK(kernel == (wide ? fourWide : plain), "level %d runs the wrong echo row", level);
    int width = 1 + in.Take<uint16_t>() % 720;
    if (wide) width = (width + 3) / 4 * 4;
    const int taps = in.Take<uint8_t>() % 7;
    float gain[6];
    for (float &g : gain) g = static_cast<float>(in.Take<int16_t>()) / 1000;
    uint16_t start[6];
    for (uint16_t &s : start) s = in.Take<uint16_t>();

    std::vector<PixelYC> row(static_cast<size_t>(width));
    for (PixelYC &p : row) p = {samples.Next(), samples.Next(), samples.Next()};
    // The taps read one stream at their own offsets; the stream block ends
    // where the farthest tap's row does, so that a read past it shows.
    int span = 0;
    for (int k = 0; k < taps; ++k) span = std::max(span, start[k] % 1024);
    std::unique_ptr<float[]> stream(new float[static_cast<size_t>(width + span)]);
    for (int i = 0; i < width + span; ++i) stream[i] = static_cast<float>(samples.Next()) / 4;
    const float *src[6] = {};
    for (int k = 0; k < taps; ++k) src[k] = stream.get() + start[k] % 1024;
    const std::vector<PixelYC> before = row;
    AlignedFloats scratch = Aligned(static_cast<size_t>(width));
    kernel(row.data(), src, gain, taps, width, scratch.get());

    for (int x = 0; x < width; ++x) {
        int32_t expected;
        if (wide) {
            float sum = static_cast<float>(before[x].y);
            for (int k = 0; k < taps; ++k) sum = sum + gain[k] * src[k][x];
            expected = static_cast<int32_t>(sum);
        } else {
            int64_t sum = before[x].y;
            for (int k = 0; k < taps; ++k)
                sum += static_cast<int64_t>(std::trunc(static_cast<double>(gain[k]) * static_cast<double>(src[k][x])));
            expected = static_cast<int32_t>(sum);
        }
        const auto stored = static_cast<int16_t>(static_cast<uint16_t>(expected));
        FUZZ_CHECK(row[x].y == stored, "level %d, width %d, %d taps: sample %d is %d, not %d", level, width, taps, x,
                   row[x].y, stored);
        FUZZ_CHECK(row[x].cb == before[x].cb && row[x].cr == before[x].cr, "colour difference of sample %d written", x);
    }
}

bool Near(float a, float b, float scale) { return std::fabs(a - b) <= 1e-5f * scale + 1e-30f; }

void Wavelet(FuzzReader &in, Samples &samples, int32_t level) {
    const int index = corv::KernelIndex(level);
    const corv::D4ForwardFn forward = corv::ForwardTransformTable[index];
    const corv::D4InverseFn inverse = corv::InverseTransformTable[index];
    const bool wide = index == 2;
    int n = 2 * (1 + in.Take<uint16_t>() % (kMaxLength / 2));
    if (wide) n = std::max(16, (n + 7) / 8 * 8);
    const int half = n / 2;

    AlignedFloats x = Aligned(static_cast<size_t>(n));
    float scale = 0;
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<float>(samples.Next()) / 16;
        scale += std::fabs(x[i]);
    }
    // Exact-size blocks, so that a read or write past n shows.
    std::unique_ptr<float[]> plain(new float[static_cast<size_t>(n)]), back(new float[static_cast<size_t>(n)]);
    corv::D4Forward_c(x.get(), n, plain.get());
    corv::D4Inverse_c(plain.get(), plain.get() + half, half, back.get());
    for (int i = 0; i < n; ++i) FUZZ_CHECK(Near(back[i], x[i], scale), "n %d: sample %d does not come back", n, i);

    if (wide) {
        std::unique_ptr<float[]> out(new float[static_cast<size_t>(n)]);
        AlignedFloats rebuilt = Aligned(static_cast<size_t>(n));
        forward(x.get(), n, out.get());
        for (int i = 0; i < n; ++i) FUZZ_CHECK(Near(out[i], plain[i], scale), "n %d: 4-wide forward %d differs", n, i);
        inverse(plain.get(), plain.get() + half, half, rebuilt.get());
        for (int i = 0; i < n; ++i)
            FUZZ_CHECK(Near(rebuilt[i], back[i], scale), "n %d: 4-wide inverse %d differs", n, i);
    }

    // The shifted synthesis is the inverse of the approximation alone, a sample late.
    std::unique_ptr<float[]> zeros(new float[static_cast<size_t>(half)]()), full(new float[static_cast<size_t>(n)]),
        shifted(new float[static_cast<size_t>(n)]);
    if (half >= 2) {
        corv::D4Inverse_c(plain.get(), zeros.get(), half, full.get());
        corv::D4SynthesizeLowShifted(plain.get(), half, shifted.get());
        for (int i = 0; i < n; ++i)
            FUZZ_CHECK(shifted[i] == full[(i + n - 1) % n], "n %d: shifted synthesis %d differs", n, i);
    }
    // The odd analysis is the forward approximation of the line advanced by one.
    if (n >= 4) {
        std::unique_ptr<float[]> advanced(new float[static_cast<size_t>(n)]), odd(new float[static_cast<size_t>(half)]);
        for (int i = 0; i < n; ++i) advanced[i] = x[(i + 1) % n];
        corv::D4Forward_c(advanced.get(), n, full.get());
        corv::D4AnalyzeLowOdd(x.get(), n, odd.get());
        for (int i = 0; i < half; ++i) FUZZ_CHECK(odd[i] == full[i], "n %d: odd analysis %d differs", n, i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzReader in(data, size);
    Samples samples(data, size);
    const uint8_t kernel = in.Take<uint8_t>();
    const int32_t level = in.Take<int8_t>();
    corv::SetProcessorLevel(level, corv::kFourWide);  // the 4-wide entries; the wide ones have their own tests
    if (kernel & 1)
        Wavelet(in, samples, level);
    else
        EchoRow(in, samples, level);
    return 0;
}
