// Little-endian values from a fuzz input, in order; bytes past its end read
// as zero, so that every input, however short, is a whole case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzReader {
public:
    FuzzReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Take() {
        uint8_t bytes[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T); ++i)
            if (at_ + i < size_) bytes[i] = data_[at_ + i];
        at_ += sizeof(T);
        uint64_t raw = 0;
        for (size_t i = sizeof(T); i-- > 0;) raw = (raw << 8) | bytes[i];
        T value;
        std::memcpy(&value, &raw, sizeof value);  // little-endian host
        return value;
    }

    void Skip(size_t bytes) { at_ += bytes; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};
