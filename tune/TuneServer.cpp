#include "tune/TuneServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Errors.h"
#include "cli/OutputFile.h"
#include "cli/Text.h"
#include "tune/Page.h"
#include "tune/Params.h"

namespace corv::tune {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

void Fail(Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(message + "\n", kText);
}

// File names need not be UTF-8; a byte that is not becomes U+FFFD rather than
// failing the answer.
std::string Dump(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

json Values(const cli::Settings& settings) {
    json values = json::object();
    for (const cli::SettingInfo& s : settings.All()) values[s.shortName] = settings.Value(s);
    return values;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string PackLuma(const std::vector<PixelYC>& image) {
    std::string bytes(image.size() * 2, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        const auto v = static_cast<uint16_t>(image[i].y);
        bytes[2 * i] = static_cast<char>(v & 0xff);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return bytes;
}

TuneServer::TuneServer(const cli::Plugin& plugin, Clip& clip, const cli::Settings& initial, TuneConfig config)
    : plugin_(plugin),
      clip_(clip),
      initial_(initial),
      config_(std::move(config)),
      http_(std::make_unique<httplib::Server>()),
      filter_(plugin, initial.Sliders(), initial.Checks()) {
    access_.token = config_.token;
    // The page holds its connections open; a short keep-alive lets Stop
    // return soon after Ctrl-C instead of waiting out idle connections.
    http_->set_keep_alive_timeout(1);
    http_->set_keep_alive_max_count(1000);
    http_->set_read_timeout(5, 0);
    http_->set_write_timeout(5, 0);
    http_->set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, with which a second server
    // could take the same port and half the page's requests.
    http_->set_socket_options([](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http_->set_payload_max_length(64 * 1024);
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

TuneServer::~TuneServer() = default;

int TuneServer::Bind(int port) {
    if (port < 0 || port > 65535) throw cli::UsageError("--port takes 0 (any free port) to 65535");
    const int bound = port == 0 ? http_->bind_to_any_port("127.0.0.1")
                                : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) throw cli::UsageError("cannot listen on 127.0.0.1 port " + std::to_string(port));
    access_.address = "127.0.0.1:" + std::to_string(bound);
    return bound;
}

bool TuneServer::Listen() { return http_->listen_after_bind(); }

void TuneServer::Stop() { http_->stop(); }

std::string TuneServer::PageUrl() const { return "http://" + access_.address + "/?token=" + access_.token; }

TuneServer::Handler TuneServer::Api(Handler handler) {
    return [handler](const Request& req, Response& res) {
        try {
            handler(req, res);
        } catch (const cli::UsageError& e) {
            Fail(res, 400, e.what());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvellanite: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
            Fail(res, 500, e.what());
        }
    };
}

void TuneServer::Routes() {
    using Result = httplib::Server::HandlerResponse;
    http_->set_pre_routing_handler([this](const Request& req, Response& res) {
        const bool page = req.path == "/";
        if (req.get_header_value_count("Host") != 1 || req.get_header_value_count("Origin") > 1 ||
            (page ? req.get_param_value_count("token") : req.get_header_value_count(kTokenHeader)) > 1) {
            Fail(res, 400, "refused: Host, Origin and the token may each be given once");
            return Result::Handled;
        }
        std::optional<std::string> origin;
        if (req.has_header("Origin")) origin = req.get_header_value("Origin");
        const std::string token = page ? req.get_param_value("token") : req.get_header_value(kTokenHeader);
        if (const auto why = access_.Refusal(req.get_header_value("Host"), origin, token)) {
            Fail(res, 403, *why);
            return Result::Handled;
        }
        return Result::Unhandled;
    });

    const FilterDescriptor& descriptor = plugin_.Descriptor();

    http_->Get("/", Api([](const Request& req, Response& res) {
        OnlyParams(req.params, {"token"});
        res.set_content(kTunePage, kTunePageSize, "text/html; charset=utf-8");
    }));

    http_->Get("/api/controls", Api([this, &descriptor](const Request& req, Response& res) {
        OnlyParams(req.params, {});
        json controls = json::array();
        for (const cli::SettingInfo& s : initial_.All())
            controls.push_back({{"name", s.shortName},
                                {"label", s.label},
                                {"kind", s.checkBox ? "check" : "slider"},
                                {"min", s.minimum},
                                {"max", s.maximum},
                                {"default", s.defaultValue},
                                {"value", initial_.Value(s)}});
        const cli::Y4mFormat& format = clip_.Format();
        const json body = {
            {"name", cli::Cp932ToUtf8(descriptor.name)},
            {"information", cli::Cp932ToUtf8(descriptor.information)},
            {"clip", FileName(clip_.Path())},
            {"frames", clip_.Frames()},
            {"width", format.width},
            {"height", format.height},
            {"controls", controls},
            {"save", config_.saveSettings.empty() ? json(nullptr) : json(config_.saveSettings)},
            {"estimate", static_cast<bool>(config_.estimate)},
        };
        res.set_content(Dump(body), "application/json");
    }));

    http_->Get("/api/source", Api([this](const Request& req, Response& res) {
        OnlyParams(req.params, {"frame"});
        const long long frame = FrameParam(req.params, clip_.Frames());
        std::lock_guard<std::mutex> lock(filterMutex_);
        res.set_content(PackLuma(Source(frame)), "application/octet-stream");
    }));

    http_->Get("/api/render", Api([this, &descriptor](const Request& req, Response& res) {
        const auto start = std::chrono::steady_clock::now();
        const cli::Settings settings = SettingsParams(req.params, descriptor, {"frame"});
        const long long frame = FrameParam(req.params, clip_.Frames());
        double filterMs = 0;
        std::string body = Render(frame, settings, filterMs);
        const double totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // What the page shows beside the time to its picture.
        char timing[96];
        std::snprintf(timing, sizeof timing, "filter;dur=%.2f, render;dur=%.2f", filterMs, totalMs);
        res.set_header("Server-Timing", timing);
        res.set_content(std::move(body), "application/octet-stream");
    }));

    http_->Post("/api/save", Api([this, &descriptor](const Request& req, Response& res) {
        if (config_.saveSettings.empty())
            return Fail(res, 409, "no settings file to save to: start corvellanite tune with --save-settings PATH");
        const cli::Settings settings = SettingsParams(req.params, descriptor, {});
        cli::WriteTextFile(config_.saveSettings, settings.Serialize());
        res.set_content(Dump({{"path", config_.saveSettings}}), "application/json");
    }));

    if (config_.estimate)
        http_->Get("/api/estimate", Api([this, &descriptor](const Request& req, Response& res) {
            cli::Settings settings = SettingsParams(req.params, descriptor, {});
            std::vector<std::string> found;
            {
                // The clip is read through one file position.
                std::lock_guard<std::mutex> lock(filterMutex_);
                found = config_.estimate(clip_);
            }
            for (const std::string& assignment : found) settings.Assign(assignment);
            res.set_content(Dump({{"values", Values(settings)}}), "application/json");
        }));
}

const std::vector<PixelYC>& TuneServer::Source(long long frame) {
    if (frame != sourceFrame_) {
        sourceFrame_ = -1;  // a failed read leaves no half-read frame behind
        clip_.ReadLuma(frame, source_);
        sourceFrame_ = frame;
    }
    return source_;
}

std::string TuneServer::Render(long long frame, const cli::Settings& settings, double& filterMs) {
    std::lock_guard<std::mutex> lock(filterMutex_);
    work_ = Source(frame);
    const cli::Y4mFormat& format = clip_.Format();
    filter_.SetValues(settings.Sliders(), settings.Checks());
    const auto start = std::chrono::steady_clock::now();
    const int result = filter_.Process(work_.data(), format.width, format.height, format.width, false);
    filterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (result == 0) throw cli::PluginError("the plug-in reported failure on frame " + std::to_string(frame));
    return PackLuma(work_);
}

}  // namespace corv::tune
