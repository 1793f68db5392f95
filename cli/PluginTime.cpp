// The plug-in's own time per frame on a clip, one frame at a time on one
// thread, with nothing else of the host running beside it: the floor the
// host's run is measured against (tools/measure_host.sh).
//
//   corvellanite_plugin_time PLUGIN CLIP [NAME=VALUE ...]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cli/Plugin.h"
#include "cli/Settings.h"
#include "cli/Y4m.h"

int main(int argc, char **argv) {
    using namespace corv::cli;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PLUGIN CLIP [NAME=VALUE ...]\n", argv[0]);
        return 2;
    }
    try {
        Plugin plugin(argv[1]);
        Settings settings(plugin.Descriptor());
        for (int i = 3; i < argc; ++i) settings.Assign(argv[i]);
        FilterInstance filter(plugin, settings.Sliders(), settings.Checks());
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(argv[2], "rb"), std::fclose);
        if (!in) throw std::runtime_error(std::string("cannot open ") + argv[2]);
        Y4mReader reader(in.get(), argv[2]);
        const Y4mFormat &format = reader.Format();
        Y4mFrame frame;
        std::vector<PixelYC> image;
        std::vector<double> ms;
        double cpu = 0;  // the plug-in's processor time, which a busy machine does not stretch as it does the clock
        const auto threadCpu = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return static_cast<double>(t.tv_sec) * 1e3 + 1e-6 * static_cast<double>(t.tv_nsec);
        };
        using Clock = std::chrono::steady_clock;
        while (reader.Next(frame)) {
            ReadLuma(format, frame, image);
            const auto t0 = Clock::now();
            const double cpu0 = threadCpu();
            if (filter.Process(image.data(), format.width, format.height, format.width, true) == 0)
                throw std::runtime_error("the plug-in reported failure");
            cpu += threadCpu() - cpu0;
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        if (ms.empty()) throw std::runtime_error("no frames");
        double sum = 0;
        for (double m : ms) sum += m;
        std::vector<double> sorted = ms;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        std::printf("%zu frames: the plug-in alone %.3f ms a frame (median frame %.3f ms), %.3f ms of CPU a frame\n",
                    ms.size(), sum / ms.size(), sorted[sorted.size() / 2], cpu / ms.size());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvellanite_plugin_time: %s\n", e.what());
        return 1;
    }
    return 0;
}
