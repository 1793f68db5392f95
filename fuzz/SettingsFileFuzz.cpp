// The command-line host's settings-file parser on any text: a clean UsageError
// naming the line, or every setting inside its declared range; a file written
// back from the result reads in to the same values. Any other exception, a
// crash or an out-of-bounds access is a fault.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cli/Errors.h"
#include "cli/Settings.h"
#include "host/Descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FilterDescriptor &descriptor = *corv::FilterDescriptorTable();
    corv::cli::Settings settings(descriptor);
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    try {
        settings.Parse(in, "fuzz input");
    } catch (const corv::cli::UsageError &) {
        return 0;
    }
    for (const corv::cli::SettingInfo &s : settings.All()) {
        const int32_t v = settings.Value(s);
        if (v < s.minimum || v > s.maximum) std::abort();
    }
    corv::cli::Settings again(descriptor);
    std::istringstream written(settings.Serialize());
    again.Parse(written, "written settings");
    if (again.Sliders() != settings.Sliders() || again.Checks() != settings.Checks()) std::abort();
    return 0;
}
