// ProcessFrame as a host calls it, through GetFilterTable and the descriptor's
// callback words, on any frame geometry, luma and settings.
//
// Input, little-endian; bytes past the end read as zero. Compact, so that a
// one-byte mutation mostly changes one setting:
//   offset  0  u8      mode: bit 0 runs level 2 (else level 0); bit 1 hands the
//                      frame over between ExitFilter and InitFilter; bit 2 takes
//                      the geometry words raw (else near 720 x 480)
//           1  u16     check boxes that hold exactly 1 (bit i: box i)
//           3  i8 x9   the value of each other box; 127 and -128 stand for the
//                      largest and smallest 32-bit values
//          12  u16     sliders pushed to an extreme (bit i: slider i holds the
//                      smallest 32-bit value if its i16 is negative, else the largest)
//          14  i16 x16 slider values
//          46  i32     what IsSaving answers
//          50  24 bytes geometry; raw: i64 width, height, stride (pixels);
//                      near: i8 width - 720, i8 height - 480, i16 stride - width
//          74  i16...  luma, repeated over the picture row by row
//
// Promises checked on every input (abort on a broken one):
//   - every callback returns 1;
//   - Cb and Cr of every pixel, and Y of every pixel outside the w x h
//     picture (the stride gap, the rows around it), keep their values;
//   - a frame that is not 720 x 480, or that comes while the filter is
//     released, comes back bit for bit as it went in;
//   - IsSaving is asked at most once, with the frame's ProcessInfo, and only
//     when check box 7 is exactly 1.
// AddressSanitizer catches every access outside the frame buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/Dispatch.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReader.h"
#include "host/Filter.h"
#include "host/WorkingState.h"
#include "hostkit/HostRecords.h"

namespace {

constexpr size_t kHeaderBytes = 74;
constexpr int64_t kMaxSide = 4096;
constexpr int64_t kMaxStride = 4096;
constexpr int64_t kMaxPixels = int64_t{1} << 21;
// Geometry that no buffer of ours can back gets this many pixels: the filter
// must not touch any of them, and reading past them lands in a redzone.
constexpr int64_t kDecoyPixels = 64;

// A box value byte: itself, but the two ends stand for the 32-bit ends.
int32_t Widen(int8_t v) { return v == 127 ? INT32_MAX : v == -128 ? INT32_MIN : v; }

// The per-pixel loops of the harness carry no coverage counters: they would
// only slow every run down and tell the fuzzer nothing about the filter.
#define HARNESS_LOOP __attribute__((no_sanitize("coverage")))

// Distinct values everywhere, so that a stray or misplaced write shows.
HARNESS_LOOP void MarkEveryPixel(std::vector<PixelYC> &buffer) {
    for (size_t i = 0; i < buffer.size(); ++i) {
        const uint32_t mark = static_cast<uint32_t>(i) * 2654435761u;
        buffer[i] = {static_cast<int16_t>(mark >> 16), static_cast<int16_t>(mark), static_cast<int16_t>(~mark)};
    }
}

// Marks the w x h picture and gives it the input's luma, repeated row by row.
HARNESS_LOOP void LayOutPicture(std::vector<PixelYC> &buffer, std::vector<uint8_t> &inPicture, int64_t origin,
                                int64_t width, int64_t height, int64_t stride, const uint8_t *luma, size_t lumaCount) {
    size_t next = 0;
    for (int64_t r = 0; r < height; ++r) {
        const size_t first = static_cast<size_t>(origin + r * stride);
        for (int64_t x = 0; x < width; ++x) {
            inPicture[first + x] = 1;
            if (!lumaCount) continue;
            std::memcpy(&buffer[first + x].y, luma + 2 * next, 2);
            next = next + 1 == lumaCount ? 0 : next + 1;
        }
    }
}

HARNESS_LOOP void CheckOnlyPictureLumaChanged(const std::vector<PixelYC> &before, const std::vector<PixelYC> &after,
                                              const std::vector<uint8_t> &inPicture) {
    for (size_t i = 0; i < after.size(); ++i) {
        FUZZ_CHECK(after[i].cb == before[i].cb && after[i].cr == before[i].cr, "chroma of pixel %zu changed", i);
        FUZZ_CHECK(inPicture[i] || after[i].y == before[i].y, "luma of pixel %zu outside the picture changed", i);
    }
}

FilterDescriptor *Table() {
    static FilterDescriptor *table = GetFilterTable();
    return table;
}

void ReleaseAtExit() { Table()->exitFilter(Table()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FUZZ_CHECK(Table()->initFilter(Table()) == 1, "InitFilter");
    std::atexit(ReleaseAtExit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzReader in(data, size);
    corv::hostkit::LiveRecord host(*Table());
    const uint8_t mode = in.Take<uint8_t>();
    const uint16_t checksOn = in.Take<uint16_t>();
    for (int i = 0; i < CORV_CHECK_COUNT; ++i) host.checks[i] = Widen(in.Take<int8_t>());
    for (int i = 0; i < CORV_CHECK_COUNT; ++i)
        if (checksOn >> i & 1) host.checks[i] = 1;
    const uint16_t slidersExtreme = in.Take<uint16_t>();
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i) {
        const int16_t v = in.Take<int16_t>();
        host.sliders[i] = !(slidersExtreme >> i & 1) ? v : v < 0 ? INT32_MIN : INT32_MAX;
    }
    host.saving = in.Take<int32_t>();
    int64_t width, height, stride;
    if (mode & 4) {
        width = in.Take<int64_t>();
        height = in.Take<int64_t>();
        stride = in.Take<int64_t>();
    } else {
        width = 720 + in.Take<int8_t>();
        height = 480 + in.Take<int8_t>();
        stride = width + in.Take<int16_t>();
        in.Skip(20);  // the rest of the geometry block
    }
    const int32_t level = (mode & 1) ? 2 : 0;
    const bool released = (mode & 2) != 0;
    const uint8_t *luma = size > kHeaderBytes ? data + kHeaderBytes : nullptr;
    const size_t lumaCount = size > kHeaderBytes ? (size - kHeaderBytes) / 2 : 0;

    // Lay the frame out in a buffer of exactly the pixels its rows cover;
    // a negative stride puts row 0 at the end, as in a bottom-up image.
    if (stride < -kMaxStride || stride > kMaxStride) stride %= kMaxStride + 1;
    const int64_t absStride = stride < 0 ? -stride : stride;
    const bool backed = width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide &&
                        (height - 1) * absStride + width <= kMaxPixels;
    const int64_t pixelCount = backed ? (height - 1) * absStride + width : kDecoyPixels;
    const int64_t origin = backed && stride < 0 ? (height - 1) * absStride : 0;

    // The frame gets a block of its own size every run, so that the sanitizer
    // sees its ends; the harness's own copies keep their storage from run to run.
    std::vector<PixelYC> buffer(static_cast<size_t>(pixelCount));
    static std::vector<uint8_t> inPicture;
    static std::vector<PixelYC> before;
    inPicture.assign(buffer.size(), 0);
    MarkEveryPixel(buffer);
    if (backed) LayOutPicture(buffer, inPicture, origin, width, height, stride, luma, lumaCount);
    before = buffer;

    ProcessInfo info = corv::hostkit::ImageInfo(buffer.data() + origin, static_cast<intptr_t>(width),
                                                static_cast<intptr_t>(height), static_cast<intptr_t>(stride));

    if (released) FUZZ_CHECK(host.Exit() == 1, "ExitFilter");
    corv::SetProcessorLevel(level);
    FUZZ_CHECK(host.Process(&info) == 1, "ProcessFrame");
    if (released) FUZZ_CHECK(host.Init() == 1, "InitFilter");

    const bool processed = !released && width == 720 && height == 480;
    if (processed)
        CheckOnlyPictureLumaChanged(before, buffer, inPicture);
    else
        FUZZ_CHECK(std::memcmp(before.data(), buffer.data(), buffer.size() * sizeof(PixelYC)) == 0,
                   "a frame that was not to be processed changed");
    FUZZ_CHECK(host.isSavingCalls <= 1, "IsSaving asked %d times", host.isSavingCalls);
    if (host.isSavingCalls) {
        FUZZ_CHECK(processed && host.checks[7] == 1, "IsSaving asked without need");
        FUZZ_CHECK(host.isSavingArgument == &info, "IsSaving not given the frame's ProcessInfo");
    }
    return 0;
}
