/*
 * Runs a received frame through the filter's own stream building and tap code, to get the luma
 * that given settings produce. FilteredError turns delays and strengths into settings, calls
 * FilterOutput and compares the result with a known clean frame.
 */
#include "estimate/GainFit.h"

#include <cmath>

#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "cpu/ProcessorLevel.h"
#include "host/Settings.h"
#include "host/WorkingState.h"
#include "hostkit/HostRecords.h"

namespace corv::estimate {

// Any negative request, not just -1, asks for detection; other values pass through unchecked.
int32_t FilterLevel(int32_t requested) {
    return requested >= 0 ? requested : ChooseProcessorLevel(DetectProcessorLevel, ProbeOsSse);
}

std::vector<int16_t> FilterOutput(const int16_t *received, const FilterSettings &settings, int32_t processorLevel) {
    const int32_t *sliders = settings.sliders;
    const int32_t *checks = settings.checks;
    std::vector<PixelYC> pixels(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = {received[i], 0, 0};
    const ProcessInfo info = hostkit::ImageInfo(pixels.data(), kWidth, kHeight, kWidth);
    const corv::StreamSettings stream{sliders[kSyncPos], sliders[kSyncLv], checks[kHSyncReduction] == 1};
    std::vector<float> scan(kStreamLength), smoothed(kStreamLength);
    // The stream has to be built and smoothed before the taps run, since they change the pixels in
    // place and must draw on the received picture.
    BuildScanStream(&info, ComputeStreamLevels(stream, MeasureBlackLevel(&info)), scan.data());
    SmoothStream(scan.data(), smoothed.data());
    EchoTaps taps;
    // Taps count from 1 in the slider and check indexes but from 0 in the array. The common
    // position and strength are added to each tap's own.
    for (int k = 1; k <= kTapCount; ++k)
        taps[k - 1] = MakeEchoTap(sliders[kCommonPosition] + sliders[TapPositionSlider(k)],
                                  sliders[TapStrengthSlider(k)] + sliders[kCommonStrength], checks[k] == 1);
    alignas(16) float scratch[kWidth];
    ApplyEchoTaps(&info, taps, smoothed.data(), FilterLevel(processorLevel), scratch);
    std::vector<int16_t> out(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) out[i] = pixels[i].y;
    return out;
}

double FilteredError(const int16_t *received, const int16_t *clean, const std::vector<int> &delays,
                     const std::vector<int> &strengths, int32_t processorLevel) {
    // `strengths` needs an entry for each delay.
    std::vector<Tap> taps;
    for (size_t k = 0; k < delays.size(); ++k) taps.push_back({delays[k], strengths[k]});
    const std::vector<int16_t> out = FilterOutput(received, ToFilterSettings(taps), processorLevel);
    double sum = 0.0;
    for (int i = 0; i < kWidth * kHeight; ++i) sum += std::pow(double(out[i]) - clean[i], 2);
    return sum;
}

}  // namespace corv::estimate
