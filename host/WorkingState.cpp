/*
 * Owns the buffers behind the shared State and the choice of allocator that supplies them.
 * Allocation is all or nothing: Ready becomes true only when all six blocks exist, and otherwise
 * whatever was obtained goes back. Release empties each Buffer, so a second release finds nothing
 * to free.
 */
#include "host/WorkingState.h"

#include <cstdlib>

namespace corv {

int32_t ProcessorLevel = 0;
WorkingState State = {};

namespace {

const Allocator kHeap = {std::malloc, std::free};
const Allocator *CurrentAllocator = &kHeap;
bool Ready = false;

// The 15 spare bytes leave room to move the data address up to a multiple of 16: a block at 0x1008
// gives 0x1017 & ~15 = 0x1010. Keep the original pointer, since that is what must be released.
Buffer Allocate(size_t floats, bool aligned) {
    const size_t bytes = floats * sizeof(float) + (aligned ? 15 : 0);
    void *block = CurrentAllocator->allocate(bytes);
    if (!block) return {nullptr, nullptr};
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    if (aligned) address = (address + 15) & ~static_cast<uintptr_t>(15);
    return {block, reinterpret_cast<float *>(address)};
}

void Release(Buffer &buffer) {
    if (buffer.block) CurrentAllocator->release(buffer.block);
    buffer = {nullptr, nullptr};
}

}  // namespace

bool WorkingStateReady() { return Ready; }

void AllocateWorkingState() {
    // Without this, a second call would leak the buffers of the first.
    ReleaseWorkingState();
    State.scanStream = Allocate(kStreamLength, false);
    State.smoothedStream = Allocate(kStreamLength, false);
    State.lineScratch = Allocate(kFrameWidth, true);
    State.transformScratchA = Allocate(kBlurLineLength, true);
    State.transformScratchB = Allocate(kBlurLineLength, true);
    State.transformScratchC = Allocate(kBlurLineLength, true);
    Ready = State.scanStream.block && State.smoothedStream.block && State.lineScratch.block &&
            State.transformScratchA.block && State.transformScratchB.block && State.transformScratchC.block;
    if (!Ready) ReleaseWorkingState();
}

void ReleaseWorkingState() {
    Ready = false;
    Release(State.scanStream);
    Release(State.smoothedStream);
    Release(State.lineScratch);
    Release(State.transformScratchA);
    Release(State.transformScratchB);
    Release(State.transformScratchC);
}

// Swap while no buffers are held: Release uses the current allocator, not the one that made the
// block.
void SetAllocatorForTesting(const Allocator *allocator) { CurrentAllocator = allocator ? allocator : &kHeap; }

}  // namespace corv
