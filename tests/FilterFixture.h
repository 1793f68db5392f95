#pragma once

#include <gtest/gtest.h>

#include "host/Filter.h"
#include "host/WorkingState.h"
#include "tests/Frame.h"

namespace corvtest {

// InitFilter before each test and ExitFilter after it; `level` forces the
// processor level the frames run at.
class FilterTest : public ::testing::Test {
protected:
    Host host;

    void SetUp() override { ASSERT_EQ(InitFilter(&host.record), 1); }
    void TearDown() override {
        EXPECT_EQ(ExitFilter(&host.record), 1);
        corv::ProcessorLevel = 0;
    }

    int Process(Frame &frame, int32_t level = 0) {
        corv::ProcessorLevel = level;
        return ProcessFrame(&host.record, &frame.info);
    }

    const float *Scan() const { return corv::State.scanStream.data; }
    const float *Smoothed() const { return corv::State.smoothedStream.data; }
};

// Both arithmetic paths, by the level that selects them.
class BothLevels : public FilterTest, public ::testing::WithParamInterface<int32_t> {};

}  // namespace corvtest
