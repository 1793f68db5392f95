// The stream steps of a frame one by one, without the wavelet blur that makes
// a whole frame slow: the black level, the stream levels, the scan stream, its
// smoothing and the echo taps, at any settings and level.
//
// Input, little-endian; bytes past the end read as zero:
//   offset 0  i8      processor level, set through SetProcessorLevel
//          1  i8, i8  SyncPos and SyncLv, held to their ranges
//          3  u8      bit 0: H-Sync reduction
//          4  6 x (i16 offset, i16 strength, u8 on)  the taps, offsets held to
//                     -150..550 and strengths to -150..150 (common part included)
//         34  i16...  luma, repeated over the 720 x 480 picture
//
// Promises checked (abort on a broken one):
//   - the black level lies within 225..287, the blanking adds up to 136;
//   - every stream line holds its row's luma less 256, then the blanking (256
//     around each field, the black level elsewhere), the sync run and the rest;
//   - smoothing writes every element but the first and last five;
//   - the taps add, sample for sample, the documented sum (exact products
//     truncated one by one, or single precision truncated once at level 2),
//     and never touch colour difference.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "cpu/Dispatch.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzReader.h"
#include "host/WorkingState.h"
#include "hostkit/HostRecords.h"

namespace {

constexpr size_t kHeaderBytes = 34;
constexpr int kW = corv::kFrameWidth, kH = corv::kFrameHeight;

int32_t Hold(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The picture row a stream line carries, and whether it is a field's edge line.
void RowOfLine(int line, int &row, bool &edge) {
    const int perField = kH / 2 + 2;
    const int field = line / perField, at = line % perField;
    edge = at == 0 || at == perField - 1;
    row = at == 0 ? field : at == perField - 1 ? kH - 2 + field : field + 2 * (at - 1);
}

#define HARNESS_LOOP __attribute__((no_sanitize("coverage")))

HARNESS_LOOP void CheckStream(const std::vector<PixelYC> &frame, const corv::StreamLevels &levels, const float *scan) {
    for (int line = 0; line < corv::kStreamLineCount; ++line) {
        int row;
        bool edge;
        RowOfLine(line, row, edge);
        const float *s = scan + line * corv::kStreamLineLength;
        const float blanking = edge ? 256.0f : static_cast<float>(levels.blackLevel);
        for (int x = 0; x < kW; ++x)
            FUZZ_CHECK(s[x] == static_cast<float>(frame[row * kW + x].y - 256), "line %d sample %d", line, x);
        int x = kW;
        for (int i = 0; i < levels.frontBlanking; ++i, ++x) FUZZ_CHECK(s[x] == blanking, "line %d front %d", line, i);
        for (int i = 0; i < corv::kSyncRunLength; ++i, ++x)
            FUZZ_CHECK(s[x] == static_cast<float>(levels.syncLevel), "line %d sync %d", line, i);
        for (int i = 0; i < levels.backBlanking; ++i, ++x) FUZZ_CHECK(s[x] == blanking, "line %d back %d", line, i);
    }
}

HARNESS_LOOP void CheckTaps(const std::vector<PixelYC> &before, const std::vector<PixelYC> &after,
                            const corv::EchoTaps taps, const float *smoothed, bool wide) {
    for (int m = 0; m < kH; ++m) {
        const float *base = smoothed + corv::kStreamLineLength * corv::StreamLineOfRow(m, kH);
        for (int x = 0; x < kW; ++x) {
            const PixelYC &b = before[m * kW + x], &a = after[m * kW + x];
            int32_t expected;
            if (wide) {
                float sum = static_cast<float>(b.y);
                for (int k = 0; k < corv::kTapCount; ++k)
                    if (taps[k].gain != 0.0f) sum = sum + taps[k].gain * base[x - taps[k].offset];
                expected = static_cast<int32_t>(sum);
            } else {
                int64_t sum = b.y;
                for (int k = 0; k < corv::kTapCount; ++k)
                    if (taps[k].gain != 0.0f)
                        sum += static_cast<int64_t>(std::trunc(static_cast<double>(taps[k].gain) *
                                                               static_cast<double>(base[x - taps[k].offset])));
                expected = static_cast<int32_t>(sum);
            }
            FUZZ_CHECK(a.y == static_cast<int16_t>(static_cast<uint16_t>(expected)), "row %d sample %d: %d, not %d", m,
                       x, a.y, static_cast<int16_t>(static_cast<uint16_t>(expected)));
            FUZZ_CHECK(a.cb == b.cb && a.cr == b.cr, "colour difference of row %d sample %d written", m, x);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzReader in(data, size);
    const int32_t level = in.Take<int8_t>();
    corv::StreamSettings settings;
    settings.syncPos = Hold(in.Take<int8_t>(), -20, 20);
    settings.syncLv = Hold(in.Take<int8_t>(), -100, 100);
    settings.hSyncReduction = in.Take<uint8_t>() & 1;
    corv::EchoTaps taps;
    for (corv::EchoTap &tap : taps) {
        const int32_t offset = Hold(in.Take<int16_t>(), -150, 550);
        const int32_t strength = Hold(in.Take<int16_t>(), -150, 150);
        tap = corv::MakeEchoTap(offset, strength, in.Take<uint8_t>() & 1);
    }

    static std::vector<PixelYC> frame(size_t{kW} * kH), before;
    const size_t count = size > kHeaderBytes ? (size - kHeaderBytes) / 2 : 0;
    for (size_t i = 0, next = 0; i < frame.size(); ++i) {
        int16_t y = 256;
        if (count) {
            std::memcpy(&y, data + kHeaderBytes + 2 * next, 2);
            next = next + 1 == count ? 0 : next + 1;
        }
        const auto mark = static_cast<uint32_t>(i) * 2654435761u;
        frame[i] = {y, static_cast<int16_t>(mark), static_cast<int16_t>(mark >> 16)};
    }
    ProcessInfo info = corv::hostkit::ImageInfo(frame.data(), kW, kH, kW);

    const int black = corv::MeasureBlackLevel(&info);
    FUZZ_CHECK(black >= 225 && black <= 287, "black level %d", black);
    const corv::StreamLevels levels = corv::ComputeStreamLevels(settings, black);
    FUZZ_CHECK(
        levels.frontBlanking + levels.backBlanking == 136 && levels.frontBlanking >= 44 && levels.backBlanking >= 52,
        "blanking %d + %d", levels.frontBlanking, levels.backBlanking);

    // Blocks of exactly the stream's size, so that any access past it shows.
    std::unique_ptr<float[]> scan(new float[corv::kStreamLength]), smoothed(new float[corv::kStreamLength]);
    corv::BuildScanStream(&info, levels, scan.get());
    CheckStream(frame, levels, scan.get());
    for (int i = 0; i < corv::kStreamLength; ++i) smoothed[i] = NAN;
    corv::SmoothStream(scan.get(), smoothed.get());
    for (int i = 0; i < corv::kStreamLength; ++i) {
        const bool kept = i < 5 || i >= corv::kStreamLength - 5;
        FUZZ_CHECK(std::isnan(smoothed[i]) == kept, "smoothed element %d %s", i, kept ? "written" : "not written");
    }

    before = frame;
    corv::SetProcessorLevel(level);
    float *scratch = static_cast<float *>(std::aligned_alloc(16, kW * sizeof(float)));
    corv::ApplyEchoTaps(&info, taps, smoothed.get(), level, scratch);
    std::free(scratch);
    CheckTaps(before, frame, taps, smoothed.get(), corv::KernelIndex(level) == 2);
    return 0;
}
