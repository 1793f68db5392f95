#include "canceller/ScanStream.h"

#include "host/Settings.h"
#include "host/WorkingState.h"

namespace corv {
namespace {

inline const PixelYC *Row(const ProcessInfo *info, int r) { return info->image + r * info->stride; }

float *Fill(float *out, int count, float value) {
    for (int i = 0; i < count; ++i) out[i] = value;
    return out + count;
}

float *WriteLine(float *out, const PixelYC *row, int width, const StreamLevels &levels, float blanking) {
    for (int x = 0; x < width; ++x) out[x] = static_cast<float>(row[x].y - 256);
    out += width;
    out = Fill(out, levels.frontBlanking, blanking);
    out = Fill(out, kSyncRunLength, static_cast<float>(levels.syncLevel));
    return Fill(out, levels.backBlanking, blanking);
}

}  // namespace

int MeasureBlackLevel(const ProcessInfo *info) {
    const int w = static_cast<int>(info->width);
    const int h = static_cast<int>(info->height);
    int64_t sum = 256;
    int64_t count = 1;
    for (int r = 0; r < h; ++r) {
        const PixelYC *row = Row(info, r);
        const int columns[8] = {0, 1, 2, 3, w - 5, w - 4, w - 3, w - 2};
        for (int x : columns) {
            const int y = row[x].y;
            if (y >= 225 && y <= 287) {
                sum += y;
                ++count;
            }
        }
    }
    return static_cast<int>(sum / count);
}

StreamLevels ComputeStreamLevels(const FilterRecord *record, int blackLevel) {
    StreamSettings settings;
    settings.syncPos = SliderValue(record, kSyncPos);
    settings.syncLv = SliderValue(record, kSyncLv);
    settings.hSyncReduction = CheckBoxOn(record, kHSyncReduction);
    return ComputeStreamLevels(settings, blackLevel);
}

void BuildScanStream(const ProcessInfo *info, const StreamLevels &levels, float *stream) {
    const int w = static_cast<int>(info->width);
    const int h = static_cast<int>(info->height);
    const float edge = 256.0f;
    const float black = static_cast<float>(levels.blackLevel);
    float *out = stream;
    for (int field = 0; field < 2; ++field) {
        const int last = h - 2 + field;
        out = WriteLine(out, Row(info, field), w, levels, edge);
        for (int r = field; r < h; r += 2) out = WriteLine(out, Row(info, r), w, levels, black);
        out = WriteLine(out, Row(info, last), w, levels, edge);
    }
}

}  // namespace corv
