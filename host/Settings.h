// The filter's sixteen sliders and nine check boxes: the one table from which
// the descriptor's label, default and range arrays are made and against which
// every value read from the host is validated.
#pragma once

#include <array>
#include <cstdint>

#include "corv/Version.h"
#include "host/FilterAbi.h"

namespace corv {

struct SliderSetting {
    const char *label;  // code page 932, zero-terminated
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;
};

struct CheckSetting {
    const char *label;  // code page 932, zero-terminated
    int32_t defaultValue;
};

enum SliderIndex : int {
    kSyncPos = 0,
    kSyncLv = 1,
    kCommonPosition = 2,
    kCommonStrength = 3,
    // tap k (1 to 6): position slider 2k + 2, strength slider 2k + 3
};

enum CheckIndex : int {
    kHSyncReduction = 0,
    // tap k (1 to 6): box k
    kVerticalBlur = 7,
    kHorizontalBlur = 8,
};

constexpr int kTapCount = 6;
constexpr int TapPositionSlider(int tap) { return 2 * tap + 2; }
constexpr int TapStrengthSlider(int tap) { return 2 * tap + 3; }

inline constexpr std::array<SliderSetting, CORV_SLIDER_COUNT> kSliderSettings{{
    {"SyncPos", -20, 20, 0},
    {"SyncLv", -100, 100, 0},
    {"Tx\x88\xca\x92\x75", -50, 50, 0},    // Tx位置
    {"Tx\x8b\xad\x93\x78", -50, 50, 0},    // Tx強度
    {"T1\x88\xca\x92\x75", -100, 500, 0},  // T1位置
    {"T1\x8b\xad\x93\x78", -100, 100, 0},  // T1強度
    {"T2\x88\xca\x92\x75", -100, 500, 0},  // T2位置
    {"T2\x8b\xad\x93\x78", -100, 100, 0},  // T2強度
    {"T3\x88\xca\x92\x75", -100, 500, 0},  // T3位置
    {"T3\x8b\xad\x93\x78", -100, 100, 0},  // T3強度
    {"T4\x88\xca\x92\x75", -100, 500, 0},  // T4位置
    {"T4\x8b\xad\x93\x78", -100, 100, 0},  // T4強度
    {"T5\x88\xca\x92\x75", -100, 500, 0},  // T5位置
    {"T5\x8b\xad\x93\x78", -100, 100, 0},  // T5強度
    {"T6\x88\xca\x92\x75", -100, 500, 0},  // T6位置
    {"T6\x8b\xad\x93\x78", -100, 100, 0},  // T6強度
}};

inline constexpr std::array<CheckSetting, CORV_CHECK_COUNT> kCheckSettings{{
    {"H-Sync\x92\xe1\x8c\xb8\x97\x4c\x8c\xf8", 1},  // H-Sync低減有効
    {"Tap1", 0},
    {"Tap2", 0},
    {"Tap3", 0},
    {"Tap4", 0},
    {"Tap5", 0},
    {"Tap6", 0},
    {"\x92\xb2\x90\xae\x97\x70\x8f\x63\x95\xfb\x8c\xfc\x82\xda\x82\xa9\x82\xb5", 0},  // 調整用縦方向ぼかし
    {"\x81\x7b\x89\xa1\x95\xfb\x8c\xfc\x82\xda\x82\xa9\x82\xb5", 0},                  // ＋横方向ぼかし
}};

inline constexpr const char kFilterName[] = "Corvellanite";
inline constexpr const char kFilterInformation[] =
    "version " CORV_VERSION_CP932 " by \x82\x79\x82\x74\x82\x6b";  // version 0.05α2 by ＺＵＬ

// A slider as the filter uses it: the host's value, held to the declared range
// so that stream lines keep their length and taps stay inside the smoothed stream.
int32_t SliderValue(const FilterRecord *record, int index);

// A check box counts as on only when it holds exactly 1.
bool CheckBoxOn(const FilterRecord *record, int index);

}  // namespace corv
