/*
 * Pins down the binary layout of the filter descriptor. The table is read as an array of
 * pointer-sized words, not through its field names, so a field that is moved, added or resized
 * fails here even if the code still compiles. Labels, ranges and defaults are then followed
 * through the pointers held in those words and compared with the tables below.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/Descriptor.h"
#include "host/Filter.h"

namespace {

// The descriptor read as the host reads it: word by word.
intptr_t Word(const FilterDescriptor *d, int i) { return reinterpret_cast<const intptr_t *>(d)[i]; }
// For words that hold an address; T has to be a pointer type, to data or to a function.
template <typename T>
T WordAs(const FilterDescriptor *d, int i) {
    return reinterpret_cast<T>(Word(d, i));
}

struct SliderRow {
    const char *label;  // code page 932
    int32_t minimum, maximum;
};

// Row order is the slider index. Tap k has its position in row 2k + 2 and its strength in the row
// after, so T1 takes rows 4 and 5.
const SliderRow kSliders[16] = {
    {"SyncPos", -20, 20},
    {"SyncLv", -100, 100},
    {"Tx\x88\xca\x92\x75", -50, 50},
    {"Tx\x8b\xad\x93\x78", -50, 50},
    {"T1\x88\xca\x92\x75", -100, 500},
    {"T1\x8b\xad\x93\x78", -100, 100},
    {"T2\x88\xca\x92\x75", -100, 500},
    {"T2\x8b\xad\x93\x78", -100, 100},
    {"T3\x88\xca\x92\x75", -100, 500},
    {"T3\x8b\xad\x93\x78", -100, 100},
    {"T4\x88\xca\x92\x75", -100, 500},
    {"T4\x8b\xad\x93\x78", -100, 100},
    {"T5\x88\xca\x92\x75", -100, 500},
    {"T5\x8b\xad\x93\x78", -100, 100},
    {"T6\x88\xca\x92\x75", -100, 500},
    {"T6\x8b\xad\x93\x78", -100, 100},
};

const char *const kChecks[9] = {
    "H-Sync\x92\xe1\x8c\xb8\x97\x4c\x8c\xf8",
    "Tap1",
    "Tap2",
    "Tap3",
    "Tap4",
    "Tap5",
    "Tap6",
    "\x92\xb2\x90\xae\x97\x70\x8f\x63\x95\xfb\x8c\xfc\x82\xda\x82\xa9\x82\xb5",
    "\x81\x7b\x89\xa1\x95\xfb\x8c\xfc\x82\xda\x82\xa9\x82\xb5",
};

// The version literal is split before its "2" because a hex escape would otherwise swallow that
// digit.
TEST(Descriptor, WordsHoldTheDeclaredValues) {
    const FilterDescriptor *d = corv::FilterDescriptorTable();
    EXPECT_EQ(Word(d, 0), 0x00080000);
    EXPECT_STREQ(WordAs<const char *>(d, 3), "Corvellanite");
    EXPECT_EQ(Word(d, 4), 16);
    EXPECT_EQ(Word(d, 9), 9);
    EXPECT_EQ(WordAs<ProcessFrameFn>(d, 12), &ProcessFrame);
    EXPECT_EQ(WordAs<InitFilterFn>(d, 13), &InitFilter);
    EXPECT_EQ(WordAs<ExitFilterFn>(d, 14), &ExitFilter);
    // "version 0.05α2 by ＺＵＬ" in code page 932.
    EXPECT_STREQ(WordAs<const char *>(d, 21),
                 "version 0.05\x83\xbf"
                 "2 by \x82\x79\x82\x74\x82\x6b");
    // Words 5 to 8, 10 and 11 are absent here because the next two tests follow them.
    for (int i : {1, 2, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34})
        EXPECT_EQ(Word(d, i), 0) << "word " << i;
    EXPECT_EQ(sizeof(FilterDescriptor), 35 * sizeof(void *));
}

TEST(Descriptor, SlidersInOrderWithRangesAndZeroDefaults) {
    const FilterDescriptor *d = corv::FilterDescriptorTable();
    // Words 5 to 8 point to parallel arrays, all indexed by slider.
    auto labels = WordAs<const char *const *>(d, 5);
    auto defaults = WordAs<const int32_t *>(d, 6);
    auto minimums = WordAs<const int32_t *>(d, 7);
    auto maximums = WordAs<const int32_t *>(d, 8);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(labels[i], kSliders[i].label);
        EXPECT_EQ(defaults[i], 0);
        EXPECT_EQ(minimums[i], kSliders[i].minimum);
        EXPECT_EQ(maximums[i], kSliders[i].maximum);
    }
}

TEST(Descriptor, CheckBoxesInOrderOnlyHSyncOnByDefault) {
    const FilterDescriptor *d = corv::FilterDescriptorTable();
    auto labels = WordAs<const char *const *>(d, 10);
    auto defaults = WordAs<const int32_t *>(d, 11);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(labels[i], kChecks[i]);
        EXPECT_EQ(defaults[i], i == 0 ? 1 : 0);
    }
}

}  // namespace
