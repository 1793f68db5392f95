// Test fixture: a frame and the host-side records around it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/Descriptor.h"
#include "host/Settings.h"
#include "hostkit/HostRecords.h"

namespace corv::test {

// The host's live copy of the linked filter's descriptor.
struct Host : corv::hostkit::LiveRecord {
    Host() : LiveRecord(*corv::FilterDescriptorTable()) {}

    // Tap k (1 to 6) on with a position and a strength.
    void SetTap(int k, int32_t position, int32_t strength) {
        sliders[corv::TapPositionSlider(k)] = position;
        sliders[corv::TapStrengthSlider(k)] = strength;
        checks[k] = 1;
    }
};

struct Frame {
    int width, height, stride;
    std::vector<PixelYC> pixels;
    ProcessInfo info;

    Frame(int w = 720, int h = 480, int strideInPixels = 0)
        : width(w),
          height(h),
          stride(strideInPixels ? strideInPixels : w),
          pixels(static_cast<size_t>(stride) * h),
          info(corv::hostkit::ImageInfo(pixels.data(), w, h, stride)) {
        // Recognisable chroma everywhere, so that a stray write shows.
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i].cb = static_cast<int16_t>(1000 + i % 977);
            pixels[i].cr = static_cast<int16_t>(-2000 - static_cast<int>(i % 613));
        }
    }

    PixelYC &At(int x, int y) { return pixels[static_cast<size_t>(y) * stride + x]; }
    int16_t &Y(int x, int y) { return At(x, y).y; }

    void FillY(int16_t value) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) Y(x, y) = value;
    }

    // Deterministic, video-like luma: gradients, edges and texture in the
    // 12-bit range the filter expects.
    void FillPicture(uint32_t seed) {
        uint32_t state = seed * 2654435761u + 1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                int v = 256 + (x * 7 + y * 3) % 3000 + ((x / 40 + y / 30) % 2) * 300 + static_cast<int>(state >> 28);
                Y(x, y) = static_cast<int16_t>(v);
            }
    }
};

}  // namespace corv::test
