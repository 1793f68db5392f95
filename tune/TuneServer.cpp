/*
 * Answers the tuning page's HTTP requests: the page itself, the clip's source and filtered frames,
 * the echo profile and estimate, and saving settings or a schedule. The front reads a request
 * whole and a worker passes its bytes through RequestStream into the HTTP library, which runs the
 * check on host, origin and token and then the route's handler. Handlers run on several threads at
 * once, so the clip, the filter and the frame buffers are used under filterMutex_. Bind must come
 * before PageUrl and Listen, since it settles the address that requests are checked against.
 */
#include "tune/TuneServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/Errors.h"
#include "cli/OutputFile.h"
#include "cli/Text.h"
#include "estimate/EchoProfile.h"
#include "tune/Page.h"
#include "tune/Params.h"

namespace corv::tune {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

constexpr const char *kText = "text/plain; charset=utf-8";

void Fail(Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_content(message + "\n", kText);
}

// File names need not be UTF-8; a byte that is not becomes U+FFFD rather than
// failing the answer.
std::string Dump(const json &body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// The keys are short names, which Settings::Set takes as well, so values sent to the page can come
// back unchanged in a query or a schedule.
json Values(const cli::Settings &settings) {
    json values = json::object();
    for (const cli::SettingInfo &s : settings.All()) values[s.shortName] = settings.Value(s);
    return values;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string FileName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// One request the front has read whole, from memory, and its answer to the
// socket, given up after a while or when the server stops.
class RequestStream : public httplib::Stream {
public:
    // The request and the front are held by reference and must outlive the stream; Serve keeps the
    // stream on its own stack for one call.
    RequestStream(int fd, const std::string &request, const Front &front) : fd_(fd), request_(request), front_(front) {}
    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return !front_.Stopping(); }
    // Once the request is used up this returns 0, which reads like a connection the client has
    // closed.
    ssize_t read(char *ptr, size_t size) override {
        const size_t n = std::min(size, request_.size() - read_);
        std::memcpy(ptr, request_.data() + read_, n);
        read_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override {
        // The five seconds count for one call of write, not for the whole answer, and are not
        // extended when some bytes get through.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        size_t sent = 0;
        while (sent < size) {
            // With MSG_NOSIGNAL a client that has gone away gives an error here; a plain send
            // would raise SIGPIPE, whose default action ends the process.
            const ssize_t n = send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            // These errors mean that the socket is full or the call was interrupted, so the write
            // waits and tries again; any other one ends it.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
            if (front_.Stopping() || std::chrono::steady_clock::now() > deadline) return -1;
            pollfd p{fd_, POLLOUT, 0};
            // The short timeout brings the loop back to the stop flag and the deadline about every
            // 100 ms, even when the client reads nothing.
            poll(&p, 1, 100);
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { Address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { Address(getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // getpeername and getsockname have the same signature, so one body serves both. When the call
    // fails, the address stays empty and the port 0.
    void Address(int (*get)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const {
        sockaddr_in addr{};
        socklen_t size = sizeof addr;
        char text[INET_ADDRSTRLEN] = "";
        if (get(fd_, reinterpret_cast<sockaddr *>(&addr), &size) == 0)
            inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(addr.sin_port);
    }

    int fd_;
    const std::string &request_;
    const Front &front_;
    size_t read_ = 0;
};

// Names given more than once in the query, before the parser folds identical
// pairs into one.
bool RepeatsAName(const std::string &target) {
    const size_t q = target.find('?');
    if (q == std::string::npos) return false;
    std::set<std::string> names;
    size_t start = q + 1;
    while (start <= target.size()) {
        size_t end = target.find('&', start);
        if (end == std::string::npos) end = target.size();
        const std::string pair = target.substr(start, end - start);
        // A pair without "=" counts as a name with no value, because substr up to npos takes all
        // of it. The insertion fails when the set already holds the name.
        if (!pair.empty() && !names.insert(httplib::detail::decode_url(pair.substr(0, pair.find('=')), true)).second)
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// The library's request handling without its listener and its thread pool.
class TuneServer::Http : public httplib::Server {
public:
    void Serve(int fd, const std::string &request, const Front &front) {
        RequestStream stream(fd, request, front);
        bool closed = false;
        // Ranges are not served: a picture is always sent whole.
        process_request(stream, true, closed, [](Request &req) { req.ranges.clear(); });
    }
};

// Goes through the short names, so that stored values pass the same Set as values from a query. A
// segment with fewer values than the descriptor has controls makes at() throw.
cli::Settings SegmentSettings(const cli::Segment &segment, const FilterDescriptor &descriptor) {
    cli::Settings settings(descriptor);
    for (const cli::SettingInfo &s : settings.All())
        settings.Set(s.shortName,
                     std::to_string(s.checkBox ? segment.checks.at(s.index) : segment.sliders.at(s.index)));
    return settings;
}

// `kept` must be in ascending order for the binary search. With 100 frames and kept {120}, the
// firsts {0, 50, 120} pass, {0, 50, 110} are past the end, and {0, 50, 50} fail on the order
// before the end is looked at.
void CheckFirsts(const std::vector<long long> &firsts, long long frames, const std::vector<long long> &kept) {
    if (firsts.empty()) throw cli::UsageError("a schedule needs a segment");
    const auto where = [&](size_t k) {
        return "segment " + std::to_string(k) + ": frame " + std::to_string(firsts[k]);
    };
    // The order first: a frame out of order is that, wherever it lies.
    if (firsts[0] != 0) throw cli::UsageError(where(0) + ": the first segment starts at frame 0");
    for (size_t k = 1; k < firsts.size(); ++k)
        if (firsts[k] <= firsts[k - 1])
            throw cli::UsageError(where(k) + ": frames must increase from segment to segment");
    for (size_t k = 1; k < firsts.size(); ++k)
        if (firsts[k] >= frames && !std::binary_search(kept.begin(), kept.end(), firsts[k]))
            throw cli::UsageError(where(k) + " is past the clip's last frame, " + std::to_string(frames - 1));
}

// Builds the whole schedule or throws, so a caller that writes the result afterwards does not
// touch its file for a bad body. Segments are numbered from 0 in messages, by how many were
// finished before.
std::vector<cli::Segment> ParseSegments(const std::string &body, const FilterDescriptor &descriptor, long long frames,
                                        const std::vector<long long> &kept) {
    json parsed;
    try {
        parsed = json::parse(body);
    } catch (const json::exception &) {
        throw cli::UsageError("the schedule is not JSON");
    }
    // The size test refuses further fields beside "segments", so a misspelt or unknown one is
    // reported and not dropped in silence.
    if (!parsed.is_object() || !parsed.contains("segments") || !parsed["segments"].is_array() || parsed.size() != 1)
        throw cli::UsageError("expected {\"segments\": [...]}");
    std::vector<cli::Segment> segments;
    for (const json &item : parsed["segments"]) {
        const std::string where = "segment " + std::to_string(segments.size()) + ": ";
        if (!item.is_object() || !item.contains("first") || !item["first"].is_number_integer())
            throw cli::UsageError(where + "needs its first frame, a whole number");
        cli::Segment segment;
        segment.first = item["first"].get<long long>();
        // Each segment starts from the filter's defaults, not from the segment before it, so a
        // control left out of "values" gets its default.
        cli::Settings settings(descriptor);
        if (item.contains("values")) {
            if (!item["values"].is_object()) throw cli::UsageError(where + "values are NAME: VALUE pairs");
            for (const auto &[name, value] : item["values"].items()) {
                if (!value.is_number_integer()) throw cli::UsageError(where + name + " takes a whole number");
                settings.Set(name, std::to_string(value.get<long long>()), where);
            }
        }
        segment.sliders = settings.Sliders();
        segment.checks = settings.Checks();
        // A null confidence is treated like a missing one. The controls answer sends null for a
        // segment without confidence, so the page can return what it was given.
        if (item.contains("confidence") && !item["confidence"].is_null()) {
            const json &c = item["confidence"];
            if (!c.is_number() || !(c.get<double>() >= 0 && c.get<double>() <= 1))
                throw cli::UsageError(where + "confidence takes a number from 0 to 1");
            segment.confidence = c.get<double>();
        }
        for (const auto &[key, value] : item.items())
            if (key != "first" && key != "values" && key != "confidence")
                throw cli::UsageError(where + "unknown field \"" + key + "\"");
        segments.push_back(std::move(segment));
    }
    std::vector<long long> firsts;
    for (const cli::Segment &segment : segments) firsts.push_back(segment.first);
    // Order and range are checked once all segments are read, so a malformed segment is reported
    // before a misplaced one. An empty list also ends up here and is refused.
    CheckFirsts(firsts, frames, kept);
    return segments;
}

// Two bytes a pixel, low byte first, whatever the machine's own byte order. A luma of 258 (0x0102)
// becomes 02 01, and -1 becomes ff ff, so the reader must take the values as signed 16-bit
// numbers.
std::string PackLuma(const std::vector<PixelYC> &image) {
    std::string bytes(image.size() * 2, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        const auto v = static_cast<uint16_t>(image[i].y);
        bytes[2 * i] = static_cast<char>(v & 0xff);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return bytes;
}

namespace {

// A tape of an hour has some 4,500 segments of 24 frames, each up to about
// 500 bytes as the page sends it: the schedule may be that long, no other body.
FrontLimits ServerLimits() {
    FrontLimits limits;
    limits.largeBodyPaths = {"/api/schedule"};
    return limits;
}

}  // namespace

// The lambda uses http_ and front_ when a request arrives, not while the members are being built.
// The plug-in and the clip must outlive the server if they are held by reference, as the handlers
// go on using them. `config` is moved from here, so the body reads config_.
TuneServer::TuneServer(const cli::Plugin &plugin, Clip &clip, const cli::Settings &initial, TuneConfig config)
    : plugin_(plugin),
      clip_(clip),
      initial_(initial),
      config_(std::move(config)),
      http_(std::make_unique<Http>()),
      front_(ServerLimits(), [this](int fd, const std::string &request) { http_->Serve(fd, request, front_); }),
      filter_(plugin, initial.Sliders(), initial.Checks()) {
    access_.token = config_.token;
    // Segments that start past the clip's end when the server starts remain allowed, so that a
    // schedule made for a longer clip can still be edited and saved. New ones past the end are
    // refused.
    for (const cli::Segment &segment : config_.segments)
        if (segment.first >= clip_.Frames()) kept_.push_back(segment.first);
    // The library has one body limit for all paths, so it is set to the larger of the two; the
    // limit for each path is the front's work.
    http_->set_payload_max_length(std::max(front_.Limits().bodyBytes, front_.Limits().largeBodyBytes));
    // The page's script and style sheet are inline, hence 'unsafe-inline' for both. What no
    // directive names falls under default-src 'none', so a page that loads a new kind of resource
    // needs a new entry here. The page's address carries the token, and no-referrer keeps that
    // address out of the Referer header.
    http_->set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
         "img-src data: blob:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    });
    Routes();
}

// Defined here, where Http is a complete type, because the unique_ptr has to delete it.
TuneServer::~TuneServer() = default;

int TuneServer::Bind(int port) {
    if (port < 0 || port > 65535) throw cli::UsageError("--port takes 0 (any free port) to 65535");
    const int bound = front_.Bind(port);
    if (bound <= 0) throw cli::UsageError("cannot listen on 127.0.0.1 port " + std::to_string(port));
    // Requests are checked against this address, and with port 0 it can be known only now.
    access_.address = "127.0.0.1:" + std::to_string(bound);
    return bound;
}

bool TuneServer::Listen() { return front_.Run(); }

void TuneServer::Stop() { front_.Stop(); }

// The token is in the query because a browser that opens an address cannot be told to add a
// header; the API takes it from a header.
std::string TuneServer::PageUrl() const { return "http://" + access_.address + "/?token=" + access_.token; }

// A UsageError is the request's fault and goes back as 400 with its message; other exceptions are
// logged as well and answered with 500. Handlers set their content as the last step, so a throw
// leaves no half-built answer for Fail to replace.
TuneServer::Handler TuneServer::Api(Handler handler) {
    return [handler](const Request &req, Response &res) {
        try {
            handler(req, res);
        } catch (const cli::UsageError &e) {
            Fail(res, 400, e.what());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "corvellanite: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
            Fail(res, 500, e.what());
        }
    };
}

void TuneServer::Routes() {
    using Result = httplib::Server::HandlerResponse;
    // The library calls this before it looks for a route, so routes added later come under the
    // same checks without code of their own.
    http_->set_pre_routing_handler([this](const Request &req, Response &res) {
        const bool page = req.path == "/";
        if (RepeatsAName(req.target)) {
            Fail(res, 400, "refused: a parameter is given more than once");
            return Result::Handled;
        }
        // Reading a header or parameter by name yields one of its copies, so repeats are refused
        // before the values are looked at. A missing token passes this count and reaches Refusal
        // as an empty string.
        if (req.get_header_value_count("Host") != 1 || req.get_header_value_count("Origin") > 1 ||
            (page ? req.get_param_value_count("token") : req.get_header_value_count(kTokenHeader)) > 1) {
            Fail(res, 400, "refused: Host, Origin and the token may each be given once");
            return Result::Handled;
        }
        // The optional keeps a request without Origin apart from one whose Origin is empty.
        std::optional<std::string> origin;
        if (req.has_header("Origin")) origin = req.get_header_value("Origin");
        const std::string token = page ? req.get_param_value("token") : req.get_header_value(kTokenHeader);
        if (const auto why = access_.Refusal(req.get_header_value("Host"), origin, token)) {
            Fail(res, 403, *why);
            return Result::Handled;
        }
        return Result::Unhandled;
    });

    // The handlers use this descriptor long after Routes has returned, so it must refer to an
    // object that lives as long as the server.
    const FilterDescriptor &descriptor = plugin_.Descriptor();

    http_->Get("/", Api([](const Request &req, Response &res) {
                   // This route accepts "token" in its query; /api/controls, for one, answers it
                   // with 400 as an unknown parameter.
                   OnlyParams(req.params, {"token"});
                   res.set_content(kTunePage, kTunePageSize, "text/html; charset=utf-8");
               }));

    http_->Get(
        "/api/controls", Api([this, &descriptor](const Request &req, Response &res) {
            OnlyParams(req.params, {});
            json controls = json::array();
            for (const cli::SettingInfo &s : initial_.All())
                controls.push_back({{"name", s.shortName},
                                    {"label", s.label},
                                    {"kind", s.checkBox ? "check" : "slider"},
                                    {"min", s.minimum},
                                    {"max", s.maximum},
                                    {"default", s.defaultValue},
                                    {"value", initial_.Value(s)}});
            const cli::Y4mFormat &format = clip_.Format();
            json body = {
                {"name", cli::Cp932ToUtf8(descriptor.name)},
                {"information", cli::Cp932ToUtf8(descriptor.information)},
                {"clip", FileName(clip_.Path())},
                {"frames", clip_.Frames()},
                {"width", format.width},
                {"height", format.height},
                {"controls", controls},
                {"save", config_.saveSettings.empty() ? json(nullptr) : json(config_.saveSettings)},
                {"estimate", static_cast<bool>(config_.estimate)},
                {"segments", json(nullptr)},
                {"saveSchedule", config_.saveSchedule.empty() ? json(nullptr) : json(config_.saveSchedule)},
            };
            // Null tells the page that there is no schedule, an array that there is one. The
            // reference stays valid because no further key is added to the body.
            json &segments = body["segments"];
            if (!config_.segments.empty()) segments = json::array();
            for (const cli::Segment &segment : config_.segments)
                segments.push_back({{"first", segment.first},
                                    {"values", Values(SegmentSettings(segment, descriptor))},
                                    {"confidence", segment.confidence < 0 ? json(nullptr) : json(segment.confidence)}});
            res.set_content(Dump(body), "application/json");
        }));

    http_->Get("/api/source", Api([this](const Request &req, Response &res) {
                   OnlyParams(req.params, {"frame"});
                   const long long frame = FrameParam(req.params, clip_.Frames());
                   // Source returns a reference to the shared buffer, so the lock is held until
                   // PackLuma has made its copy.
                   std::lock_guard<std::mutex> lock(filterMutex_);
                   res.set_content(PackLuma(Source(frame)), "application/octet-stream");
               }));

    http_->Get("/api/render", Api([this, &descriptor](const Request &req, Response &res) {
                   const auto start = std::chrono::steady_clock::now();
                   // "frame" is named as an exception here, or it would be taken for a control;
                   // FrameParam then requires it and checks it.
                   const cli::Settings settings = SettingsParams(req.params, descriptor, {"frame"});
                   const long long frame = FrameParam(req.params, clip_.Frames());
                   double filterMs = 0;
                   // Render takes filterMutex_ itself, and a std::mutex cannot be locked twice by
                   // one thread, so the handler must not hold it. The total time therefore
                   // includes any wait for other requests.
                   std::string body = Render(frame, settings, filterMs);
                   const double totalMs =
                       std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                   // What the page shows beside the time to its picture.
                   char timing[96];
                   std::snprintf(timing, sizeof timing, "filter;dur=%.2f, render;dur=%.2f", filterMs, totalMs);
                   res.set_header("Server-Timing", timing);
                   res.set_content(std::move(body), "application/octet-stream");
               }));

    http_->Post("/api/save", Api([this, &descriptor](const Request &req, Response &res) {
                    if (config_.saveSettings.empty())
                        return Fail(res, 409,
                                    "no settings file to save to: start corvellanite tune with --save-settings PATH");
                    const cli::Settings settings = SettingsParams(req.params, descriptor, {});
                    // The path comes from the command line and not from the request, so a request
                    // can choose what is written but not where.
                    cli::WriteTextFile(config_.saveSettings, settings.Serialize());
                    res.set_content(Dump({{"path", config_.saveSettings}}), "application/json");
                }));

    http_->Post(
        "/api/schedule", Api([this, &descriptor](const Request &req, Response &res) {
            OnlyParams(req.params, {});
            if (config_.saveSchedule.empty())
                return Fail(res, 409,
                            "no schedule file to save to: start corvellanite tune with --save-schedule PATH (and "
                            "--schedule FILE to edit one)");
            const std::vector<cli::Segment> segments = ParseSegments(req.body, descriptor, clip_.Frames(), kept_);
            cli::WriteTextFile(config_.saveSchedule, cli::SerializeSchedule(segments, descriptor, clip_.Frames()));
            res.set_content(Dump({{"path", config_.saveSchedule}, {"segments", segments.size()}}), "application/json");
        }));

    // The page splits, merges and moves segments only as this allows, so that
    // what it shows can always be saved.
    http_->Post(
        "/api/boundaries", Api([this](const Request &req, Response &res) {
            OnlyParams(req.params, {});
            json parsed;
            try {
                parsed = json::parse(req.body);
            } catch (const json::exception &) {
                throw cli::UsageError("the boundaries are not JSON");
            }
            if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("firsts") || !parsed["firsts"].is_array())
                throw cli::UsageError("expected {\"firsts\": [frame, ...]}");
            std::vector<long long> firsts;
            for (const json &f : parsed["firsts"]) {
                if (!f.is_number_integer())
                    throw cli::UsageError("segment " + std::to_string(firsts.size()) +
                                          ": a first frame is a whole number");
                firsts.push_back(f.get<long long>());
            }
            // This is the same check that saving makes, with the same kept_ list, so boundaries
            // accepted here are not refused there.
            CheckFirsts(firsts, clip_.Frames(), kept_);
            res.set_content(Dump({{"firsts", firsts}}), "application/json");
        }));

    // The evidence the estimator weighs, on the shown frame, with the stream
    // the filter builds from these settings.
    http_->Get("/api/profile", Api([this, &descriptor](const Request &req, Response &res) {
                   const cli::Settings settings = SettingsParams(req.params, descriptor, {"frame"});
                   const long long frame = FrameParam(req.params, clip_.Frames());
                   const cli::Y4mFormat &format = clip_.Format();
                   if (format.width != estimate::kWidth || format.height != estimate::kHeight)
                       throw cli::UsageError("the echo profile needs " + std::to_string(estimate::kWidth) + " x " +
                                             std::to_string(estimate::kHeight) + " frames");
                   std::vector<int16_t> luma;
                   {
                       // The lock covers reading and copying the luma. The profile is computed
                       // from the copy after the lock is released, so a render need not wait for
                       // it.
                       std::lock_guard<std::mutex> lock(filterMutex_);
                       luma = cli::LumaSamples(Source(frame));
                   }
                   const auto sliders = settings.Sliders();
                   const auto checks = settings.Checks();
                   const estimate::EchoProfile profile =
                       estimate::ProfileEchoes({luma.data()}, {sliders[0], sliders[1], checks[0] != 0});
                   json score = json::array(), strength = json::array();
                   for (size_t k = 0; k < profile.score.size(); ++k) {
                       // Six decimals keep the answer short: 0.12345678 is sent as 0.123457.
                       score.push_back(std::round(profile.score[k] * 1e6) / 1e6);
                       strength.push_back(std::lround(profile.strength[k]));
                   }
                   res.set_content(Dump({{"first", profile.firstDelay},
                                         {"minAbsDelay", estimate::kMinAbsDelay},
                                         {"score", score},
                                         {"strength", strength}}),
                                   "application/json");
               }));

    // Without an estimator the route does not exist; the "estimate" flag in the controls answer
    // tells the page which case it has.
    if (config_.estimate)
        http_->Get("/api/estimate", Api([this, &descriptor](const Request &req, Response &res) {
                       cli::Settings settings = SettingsParams(req.params, descriptor, {"first", "last"});
                       // A segment's frames, or else the whole clip.
                       long long first = 0, last = clip_.Frames() - 1;
                       // One of the two alone is not enough: "first=24" without "last" fails as a
                       // missing parameter. Both ends belong to the range, so a single frame is
                       // first equal to last.
                       if (req.has_param("first") || req.has_param("last")) {
                           first = FrameParam(req.params, clip_.Frames(), "first");
                           last = FrameParam(req.params, clip_.Frames(), "last");
                           if (first > last)
                               throw cli::UsageError("first: " + std::to_string(first) + " is after last, " +
                                                     std::to_string(last));
                       }
                       std::vector<std::string> found;
                       {
                           // The clip is read through one file position.
                           std::lock_guard<std::mutex> lock(filterMutex_);
                           found = config_.estimate(clip_, first, last);
                       }
                       // The assignments found are laid over the settings from the request, so
                       // controls the estimator does not mention keep the values the page sent.
                       for (const std::string &assignment : found) settings.Assign(assignment);
                       res.set_content(Dump({{"values", Values(settings)}}), "application/json");
                   }));
}

// Keeps the last frame read, so moving a slider on one frame does not read the clip again. The
// caller must hold filterMutex_ for as long as it uses the reference, because a call for another
// frame overwrites the buffer.
const std::vector<PixelYC> &TuneServer::Source(long long frame) {
    if (frame != sourceFrame_) {
        sourceFrame_ = -1;  // a failed read leaves no half-read frame behind
        clip_.ReadLuma(frame, source_);
        sourceFrame_ = frame;
    }
    return source_;
}

std::string TuneServer::Render(long long frame, const cli::Settings &settings, double &filterMs) {
    std::lock_guard<std::mutex> lock(filterMutex_);
    // The filter changes the pixels in place, so it gets a copy; run on source_ itself, it would
    // filter its own output at the next render of the same frame.
    work_ = Source(frame);
    const cli::Y4mFormat &format = clip_.Format();
    filter_.SetValues(settings.Sliders(), settings.Checks());
    // The clock starts after the frame is read and the values are set, so filterMs covers the call
    // of Process alone.
    const auto start = std::chrono::steady_clock::now();
    const int result = filter_.Process(work_.data(), format.width, format.height, format.width, false);
    filterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result == 0) throw cli::PluginError("the plug-in reported failure on frame " + std::to_string(frame));
    return PackLuma(work_);
}

}  // namespace corv::tune
