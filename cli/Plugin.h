// The plug-in as the host sees it: a library with one export, the descriptor
// it returns, and the host's live copy of that descriptor through which the
// callbacks run.
#pragma once

#include <string>
#include <vector>

#include "host/FilterAbi.h"
#include "hostkit/HostRecords.h"

namespace corv::cli {

class Plugin {
public:
    // Loads the library and checks the descriptor's shape; throws PluginError.
    explicit Plugin(const std::string &path);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    const FilterDescriptor &Descriptor() const { return *table_; }
    const std::string &Path() const { return path_; }

private:
    std::string path_;
    void *library_ = nullptr;
    const FilterDescriptor *table_ = nullptr;
};

// One run of the filter: InitFilter when made, ProcessFrame for each frame,
// ExitFilter when destroyed, never two at once. The values must lie in the
// declared ranges; the filter relies on the host for that.
class FilterInstance {
public:
    FilterInstance(const Plugin &plugin, const std::vector<int32_t> &sliders, const std::vector<int32_t> &checks);
    ~FilterInstance();
    FilterInstance(const FilterInstance &) = delete;
    FilterInstance &operator=(const FilterInstance &) = delete;

    // Runs ProcessFrame on a width x height image of `stride` pixels a row;
    // IsSaving reports `saving` to the filter during the call. Returns the
    // callback's result.
    int Process(PixelYC *image, int width, int height, int stride, bool saving);
    // New values for the following frames, as a host changes them while the
    // user moves a control; the same range rule holds.
    void SetValues(const std::vector<int32_t> &sliders, const std::vector<int32_t> &checks);

private:
    hostkit::LiveRecord live_;
};

}  // namespace corv::cli
