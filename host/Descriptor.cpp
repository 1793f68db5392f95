// The static descriptor handed to the host, built from the settings table.
#include "host/Descriptor.h"

#include "host/Filter.h"
#include "host/Settings.h"

namespace corv {
namespace {

// Turns the table's rows into one array per member, because the descriptor points at separate
// parallel arrays; element i comes from row i, so the slider and check-box indices fit both.
template <typename Table, typename Field>
constexpr auto Column(const Table &table, Field field) {
    // Reading a member of the const table yields a const reference; both are stripped so that the
    // loop can assign the elements.
    std::array<std::remove_cv_t<std::remove_reference_t<decltype(table[0].*field)>>, std::tuple_size<Table>::value>
        column{};
    for (size_t i = 0; i < column.size(); ++i) column[i] = table[i].*field;
    return column;
}

// These arrays have static storage, so the pointers the descriptor takes from them stay valid
// while the library is loaded.
constexpr auto kSliderLabels = Column(kSliderSettings, &SliderSetting::label);
constexpr auto kSliderDefaults = Column(kSliderSettings, &SliderSetting::defaultValue);
constexpr auto kSliderMinimums = Column(kSliderSettings, &SliderSetting::minimum);
constexpr auto kSliderMaximums = Column(kSliderSettings, &SliderSetting::maximum);
constexpr auto kCheckLabels = Column(kCheckSettings, &CheckSetting::label);
constexpr auto kCheckDefaults = Column(kCheckSettings, &CheckSetting::defaultValue);

// Writable storage: nothing here writes it, but a host that scribbles on the
// table it was handed must not fault.
FilterDescriptor kDescriptor = {
    CORV_DESCRIPTOR_FLAG,
    {0, 0},
    kFilterName,
    CORV_SLIDER_COUNT,
    kSliderLabels.data(),
    kSliderDefaults.data(),
    kSliderMinimums.data(),
    kSliderMaximums.data(),
    CORV_CHECK_COUNT,
    kCheckLabels.data(),
    kCheckDefaults.data(),
    ProcessFrame,
    InitFilter,
    ExitFilter,
    {0, 0},
    nullptr,
    nullptr,
    {0, 0},
    kFilterInformation,
    {0, 0},
    nullptr,
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

FilterDescriptor *FilterDescriptorTable() { return &kDescriptor; }

// The index is not checked and must lie in 0..15. For slider 4, range -100..500, a host value of
// 620 gives 500 and -130 gives -100.
int32_t SliderValue(const FilterRecord *record, int index) {
    const SliderSetting &s = kSliderSettings[index];
    const int32_t v = record->sliderValues[index];
    return v < s.minimum ? s.minimum : v > s.maximum ? s.maximum : v;
}

// A stored 2 or -1 therefore reads as off.
bool CheckBoxOn(const FilterRecord *record, int index) { return record->checkValues[index] == 1; }

}  // namespace corv
