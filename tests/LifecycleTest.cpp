/*
 * Takes the filter through start, frames and exit on a heap that counts blocks and can refuse a
 * chosen request, and checks that memory is given back and that frames pass unchanged when the
 * buffers are missing. The fixture installs that heap before each test; the test then calls Reset
 * to choose the failing request before InitFilter asks for memory. The heap's records are static
 * and carry over from one InitFilter to the next until Reset, so a block lost between calls stays
 * visible.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "cpu/Dispatch.h"
#include "host/Filter.h"
#include "host/WorkingState.h"
#include "tests/Frame.h"

namespace corv::test {
namespace {

// A heap that records every block and can refuse the n-th request.
struct CountingHeap {
    // Requests count from 0, so -1 refuses nothing.
    static inline int failAt = -1;
    static inline int requests = 0;
    static inline std::map<void *, size_t> live;
    static inline std::vector<size_t> sizes;
    static inline std::vector<void *> released;

    static void *Allocate(size_t bytes) {
        const int index = requests++;
        // A refused request is counted and recorded here too, but never enters live.
        sizes.push_back(bytes);
        if (index == failAt) return nullptr;
        void *p = std::malloc(bytes);
        live[p] = bytes;
        return p;
    }
    static void Release(void *p) {
        released.push_back(p);
        // On a failed check this returns before the free, so a block released twice is reported
        // and not freed again.
        ASSERT_EQ(live.erase(p), 1u) << "released a block that was not allocated";
        std::free(p);
    }
    static void Reset(int fail) {
        failAt = fail;
        requests = 0;
        // Forgets outstanding blocks without freeing them, so the filter must hold none when Reset
        // is called.
        live.clear();
        sizes.clear();
        released.clear();
    }
};

const corv::Allocator kCounting = {CountingHeap::Allocate, CountingHeap::Release};

// Runs a frame with tap 1 and the vertical blur on; whether it came back changed.
bool FrameChanged(Host &host) {
    Frame frame;
    frame.FillPicture(9);
    host.SetTap(1, 40, -80);
    host.checks[7] = 1;
    const std::vector<PixelYC> before = frame.pixels;
    EXPECT_EQ(ProcessFrame(&host.record, &frame.info), 1);
    return std::memcmp(before.data(), frame.pixels.data(), before.size() * sizeof(PixelYC)) != 0;
}

class Lifecycle : public ::testing::Test {
protected:
    Host host;
    void SetUp() override { corv::SetAllocatorForTesting(&kCounting); }
    void TearDown() override {
        // Exit has to come before the allocator is put back, so that blocks from the counting heap
        // also return through it.
        ExitFilter(&host.record);
        corv::SetAllocatorForTesting(nullptr);
        corv::SetProcessorLevel(0);
    }
};

TEST_F(Lifecycle, SixBlocksWithAlignedWorkingAddresses) {
    CountingHeap::Reset(-1);
    ASSERT_EQ(InitFilter(&host.record), 1);
    // Two streams of 445280 floats, 1781120 bytes each, then 720 * 4 + 15 = 2895 and three times
    // 832 * 4 + 15 = 3343. The 15 spare bytes leave room to round the start up to a 16-byte
    // boundary.
    const std::vector<size_t> expected = {1781120, 1781120, 2895, 3343, 3343, 3343};
    EXPECT_EQ(CountingHeap::sizes, expected);
    const corv::Buffer *buffers[] = {&corv::State.scanStream,        &corv::State.smoothedStream,
                                     &corv::State.lineScratch,       &corv::State.transformScratchA,
                                     &corv::State.transformScratchB, &corv::State.transformScratchC};
    const size_t floats[] = {445280, 445280, 720, 832, 832, 832};
    std::vector<void *> blocks;
    for (int i = 0; i < 6; ++i) {
        const auto block = reinterpret_cast<uintptr_t>(buffers[i]->block);
        const auto data = reinterpret_cast<uintptr_t>(buffers[i]->data);
        blocks.push_back(buffers[i]->block);
        if (i >= 2)
            EXPECT_EQ(data % 16, 0u) << i;
        else
            EXPECT_EQ(data, block) << i;
        EXPECT_GE(data, block);
        EXPECT_LE(data + floats[i] * sizeof(float), block + CountingHeap::live[buffers[i]->block]) << i;
    }
    ASSERT_EQ(ExitFilter(&host.record), 1);
    EXPECT_EQ(CountingHeap::released, blocks);  // all six, in the order allocated
    EXPECT_TRUE(CountingHeap::live.empty());
}

TEST_F(Lifecycle, AFailedAllocationLeavesFramesUntouched) {
    for (int fail = 0; fail < 6; ++fail) {
        CountingHeap::Reset(fail);
        ASSERT_EQ(InitFilter(&host.record), 1);
        // InitFilter reports 1 even after a refusal, so the heap's records have to show it: with
        // fail at 3, the three blocks already obtained must be gone again.
        EXPECT_TRUE(CountingHeap::live.empty()) << "what was got is given back, fail at " << fail;
        EXPECT_FALSE(FrameChanged(host)) << "fail at " << fail;
        EXPECT_EQ(ExitFilter(&host.record), 1);
        EXPECT_TRUE(CountingHeap::live.empty());
    }
}

TEST_F(Lifecycle, InitFilterAfterAFailedOneStartsAfresh) {
    for (int fail = 0; fail < 6; ++fail) {
        CountingHeap::Reset(fail);
        ASSERT_EQ(InitFilter(&host.record), 1);
        ASSERT_TRUE(CountingHeap::live.empty()) << "fail at " << fail;
        CountingHeap::failAt = -1;
        ASSERT_EQ(InitFilter(&host.record), 1);
        EXPECT_EQ(CountingHeap::live.size(), 6u) << "fail at " << fail;
        EXPECT_TRUE(FrameChanged(host)) << "the filter works again, fail at " << fail;
        EXPECT_EQ(ExitFilter(&host.record), 1);
        EXPECT_TRUE(CountingHeap::live.empty()) << "fail at " << fail;
    }
}

TEST_F(Lifecycle, CallbacksOutOfOrderAreHarmless) {
    CountingHeap::Reset(-1);
    Frame frame;
    frame.FillPicture(4);
    // The tap is on, so an unchanged frame at the end means that both ProcessFrame calls skipped
    // the filtering, not that the settings asked for none.
    host.SetTap(1, 40, -80);
    const std::vector<PixelYC> before = frame.pixels;
    EXPECT_EQ(ProcessFrame(&host.record, &frame.info), 1);  // before InitFilter
    EXPECT_EQ(ExitFilter(&host.record), 1);                 // exit with nothing to release
    ASSERT_EQ(InitFilter(&host.record), 1);
    ASSERT_EQ(InitFilter(&host.record), 1);  // twice: the first set is not leaked
    // Six and not twelve: the second InitFilter has to give back the first set as well as obtain
    // its own.
    EXPECT_EQ(CountingHeap::live.size(), 6u);
    EXPECT_EQ(ExitFilter(&host.record), 1);
    EXPECT_EQ(ExitFilter(&host.record), 1);
    EXPECT_TRUE(CountingHeap::live.empty());
    EXPECT_EQ(ProcessFrame(&host.record, &frame.info), 1);  // after ExitFilter
    EXPECT_EQ(std::memcmp(before.data(), frame.pixels.data(), before.size() * sizeof(PixelYC)), 0);
}

}  // namespace
}  // namespace corv::test
