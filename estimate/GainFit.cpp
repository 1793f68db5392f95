#include "estimate/GainFit.h"

#include <cmath>

#include "canceller/EchoCanceller.h"
#include "canceller/ScanStream.h"
#include "cpu/ProcessorLevel.h"
#include "host/Settings.h"
#include "host/WorkingState.h"

namespace corv::estimate {

int32_t FilterLevel(int32_t requested) {
    return requested >= 0 ? requested : ChooseProcessorLevel(DetectProcessorLevel, ProbeOsSse);
}

std::vector<int16_t> FilterOutput(const int16_t *received, const FilterSettings &settings, int32_t processorLevel) {
    FilterSettings copy = settings;
    FilterRecord record{};
    record.sliderValues = copy.sliders;
    record.checkValues = copy.checks;
    std::vector<PixelYC> pixels(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = {received[i], 0, 0};
    ProcessInfo info{};
    info.image = pixels.data();
    info.width = kWidth;
    info.height = kHeight;
    info.stride = kWidth;
    std::vector<float> scan(kStreamLength), smoothed(kStreamLength);
    const StreamLevels levels = ComputeStreamLevels(&record, MeasureBlackLevel(&info));
    BuildScanStream(&info, levels, scan.data());
    SmoothStream(scan.data(), smoothed.data());
    EchoTaps taps;
    BuildEchoTaps(&record, taps);
    alignas(16) float scratch[kWidth];
    ApplyEchoTaps(&info, taps, smoothed.data(), FilterLevel(processorLevel), scratch);
    std::vector<int16_t> out(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) out[i] = pixels[i].y;
    return out;
}

double FilteredError(const int16_t *received, const int16_t *clean, const std::vector<int> &delays,
                     const std::vector<int> &strengths, int32_t processorLevel) {
    std::vector<Tap> taps;
    for (size_t k = 0; k < delays.size(); ++k) taps.push_back({delays[k], strengths[k]});
    const std::vector<int16_t> out = FilterOutput(received, ToFilterSettings(taps), processorLevel);
    double sum = 0.0;
    for (int i = 0; i < kWidth * kHeight; ++i) sum += std::pow(double(out[i]) - clean[i], 2);
    return sum;
}

}  // namespace corv::estimate
