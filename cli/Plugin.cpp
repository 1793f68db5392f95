/*
 * Loads the plug-in library, refuses a descriptor the host could not use, and runs the filter's
 * callbacks through a live record made from it. Plugin does the first two in its constructor, so a
 * Plugin that exists has passed CheckShape. FilterInstance calls code inside that library, its
 * destructor included, but does not keep it loaded: the Plugin must outlive each instance made
 * from it.
 */
#include "cli/Plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

#include "cli/Errors.h"

namespace corv::cli {

namespace {

void CheckShape(const FilterDescriptor *t, const std::string &path) {
    auto wrong = [&](const std::string &what) {
        return PluginError(path + ": the plug-in's descriptor has the wrong shape: " + what);
    };
    if (!t) throw wrong("GetFilterTable returned no descriptor");
    // The counts come before the tables because the loops below run to the host's own constants; a
    // shorter table would be read past its end.
    if (t->sliderCount != CORV_SLIDER_COUNT)
        throw wrong(std::to_string(t->sliderCount) + " sliders, expected " + std::to_string(CORV_SLIDER_COUNT));
    if (t->checkCount != CORV_CHECK_COUNT)
        throw wrong(std::to_string(t->checkCount) + " check boxes, expected " + std::to_string(CORV_CHECK_COUNT));
    if (!t->name || !t->sliderLabels || !t->sliderDefaults || !t->sliderMinimums || !t->sliderMaximums ||
        !t->checkLabels || !t->checkDefaults)
        throw wrong("a name, label, default or range table is missing");
    if (!t->processFrame) throw wrong("no frame callback");
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i) {
        if (!t->sliderLabels[i]) throw wrong("slider " + std::to_string(i) + " has no label");
        // Both ends are inclusive: 0, 10, 10 as minimum, default and maximum passes, 0, 11, 10
        // does not.
        if (t->sliderMinimums[i] > t->sliderDefaults[i] || t->sliderDefaults[i] > t->sliderMaximums[i])
            throw wrong("slider " + std::to_string(i) + " has its default outside its range");
    }
    for (int i = 0; i < CORV_CHECK_COUNT; ++i) {
        if (!t->checkLabels[i]) throw wrong("check box " + std::to_string(i) + " has no label");
        if (t->checkDefaults[i] != 0 && t->checkDefaults[i] != 1)
            throw wrong("check box " + std::to_string(i) + " has a default other than 0 or 1");
    }
}

}  // namespace

Plugin::Plugin(const std::string &path) : path_(path) {
    // A name without a slash would send dlopen through the library search path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a clip.
    library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char *why = dlerror();
        throw PluginError("cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    auto getTable = reinterpret_cast<GetFilterTableFn>(dlsym(library_, "GetFilterTable"));
    if (!getTable) {
        dlclose(library_);
        throw PluginError(path + " is not a filter plug-in: it does not export GetFilterTable");
    }
    try {
        table_ = getTable();
        CheckShape(table_, path);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the library is closed by
        // hand.
        dlclose(library_);
        throw;
    }
}

Plugin::~Plugin() { dlclose(library_); }

FilterInstance::FilterInstance(const Plugin &plugin, const std::vector<int32_t> &sliders,
                               const std::vector<int32_t> &checks)
    : live_(plugin.Descriptor()) {
    // The values go in before Init, so that the filter's callback finds them set. If SetValues
    // throws, neither Init nor Exit runs.
    SetValues(sliders, checks);
    if (live_.record.initFilter) live_.Init();
}

FilterInstance::~FilterInstance() {
    if (live_.record.exitFilter) live_.Exit();
}

void FilterInstance::SetValues(const std::vector<int32_t> &sliders, const std::vector<int32_t> &checks) {
    // Only the counts are checked, before either copy, so a refused call leaves the old values
    // whole.
    if (sliders.size() != CORV_SLIDER_COUNT || checks.size() != CORV_CHECK_COUNT)
        throw std::invalid_argument("FilterInstance takes 16 slider and 9 check-box values");
    std::copy(sliders.begin(), sliders.end(), live_.sliders);
    std::copy(checks.begin(), checks.end(), live_.checks);
}

int FilterInstance::Process(PixelYC *image, int width, int height, int stride, bool saving) {
    live_.saving = saving ? 1 : 0;
    ProcessInfo info = hostkit::ImageInfo(image, width, height, stride);
    return live_.Process(&info);
}

}  // namespace corv::cli
