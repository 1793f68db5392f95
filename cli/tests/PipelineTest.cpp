// The reader and writer threads around the plug-in's thread: every frame in
// order through all three stages, a failure in any stage stops the run and
// comes out of it, without a thread left waiting, and what was written is
// what one frame at a time through the three stages would have written.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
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

// One frame at a time, a failure at frame k in any stage leaves frames 0 to
// k - 1 written and no other: frames already read when a later read fails,
// or already filtered when a later one fails, are not dropped.
TEST(FramePipeline, WritesWhatOneFrameAtATimeWouldBeforeAFailure) {
    for (size_t slotCount : {size_t{1}, size_t{3}, size_t{8}})
        for (int stage = 0; stage < 3; ++stage)
            for (int at : {0, 1, 2, 7, 30}) {
                std::vector<int> written;
                bool failed = false;
                std::vector<Slot> slots(slotCount);
                int next = 0;
                try {
                    corv::cli::RunPipeline<Slot>(
                        slots,
                        [&](Slot &s) {
                            if (next == 40) return false;
                            if (stage == 0 && next == at) throw std::runtime_error("read");
                            s.frame = next++;
                            return true;
                        },
                        [&](Slot &s) {
                            if (stage == 1 && s.frame == at) throw std::runtime_error("process");
                        },
                        [&](Slot &s) {
                            if (stage == 2 && s.frame == at) throw std::runtime_error("write");
                            written.push_back(s.frame);
                        });
                } catch (const std::runtime_error &) {
                    failed = true;
                }
                EXPECT_TRUE(failed) << "stage " << stage << " at " << at;
                std::vector<int> expected;
                for (int i = 0; i < at; ++i) expected.push_back(i);
                EXPECT_EQ(written, expected) << slotCount << " slots, stage " << stage << " failing at " << at;
            }
}

// A read failure far ahead comes first in time, but a write of an earlier
// frame fails first one frame at a time: that is the failure reported.
TEST(FramePipeline, TheEarliestFramesFailureIsTheOneReported) {
    std::vector<Slot> slots(8);
    int next = 0;
    try {
        corv::cli::RunPipeline<Slot>(
            slots,
            [&](Slot &s) {
                if (next == 5) throw std::runtime_error("read 5");
                s.frame = next++;
                return true;
            },
            [&](Slot &) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); },
            [&](Slot &s) {
                if (s.frame == 2) throw std::runtime_error("write 2");
            });
        ADD_FAILURE() << "the run did not fail";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "write 2");
    }
}

}  // namespace
