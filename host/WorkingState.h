// The process-wide working state: the processor level and the six buffers
// that every frame works on. Created by InitFilter, released by ExitFilter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corv {

constexpr int kFrameWidth = 720;
constexpr int kFrameHeight = 480;
constexpr int kStreamLineLength = 920;
constexpr int kStreamLineCount = kFrameHeight + 4;
constexpr int kStreamLength = kStreamLineLength * kStreamLineCount;  // 445,280
constexpr int kBlurLineLength = 832;

// One heap block: what was allocated (and is released) and the working
// address inside it.
struct Buffer {
    void *block;
    float *data;
};

struct WorkingState {
    Buffer scanStream;         // kStreamLength floats
    Buffer smoothedStream;     // kStreamLength floats
    Buffer lineScratch;        // kFrameWidth floats, 16-byte aligned
    Buffer transformScratchA;  // kBlurLineLength floats, 16-byte aligned
    Buffer transformScratchB;
    Buffer transformScratchC;
};

// 0 selects the plain kernels, 2 the 4-wide ones; 0 until InitFilter runs.
// Written only through SetProcessorLevel (cpu/Dispatch.h).
extern int32_t ProcessorLevel;
extern WorkingState State;

// True once InitFilter got every buffer and until ExitFilter releases them.
bool WorkingStateReady();

// Allocates the six buffers in order; on any failure releases what it got and
// leaves the state empty.
void AllocateWorkingState();
void ReleaseWorkingState();

// Where the buffers come from; tests replace it to make allocations fail.
struct Allocator {
    void *(*allocate)(size_t bytes);
    void (*release)(void *block);
};
void SetAllocatorForTesting(const Allocator *allocator);  // nullptr restores the C heap

}  // namespace corv
