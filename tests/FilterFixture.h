#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "host/Filter.h"
#include "host/WorkingState.h"
#include "tests/Frame.h"

namespace corv::test {

// Whether this processor and operating system run the 4-wide kernels, by the
// filter's own level rule. A 32-bit build may run on a processor without SSE,
// where calling them would only show an illegal instruction.
inline bool FourWideRunnable() {
    static const bool runnable = corv::ChooseProcessorLevel(corv::DetectProcessorLevel, corv::ProbeOsSse) == 2;
    return runnable;
}

// Skips the rest of a test, visibly, where the 4-wide kernels cannot run.
#define CORV_SKIP_WITHOUT_FOUR_WIDE()                                                             \
    do {                                                                                          \
        if (!::corv::test::FourWideRunnable())                                                    \
            GTEST_SKIP() << "this processor does not run SSE: the 4-wide kernels cannot execute"; \
    } while (0)

// Whether this processor and operating system run the 8-wide (AVX2) bodies.
inline bool EightWideRunnable() {
    static const bool runnable = FourWideRunnable() && corv::Avx2Usable();
    return runnable;
}

// Skips the rest of a test, visibly, where the 8-wide bodies cannot run. Such
// tests carry "EightWide" in their names, which is how a run on a processor
// without AVX2 tells their skips from others.
#define CORV_SKIP_WITHOUT_EIGHT_WIDE()                                                            \
    do {                                                                                          \
        if (!::corv::test::EightWideRunnable())                                                   \
            GTEST_SKIP() << "this processor does not run AVX2: the 8-wide bodies cannot execute"; \
    } while (0)

// Whether this processor and operating system run the 16-wide (AVX-512) bodies.
inline bool SixteenWideRunnable() {
    static const bool runnable = EightWideRunnable() && corv::Avx512Usable();
    return runnable;
}

// Frame tests name the bodies a frame runs with by one number: 0 the plain
// forms, 2 level 2 held to the 4-wide forms, 8 level 2 with the 8-wide ones,
// 16 level 2 with the 16-wide echo rows;
// the last two are level 0 on the double-lane bodies of the plain forms.
constexpr int32_t kEightWideFrames = 8;
constexpr int32_t kSixteenWideFrames = 16;
constexpr int32_t kPlainSse2Frames = 104;
constexpr int32_t kPlainAvx2Frames = 108;
constexpr int32_t kPlainAvx512Frames = 116;

// Whether frames of that number come out of the single-precision (4-wide) arithmetic.
constexpr bool FourWideArithmetic(int32_t frames) {
    return frames == 2 || frames == kEightWideFrames || frames == kSixteenWideFrames;
}

// Whether this processor runs the double-lane (SSE2) bodies of the plain forms.
inline bool PlainSse2Runnable() { return corv::Sse2Usable(); }

// Test names for a level (or kernel table index) parameter.
inline std::string LevelName(const ::testing::TestParamInfo<int32_t> &info) {
    if (info.param == 2) return "FourWide";
    if (info.param == kEightWideFrames) return "EightWide";
    if (info.param == kSixteenWideFrames) return "SixteenWide";
    if (info.param == kPlainSse2Frames) return "PlainSse2";
    if (info.param == kPlainAvx2Frames) return "PlainAvx2";
    if (info.param == kPlainAvx512Frames) return "PlainAvx512";
    return info.param == 0 ? "Plain" : "PlainAtIndex" + std::to_string(info.param);
}

// A test run once per processor level; its level-2 instance is skipped where
// the 4-wide kernels cannot run.
class AtLevel : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (GetParam() == 2) CORV_SKIP_WITHOUT_FOUR_WIDE();
    }
};

// InitFilter before each test and ExitFilter after it; `level` forces the
// processor level the frames run at.
class FilterTest : public ::testing::Test {
protected:
    Host host;

    void SetUp() override { ASSERT_EQ(InitFilter(&host.record), 1); }
    void TearDown() override {
        EXPECT_EQ(ExitFilter(&host.record), 1);
        corv::SetProcessorLevel(0);
    }

    // `level` 2 runs the 4-wide forms, kEightWideFrames level 2 with the
    // 8-wide bodies, kSixteenWideFrames with the 16-wide ones.
    // Level 0 runs the plain code only; kPlainSse2Frames, kPlainAvx2Frames and
    // kPlainAvx512Frames level 0 with the double-lane bodies, which must then
    // be the ones chosen.
    int Process(Frame &frame, int32_t level = 0) {
        if (level == kEightWideFrames) {
            corv::SetProcessorLevel(2, corv::kEightWide);
        } else if (level == kSixteenWideFrames) {
            corv::SetProcessorLevel(2, corv::kSixteenWide);
            EXPECT_EQ(corv::BodyWidth(), corv::kSixteenWide) << "the 16-wide bodies were not chosen";
            EXPECT_EQ(corv::SmoothRangeKernel(), &corv::SmoothRange_avx512) << "the 16-wide smoothing was not chosen";
            EXPECT_EQ(corv::StreamLineKernel(), &corv::StreamLine_avx512) << "the 16-wide stream lines were not chosen";
        } else if (level == kPlainSse2Frames || level == kPlainAvx2Frames || level == kPlainAvx512Frames) {
            const int32_t width = level == kPlainSse2Frames   ? corv::kFourWide
                                  : level == kPlainAvx2Frames ? corv::kEightWide
                                                              : corv::kSixteenWide;
            corv::SetProcessorLevel(0, width);
            EXPECT_EQ(corv::PlainBodyWidth(), width) << "the double-lane bodies were not chosen";
        } else {
            corv::SetProcessorLevel(level, level == 2 ? corv::kFourWide : corv::kPlainOnly);
            // Level 2 held to 4 wide smooths in SSE registers, and builds its
            // lines in them where the processor has SSE2.
            if (level == 2) {
                EXPECT_EQ(corv::SmoothRangeKernel(), &corv::SmoothRange_sse) << "the 4-wide smoothing was not chosen";
                EXPECT_EQ(corv::StreamLineKernel(), corv::Sse2Usable() ? &corv::StreamLine_sse2 : &corv::StreamLine_c);
            }
        }
        return ProcessFrame(&host.record, &frame.info);
    }
};

// Both arithmetic paths, by the level that selects them.
class BothLevels : public FilterTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        if (GetParam() == 2) CORV_SKIP_WITHOUT_FOUR_WIDE();
        if (GetParam() == kEightWideFrames || GetParam() == kPlainAvx2Frames) CORV_SKIP_WITHOUT_EIGHT_WIDE();
        if ((GetParam() == kSixteenWideFrames || GetParam() == kPlainAvx512Frames) && !SixteenWideRunnable())
            GTEST_SKIP() << "this processor does not run AVX-512: the 16-wide bodies cannot execute";
        if (GetParam() == kPlainSse2Frames && !PlainSse2Runnable())
            GTEST_SKIP() << "this processor does not run SSE2: the double-lane bodies cannot execute";
    }
};

}  // namespace corv::test
