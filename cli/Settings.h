// The filter's sliders and check boxes as the user names them: by the label
// the plug-in declares (in UTF-8) or by the host's short ASCII name. Labels,
// ranges and defaults come from the loaded plug-in's descriptor.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "host/FilterAbi.h"

namespace corv::cli {

struct SettingInfo {
    bool checkBox;
    int index;              // in the slider or the check-box value array
    std::string shortName;  // the host's own ASCII name
    std::string label;      // the plug-in's label, UTF-8
    int32_t minimum, maximum, defaultValue;
};

// The short names, in slider order and in check-box order.
extern const char *const kSliderShortNames[CORV_SLIDER_COUNT];
extern const char *const kCheckShortNames[CORV_CHECK_COUNT];

class Settings {
public:
    explicit Settings(const FilterDescriptor &descriptor);

    const std::vector<SettingInfo> &All() const { return all_; }
    const std::vector<int32_t> &Sliders() const { return sliders_; }
    const std::vector<int32_t> &Checks() const { return checks_; }
    int32_t Value(const SettingInfo &s) const { return s.checkBox ? checks_[s.index] : sliders_[s.index]; }

    // By label or short name, case-insensitive in ASCII. Throws UsageError
    // naming the setting and its range when the name is unknown or the value
    // is not an integer inside the range; `where` prefixes the message.
    void Set(const std::string &name, const std::string &value, const std::string &where = "");
    // "name=value", as given to --set.
    void Assign(const std::string &assignment);
    // A file of "name = value" lines with # comments. A file that cannot be
    // read is an InputError; a bad line a UsageError naming file and line.
    void Load(const std::string &path);
    // The same lines from a stream; `source` names it in messages.
    void Parse(std::istream &in, const std::string &source);
    // The effective settings in the form Load reads, one line a setting.
    std::string Serialize() const;

private:
    std::vector<SettingInfo> all_;
    std::vector<int32_t> sliders_, checks_;
};

}  // namespace corv::cli
