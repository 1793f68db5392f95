// Every stage of a frame on its own, whole frames, and the memory floor that
// the whole-frame figures are read against, all in one run on natural
// pictures. Stages and frames are timed per 720 x 480 frame, the line kernels
// per 832-sample line. Names carry "/level:0" (plain forms) or "/level:2"
// (4-wide forms) where a stage exists in both.
//
//   corvellanite_bench [Google Benchmark flags]
//   corvellanite_bench --fingerprint   hashes of every output instead of timings
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/Pictures.h"
#include "blur/D4.h"
#include "blur/PreviewBlur.h"
#include "canceller/EchoCanceller.h"
#include "canceller/EchoRow.h"
#include "canceller/ScanStream.h"
#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "host/Filter.h"
#include "host/WorkingState.h"
#include "hostkit/HostRecords.h"
#include "tests/Frame.h"

namespace {

using corv::bench::FramePixels;

constexpr size_t kFrameBytes = sizeof(PixelYC) * corv::kFrameWidth * corv::kFrameHeight;
constexpr size_t kStreamBytes = sizeof(float) * corv::kStreamLength;

// A level and the widest bodies it may use: 1 (plain), 4 or 8.
struct Width {
    int32_t level, widest;
};

// The filter's settings for each whole-frame case.
enum class Case { kDefaults, kSixTaps, kSixTapsBlur };

void Configure(corv::test::Host &host, Case c) {
    host.ResetValues();
    if (c == Case::kDefaults) return;
    // Six echoes of a multipath channel, short and strong to long and weak.
    host.SetTap(1, 12, -60);
    host.SetTap(2, 37, 25);
    host.SetTap(3, 88, -18);
    host.SetTap(4, 160, 10);
    host.SetTap(5, 305, -7);
    host.SetTap(6, 470, 4);
    if (c == Case::kSixTapsBlur) {
        host.checks[corv::kVerticalBlur] = 1;
        host.checks[corv::kHorizontalBlur] = 1;
    }
}

const char *CaseName(Case c) {
    switch (c) {
    case Case::kDefaults: return "defaults";
    case Case::kSixTaps: return "six_taps";
    case Case::kSixTapsBlur: return "six_taps_blur";
    }
    return "";
}

struct Context {
    corv::test::Host host;
    corv::test::Frame frame;
    std::vector<FramePixels> pictures;
    size_t next = 0;
};
Context *Ctx = nullptr;

// Copies the next picture into the working frame: stages that rewrite the
// luma must not feed on their own output, and the copy is not theirs to pay.
void LoadNextPicture(benchmark::State &state) {
    state.PauseTiming();
    const FramePixels &picture = Ctx->pictures[Ctx->next++ % Ctx->pictures.size()];
    std::memcpy(Ctx->frame.pixels.data(), picture.data(), kFrameBytes);
    state.ResumeTiming();
}

// A read-only view of a picture, for stages that only read the frame.
ProcessInfo PictureInfo(FramePixels &picture) {
    return corv::hostkit::ImageInfo(picture.data(), corv::kFrameWidth, corv::kFrameHeight, corv::kFrameWidth);
}

// The bytes one frame must touch, streamed with no arithmetic: the frame read
// and written once, ScanStream and SmoothedStream each written and read once,
// the reads and writes paired as ProcessFrame pairs them. The C library's
// copy, fill and search routines move the bytes as fast as this machine
// allows (they pick the widest vectors it has), so no stage can beat this.
void MemoryFloor(benchmark::State &state) {
    std::vector<unsigned char> frame(kFrameBytes, 0x11), frameOut(kFrameBytes);
    std::vector<unsigned char> scan(kStreamBytes), smoothed(kStreamBytes);
    for (auto _ : state) {
        std::memcpy(frameOut.data(), frame.data(), kFrameBytes);  // frame: read, written
        benchmark::ClobberMemory();
        std::memset(scan.data(), 0x22, kStreamBytes);  // ScanStream: written
        benchmark::ClobberMemory();
        std::memcpy(smoothed.data(), scan.data(), kStreamBytes);  // ScanStream read, SmoothedStream written
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(std::memchr(smoothed.data(), 0x33, kStreamBytes));  // SmoothedStream: read
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (kFrameBytes + 2 * kStreamBytes));
}

// One frame copied: read once and written once, the least any filter of it
// can cost. The targets are ratios to this.
void FrameCopyFloor(benchmark::State &state) {
    std::vector<unsigned char> frame(kFrameBytes, 0x11), frameOut(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(frameOut.data(), frame.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFrameBytes);
}

// The same bytes through plain loops built as the filter is built (128-bit
// vectors at most): the floor for code under the project's compiler flags.
void MemoryFloorPortable(benchmark::State &state) {
    std::vector<uint64_t> frame(kFrameBytes / 8, 0x0123456789ABCDEFull);
    std::vector<uint64_t> scan(kStreamBytes / 8), smoothed(kStreamBytes / 8);
    volatile uint64_t seed = 0x5DEECE66Dull;
    for (auto _ : state) {
        const uint64_t key = seed;
        for (uint64_t &w : frame) w ^= key;
        benchmark::ClobberMemory();
        for (uint64_t &w : scan) w = key;
        benchmark::ClobberMemory();
        for (size_t i = 0; i < scan.size(); ++i) smoothed[i] = scan[i] ^ key;
        benchmark::ClobberMemory();
        uint64_t sum = 0;
        for (const uint64_t w : smoothed) sum ^= w;
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (kFrameBytes + 2 * kStreamBytes));
}

void MeasureBlackLevelBench(benchmark::State &state) {
    for (auto _ : state) {
        ProcessInfo info = PictureInfo(Ctx->pictures[Ctx->next++ % Ctx->pictures.size()]);
        benchmark::DoNotOptimize(corv::MeasureBlackLevel(&info));
    }
}

void BuildScanStreamBench(benchmark::State &state, Width width) {
    corv::SetProcessorLevel(width.level, width.widest);
    Configure(Ctx->host, Case::kDefaults);
    for (auto _ : state) {
        ProcessInfo info = PictureInfo(Ctx->pictures[Ctx->next++ % Ctx->pictures.size()]);
        const corv::StreamLevels levels = corv::ComputeStreamLevels(&Ctx->host.record, 256);
        corv::BuildScanStream(&info, levels, corv::State.scanStream.data);
        benchmark::ClobberMemory();
    }
}

// ScanStream and SmoothedStream of the first picture, whole, as the steps give them.
void PrepareStreams() {
    ProcessInfo info = PictureInfo(Ctx->pictures[0]);
    const corv::StreamLevels levels = corv::ComputeStreamLevels(&Ctx->host.record, corv::MeasureBlackLevel(&info));
    corv::BuildScanStream(&info, levels, corv::State.scanStream.data);
    corv::SmoothStream(corv::State.scanStream.data, corv::State.smoothedStream.data);
}

void SmoothStreamBench(benchmark::State &state, Width width) {
    corv::SetProcessorLevel(width.level, width.widest);
    Configure(Ctx->host, Case::kDefaults);
    PrepareStreams();
    for (auto _ : state) {
        corv::SmoothStream(corv::State.scanStream.data, corv::State.smoothedStream.data);
        benchmark::ClobberMemory();
    }
}

// The stream lines built and smoothed one at a time through a 16-line
// window, as ProcessFrame runs them (without the echo rows): the stream's
// share of a frame at each width, the widths against each other in one run.
void StreamWindowBench(benchmark::State &state, Width width) {
    corv::SetProcessorLevel(width.level, width.widest);
    Configure(Ctx->host, Case::kDefaults);
    constexpr int n = corv::kStreamLineLength, kWindow = 16;
    float *scan = corv::State.scanStream.data;
    float *smoothed = corv::State.smoothedStream.data + 512;
    for (auto _ : state) {
        const ProcessInfo info = PictureInfo(Ctx->pictures[Ctx->next++ % Ctx->pictures.size()]);
        const corv::StreamLevels levels = corv::ComputeStreamLevels(&Ctx->host.record, 256);
        int base = 0;
        corv::BuildScanStreamLinesAt(&info, levels, scan, 0, 1);
        for (int line = 0; line < corv::kStreamLineCount; ++line) {
            if (line + 1 - base == kWindow) {
                const int before = line - 1 - base;
                std::memcpy(scan + n - 5, scan + before * n + n - 5, (n + 5) * sizeof(float));
                base = line - 1;
            }
            const int at = (line - base) * n;
            if (line + 1 < corv::kStreamLineCount)
                corv::BuildScanStreamLinesAt(&info, levels, scan + at + n, line + 1, line + 2);
            corv::SmoothStreamLine(scan, smoothed, at, line == 0 ? 5 : at,
                                   line + 1 == corv::kStreamLineCount ? at + n - 5 : at + n, levels.frontBlanking);
        }
        benchmark::ClobberMemory();
    }
}

// The same lines smoothed straight from the rows, a line ahead, as
// ProcessFrame runs them with the 16-wide bodies: against the row above in
// one run.
void StreamWindowFromRowsBench(benchmark::State &state, Width width) {
    corv::SetProcessorLevel(width.level, width.widest);
    Configure(Ctx->host, Case::kDefaults);
    constexpr int n = corv::kStreamLineLength, kWindow = 16;
    float *smoothed = corv::State.smoothedStream.data + 512;
    for (auto _ : state) {
        const ProcessInfo info = PictureInfo(Ctx->pictures[Ctx->next++ % Ctx->pictures.size()]);
        const corv::StreamLevels levels = corv::ComputeStreamLevels(&Ctx->host.record, 256);
        int base = 0;
        corv::SmoothStreamLineFromRows(&info, levels, 0, smoothed, 5, n);
        for (int line = 1; line < corv::kStreamLineCount; ++line) {
            if (line - base == kWindow) {
                std::memcpy(smoothed, smoothed + (line - 2 - base) * n, 2 * n * sizeof(float));
                base = line - 2;
            }
            corv::SmoothStreamLineFromRows(&info, levels, line, smoothed + (line - base) * n, 0,
                                           line + 1 == corv::kStreamLineCount ? n - 5 : n);
        }
        benchmark::ClobberMemory();
    }
}

void ApplyEchoTapsBench(benchmark::State &state, Width width) {
    const int32_t level = width.level;
    corv::SetProcessorLevel(level, width.widest);
    Configure(Ctx->host, Case::kSixTaps);
    PrepareStreams();
    corv::EchoTaps taps;
    corv::BuildEchoTaps(&Ctx->host.record, taps);
    for (auto _ : state) {
        LoadNextPicture(state);
        corv::ApplyEchoTaps(&Ctx->frame.info, taps, corv::State.smoothedStream.data, level,
                            corv::State.lineScratch.data);
        benchmark::ClobberMemory();
    }
}

// ApplyEchoTaps with the six taps on one named echo-row body: the bodies of a
// form against each other in one run.
void EchoRowBench(benchmark::State &state, corv::EchoRowFn body) {
    corv::SetProcessorLevel(0);
    Configure(Ctx->host, Case::kSixTaps);
    PrepareStreams();
    corv::EchoTaps taps;
    corv::BuildEchoTaps(&Ctx->host.record, taps);
    corv::ActiveTaps active = corv::PrepareEchoTaps(taps, 0);
    active.row = body;
    const int end = static_cast<int>(Ctx->frame.info.height) + 4;
    for (auto _ : state) {
        LoadNextPicture(state);
        corv::ApplyEchoTapsAt(&Ctx->frame.info, active, corv::State.smoothedStream.data, corv::State.lineScratch.data,
                              0, end);
        benchmark::ClobberMemory();
    }
}

void BlurLinesBench(benchmark::State &state, corv::BlurDirection direction, int32_t level) {
    corv::SetProcessorLevel(level);
    for (auto _ : state) {
        LoadNextPicture(state);
        corv::BlurLines(direction, level, &Ctx->frame.info);
        benchmark::ClobberMemory();
    }
}

void ProcessFrameBench(benchmark::State &state, Case c, Width width) {
    Configure(Ctx->host, c);
    corv::SetProcessorLevel(width.level, width.widest);
    for (auto _ : state) {
        LoadNextPicture(state);
        ProcessFrame(&Ctx->host.record, &Ctx->frame.info);
        benchmark::ClobberMemory();
    }
}

// The line kernels on one picture column padded with zeros, as the vertical
// blur hands it to them.
struct alignas(16) Line {
    float v[corv::kBlurLineLength];
};

struct KernelLines {
    Line x, coefficients, out;
    KernelLines() {
        const FramePixels &picture = Ctx->pictures[0];
        for (int j = 0; j < corv::kBlurLineLength; ++j)
            x.v[j] = j < corv::kFrameHeight ? picture[j * corv::kFrameWidth + 360].y : 0.0f;
        corv::D4Forward_c(x.v, corv::kBlurLineLength, coefficients.v);
    }
};

constexpr int32_t kHalf = corv::kBlurLineLength / 2;

void ForwardBench(benchmark::State &state, corv::D4ForwardFn forward) {
    KernelLines lines;
    for (auto _ : state) {
        forward(lines.x.v, corv::kBlurLineLength, lines.out.v);
        benchmark::ClobberMemory();
    }
}

void InverseBench(benchmark::State &state, corv::D4InverseFn inverse) {
    KernelLines lines;
    for (auto _ : state) {
        inverse(lines.coefficients.v, lines.coefficients.v + kHalf, kHalf, lines.out.v);
        benchmark::ClobberMemory();
    }
}

void SynthesizeBench(benchmark::State &state) {
    KernelLines lines;
    for (auto _ : state) {
        corv::D4SynthesizeLowShifted(lines.coefficients.v, kHalf, lines.out.v);
        benchmark::ClobberMemory();
    }
}

void AnalyzeBench(benchmark::State &state) {
    KernelLines lines;
    for (auto _ : state) {
        corv::D4AnalyzeLowOdd(lines.x.v, corv::kBlurLineLength, lines.out.v);
        benchmark::ClobberMemory();
    }
}

void RegisterAll() {
    using benchmark::RegisterBenchmark;
    const int32_t levels[] = {0, 2};
    auto level = [](const std::string &name, int32_t l) { return name + "/level:" + std::to_string(l); };

    // The level-2 bodies this processor runs: the 4-wide forms, the 8-wide
    // ones where it has AVX2, the 16-wide echo rows where it has AVX-512.
    // Level 0 in its plain code and on the double-lane bodies that compute
    // the same bits (SSE2, and AVX2 and AVX-512 where the processor has them).
    std::vector<Width> widths = {{0, corv::kPlainOnly}, {2, corv::kFourWide}};
    corv::SetProcessorLevel(2, corv::kEightWide);
    if (corv::BodyWidth() == corv::kEightWide) widths.push_back({2, corv::kEightWide});
    corv::SetProcessorLevel(2, corv::kSixteenWide);
    if (corv::BodyWidth() == corv::kSixteenWide) widths.push_back({2, corv::kSixteenWide});
    for (int32_t widest : {corv::kFourWide, corv::kEightWide, corv::kSixteenWide}) {
        corv::SetProcessorLevel(0, widest);
        if (corv::PlainBodyWidth() == widest) widths.push_back({0, widest});
    }
    corv::SetProcessorLevel(0);
    auto width = [](const std::string &name, Width w) {
        return name + "/level:" + std::to_string(w.level) +
               (w.widest != corv::kPlainOnly ? "/width:" + std::to_string(w.widest) : "");
    };

    RegisterBenchmark("MemoryFloor", MemoryFloor)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("MemoryFloor/frame_copy", FrameCopyFloor)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("MemoryFloor/portable_loops", MemoryFloorPortable)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("MeasureBlackLevel", MeasureBlackLevelBench)->Unit(benchmark::kMicrosecond);
    // One form: the plain code, and the 4-, 8- and 16-wide bodies where they run.
    for (Width w : widths) {
        if (w.level == 0 && w.widest != corv::kPlainOnly) continue;
        const std::string suffix = w.level == 2 ? "/width:" + std::to_string(w.widest) : "";
        RegisterBenchmark(("BuildScanStream" + suffix).c_str(), BuildScanStreamBench, w)->Unit(benchmark::kMicrosecond);
        RegisterBenchmark(("SmoothStream" + suffix).c_str(), SmoothStreamBench, w)->Unit(benchmark::kMicrosecond);
    }
    for (Width w : widths) {
        if (w.level == 0 && w.widest != corv::kPlainOnly) continue;
        const std::string suffix = w.level == 2 ? "/width:" + std::to_string(w.widest) : "";
        RegisterBenchmark(("StreamWindow" + suffix).c_str(), StreamWindowBench, w)->Unit(benchmark::kMicrosecond);
        if (w.widest >= corv::kEightWide || (w.level == 2 && corv::Sse2Usable()))
            RegisterBenchmark(("StreamWindowFromRows" + suffix).c_str(), StreamWindowFromRowsBench, w)
                ->Unit(benchmark::kMicrosecond);
    }
    for (Width w : widths)
        RegisterBenchmark(width("ApplyEchoTaps", w).c_str(), ApplyEchoTapsBench, w)->Unit(benchmark::kMicrosecond);
    struct Body {
        const char *name;
        corv::EchoRowFn row;
        bool runs;
    };
    const bool four = corv::ChooseProcessorLevel(corv::DetectProcessorLevel, corv::ProbeOsSse) == 2;
    const Body bodies[] = {
        {"c", corv::EchoRow_c, true},
        {"exact_sse2", corv::EchoRowExact_sse2, corv::Sse2Usable()},
        {"exact_avx2", corv::EchoRowExact_avx2, corv::Avx2Usable()},
        {"exact_avx512", corv::EchoRowExact_avx512, corv::Avx512Usable()},
        {"sse", corv::EchoRow_sse, four},
        {"sse2", corv::EchoRow_sse2, four && corv::Sse2Usable()},
        {"avx2", corv::EchoRow_avx2, corv::Avx2Usable()},
        {"avx512", corv::EchoRow_avx512, corv::Avx512Usable()},
    };
    for (const Body &b : bodies)
        if (b.runs)
            RegisterBenchmark((std::string("EchoRow/") + b.name).c_str(), EchoRowBench, b.row)
                ->Unit(benchmark::kMicrosecond);
    for (int32_t l : levels) {
        RegisterBenchmark(level("BlurLines/vertical", l).c_str(), BlurLinesBench, corv::kBlurColumns, l)
            ->Unit(benchmark::kMicrosecond);
        RegisterBenchmark(level("BlurLines/horizontal", l).c_str(), BlurLinesBench, corv::kBlurRows, l)
            ->Unit(benchmark::kMicrosecond);
    }
    for (Case c : {Case::kDefaults, Case::kSixTaps, Case::kSixTapsBlur})
        for (Width w : widths)
            RegisterBenchmark(width(std::string("ProcessFrame/") + CaseName(c), w).c_str(), ProcessFrameBench, c, w)
                ->Unit(benchmark::kMicrosecond);

    RegisterBenchmark("D4Forward_c", ForwardBench, corv::D4Forward_c);
    RegisterBenchmark("D4Forward_sse", ForwardBench, corv::D4Forward_sse);
    RegisterBenchmark("D4Inverse_c", InverseBench, corv::D4Inverse_c);
    RegisterBenchmark("D4Inverse_sse", InverseBench, corv::D4Inverse_sse);
    RegisterBenchmark("D4SynthesizeLowShifted", SynthesizeBench);
    RegisterBenchmark("D4AnalyzeLowOdd", AnalyzeBench);
}

// FNV-1a over the luma of a frame, or over the bit patterns of a float buffer.
uint64_t Hash(const void *data, size_t bytes, size_t step, size_t width) {
    uint64_t h = 0xcbf29ce484222325ull;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < bytes; i += step)
        for (size_t b = 0; b < width; ++b) h = (h ^ p[i + b]) * 0x100000001b3ull;
    return h;
}

// The three hashes of one frame through ProcessFrame at one level and width.
std::string FrameFingerprint(size_t p, Case c, int32_t level, int32_t widest) {
    Configure(Ctx->host, c);
    corv::SetProcessorLevel(level, widest);
    std::memcpy(Ctx->frame.pixels.data(), Ctx->pictures[p].data(), kFrameBytes);
    ProcessFrame(&Ctx->host.record, &Ctx->frame.info);
    const uint64_t luma = Hash(Ctx->frame.pixels.data(), kFrameBytes, 6, 2);
    // ProcessFrame keeps only a window of either stream, and builds none when
    // nothing can change the frame: the streams recorded are those its steps
    // give for the frame (after the preview blur, where it applies).
    std::memcpy(Ctx->frame.pixels.data(), Ctx->pictures[p].data(), kFrameBytes);
    corv::ApplyPreviewBlur(&Ctx->host.record, &Ctx->frame.info);
    const corv::StreamLevels levels =
        corv::ComputeStreamLevels(&Ctx->host.record, corv::MeasureBlackLevel(&Ctx->frame.info));
    corv::BuildScanStream(&Ctx->frame.info, levels, corv::State.scanStream.data);
    corv::SmoothStream(corv::State.scanStream.data, corv::State.smoothedStream.data);
    char text[96];
    std::snprintf(text, sizeof text, "luma %016llx  scan %016llx  smoothed %016llx",
                  static_cast<unsigned long long>(luma),
                  static_cast<unsigned long long>(Hash(corv::State.scanStream.data, kStreamBytes, 1, 1)),
                  static_cast<unsigned long long>(Hash(corv::State.smoothedStream.data + 5, kStreamBytes - 40, 1, 1)));
    return text;
}

// One line per picture, case and level: the output luma and both streams, so
// that any change of arithmetic shows as a changed line. Each level runs at
// every width this processor has (plain code only, 128-bit, 256-bit and
// 512-bit bodies); a width whose frame differs from the widest one adds a line, which
// the comparison with the record then shows.
void PrintFingerprints() {
    std::printf("# FNV-1a 64 of the luma and of both streams after ProcessFrame, per picture, case and level\n");
    for (size_t p = 0; p < Ctx->pictures.size(); ++p)
        for (Case c : {Case::kDefaults, Case::kSixTaps, Case::kSixTapsBlur})
            for (int32_t level : {0, 2}) {
                const std::string widest = FrameFingerprint(p, c, level, corv::kSixteenWide);
                std::printf("picture %zu %-13s level %d  %s\n", p, CaseName(c), level, widest.c_str());
                for (int32_t width : {corv::kPlainOnly, corv::kFourWide, corv::kEightWide}) {
                    const std::string other = FrameFingerprint(p, c, level, width);
                    if (other != widest)
                        std::printf("picture %zu %-13s level %d  width %d DIFFERS: %s\n", p, CaseName(c), level, width,
                                    other.c_str());
                }
            }
}

// "model name", "cpu family" and "model" of the first processor, for the
// record of where the figures came from; empty where /proc/cpuinfo is absent.
std::string ProcessorName() {
    std::FILE *f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return "";
    std::string name, family, model;
    char line[512];
    while (std::fgets(line, sizeof line, f) && (name.empty() || family.empty() || model.empty())) {
        std::string text(line);
        const size_t colon = text.find(':');
        if (colon == std::string::npos) continue;
        std::string key = text.substr(0, colon), value = text.substr(colon + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\n") + 1);
        if (key == "model name" && name.empty()) name = value;
        if (key == "cpu family" && family.empty()) family = value;
        if (key == "model" && model.empty()) model = value;
    }
    std::fclose(f);
    return name + " (family " + family + ", model " + model + ")";
}

std::string PictureFolder() {
    const char *folder = std::getenv("CORV_TESTDATA");
    return folder ? folder : CORV_TESTDATA_DIR;
}

}  // namespace

int main(int argc, char **argv) {
    Context context;
    Ctx = &context;
    context.pictures = corv::bench::LoadPictures(PictureFolder());
    if (InitFilter(&context.host.record) != 1 || !corv::WorkingStateReady()) {
        std::fprintf(stderr, "InitFilter could not allocate the working state\n");
        return 2;
    }
    const int32_t detected = corv::ProcessorLevel;

    if (argc == 2 && std::strcmp(argv[1], "--fingerprint") == 0) {
        PrintFingerprints();
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::AddCustomContext("corv_detected_level", std::to_string(detected));
        benchmark::AddCustomContext("corv_processor", ProcessorName());
        RegisterAll();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    ExitFilter(&context.host.record);
    return 0;
}
