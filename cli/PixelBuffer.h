// A frame's pixels for the plug-in, zeroed, on 2 MiB boundaries and marked for
// huge pages where the system offers them: a 720 x 480 image then costs one
// page fault instead of about five hundred, and the plug-in's passes over it
// one TLB entry.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "host/FilterAbi.h"

namespace corv::cli {

class PixelBuffer {
public:
    explicit PixelBuffer(size_t count) : count_(count) {
        constexpr size_t kHuge = size_t{2} << 20;
        bytes_ = (count * sizeof(PixelYC) + kHuge - 1) / kHuge * kHuge;
        if (bytes_ == 0) return;
        // Anonymous pages come zeroed; map a huge page more and keep the aligned part.
        void *raw = mmap(nullptr, bytes_ + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
        if (aligned > start) munmap(raw, aligned - start);
        if (start + kHuge > aligned) munmap(reinterpret_cast<void *>(aligned + bytes_), start + kHuge - aligned);
        data_ = reinterpret_cast<PixelYC *>(aligned);
#ifdef MADV_HUGEPAGE
        madvise(data_, bytes_, MADV_HUGEPAGE);
#endif
    }
    ~PixelBuffer() {
        if (data_) munmap(data_, bytes_);
    }
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    PixelYC *data() { return data_; }
    size_t size() const { return count_; }

private:
    size_t count_, bytes_ = 0;
    PixelYC *data_ = nullptr;
};

}  // namespace corv::cli
