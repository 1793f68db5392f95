#include "sim/EchoSimulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace corv::sim {

namespace {

int16_t ToSample(double v) {
    const double r = std::nearbyint(v);  // default rounding mode: to nearest
    return static_cast<int16_t>(std::clamp(r, static_cast<double>(std::numeric_limits<int16_t>::min()),
                                           static_cast<double>(std::numeric_limits<int16_t>::max())));
}

}  // namespace

std::vector<int16_t> AddEchoes(const std::vector<int16_t> &luma, int width, int height, const std::vector<Echo> &echoes,
                               const SignalLevels &levels) {
    if (width <= 0 || height <= 0 || height % 2 != 0)
        throw std::invalid_argument("AddEchoes: width must be positive and height positive and even");
    if (luma.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        throw std::invalid_argument("AddEchoes: luma does not hold width x height samples");
    if (levels.frontPorch < 0 || levels.syncWidth < 0 || levels.backPorch < 0)
        throw std::invalid_argument("AddEchoes: negative blanking length");

    const long lineLength = static_cast<long>(width) + levels.frontPorch + levels.syncWidth + levels.backPorch;
    long longest = 0;
    for (const Echo &e : echoes) longest = std::max(longest, std::labs(static_cast<long>(e.delay)));
    // Enough blanking lines on either side of a field that every delayed read
    // lands inside the laid-out signal.
    const long padLines = longest / lineLength + 1;
    const long fieldRows = height / 2;
    const long lines = fieldRows + 2 * padLines;

    std::vector<int16_t> out(luma.size());
    std::vector<double> signal(static_cast<size_t>(lines * lineLength));
    for (int field = 0; field < 2; ++field) {
        // Every sample relative to black; blanking lines and porches stay at 0.
        std::fill(signal.begin(), signal.end(), 0.0);
        for (long line = 0; line < lines; ++line) {
            double *start = &signal[static_cast<size_t>(line * lineLength)];
            std::fill(start + width + levels.frontPorch, start + width + levels.frontPorch + levels.syncWidth,
                      static_cast<double>(levels.sync - levels.black));
            const long row = 2 * (line - padLines) + field;
            if (line < padLines || row >= height) continue;
            const int16_t *src = &luma[static_cast<size_t>(row) * width];
            for (int x = 0; x < width; ++x) start[x] = src[x] - levels.black;
        }
        for (long row = field; row < height; row += 2) {
            const long lineStart = (padLines + row / 2) * lineLength;
            for (int x = 0; x < width; ++x) {
                const long at = lineStart + x;
                double received = signal[static_cast<size_t>(at)];
                for (const Echo &e : echoes) received += e.gain * signal[static_cast<size_t>(at - e.delay)];
                out[static_cast<size_t>(row) * width + x] = ToSample(received + levels.black);
            }
        }
    }
    return out;
}

std::vector<int16_t> TestPattern() {
    const int w = kPatternWidth, h = kPatternHeight;
    std::vector<int16_t> p(static_cast<size_t>(w) * h, kBlack12);
    auto fill = [&](int x0, int x1, int y0, int y1, int v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) p[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(v);
    };
    // A black border at the left and right edges, as a capture card leaves
    // it, where the canceller measures black.
    const int left = 8, right = w - 8;
    // Upper two thirds: eight bars from white down to black, the luma steps
    // of colour bars.
    const int bars[8] = {3760, 3360, 2816, 2416, 1856, 1456, 912, 256};
    const int barWidth = (right - left) / 8;
    for (int b = 0; b < 8; ++b) fill(left + b * barWidth, b == 7 ? right : left + (b + 1) * barWidth, 0, 320, bars[b]);
    // Lower third: mid grey with a black box, a white box and thin white
    // lines between them, each a pair of sharp edges.
    fill(left, right, 320, h, 2000);  // every level a whole 8-bit code
    fill(80, 260, 350, 450, kBlack12);
    fill(460, 640, 350, 450, kWhite12);
    for (int x = 300; x < 420; x += 24) fill(x, x + 4, 340, 460, kWhite12);
    return p;
}

}  // namespace corv::sim
