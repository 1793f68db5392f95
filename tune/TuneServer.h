// The tuning server: one page, and an API that renders a frame of the clip
// through the plug-in with the settings the page sends. Everything runs on
// 127.0.0.1 behind the checks of Access; the only files it writes are the
// settings and schedule paths it was given, the only one it reads the clip.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Plugin.h"
#include "cli/Schedule.h"
#include "cli/Settings.h"
#include "tune/Access.h"
#include "tune/Clip.h"
#include "tune/Front.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace corv::tune {

// Settings found in frames first to last of the clip, as NAME=VALUE
// assignments; the page's other settings stay as they are.
using Estimator = std::function<std::vector<std::string>(Clip &clip, long long first, long long last)>;

struct TuneConfig {
    std::string token;         // from MakeToken
    std::string saveSettings;  // empty: the page cannot save
    Estimator estimate;        // empty: the page has no estimate button
    // A schedule the page edits a segment at a time; empty: none, until the
    // page splits the clip.
    std::vector<cli::Segment> segments;
    std::string saveSchedule;  // empty: the page cannot save the schedule
};

// A segment's values as settings.
cli::Settings SegmentSettings(const cli::Segment &segment, const FilterDescriptor &descriptor);

// Where segments may start in a clip of `frames` frames: the first at frame
// 0, each later one after the one before and inside the clip. Past the clip's
// end only the frames in `kept` (increasing) are allowed: segments of the schedule loaded,
// which tune on the start of a tape cannot reach but keeps. Throws
// cli::UsageError naming the segment.
void CheckFirsts(const std::vector<long long> &firsts, long long frames, const std::vector<long long> &kept);

// The segments the page sends to save, checked as a schedule file is: JSON
// {"segments": [{"first": N, "values": {NAME: VALUE, ...}, "confidence": X
// or null}, ...]}, each segment's values from the defaults, the first frames
// as CheckFirsts takes them. Throws cli::UsageError.
std::vector<cli::Segment> ParseSegments(const std::string &body, const FilterDescriptor &descriptor, long long frames,
                                        const std::vector<long long> &kept);

class TuneServer {
public:
    // `initial` are the values the page starts from. The plug-in and the clip
    // must outlive the server.
    TuneServer(const cli::Plugin &plugin, Clip &clip, const cli::Settings &initial, TuneConfig config);
    ~TuneServer();
    TuneServer(const TuneServer &) = delete;
    TuneServer &operator=(const TuneServer &) = delete;

    // Binds 127.0.0.1:port, a free port when port is 0; returns the port.
    // Throws cli::UsageError when the port cannot be had.
    int Bind(int port);
    // Serves until Stop; false when the server failed.
    bool Listen();
    const FrontLimits &Limits() const { return front_.Limits(); }
    // Callable from any thread; Listen returns once running requests end.
    void Stop();

    // The page's address with the token, to open in a browser.
    std::string PageUrl() const;

private:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    Handler Api(Handler handler);
    void Routes();
    // Renders under the lock; `saving` stays false, as in a host's preview.
    std::string Render(long long frame, const cli::Settings &settings, double &filterMs);
    const std::vector<PixelYC> &Source(long long frame);

    const cli::Plugin &plugin_;
    Clip &clip_;
    const cli::Settings initial_;
    const TuneConfig config_;
    std::vector<long long> kept_;  // the loaded segments past the clip's end
    Access access_;
    class Http;
    std::unique_ptr<Http> http_;
    Front front_;

    // The plug-in keeps process-wide buffers: one frame at a time.
    std::mutex filterMutex_;
    cli::FilterInstance filter_;
    long long sourceFrame_ = -1;
    std::vector<PixelYC> source_, work_;
};

// The bytes of a picture as the API sends them: each luma sample as a 16-bit
// little-endian two's-complement number, row by row.
std::string PackLuma(const std::vector<PixelYC> &image);

}  // namespace corv::tune
