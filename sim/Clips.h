// Clips for the echo channel: a slow pan over a picture a little larger than
// the frame, cuts to other pictures, black borders. Reproducible from a seed.
#pragma once

#include <cstdint>
#include <vector>

namespace corv::sim {

// A picture of 12-bit luma (black 256), row-major.
struct Picture {
    int width = 0, height = 0;
    std::vector<int16_t> luma;
};

// The picture scaled by `scale` (>= 1) with Catmull-Rom interpolation.
Picture Enlarged(const Picture &picture, double scale);

// The 720 x 480 window whose top-left corner lies at (x, y) in the picture,
// fractional positions interpolated (Catmull-Rom); rows and columns past the
// edge repeat the edge. Throws std::invalid_argument for an empty picture.
std::vector<int16_t> Window(const Picture &picture, double x, double y);

// Black bars over the frame's edges: pillarbox (left, right) and letterbox
// (top, bottom), in samples and rows of a 720 x 480 frame.
struct Borders {
    int left = 0, right = 0, top = 0, bottom = 0;
};
void AddBorders(std::vector<int16_t> &frame, const Borders &borders);

struct ClipPlan {
    int frames = 10;
    double zoom = 1.1;        // each picture enlarged by this before the pan
    double speed = 0.75;      // pan speed in samples per frame, direction from the seed
    bool vertical = false;    // pan straight up or down (which, from the seed)
    double fade = 0.0;        // the picture above black falls linearly from 1 to 1 - fade by the last frame
    double zoomIn = 0.0;      // the view narrows about its centre, linearly, to 1 / (1 + zoomIn) by the last frame
    double turnDeg = 0.0;     // the view turns about its centre, linearly, by this many degrees by the last frame
                              // (positive: the picture appears to turn counter-clockwise)
    std::vector<int> cutsAt;  // at each of these frames the next picture starts
    Borders borders;
    uint64_t seed = 1;  // where each pan starts and where it goes
};

// Frames of a pan over pictures[0], cutting to pictures[1], ... (round the
// list) at each frame of cutsAt, each cut starting a new pan. The pictures
// are 720 x 480 frames or larger; throws std::invalid_argument when the list
// is empty, fade lies outside 0 to 1, zoomIn outside 0 to 1 or turnDeg
// outside -10 to 10.
std::vector<std::vector<int16_t>> MakeClip(const std::vector<Picture> &pictures, const ClipPlan &plan);

}  // namespace corv::sim
