// Loads the built plug-in as a host does and talks to it only through the
// binary interface.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "host/FilterAbi.h"

#ifndef CORV_PLUGIN_PATH
#error "CORV_PLUGIN_PATH must name the built plug-in"
#endif

namespace {

int savingAnswer = 0;
int CORV_CDECL IsSaving(void *) { return savingAnswer; }

TEST(Plugin, LoadsThroughItsOneExportAndFiltersAFrame) {
    void *library = dlopen(CORV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(dlsym(library, "InitFilter"), nullptr);
    EXPECT_EQ(dlsym(library, "ProcessFrame"), nullptr);
    auto getTable = reinterpret_cast<GetFilterTableFn>(dlsym(library, "GetFilterTable"));
    ASSERT_NE(getTable, nullptr);

    const FilterDescriptor *table = getTable();
    ASSERT_NE(table, nullptr);
    const intptr_t *words = reinterpret_cast<const intptr_t *>(table);
    EXPECT_EQ(words[0], 0x00080000);
    EXPECT_STREQ(reinterpret_cast<const char *>(words[3]), "Corvellanite");
    EXPECT_EQ(words[4], 16);
    EXPECT_EQ(words[9], 9);

    // The host's live copy, with its own setting values and services.
    FilterRecord record;
    std::memcpy(&record, table, sizeof record);
    int32_t sliders[16];
    int32_t checks[9];
    std::memcpy(sliders, table->sliderDefaults, sizeof sliders);
    std::memcpy(checks, table->checkDefaults, sizeof checks);
    HostServices services{};
    services.IsSaving = IsSaving;
    record.sliderValues = sliders;
    record.checkValues = checks;
    record.services = &services;

    ASSERT_EQ(record.initFilter(&record), 1);

    std::vector<PixelYC> image(720 * 480);
    for (size_t i = 0; i < image.size(); ++i) image[i] = {static_cast<int16_t>(256 + (i % 720 / 60) * 200), 11, -11};
    ProcessInfo info{};
    info.image = image.data();
    info.width = 720;
    info.height = 480;
    info.stride = 720;
    const std::vector<PixelYC> before = image;

    EXPECT_EQ(record.processFrame(&record, &info), 1);  // defaults: unchanged
    EXPECT_EQ(std::memcmp(before.data(), image.data(), image.size() * sizeof(PixelYC)), 0);

    sliders[4] = 40;   // T1位置
    sliders[5] = -80;  // T1強度
    checks[1] = 1;     // Tap1
    EXPECT_EQ(record.processFrame(&record, &info), 1);
    size_t changed = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        changed += image[i].y != before[i].y;
        ASSERT_EQ(image[i].cb, 11);
        ASSERT_EQ(image[i].cr, -11);
    }
    EXPECT_GT(changed, 0u);

    EXPECT_EQ(record.exitFilter(&record), 1);
    dlclose(library);
}

}  // namespace
