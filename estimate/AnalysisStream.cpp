/*
 * Lays a frame out as one run of scan lines, field by field, and takes second differences along
 * such a run. The helpers return the position after what they wrote, so the pieces join without
 * gaps.
 */
#include "estimate/AnalysisStream.h"

namespace corv::estimate {
namespace {

float *Fill(float *out, int count, float value) {
    for (int i = 0; i < count; ++i) out[i] = value;
    return out + count;
}

// The three widths must add up to kLineLength - kWidth, or rows no longer start where
// AnalysisRowStart says.
float *Blanking(float *out, const LineSignal &signal) {
    out = Fill(out, signal.frontPorch, static_cast<float>(signal.black));
    out = Fill(out, signal.syncWidth, static_cast<float>(signal.sync));
    return Fill(out, signal.backPorch, static_cast<float>(signal.black));
}

}  // namespace

void BuildAnalysisStream(const int16_t *luma, const LineSignal &signal, float *stream) {
    float *out = stream;
    for (int field = 0; field < 2; ++field) {
        out = Fill(out, kWidth, static_cast<float>(signal.black));
        out = Blanking(out, signal);
        for (int m = field; m < kHeight; m += 2) {
            const int16_t *row = luma + m * kWidth;
            for (int x = 0; x < kWidth; ++x) out[x] = row[x];
            out = Blanking(out + kWidth, signal);
        }
    }
}

// The buffers must be distinct, since in[i - 1] is read after out[i - 1] is written.
void SecondDifference(const float *in, float *out, int length) {
    out[0] = 0.0f;
    out[length - 1] = 0.0f;
    for (int i = 1; i < length - 1; ++i) out[i] = in[i + 1] - 2.0f * in[i] + in[i - 1];
}

}  // namespace corv::estimate
