// Loads the built plug-in as a host does and talks to it only through the
// binary interface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/FilterAbi.h"
#include "hostkit/HostRecords.h"

#ifndef CORV_PLUGIN_PATH
#error "CORV_PLUGIN_PATH must name the built plug-in"
#endif

namespace {

TEST(Plugin, LoadsThroughItsOneExportAndFiltersAFrame) {
    // RTLD_NOW resolves the symbols at load, so an undefined function fails here and not at its
    // first call.
    void *library = dlopen(CORV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(dlsym(library, "InitFilter"), nullptr);
    EXPECT_EQ(dlsym(library, "ProcessFrame"), nullptr);
    auto getTable = reinterpret_cast<GetFilterTableFn>(dlsym(library, "GetFilterTable"));
    ASSERT_NE(getTable, nullptr);

    const FilterDescriptor *table = getTable();
    ASSERT_NE(table, nullptr);
    // Read as pointer-sized words, the table is checked by position, so a field that moved in the
    // descriptor fails here even when both sides use the same header.
    const intptr_t *words = reinterpret_cast<const intptr_t *>(table);
    EXPECT_EQ(words[0], 0x00080000);
    EXPECT_STREQ(reinterpret_cast<const char *>(words[3]), "Corvellanite");
    EXPECT_EQ(words[4], 16);
    EXPECT_EQ(words[9], 9);

    // The host's live copy, with its own setting values and services.
    corv::hostkit::LiveRecord live(*table);
    ASSERT_EQ(live.Init(), 1);

    std::vector<PixelYC> image(720 * 480);
    // Twelve vertical bars 60 pixels wide, luma 256 to 2456 in steps of 200; their edges give a
    // shifted echo something to change.
    for (size_t i = 0; i < image.size(); ++i) image[i] = {static_cast<int16_t>(256 + (i % 720 / 60) * 200), 11, -11};
    ProcessInfo info = corv::hostkit::ImageInfo(image.data(), 720, 480, 720);
    const std::vector<PixelYC> before = image;

    EXPECT_EQ(live.Process(&info), 1);  // defaults: unchanged
    EXPECT_EQ(std::memcmp(before.data(), image.data(), image.size() * sizeof(PixelYC)), 0);

    // The settings change in the live record after Init, so the next frame differs only if the
    // filter reads them anew.
    live.sliders[4] = 40;   // T1位置
    live.sliders[5] = -80;  // T1強度
    live.checks[1] = 1;     // Tap1
    EXPECT_EQ(live.Process(&info), 1);
    size_t changed = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        changed += image[i].y != before[i].y;
        ASSERT_EQ(image[i].cb, 11);
        ASSERT_EQ(image[i].cr, -11);
    }
    EXPECT_GT(changed, 0u);

    // Exit runs code inside the plug-in, so it has to come before the library is closed.
    EXPECT_EQ(live.Exit(), 1);
    dlclose(library);
}

}  // namespace
