// The reader and writer threads around the plug-in's thread: every frame in
// order through all three stages, and a failure in any stage stops the run
// and comes out of it, without a thread left waiting.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "cli/FramePipeline.h"

namespace {

struct Slot {
    int frame = -1;
    int value = 0;
};

// A run over `frames` frames that throws in `failingStage` (0 read, 1
// process, 2 write) at frame `failAt`; the frames written, in order.
std::vector<int> RunFrames(int frames, int failingStage = -1, int failAt = -1) {
    std::vector<Slot> slots(3);
    int next = 0;
    std::vector<int> written;
    corv::cli::RunPipeline<Slot>(
        slots,
        [&](Slot &s) {
            if (next == frames) return false;
            if (failingStage == 0 && next == failAt) throw std::runtime_error("read");
            s.frame = next++;
            s.value = s.frame * 10;
            return true;
        },
        [&](Slot &s) {
            if (failingStage == 1 && s.frame == failAt) throw std::runtime_error("process");
            s.value += 1;
        },
        [&](Slot &s) {
            if (failingStage == 2 && s.frame == failAt) throw std::runtime_error("write");
            ASSERT_EQ(s.value, s.frame * 10 + 1) << "a frame skipped a stage";
            written.push_back(s.frame);
        });
    return written;
}

TEST(FramePipeline, EveryFrameInOrderThroughEveryStage) {
    for (int frames : {0, 1, 2, 3, 4, 100}) {
        const std::vector<int> written = RunFrames(frames);
        ASSERT_EQ(static_cast<int>(written.size()), frames);
        for (int i = 0; i < frames; ++i) EXPECT_EQ(written[i], i);
    }
}

TEST(FramePipeline, AFailureInAnyStageEndsTheRunWithIt) {
    const char *names[] = {"read", "process", "write"};
    for (int stage = 0; stage < 3; ++stage)
        for (int at : {0, 1, 5, 49}) {
            try {
                RunFrames(50, stage, at);
                ADD_FAILURE() << names[stage] << " at " << at << " did not fail the run";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), names[stage]) << "at " << at;
            }
        }
}

}  // namespace
