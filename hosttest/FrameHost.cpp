// A console host that runs a fixed set of frames through the filter and
// writes every output frame to a file, so that builds for different systems
// can be compared bit for bit on the same inputs and settings.
//
//   corvellanite_frame_host PLUGIN OUTDIR
//       loads the plug-in (LoadLibrary or dlopen) and reaches it only through
//       its one export; the filter runs at the level its own probe picks.
//   corvellanite_frame_host_linked LEVEL OUTDIR
//       the filter linked in; after InitFilter the level is forced to LEVEL
//       (0 plain, 2 four-wide), so that both paths can be compared anywhere
//       they can run.
//
// Besides the files, the host checks what holds on every system: the
// descriptor's shape, return values, untouched chroma and row padding,
// untouched frames of another size, IsSaving asked with the frame's record,
// no blur while saving, and nothing carried from one frame to the next.
// It exits non-zero when any of that fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/FilterAbi.h"
#include "hostkit/HostRecords.h"

#if defined(CORV_FRAME_HOST_LINKED)
#include "cpu/Dispatch.h"
#include "host/Descriptor.h"
#include "host/WorkingState.h"
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#endif
#if defined(_WIN32) && !defined(_WIN64)
#include <float.h>
#endif

namespace {

int failures = 0;

void Fail(const std::string &what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

const FilterDescriptor *LoadDescriptor(const char *source) {
#if defined(CORV_FRAME_HOST_LINKED)
    (void)source;
    return corv::FilterDescriptorTable();
#elif defined(_WIN32)
    std::string path = source;
    for (char &c : path)
        if (c == '/') c = '\\';
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library) {
        std::fprintf(stderr, "cannot load %s: error %lu\n", source, GetLastError());
        return nullptr;
    }
    if (GetProcAddress(library, "InitFilter") || GetProcAddress(library, "ProcessFrame"))
        Fail("the plug-in exports more than GetFilterTable");
    auto getTable =
        reinterpret_cast<GetFilterTableFn>(reinterpret_cast<void *>(GetProcAddress(library, "GetFilterTable")));
    if (!getTable) {
        std::fprintf(stderr, "%s has no GetFilterTable\n", source);
        return nullptr;
    }
    return getTable();
#else
    void *library = dlopen(source, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", source, dlerror());
        return nullptr;
    }
    if (dlsym(library, "InitFilter") || dlsym(library, "ProcessFrame"))
        Fail("the plug-in exports more than GetFilterTable");
    auto getTable = reinterpret_cast<GetFilterTableFn>(dlsym(library, "GetFilterTable"));
    if (!getTable) {
        std::fprintf(stderr, "%s has no GetFilterTable\n", source);
        return nullptr;
    }
    return getTable();
#endif
}

// The descriptor's shape, and its contents as text for comparison between
// builds (labels as the bytes the host shows, in hex).
std::string CheckAndDescribe(const FilterDescriptor *d) {
    if (d->flag != CORV_DESCRIPTOR_FLAG) Fail("descriptor flag");
    if (!d->name || std::strcmp(d->name, "Corvellanite") != 0) Fail("filter name");
    if (d->sliderCount != CORV_SLIDER_COUNT || d->checkCount != CORV_CHECK_COUNT) Fail("setting counts");
    if (!d->processFrame || !d->initFilter || !d->exitFilter) Fail("a callback is missing");
    if (!d->sliderLabels || !d->sliderDefaults || !d->sliderMinimums || !d->sliderMaximums || !d->checkLabels ||
        !d->checkDefaults || !d->information)
        Fail("a settings array is missing");
    if (failures) return "";

    auto hex = [](const char *text) {
        std::string out;
        char byte[4];
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
            std::snprintf(byte, sizeof byte, "%02x", *p);
            out += byte;
        }
        return out;
    };
    std::string text = "name " + std::string(d->name) + "\ninformation " + hex(d->information) + "\n";
    char line[160];
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i) {
        const int32_t lo = d->sliderMinimums[i], hi = d->sliderMaximums[i], def = d->sliderDefaults[i];
        if (!d->sliderLabels[i] || !*d->sliderLabels[i]) Fail("slider " + std::to_string(i) + " has no label");
        if (lo > def || def > hi) Fail("slider " + std::to_string(i) + " default outside its range");
        std::snprintf(line, sizeof line, "slider %d %d %d %d ", i, static_cast<int>(lo), static_cast<int>(hi),
                      static_cast<int>(def));
        text += line + hex(d->sliderLabels[i]) + "\n";
    }
    for (int i = 0; i < CORV_CHECK_COUNT; ++i) {
        const int32_t def = d->checkDefaults[i];
        if (!d->checkLabels[i] || !*d->checkLabels[i]) Fail("box " + std::to_string(i) + " has no label");
        if (def != 0 && def != 1) Fail("box " + std::to_string(i) + " default is neither 0 nor 1");
        std::snprintf(line, sizeof line, "box %d %d ", i, static_cast<int>(def));
        text += line + hex(d->checkLabels[i]) + "\n";
    }
    return text;
}

struct Frame {
    int width, height, stride;
    std::vector<PixelYC> pixels;
    ProcessInfo info;

    Frame(int w, int h, int s, uint32_t seed)
        : width(w),
          height(h),
          stride(s),
          pixels(static_cast<size_t>(s) * h),
          info(corv::hostkit::ImageInfo(pixels.data(), w, h, s)) {
        // Video-like luma (bars, a ramp, noise) with black edges the black
        // level can be measured on; recognisable chroma; padding marked.
        uint32_t state = seed * 2654435761u + 12345u;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < s; ++x) {
                state = state * 1664525u + 1013904223u;
                PixelYC &p = pixels[static_cast<size_t>(y) * s + x];
                int v = 256 + ((x / 48 + y / 40) % 5) * 700 + (x * 3 + y) % 400 + static_cast<int>(state >> 27);
                if (x < 6 || x > w - 7) v = 250 + static_cast<int>(state >> 29);
                if (x >= w) v = 0x5A5A;
                p.y = static_cast<int16_t>(v);
                p.cb = static_cast<int16_t>(1000 + (x + 3 * y) % 977);
                p.cr = static_cast<int16_t>(-2000 - (7 * x + y) % 613);
            }
    }
};

// One frame through the filter: settings applied over the defaults.
struct Case {
    const char *name;
    int width, height, stride;
    uint32_t seed;
    int saving;
    // Pairs of (slider index, value) and (box index, value), ended by -1.
    int sliders[2 * CORV_SLIDER_COUNT + 1];
    int boxes[2 * CORV_CHECK_COUNT + 1];
};

const Case kCases[] = {
    {"defaults", 720, 480, 720, 1, 0, {-1}, {-1}},
    {"tap1", 720, 480, 720, 2, 0, {4, 40, 5, -80, -1}, {1, 1, -1}},
    {"six_taps",
     720,
     480,
     720,
     3,
     0,
     {0,   -5, 1,   20, 2,   7,  3,  -12, 4,    3,  5,  -60, 6,   41, 7,    35, 8,
      118, 9,  -22, 10, 260, 11, 90, 12,  -100, 13, 15, 14,  500, 15, -100, -1},
     {1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, -1}},
    {"hsync_off", 720, 480, 720, 4, 0, {0, 20, 1, -100, 6, -100, 7, 70, 10, 333, 11, -45, -1}, {0, 0, 2, 1, 4, 1, -1}},
    {"extremes_wrap", 720, 480, 720, 5, 0, {2, 50, 3, 50, 4, 450, 5, 100, 6, -50, 7, 100, -1}, {1, 1, 2, 1, -1}},
    {"taps123", 720, 480, 736, 6, 0, {4, 12, 5, -90, 6, 80, 7, 30, 8, 200, 9, -35, -1}, {1, 1, 2, 1, 3, 1, -1}},
    {"blur_vertical", 720, 480, 720, 7, 0, {4, 25, 5, -70, -1}, {1, 1, 7, 1, -1}},
    {"blur_both",
     720,
     480,
     736,
     6,
     0,
     {4, 12, 5, -90, 6, 80, 7, 30, 8, 200, 9, -35, -1},
     {1, 1, 2, 1, 3, 1, 7, 1, 8, 1, -1}},
    {"blur_while_saving",
     720,
     480,
     736,
     6,
     1,
     {4, 12, 5, -90, 6, 80, 7, 30, 8, 200, 9, -35, -1},
     {1, 1, 2, 1, 3, 1, 7, 1, 8, 1, -1}},
    {"box8_alone", 720, 480, 720, 8, 0, {4, 60, 5, 45, -1}, {1, 1, 8, 1, -1}},
    {"box8_alone_without", 720, 480, 720, 8, 0, {4, 60, 5, 45, -1}, {1, 1, -1}},
    {"size_704x480", 704, 480, 704, 9, 0, {4, 40, 5, -80, -1}, {1, 1, 7, 1, -1}},
    {"size_720x576", 720, 576, 720, 10, 0, {4, 40, 5, -80, -1}, {1, 1, 7, 1, -1}},
};

// Creates the output folder unless it is there; its parent must exist.
void MakeFolder(const std::string &path) {
#if defined(_WIN32)
    _mkdir(path.c_str());
#else
    mkdir(path.c_str(), 0777);
#endif
}

bool WriteFile(const std::string &path, const void *data, size_t bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
    return std::fclose(f) == 0 && ok;
}

bool SameBytes(const std::vector<PixelYC> &a, const std::vector<PixelYC> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelYC)) == 0;
}

// Runs one case; returns the output pixels (empty when a check failed).
std::vector<PixelYC> Run(corv::hostkit::LiveRecord &host, const Case &c) {
    host.ResetValues();
    for (const int *p = c.sliders; *p >= 0; p += 2) host.sliders[p[0]] = p[1];
    for (const int *p = c.boxes; *p >= 0; p += 2) host.checks[p[0]] = p[1];

    Frame frame(c.width, c.height, c.stride, c.seed);
    const std::vector<PixelYC> before = frame.pixels;
    host.saving = c.saving;
    host.isSavingCalls = 0;
    host.isSavingArgument = nullptr;
    const std::string name = c.name;
    if (host.Process(&frame.info) != 1) Fail(name + ": ProcessFrame did not return 1");

    const bool workingSize = c.width == 720 && c.height == 480;
    const bool blurAsked = host.checks[7] == 1;
    if (workingSize && blurAsked && (host.isSavingCalls != 1 || host.isSavingArgument != &frame.info))
        Fail(name + ": IsSaving not asked once with the frame's record");
    if ((!workingSize || !blurAsked) && host.isSavingCalls != 0) Fail(name + ": IsSaving asked without need");
    if (!workingSize && !SameBytes(before, frame.pixels)) Fail(name + ": a frame of another size was changed");
    int lumaChanged = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const bool padding = static_cast<int>(i % c.stride) >= c.width;
        if (before[i].cb != frame.pixels[i].cb || before[i].cr != frame.pixels[i].cr) {
            Fail(name + ": chroma changed");
            break;
        }
        if (padding && before[i].y != frame.pixels[i].y) {
            Fail(name + ": row padding changed");
            break;
        }
        lumaChanged += before[i].y != frame.pixels[i].y;
    }
    const bool anyTap = [&] {
        for (int k = 1; k <= 6; ++k)
            if (host.checks[k] == 1 && host.sliders[2 * k + 3] + host.sliders[3] != 0) return true;
        return false;
    }();
    if (workingSize && (anyTap || (blurAsked && !c.saving)) && lumaChanged == 0)
        Fail(name + ": the luma did not change");
    if (workingSize && !anyTap && !(blurAsked && !c.saving) && lumaChanged != 0) Fail(name + ": the luma changed");
    std::printf("%-18s %7d luma samples changed\n", c.name, lumaChanged);
    return frame.pixels;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(_WIN32) && !defined(_WIN64)
    // The host editor runs the x87 unit at double precision; so does this host.
    _controlfp(_PC_53, _MCW_PC);
#endif
    if (argc != 3) {
#if defined(CORV_FRAME_HOST_LINKED)
        std::fprintf(stderr, "usage: %s LEVEL OUTDIR\n", argv[0]);
#else
        std::fprintf(stderr, "usage: %s PLUGIN OUTDIR\n", argv[0]);
#endif
        return 2;
    }
    const std::string outDir = argv[2];
    const FilterDescriptor *descriptor = LoadDescriptor(argv[1]);
    if (!descriptor) return 1;
    const std::string description = CheckAndDescribe(descriptor);
    if (failures) return 1;
    MakeFolder(outDir);
    if (!WriteFile(outDir + "/descriptor.txt", description.data(), description.size())) {
        std::fprintf(stderr, "cannot write to %s\n", outDir.c_str());
        return 1;
    }

    // The host's live copy of the descriptor, with its own values and services.
    corv::hostkit::LiveRecord host(*descriptor);
    if (host.Init() != 1) Fail("InitFilter did not return 1");
#if defined(CORV_FRAME_HOST_LINKED)
    const int32_t level = std::atoi(argv[1]);
    std::printf("the probe picked level %d; running at level %d\n", static_cast<int>(corv::ProcessorLevel),
                static_cast<int>(level));
    if ((level != 0 && level != 2) || (level == 2 && corv::ProcessorLevel != 2)) {
        std::fprintf(stderr, "level %s cannot run here\n", argv[1]);
        return 2;
    }
    corv::SetProcessorLevel(level);
#endif

    std::vector<std::vector<PixelYC>> outputs;
    for (const Case &c : kCases) {
        outputs.push_back(Run(host, c));
        const std::vector<PixelYC> &out = outputs.back();
        if (!WriteFile(outDir + "/" + c.name + ".yc", out.data(), out.size() * sizeof(PixelYC)))
            Fail(std::string("cannot write ") + c.name);
    }
    auto output = [&](const char *name) -> const std::vector<PixelYC> & {
        for (size_t i = 0; i < outputs.size(); ++i)
            if (std::strcmp(kCases[i].name, name) == 0) return outputs[i];
        std::abort();
    };
    // Saving turns the blur off: the same as the taps alone.
    if (!SameBytes(output("blur_while_saving"), output("taps123"))) Fail("blurred while saving");
    if (SameBytes(output("blur_both"), output("taps123"))) Fail("the blur changed nothing");
    if (!SameBytes(output("box8_alone"), output("box8_alone_without"))) Fail("box 8 blurred without box 7");
    // Nothing carries from one frame to the next: a frame run again gives the same output.
    const Case again = kCases[1];
    if (!SameBytes(Run(host, again), output(again.name))) Fail("the same frame gave another output the second time");

    if (host.Exit() != 1) Fail("ExitFilter did not return 1");
    if (failures) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("%d frames written to %s\n", static_cast<int>(outputs.size()), outDir.c_str());
    return 0;
}
