// A schedule: the filter's settings changing along a clip, one segment a line
// of plain text, as a tape's echo changes with the channel or the antenna.
//
//   # comments as in a settings file
//   0     t1pos = 90, t1gain = -80, tap1 = 1, confidence = 0.93
//   1200  settings = news.txt, t2gain = 5
//   5400
//
// A line is the segment's first frame (from 0) and a comma-separated list of
// settings in the settings file's "name = value" form. Each segment starts
// from the plug-in's defaults; "settings = FILE" reads a settings file (a
// relative name is taken from the schedule's folder) where it stands, later
// fields overriding it. "confidence = X" (0 to 1) records how sure the
// estimate was and changes nothing. A segment lasts until the next one starts.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "host/FilterAbi.h"

namespace corv::cli {

struct Segment {
    long long first = 0;  // frame
    std::vector<int32_t> sliders, checks;
    double confidence = -1;  // -1: not given
};

// Throws UsageError naming source and line for a bad line, frames that do not
// start at 0 and increase, or no segment; InputError for a file that cannot be
// read. `folder` is where relative settings files are looked for.
std::vector<Segment> ParseSchedule(std::istream &in, const std::string &source, const std::string &folder,
                                   const FilterDescriptor &descriptor);
std::vector<Segment> LoadSchedule(const std::string &path, const FilterDescriptor &descriptor);

// The form ParseSchedule reads, each segment's values that differ from the
// defaults by short name, a comment with the frames each covers; `frames` is
// the clip's length (-1 when unknown).
std::string SerializeSchedule(const std::vector<Segment> &segments, const FilterDescriptor &descriptor,
                              long long frames = -1);

// The segment that holds frame n (segments as ParseSchedule returns them).
size_t SegmentOf(const std::vector<Segment> &segments, long long n);

}  // namespace corv::cli
