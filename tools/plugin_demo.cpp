// Loads Corvellanite.auf as a host does, shows its settings, and runs it on a
// generated 720 x 480 frame that carries a known echo.
#include <dlfcn.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/FilterAbi.h"

namespace {

// Gives the text back as it came when iconv has no such converter. Four output bytes per input
// byte are enough: a half-width kana, for one, is one byte in CP932 and three in UTF-8.
std::string Utf8(const char *cp932) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return cp932;
    std::string in = cp932, out(in.size() * 4 + 4, '\0');
    char *src = in.data(), *dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // dstLeft is what iconv left unused, so this trims the buffer to the converted text; after a
    // bad byte that is the part before it.
    out.resize(out.size() - dstLeft);
    return out;
}

int NotSaving(void *) { return 0; }

double Rms(const std::vector<PixelYC> &a, const std::vector<int16_t> &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::pow(a[i].y - b[i], 2);
    return std::sqrt(sum / a.size());
}

}  // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "./Corvellanite.auf";
    // RTLD_NOW binds the functions at once, so a missing one fails here and not in the middle of a
    // frame.
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto getTable = reinterpret_cast<GetFilterTableFn>(dlsym(library, "GetFilterTable"));
    if (!getTable) {
        std::fprintf(stderr, "%s has no GetFilterTable\n", path);
        return 1;
    }
    const FilterDescriptor *table = getTable();
    std::printf("%s  %s\n", table->name, Utf8(table->information).c_str());
    for (int i = 0; i < table->sliderCount; ++i)
        std::printf("  slider %2d  %-16s %5d to %4d, default %d\n", i, Utf8(table->sliderLabels[i]).c_str(),
                    table->sliderMinimums[i], table->sliderMaximums[i], table->sliderDefaults[i]);
    for (int i = 0; i < table->checkCount; ++i)
        std::printf("  box    %2d  %-16s default %d\n", i, Utf8(table->checkLabels[i]).c_str(), table->checkDefaults[i]);

    // Vertical bars on black (256) with white at 3760, then an echo of gain
    // 0.1 that trails by 40 samples.
    const int w = 720, h = 480, delay = 40;
    std::vector<int16_t> clean(w * h);
    // The odd 60-sample columns are white, the first from 60 to 119; the last starts at 660 and
    // ends at 711.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) clean[y * w + x] = (x >= 8 && x < 712 && (x / 60) % 2) ? 3760 : 256;
    std::vector<PixelYC> image(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int16_t before = x >= delay ? clean[y * w + x - delay] : 256;
            // One tenth of the step above black is added: 0.1 * (3760 - 256) rounds to 350, so
            // black beside a bar becomes 606. Left of column 40 the source counts as black and
            // adds nothing.
            image[y * w + x] = {static_cast<int16_t>(clean[y * w + x] + std::lround(0.1 * (before - 256))), 0, 0};
        }

    FilterRecord record;
    // A writable copy, so that the value and service pointers set below leave the plug-in's own
    // table alone.
    std::memcpy(&record, table, sizeof record);
    int32_t sliders[16], checks[9];
    std::memcpy(sliders, table->sliderDefaults, sizeof sliders);
    std::memcpy(checks, table->checkDefaults, sizeof checks);
    HostServices services{};
    services.IsSaving = NotSaving;
    record.sliderValues = sliders;
    record.checkValues = checks;
    record.services = &services;
    sliders[4] = delay;  // T1位置
    // The echo's gain of 0.1 in thousandths, with the sign turned so that the tap takes the echo
    // away.
    sliders[5] = -100;   // T1強度
    checks[1] = 1;       // Tap1

    ProcessInfo info{};
    info.image = image.data();
    info.width = w;
    info.height = h;
    info.stride = w;
    record.initFilter(&record);
    // Measured ahead of processFrame, which overwrites image.
    const double before = Rms(image, clean);
    const int result = record.processFrame(&record, &info);
    const double after = Rms(image, clean);
    record.exitFilter(&record);
    // Comes last, because the functions in record and the strings in table live in the library.
    dlclose(library);

    std::printf("frame 720 x 480 with an echo of gain 0.1 at %d samples; tap 1 at %d, strength -100\n", delay, delay);
    std::printf("ProcessFrame returned %d; luma RMS error against the clean frame: %.1f before, %.1f after\n",
                result, before, after);
    return after < before ? 0 : 1;
}
