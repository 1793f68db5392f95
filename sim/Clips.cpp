/*
 * Turns still pictures into clips of 720 x 480 luma frames, as a window that pans over a picture
 * and can also turn, zoom, fade, cut to the next picture and carry black borders. MakeClip checks
 * the plan, enlarges the pictures once, then builds each frame directly from its source picture,
 * so interpolation error does not build up from frame to frame. Start positions and headings come
 * from one generator state that advances with every draw, so the same plan and pictures repeat the
 * same clip only while the draws keep their order.
 */
#include "sim/Clips.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/EchoChannel.h"

namespace corv::sim {

namespace {

// Catmull-Rom weights for a sample at fraction t between taps 1 and 2.
void Weights(double t, double (&w)[4]) {
    // The four weights sum to 1, so flat areas keep their level. t = 0 gives 0, 1, 0, 0 and
    // returns the sample itself; t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625, and those
    // negative lobes cause the overshoot clamped later.
    const double t2 = t * t, t3 = t2 * t;
    w[0] = 0.5 * (-t3 + 2 * t2 - t);
    w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
    w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
    w[3] = 0.5 * (t3 - t2);
}

// The picture resampled on a grid: output (i, j) reads source position
// (x0 + i * step, y0 + j * step).
std::vector<int16_t> Resample(const Picture &p, int width, int height, double x0, double y0, double step) {
    if (p.width <= 0 || p.height <= 0 || p.luma.size() != static_cast<size_t>(p.width) * p.height)
        throw std::invalid_argument("a clip needs pictures whose luma holds width x height samples");
    // The step is the same on every row, so column positions and weights are worked out once. Each
    // output row then blends four source rows into one and interpolates along that.
    std::vector<int> xs(static_cast<size_t>(width) * 4);
    std::vector<double> wx(static_cast<size_t>(width) * 4);
    for (int i = 0; i < width; ++i) {
        const double x = x0 + i * step, fx = std::floor(x);
        double w[4];
        Weights(x - fx, w);
        for (int k = 0; k < 4; ++k) {
            // Floor, not truncation, keeps the fraction in 0 to 1 for positions left of the
            // picture: x = -0.25 gives fx = -1 and t = 0.75, and taps -2, -1, 0, 1 clamp to 0, 0,
            // 0, 1.
            xs[i * 4 + k] = std::clamp(static_cast<int>(fx) - 1 + k, 0, p.width - 1);
            wx[i * 4 + k] = w[k];
        }
    }
    std::vector<int16_t> out(static_cast<size_t>(width) * height);
    std::vector<double> row(static_cast<size_t>(p.width));
    for (int j = 0; j < height; ++j) {
        const double y = y0 + j * step, fy = std::floor(y);
        double wy[4];
        Weights(y - fy, wy);
        std::fill(row.begin(), row.end(), 0.0);
        for (int k = 0; k < 4; ++k) {
            const int sy = std::clamp(static_cast<int>(fy) - 1 + k, 0, p.height - 1);
            const int16_t *src = &p.luma[static_cast<size_t>(sy) * p.width];
            for (int x = 0; x < p.width; ++x) row[x] += wy[k] * src[x];
        }
        for (int i = 0; i < width; ++i) {
            double v = 0.0;
            for (int k = 0; k < 4; ++k) v += wx[i * 4 + k] * row[xs[i * 4 + k]];
            // Interpolation overshoot stays inside the picture's levels.
            out[static_cast<size_t>(j) * width + i] =
                static_cast<int16_t>(std::clamp(std::lround(v), long(kBlackLevel), long(kWhiteLevel)));
        }
    }
    return out;
}

// The 720 x 480 frame whose centre lies at (cx, cy) in the picture, turned
// by `radians`: output (i, j) reads the source at the centre plus its offset
// from the frame's centre rotated. Each sample interpolated on its own
// (Catmull-Rom, 4 x 4); past the edge the edge repeats.
std::vector<int16_t> Turned(const Picture &p, double cx, double cy, double radians) {
    if (p.width <= 0 || p.height <= 0 || p.luma.size() != static_cast<size_t>(p.width) * p.height)
        throw std::invalid_argument("a clip needs pictures whose luma holds width x height samples");
    const double c = std::cos(radians), s = std::sin(radians);
    std::vector<int16_t> out(static_cast<size_t>(kFrameWidth) * kFrameHeight);
    for (int j = 0; j < kFrameHeight; ++j)
        for (int i = 0; i < kFrameWidth; ++i) {
            // Offsets run from -359.5 to 359.5 and from -239.5 to 239.5. Once turned, an output
            // row crosses several source rows, so the per-column tables of Resample cannot serve
            // here.
            const double u = i - 0.5 * (kFrameWidth - 1), v = j - 0.5 * (kFrameHeight - 1);
            const double x = cx + c * u - s * v, y = cy + s * u + c * v;
            const double fx = std::floor(x), fy = std::floor(y);
            double wx[4], wy[4];
            Weights(x - fx, wx);
            Weights(y - fy, wy);
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                const int sy = std::clamp(static_cast<int>(fy) - 1 + k, 0, p.height - 1);
                const int16_t *src = &p.luma[static_cast<size_t>(sy) * p.width];
                double row = 0.0;
                for (int l = 0; l < 4; ++l)
                    row += wx[l] * src[std::clamp(static_cast<int>(fx) - 1 + l, 0, p.width - 1)];
                sum += wy[k] * row;
            }
            out[static_cast<size_t>(j) * kFrameWidth + i] =
                static_cast<int16_t>(std::clamp(std::lround(sum), long(kBlackLevel), long(kWhiteLevel)));
        }
    return out;
}

// The SplitMix64 step, relying on unsigned wrap-around. It scatters neighbouring inputs, which is
// why Unit can simply count its state up by one.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and always
// below 1.
double Unit(uint64_t &state) { return static_cast<double>(Mix(state++) >> 11) * 0x1.0p-53; }

}  // namespace

Picture Enlarged(const Picture &picture, double scale) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(scale >= 1.0)) throw std::invalid_argument("Enlarged: scale must be at least 1");
    Picture out;
    out.width = static_cast<int>(std::lround(picture.width * scale));
    out.height = static_cast<int>(std::lround(picture.height * scale));
    // Pixel centres aligned: source = (out + 0.5) / scale - 0.5.
    out.luma = Resample(picture, out.width, out.height, 0.5 / scale - 0.5, 0.5 / scale - 0.5, 1.0 / scale);
    return out;
}

std::vector<int16_t> Window(const Picture &picture, double x, double y) {
    return Resample(picture, kFrameWidth, kFrameHeight, x, y, 1.0);
}

// Runs after the fade in MakeClip, so borders stay at black level and in place whatever the
// picture does. Widths of 0 leave the frame as it is.
void AddBorders(std::vector<int16_t> &frame, const Borders &b) {
    if (frame.size() != static_cast<size_t>(kFrameWidth) * kFrameHeight)
        throw std::invalid_argument("AddBorders takes 720 x 480 frames");
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            if (x < b.left || x >= kFrameWidth - b.right || y < b.top || y >= kFrameHeight - b.bottom)
                frame[static_cast<size_t>(y) * kFrameWidth + x] = kBlackLevel;
}

std::vector<std::vector<int16_t>> MakeClip(const std::vector<Picture> &pictures, const ClipPlan &plan) {
    if (pictures.empty()) throw std::invalid_argument("MakeClip needs at least one picture");
    if (!(plan.fade >= 0.0 && plan.fade <= 1.0)) throw std::invalid_argument("MakeClip: fade must lie in 0 to 1");
    if (!(plan.zoomIn >= 0.0 && plan.zoomIn <= 1.0)) throw std::invalid_argument("MakeClip: zoomIn must lie in 0 to 1");
    if (!(plan.turnDeg >= -10.0 && plan.turnDeg <= 10.0))
        throw std::invalid_argument("MakeClip: turnDeg must lie in -10 to 10");
    std::vector<Picture> large;
    for (const Picture &p : pictures) large.push_back(plan.zoom > 1.0 ? Enlarged(p, plan.zoom) : p);
    uint64_t state = Mix(plan.seed);
    std::vector<std::vector<int16_t>> frames;
    size_t current = 0;
    double x = 0, y = 0, dx = 0, dy = 0;
    auto startPan = [&](const Picture &p) {
        // Start somewhere in the room the picture leaves, head across it.
        const double roomX = std::max(0, p.width - kFrameWidth), roomY = std::max(0, p.height - kFrameHeight);
        x = Unit(state) * roomX;
        y = Unit(state) * roomY;
        const double angle = 2.0 * 3.14159265358979323846 * Unit(state);
        dx = plan.vertical ? 0.0 : plan.speed * std::cos(angle);
        // The angle is drawn for vertical pans too, but gives only the direction there, at full
        // speed.
        dy = plan.vertical ? std::copysign(plan.speed, std::sin(angle)) : plan.speed * std::sin(angle);
        // Heads for the farther side: with 200 pixels of room, a start at 150 and dx = 2, dx
        // becomes -2. Without room nothing flips, and the clamp below holds the window still.
        if ((dx > 0 && x > roomX / 2) || (dx < 0 && x < roomX / 2)) dx = -dx;
        if ((dy > 0 && y > roomY / 2) || (dy < 0 && y < roomY / 2)) dy = -dy;
    };
    startPan(large[0]);
    for (int f = 0; f < plan.frames; ++f) {
        // A cut at frame 0 is ignored because the first pan has already started. With a single
        // picture, a cut jumps to a new start in that same picture.
        if (std::find(plan.cutsAt.begin(), plan.cutsAt.end(), f) != plan.cutsAt.end() && f > 0) {
            current = (current + 1) % large.size();
            startPan(large[current]);
        }
        const Picture &p = large[current];
        const double maxX = std::max(0, p.width - kFrameWidth), maxY = std::max(0, p.height - kFrameHeight);
        // Only the window is clamped while x and y run on, so a pan that reaches the edge rests
        // there until the next cut.
        const double left = std::clamp(x, 0.0, maxX), top = std::clamp(y, 0.0, maxY);
        std::vector<int16_t> frame;
        if (plan.turnDeg != 0.0 && plan.frames > 1) {
            // Progress runs over the whole clip, not per cut: 10 degrees over 5 frames gives 0,
            // 2.5, 5, 7.5, 10. The frames > 1 test avoids dividing by zero, and a turn takes
            // precedence over zoomIn.
            const double radians = plan.turnDeg * 3.14159265358979323846 / 180.0 * f / (plan.frames - 1);
            frame = Turned(p, left + 0.5 * (kFrameWidth - 1), top + 0.5 * (kFrameHeight - 1), radians);
        } else if (plan.zoomIn > 0.0 && plan.frames > 1) {
            // Sample centres about the pan's centre (left + 359.5, top + 239.5).
            const double step = 1.0 / (1.0 + plan.zoomIn * f / (plan.frames - 1));
            // Shifting the origin by 359.5 * (1 - step) keeps the centre fixed, since adding 359.5
            // steps lands on left + 359.5 again.
            frame = Resample(p, kFrameWidth, kFrameHeight, left + 0.5 * (kFrameWidth - 1) * (1.0 - step),
                             top + 0.5 * (kFrameHeight - 1) * (1.0 - step), step);
        } else {
            frame = Window(p, left, top);
        }
        if (plan.fade > 0.0 && plan.frames > 1) {
            // Scales the distance above black, so black stays put; with fade 0.5 the last frame
            // keeps half of that distance.
            const double level = 1.0 - plan.fade * f / (plan.frames - 1);
            for (int16_t &v : frame) v = static_cast<int16_t>(kBlackLevel + std::lround((v - kBlackLevel) * level));
        }
        AddBorders(frame, plan.borders);
        frames.push_back(std::move(frame));
        x += dx;
        y += dy;
    }
    return frames;
}

}  // namespace corv::sim
