// The tuning server over real HTTP on loopback, with the built plug-in and a
// clip written for the test.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli/Errors.h"
#include "cli/Plugin.h"
#include "cli/Schedule.h"
#include "cli/Settings.h"
#include "cli/Y4m.h"
#include "tests/Sanitizers.h"
#include "tune/Clip.h"
#include "tune/EstimateTaps.h"
#include "tune/TuneServer.h"

namespace corv::tune {
namespace {

// Runs the tuning server on a loopback port and compares its answers with what Clip, the plug-in
// and the settings code give when called directly. Fixtures write a three-frame clip into a fresh
// directory, and Served owns the clip, the server and the thread that listens. Ordinary requests
// go through the HTTP client; raw sockets send what it would not, such as repeated headers or half
// a request. The plug-in has one working state per process, so a test that compares renders ends
// its server before it makes a filter of its own. Directory listings show whether a request wrote
// a file.
constexpr int kWidth = 720, kHeight = 480, kFrames = 3;
const std::string kToken(64, '7');

// A directory for one test, also used to see which files a request left behind. Cleaning up is not
// recursive: it removes the entries by name and then the directory, so files placed in a
// subdirectory would stay.
class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "tune-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a literal.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        // Names returns a finished set, so the directory is no longer being read while its entries
        // are deleted.
        for (const std::string &name : Names()) std::remove((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    const std::string &Path() const { return path_; }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        if (DIR *d = opendir(path_.c_str())) {
            while (const dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

// Luma code of frame f at row r, column c: every frame different, with edges
// for the echo taps to act on.
uint8_t Code(int f, int r, int c) {
    // The bright bar is 80 columns wide and moves 50 columns a frame: columns 100 to 179 in frame
    // 0, 150 to 229 in frame 1, 200 to 279 in frame 2.
    if (c >= 100 + 50 * f && c < 180 + 50 * f) return 220;
    // The remainder is at most 149, so the background stays between 30 and 179 and cannot equal
    // the bar's 220. Row 0, column 0 of frame 1 is 30 + 11 = 41.
    return static_cast<uint8_t>(30 + (r * 7 + c * 3 + f * 11) % 150);
}

// A clip of `frames` frames; frame headers carry parameters, as some writers add.
void WriteClip(const std::string &path, int frames) {
    std::ofstream out(path, std::ios::binary);
    out << cli::MakeY4mHeader(kWidth, kHeight, "F30000:1001 It A10:11 C420mpeg2") << "\n";
    for (int f = 0; f < frames; ++f) {
        // Odd frames get an 11-byte header line and even ones 6 bytes, so frames are not evenly
        // spaced in the file. A reader that multiplied the frame number by one fixed size would
        // land in the wrong place from frame 2 on.
        out << (f % 2 ? "FRAME Ixyz\n" : "FRAME\n");
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) out.put(static_cast<char>(Code(f, r, c)));
        // Both chroma planes of 4:2:0 together are half the luma size, 172800 bytes here, filled
        // with 128, which is no colour.
        out << std::string(kWidth * kHeight / 2, '\x80');
    }
}

// Loaded at the first call and kept until the process ends, so it outlives each server and filter
// made in a test, as TuneServer demands.
const cli::Plugin &ThePlugin() {
    static const cli::Plugin plugin(CORV_PLUGIN_PATH);
    return plugin;
}

// Starts from the plug-in's defaults, so With({}) is the defaults and a test lists just what
// differs.
cli::Settings With(const std::vector<std::string> &assignments) {
    cli::Settings s(ThePlugin().Descriptor());
    for (const std::string &a : assignments) s.Assign(a);
    return s;
}

// "a=1&b=2" from the same assignments.
std::string Query(const std::vector<std::string> &assignments) {
    // The first assignment gets its "&" too: a=1 and b=2 give "&a=1&b=2". That can follow
    // "?frame=0" directly; a caller with nothing in front has to drop the first character.
    std::string q;
    for (const std::string &a : assignments) q += "&" + a;
    return q;
}

TEST(Clip, ReadsAnyFrameAgainInAnyOrder) {
    TempDir dir;
    const std::string path = dir.Path() + "/clip.y4m";
    WriteClip(path, kFrames);
    Clip clip(path);
    ASSERT_EQ(clip.Frames(), kFrames);
    std::vector<PixelYC> image;
    // Goes back from the last frame to the first and reads frame 1 twice, so neither forward order
    // nor a fresh position is taken for granted.
    for (int f : {2, 0, 1, 1}) {
        clip.ReadLuma(f, image);
        ASSERT_EQ(image.size(), size_t{kWidth} * kHeight);
        // Luma comes back as the 8-bit code times 16, so the bar's 220 reads as 3520. Wrong pixels
        // are counted so that a bad frame gives one message and not up to 345600.
        int wrong = 0;
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c) wrong += image[r * kWidth + c].y != Code(f, r, c) << 4;
        EXPECT_EQ(wrong, 0) << "frame " << f;
    }
}

TEST(Clip, RefusesWhatItCannotGoBackIn) {
    TempDir dir;
    const std::string headerOnly = dir.Path() + "/empty.y4m", notY4m = dir.Path() + "/not.y4m";
    std::ofstream(headerOnly) << cli::MakeY4mHeader(kWidth, kHeight, "C420mpeg2") << "\n";
    std::ofstream(notY4m) << "RIFF....";
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Gives the pipe a path, so it can be opened like a file although it has no position to go
    // back to.
    const std::string pipePath = "/proc/self/fd/" + std::to_string(pipeEnds[0]);
    const struct {
        std::string path;
        const char *error;
    } cases[] = {
        {"-", "not standard input"},   {pipePath, "not a regular file"}, {dir.Path(), "not a regular file"},
        {headerOnly, "has no frames"}, {notY4m, "not a Y4M stream"},     {dir.Path() + "/missing.y4m", "cannot open"},
    };
    for (const auto &c : cases) {
        try {
            Clip clip(c.path);
            ADD_FAILURE() << c.path << " was taken";
        } catch (const cli::Error &e) {
            // The catch takes the common base class, since the test is about the message and not
            // about which kind of error carries it.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.path << ": " << e.what();
        }
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(PackLuma, SixteenBitLittleEndianTwosComplement) {
    // In bytes, low one first: -1 is ff ff, 256 is 00 01, 4095 is ff 0f and -32768 is 00 80. The
    // second pixel has chroma 5, which must not show up.
    const std::vector<PixelYC> image = {{-1, 0, 0}, {256, 5, 5}, {4095, 0, 0}, {-32768, 0, 0}};
    const std::string bytes = PackLuma(image);
    // The length is given because the expected bytes contain zeros, where a plain literal would
    // end.
    EXPECT_EQ(bytes, std::string("\xff\xff\x00\x01\xff\x0f\x00\x80", 8));
}

// A server on a free port, serving until destroyed.
class Served {
public:
    Served(const std::string &clipPath, const cli::Settings &initial, TuneConfig config)
        : clip_(clipPath), server_(std::make_unique<TuneServer>(ThePlugin(), clip_, initial, std::move(config))) {
        // The port is bound before the thread starts, so port_ is known to the probe and to the
        // test without waiting for Listen.
        port_ = server_->Bind(0);
        thread_ = std::thread([this] { server_->Listen(); });
        // Until the server answers at all.
        httplib::Client probe("127.0.0.1", port_);
        // The probe carries no token and is refused, but a refusal is an answer too and shows that
        // the server is running. It tries up to 200 times with 10 ms between, about 2 s when
        // connections fail at once.
        for (int i = 0; i < 200 && !probe.Get("/"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Served() { Stop(); }
    void Stop() {
        // Stop may be called by the test and then again by the destructor; the empty pointer makes
        // the second call do nothing.
        if (!server_) return;
        server_->Stop();
        // Listen runs on this thread and uses the server, so it has to return before the server is
        // destroyed.
        thread_.join();
        server_.reset();  // the plug-in's ExitFilter runs here
    }
    int Port() const { return port_; }
    const FrontLimits &Limits() const { return server_->Limits(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    httplib::Headers Headers(httplib::Headers extra = {}) const {
        // Added beside what the caller passes, so a test can change Host or Origin and still send
        // the right token.
        extra.emplace(kTokenHeader, kToken);
        return extra;
    }
    httplib::Result Get(const std::string &target, const httplib::Headers &headers) {
        // A new client for each request means a new connection, so one request cannot depend on
        // the state another left.
        httplib::Client client("127.0.0.1", port_);
        return client.Get(target.c_str(), headers);
    }
    httplib::Result Get(const std::string &target) { return Get(target, Headers()); }
    httplib::Result Post(const std::string &target, const httplib::Headers &headers) {
        httplib::Client client("127.0.0.1", port_);
        return client.Post(target.c_str(), headers, "", "text/plain");
    }
    httplib::Result Post(const std::string &target) { return Post(target, Headers()); }
    httplib::Result PostJson(const std::string &target, const std::string &body) {
        httplib::Client client("127.0.0.1", port_);
        return client.Post(target.c_str(), Headers(), body, "application/json");
    }
    Clip &TheClip() { return clip_; }

private:
    // Declared before the server, which keeps a reference to it; members are destroyed in reverse
    // order, so the clip goes last of the two.
    Clip clip_;
    std::unique_ptr<TuneServer> server_;
    int port_ = 0;
    std::thread thread_;
};

class TuneServerTest : public ::testing::Test {
protected:
    // Both paths are built from dir_, which therefore has to be declared before them. The save
    // path is only a name here: until a save succeeds the directory holds the clip alone.
    TuneServerTest() : clipPath_(dir_.Path() + "/clip.y4m"), savePath_(dir_.Path() + "/saved.settings") {
        WriteClip(clipPath_, kFrames);
    }
    TuneConfig Config(bool save = true) const {
        TuneConfig config;
        config.token = kToken;
        // Left empty otherwise, which is how the server is told that the page cannot save.
        if (save) config.saveSettings = savePath_;
        return config;
    }
    TempDir dir_;
    std::string clipPath_, savePath_;
};

TEST_F(TuneServerTest, ATakenPortIsRefused) {
    // Nothing is rendered: the two servers' filter instances would share the
    // plug-in's one working state.
    Served first(clipPath_, With({}), Config());
    Clip clip(clipPath_);
    TuneServer second(ThePlugin(), clip, With({}), Config());
    // The first server asked for port 0 and got a free one; asking for that same number while it
    // is held must fail.
    EXPECT_THROW(second.Bind(first.Port()), cli::UsageError);
}

TEST_F(TuneServerTest, SourceSendsTheFramesLuma) {
    Served served(clipPath_, With({}), Config());
    std::vector<PixelYC> image;
    // Asks for frame 1, then goes back, then ahead, so a frame kept from the request before would
    // be noticed.
    for (int f : {1, 0, 2}) {
        const auto res = served.Get("/api/source?frame=" + std::to_string(f));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        // Opened anew for each frame, so the expected picture does not depend on where the served
        // clip was last read.
        Clip reference(clipPath_);
        reference.ReadLuma(f, image);
        EXPECT_EQ(res->body, PackLuma(image)) << "frame " << f;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    }
}

TEST_F(TuneServerTest, RenderIsThePluginsOutputWhileNotSaving) {
    const struct {
        int frame;
        std::vector<std::string> set;
        bool blurred;  // differs from what the plug-in makes while saving
    } cases[] = {
        {0, {}, false},
        {1, {"tap1=1", "t1pos=40", "t1gain=-100"}, false},
        {2, {"tap1=1", "t1pos=40", "t1gain=-100", "tap4=1", "t4pos=-60", "t4gain=30", "txpos=5"}, false},
        {1, {"vblur=1"}, true},
        {0, {"vblur=1", "hblur=1", "tap2=1", "t2pos=130", "t2gain=70"}, true},
        {2, {"hsync=0", "synclv=40", "syncpos=-7", "tap3=1", "t3pos=3", "t3gain=-90"}, false},
    };
    // All renders first, then the reference: the plug-in keeps one working
    // state for the process, so two filter instances must not overlap.
    std::vector<std::string> rendered;
    {
        // The block ends the server, and with it the server's filter instance, before the
        // reference instances below are made.
        Served served(clipPath_, With({}), Config());
        for (const auto &c : cases) {
            const auto res = served.Get("/api/render?frame=" + std::to_string(c.frame) + Query(c.set));
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200) << res->body;
            // The filter's own time travels in this header, apart from the body, which holds
            // nothing but samples.
            EXPECT_NE(res->get_header_value("Server-Timing").find("filter;dur="), std::string::npos);
            rendered.push_back(res->body);
        }
    }
    Clip clip(clipPath_);
    std::vector<PixelYC> source, image;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        const cli::Settings settings = With(c.set);
        // A new instance for each case, gone at the end of the round, so two never exist together.
        cli::FilterInstance filter(ThePlugin(), settings.Sliders(), settings.Checks());
        clip.ReadLuma(c.frame, source);
        // Process works in place, so it gets a copy; source is needed unchanged for the comparison
        // below and for the second pass.
        image = source;
        filter.Process(image.data(), kWidth, kHeight, kWidth, false);
        EXPECT_EQ(rendered[i], PackLuma(image)) << "case " << i;
        if (!c.set.empty()) {
            // Without this, a server and a reference that both ignored the settings would agree
            // and pass.
            EXPECT_NE(rendered[i], PackLuma(source)) << "case " << i << " changes the picture";
        }
        image = source;
        filter.Process(image.data(), kWidth, kHeight, kWidth, true);
        // The last argument says whether the host is saving. With vblur or hblur on the two
        // results must differ, and in the other cases they must be equal, which shows that the
        // server renders with false.
        EXPECT_EQ(rendered[i] != PackLuma(image), c.blurred) << "case " << i;
    }
}

TEST_F(TuneServerTest, BadParametersGet400WithAMessage) {
    Served served(clipPath_, With({}), Config());
    // The list of allowed names depends on the path: render takes frame and settings, source takes
    // frame alone, and save takes settings, so "frame" is an unknown setting there. Frame 3 is the
    // first past a three-frame clip.
    const struct {
        bool post;
        std::string target;
        const char *message;
    } cases[] = {
        {false, "/api/render?frame=0&bogus=1", "unknown setting \"bogus\""},
        {false, "/api/render?frame=0&t1pos=4.5", "\"4.5\" is not an integer; it takes -100 to 500"},
        {false, "/api/render?frame=0&t1gain=101", "101 is out of range; it takes -100 to 100"},
        {false, "/api/render?frame=0&tap1=-1", "out of range; it takes 0 or 1"},
        {false, "/api/render?frame=0&t1pos=1&t1pos=2", "more than once"},
        {false, "/api/render?t1pos=1", "\"frame\" is missing"},
        {false, "/api/render?frame=3", "frame: 3 is out of range; the clip has frames 0 to 2"},
        {false, "/api/render?frame=one", "\"one\" is not an integer"},
        {false, "/api/source?frame=0&tap1=1", "unknown parameter \"tap1\""},
        {false, "/api/source?frame=-1", "out of range"},
        {false, "/api/controls?x=1", "unknown parameter \"x\""},
        {false, "/api/profile?frame=0&bogus=1", "unknown setting \"bogus\""},
        {false, "/api/profile?frame=0&synclv=101", "101 is out of range; it takes -100 to 100"},
        {false, "/api/profile?synclv=1", "\"frame\" is missing"},
        {false, "/api/profile?frame=3", "frame: 3 is out of range; the clip has frames 0 to 2"},
        {true, "/api/save?t6pos=600", "600 is out of range; it takes -100 to 500"},
        {true, "/api/save?frame=0", "unknown setting \"frame\""},
    };
    for (const auto &c : cases) {
        const auto res = c.post ? served.Post(c.target) : served.Get(c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, 400) << c.target;
        // The text is checked as well as the status, since the page's user is to learn which value
        // was wrong and what it takes.
        EXPECT_NE(res->body.find(c.message), std::string::npos) << c.target << ": " << res->body;
    }
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m"})) << "a refused save writes nothing";
}

TEST_F(TuneServerTest, SaveWritesTheHostsSettingsFormatToTheGivenPathOnly) {
    const std::vector<std::string> set = {"tap2=1", "t2pos=130", "t2gain=-55", "synclv=-7", "hsync=0"};
    Served served(clipPath_, With({}), Config());
    // Query starts with "&", which is dropped after the question mark.
    const auto res = served.Post("/api/save?" + Query(set).substr(1));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(nlohmann::json::parse(res->body)["path"], savePath_);
    std::ifstream in(savePath_);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared byte for byte with what Settings itself writes, so the server cannot drift into a
    // format of its own.
    EXPECT_EQ(saved, With(set).Serialize());
    // The full listing also shows that no temporary file stays behind.
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m", "saved.settings"}));
    // And it reads back as the same settings.
    cli::Settings loaded(ThePlugin().Descriptor());
    loaded.Load(savePath_);
    EXPECT_EQ(loaded.Sliders(), With(set).Sliders());
    EXPECT_EQ(loaded.Checks(), With(set).Checks());
}

TEST_F(TuneServerTest, SaveWithoutAPathIsRefused) {
    Served served(clipPath_, With({}), Config(false));
    const auto res = served.Post("/api/save?tap1=1");
    ASSERT_TRUE(res);
    // 409 and not 400: the settings sent are valid, but the server was started without a place to
    // put them. The message names the option that gives one.
    EXPECT_EQ(res->status, 409);
    EXPECT_NE(res->body.find("--save-settings"), std::string::npos) << res->body;
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m"}));
}

TEST_F(TuneServerTest, ControlsDescribeEverySettingInOrderWithItsStartingValue) {
    const cli::Settings initial = With({"t1pos=40", "tap1=1"});
    Served served(clipPath_, initial, Config());
    const auto res = served.Get("/api/controls");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["frames"], kFrames);
    EXPECT_EQ(body["width"], kWidth);
    EXPECT_EQ(body["height"], kHeight);
    // The page gets the clip's file name without its directory, while the save path is sent in
    // full.
    EXPECT_EQ(body["clip"], "clip.y4m");
    EXPECT_EQ(body["save"], savePath_);
    EXPECT_EQ(body["estimate"], false);
    const auto &all = initial.All();
    ASSERT_EQ(body["controls"].size(), all.size());
    // Compared by position, so the order of the controls is part of what the page is promised.
    for (size_t i = 0; i < all.size(); ++i) {
        const auto &c = body["controls"][i];
        EXPECT_EQ(c["name"], all[i].shortName);
        EXPECT_EQ(c["label"], all[i].label);
        EXPECT_EQ(c["kind"], all[i].checkBox ? "check" : "slider");
        EXPECT_EQ(c["min"], all[i].minimum);
        EXPECT_EQ(c["max"], all[i].maximum);
        EXPECT_EQ(c["default"], all[i].defaultValue);
        // The starting value and the default are separate: t1pos was set to 40 and tap1 to 1 here,
        // and "default" must still be the plug-in's own.
        EXPECT_EQ(c["value"], initial.Value(all[i]));
    }
}

TEST_F(TuneServerTest, AClipNameThatIsNotUtf8StillDescribesTheControls) {
    // The byte ff cannot occur in UTF-8, while JSON text has to be UTF-8, so the name cannot be
    // sent as it is.
    const std::string odd = dir_.Path() + "/cl\xffip.y4m";
    WriteClip(odd, 1);
    Served served(odd, With({}), Config());
    const auto res = served.Get("/api/controls");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The bad byte becomes U+FFFD, the replacement character, which is ef bf bd in UTF-8; the
    // letters around it stay.
    EXPECT_EQ(nlohmann::json::parse(res->body)["clip"], "cl\xef\xbf\xbdip.y4m");
}

TEST_F(TuneServerTest, TheEstimatorFillsTheSettingsItFindsAndKeepsTheRest) {
    TuneConfig config = Config();
    // The estimator writes to these through references from the server's side, so they are
    // declared before the server and outlive it.
    long long framesSeen = 0, firstSeen = -1, lastSeen = -1;
    config.estimate = [&](Clip &clip, long long first, long long last) {
        framesSeen = clip.Frames();
        firstSeen = first;
        lastSeen = last;
        return std::vector<std::string>{"tap1=1", "t1pos=33", "t1gain=-90"};
    };
    Served served(clipPath_, With({}), config);
    const auto controls = served.Get("/api/controls");
    ASSERT_TRUE(controls);
    EXPECT_EQ(nlohmann::json::parse(controls->body)["estimate"], true);
    // The request carries the page's present settings. The estimator's t1pos=33 wins over the 7
    // sent, t2gain=5 and vblur=1 survive because it does not name them, and hsync, named by
    // neither, keeps its default of 1.
    const auto res = served.Get("/api/estimate?t2gain=5&t1pos=7&vblur=1");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const auto values = nlohmann::json::parse(res->body)["values"];
    EXPECT_EQ(values["tap1"], 1);
    EXPECT_EQ(values["t1pos"], 33);
    EXPECT_EQ(values["t1gain"], -90);
    EXPECT_EQ(values["t2gain"], 5);
    EXPECT_EQ(values["vblur"], 1);
    EXPECT_EQ(values["hsync"], 1);
    EXPECT_EQ(framesSeen, kFrames);
    EXPECT_EQ(firstSeen, 0);
    // Without first and last in the request the range is the whole clip, 0 to 2, both ends
    // included.
    EXPECT_EQ(lastSeen, kFrames - 1);
    EXPECT_EQ(served.Get("/api/estimate?t1pos=900")->status, 400);
}

TEST_F(TuneServerTest, TheEstimateReadsTheFramesItIsGivenOnly) {
    TuneConfig config = Config();
    long long firstSeen = -1, lastSeen = -1;
    // Counted to show that a refused range never reaches the estimator; the frames last seen alone
    // would not tell a repeated call from none.
    int calls = 0;
    config.estimate = [&](Clip &, long long first, long long last) {
        ++calls;
        firstSeen = first;
        lastSeen = last;
        return std::vector<std::string>{"tap1=1"};
    };
    Served served(clipPath_, With({}), config);
    // Both ends count, so first=2&last=2 is one frame and valid. The two parameters go together:
    // either one alone is refused, and does not fall back to the start or end of the clip.
    const struct {
        const char *query;
        long long first, last;  // -1: refused with `error`
        const char *error;
    } cases[] = {
        {"first=1&last=2", 1, 2, ""},
        {"first=2&last=2&t2gain=5", 2, 2, ""},
        {"first=0&last=0", 0, 0, ""},
        {"first=2&last=1", -1, -1, "after last"},
        {"first=1", -1, -1, "\"last\" is missing"},
        {"last=1", -1, -1, "\"first\" is missing"},
        {"first=1&last=3", -1, -1, "last: 3 is out of range"},
        {"first=-1&last=1", -1, -1, "first: -1 is out of range"},
        {"first=x&last=1", -1, -1, "not an integer"},
        {"first=0&first=1&last=1", -1, -1, "more than once"},
    };
    for (const auto &c : cases) {
        const int before = calls;
        const auto res = served.Get(std::string("/api/estimate?") + c.query);
        ASSERT_TRUE(res) << c.query;
        // A row expects refusal when its first is -1, a number no accepted range can have.
        if (c.first < 0) {
            EXPECT_EQ(res->status, 400) << c.query;
            EXPECT_NE(res->body.find(c.error), std::string::npos) << c.query << ": " << res->body;
            EXPECT_EQ(calls, before) << c.query << ": the estimator ran";
            continue;
        }
        ASSERT_EQ(res->status, 200) << c.query << ": " << res->body;
        EXPECT_EQ(firstSeen, c.first) << c.query;
        EXPECT_EQ(lastSeen, c.last) << c.query;
        EXPECT_EQ(nlohmann::json::parse(res->body)["values"]["tap1"], 1) << c.query;
    }
}

// Frames 0 to 3 of a clip from one reception, 4 to 7 from another, each with
// its own echo on the host's test pattern.
TEST_F(TuneServerTest, EstimateTapsFindsTheEchoOfItsFramesOnly) {
    // Makes a four-frame clip of the test pattern with one echo, written as delay:strength. An
    // ASSERT that fails in a lambda leaves only the lambda, and the test goes on.
    const auto simulate = [&](const std::string &out, const std::string &echo) {
        const std::string command =
            std::string("'") + CORV_CLI_PATH + "' simulate --pattern -n 4 '" + out + "' -e " + echo + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    simulate(dir_.Path() + "/a.y4m", "40:0.2");
    simulate(dir_.Path() + "/b.y4m", "130:-0.15");
    const auto read = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string a = read(dir_.Path() + "/a.y4m"), b = read(dir_.Path() + "/b.y4m");
    const std::string tape = dir_.Path() + "/tape.y4m";
    // Joins the two files into one stream of eight frames. The second file's stream header, its
    // first line, is cut off because a Y4M stream has one. The temporary stream closes at the end
    // of the statement, so the clip opened next sees all the bytes.
    std::ofstream(tape, std::ios::binary) << a << b.substr(b.find('\n') + 1);

    Clip clip(tape);
    ASSERT_EQ(clip.Frames(), 8);
    // The delays of the taps that are on, common offset included.
    const auto delays = [](const std::vector<std::string> &found) {
        std::map<std::string, int> v;
        for (const std::string &f : found) v[f.substr(0, f.find('='))] = std::stoi(f.substr(f.find('=') + 1));
        std::set<int> on;
        for (int t = 1; t <= 6; ++t)
            if (v["tap" + std::to_string(t)]) on.insert(v["t" + std::to_string(t) + "pos"] + v["txpos"]);
        return on;
    };
    // Allows a distance of 1, since the estimate may round to the neighbouring position.
    const auto near = [](const std::set<int> &on, int delay) {
        for (int d : on)
            if (std::abs(d - delay) <= 1) return true;
        return false;
    };
    const std::set<int> first = delays(EstimateTaps(clip, 0, 3)), second = delays(EstimateTaps(clip, 4, 7));
    // Each range must show its own echo and not the other's; an estimate over the whole tape could
    // pass the first half of either check but not both.
    EXPECT_TRUE(near(first, 40) && !near(first, 130)) << ::testing::PrintToString(first);
    EXPECT_TRUE(near(second, 130) && !near(second, 40)) << ::testing::PrintToString(second);
    // Eight frames end at 7, so a last frame of 8 is outside; the next call has its ends the wrong
    // way round.
    EXPECT_THROW(EstimateTaps(clip, 4, 8), cli::UsageError);
    EXPECT_THROW(EstimateTaps(clip, 5, 4), cli::UsageError);
}

TEST_F(TuneServerTest, EstimateTapsSetsOnlyTheTapsFromTheClip) {
    // Whatever it finds, the estimate names every tap setting and the stream
    // settings the taps were fitted with, inside their ranges, and nothing else.
    Clip clip(clipPath_);
    const std::vector<std::string> found = EstimateTaps(clip);
    std::set<std::string> names;
    for (const std::string &a : found) names.insert(a.substr(0, a.find('=')));
    std::set<std::string> taps;
    // Every slider counts, but of the check boxes only indexes 0 to 6, hsync and the six taps. A
    // box added at a later index stays out of the estimate; one inserted earlier would shift this
    // range.
    for (int i = 0; i < CORV_SLIDER_COUNT; ++i) taps.insert(cli::kSliderShortNames[i]);
    for (int i = 0; i <= 6; ++i) taps.insert(cli::kCheckShortNames[i]);
    EXPECT_EQ(names, taps);
    cli::Settings settings(ThePlugin().Descriptor());
    // Assign checks name and range, so the estimate can be put into the settings without further
    // checks.
    for (const std::string &a : found) EXPECT_NO_THROW(settings.Assign(a)) << a;
}

TEST_F(TuneServerTest, EveryPathIsBehindTheChecks) {
    Served served(clipPath_, With({}), Config());
    // Each set breaks one thing. The second and third carry the right token, so only the Host or
    // the Origin can be the cause of their refusal.
    const httplib::Headers noToken,
        foreignHost = served.Headers({{"Host", "rebind.example:" + std::to_string(served.Port())}}),
        foreignOrigin = served.Headers({{"Origin", "http://rebind.example"}});
    const char *targets[] = {"/",
                             "/api/controls",
                             "/api/source?frame=0",
                             "/api/render?frame=0",
                             "/api/save",
                             "/api/estimate?frame=0",
                             "/no/such/page",
                             "/../etc/passwd",
                             "/api/profile?frame=0",
                             "/api/schedule",
                             "/api/boundaries"};
    // Eleven paths, three sets of headers and two methods make 66 requests.
    for (const char *target : targets)
        for (const httplib::Headers *headers : {&noToken, &foreignHost, &foreignOrigin})
            for (bool post : {false, true}) {
                const auto res = post ? served.Post(target, *headers) : served.Get(target, *headers);
                ASSERT_TRUE(res) << target;
                // Also 403 for a path that does not exist and for a method a path does not take,
                // so the checks come before routing and a refused client cannot learn which paths
                // there are.
                EXPECT_EQ(res->status, 403) << target;
                EXPECT_EQ(res->body.rfind("refused: ", 0), 0u) << target << ": " << res->body;
            }
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m"}));
    // With the token: the page, and nothing that is not a route.
    EXPECT_EQ(served.Get("/?token=" + kToken, {})->status, 200);
    EXPECT_EQ(served.Get("/no/such/page")->status, 404);
    // Admitted, but this server has no estimator, so the path does not exist here.
    EXPECT_EQ(served.Get("/api/estimate?frame=0")->status, 404);
    EXPECT_EQ(served.Get("/?token=" + kToken + "&x=1", {})->status, 400);
}

// What a client that is not a browser can send: no Host, or a header twice.
std::string RawRequest(int port, const std::string &request) {
    // Sends the text as it is and returns the status line, or "" when connecting or writing fails.
    // It reads until the server closes the connection, so a request that gets a normal answer
    // should say "Connection: close"; otherwise the call waits for the server to give up on the
    // idle connection.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(TuneServerTest, MissingOrRepeatedHeadersAreRefused) {
    Served served(clipPath_, With({}), Config());
    const std::string host = "Host: " + served.Address() + "\r\n",
                      token = std::string(kTokenHeader) + ": " + kToken + "\r\n";
    const std::string origin = "Origin: http://" + served.Address() + "\r\n";
    // These get 400 and not the 403 of a wrong value. A repeated header is refused even when both
    // copies are right, because it would be open which one counts.
    const struct {
        std::string headers;
        const char *status;
    } cases[] = {
        {host + token, "HTTP/1.1 200 OK"},
        {host + token + origin, "HTTP/1.1 200 OK"},
        {token, "HTTP/1.1 400 Bad Request"},
        {host + host + token, "HTTP/1.1 400 Bad Request"},
        {host + token + token, "HTTP/1.1 400 Bad Request"},
        {host + token + origin + origin, "HTTP/1.1 400 Bad Request"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RawRequest(served.Port(), "GET /api/controls HTTP/1.1\r\nConnection: close\r\n" + c.headers + "\r\n"),
                  c.status)
            << c.headers;
}

TEST_F(TuneServerTest, RepeatedParametersAndNulBytesAreRefused) {
    Served served(clipPath_, With({}), Config());
    const std::string host = "Host: " + served.Address() + "\r\n",
                      token = std::string(kTokenHeader) + ": " + kToken + "\r\n";
    // fr%61me decodes to frame, so repeats have to be looked for after decoding. The NUL bytes are
    // added as separate strings since a literal would end there; one is in a header the server has
    // no use for, and that request is refused all the same.
    const struct {
        std::string request;
        const char *status;
    } cases[] = {
        {"GET /api/source?frame=0 HTTP/1.1\r\n" + host + token, "HTTP/1.1 200 OK"},
        {"GET /api/source?frame=0&frame=0 HTTP/1.1\r\n" + host + token, "HTTP/1.1 400 Bad Request"},
        {"GET /api/source?frame=0&fr%61me=0 HTTP/1.1\r\n" + host + token, "HTTP/1.1 400 Bad Request"},
        {"GET /api/render?frame=0&tap1=1&tap1=1 HTTP/1.1\r\n" + host + token, "HTTP/1.1 400 Bad Request"},
        {"GET /?token=" + kToken + "&token=" + kToken + " HTTP/1.1\r\n" + host, "HTTP/1.1 400 Bad Request"},
        {"GET /api/source?frame=0 HTTP/1.1\r\n" + host + token + "X-Note: a" + std::string(1, '\0') + "b\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /api/source?frame=0 HTTP/1.1\r\n" + host + std::string(kTokenHeader) + ": " + kToken +
             std::string(1, '\0') + "\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RawRequest(served.Port(), c.request + "Connection: close\r\n\r\n"), c.status) << c.request;
}

TEST_F(TuneServerTest, RangeIsIgnored) {
    Served served(clipPath_, With({}), Config());
    // Builds 500 ranges that overlap almost entirely: bytes=0-0, then 2-600002, 4-600004 and so
    // on. Honoured one by one they would make an answer of about 300 MB from one frame.
    std::string ranges = "bytes=0-0";
    for (int i = 1; i < 500; ++i) ranges += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i + 600000);
    for (const std::string &range : {std::string("bytes=0-9"), ranges}) {
        const auto res = served.Get("/api/source?frame=0", served.Headers({{"Range", range}}));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The whole frame with status 200, 720 * 480 samples of two bytes or 691200 bytes, and not
        // a 206 with a part.
        EXPECT_EQ(res->body.size(), size_t{kWidth} * kHeight * 2);
        EXPECT_FALSE(res->has_header("Content-Range"));
    }
}

// A loopback connection to the server, or -1.
int Connect(int port) {
    // Closed on exec, so a program started by a test does not inherit the connection and keep it
    // open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection, waiting at most `ms`.
bool ClosedWithin(int fd, int ms) {
    // The end is fixed once, so data that keeps arriving cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A negative timeout would make poll wait forever, so time already used up counts as 0,
        // which asks once and returns.
        if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // An orderly close reads as 0 and a reset as an error; both mean the server has let go.
        // Data read before that is thrown away.
        if (n <= 0) return true;
    }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The slowest of `n` real requests, one every 100 ms.
double SlowestRealRequest(Served &served, int n) {
    // Each request opens its own connection, so the time includes being accepted beside the other
    // clients. The pause between requests is not counted.
    double slowest = 0;
    for (int i = 0; i < n; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto res = served.Get("/api/controls");
        slowest = std::max(slowest, Seconds(std::chrono::steady_clock::now() - start));
        EXPECT_TRUE(res && res->status == 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return slowest;
}

// The server runs in the test's own process, so this is its memory too. The line looks like
// "VmRSS:   1234 kB": the label is six characters, and stol skips the blanks and stops before the
// unit. Returns -1 when there is no such line.
long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(TuneServerTest, SlowClientsHoldNoWorkerAndMeetTheDeadline) {
    Served served(clipPath_, With({}), Config());
    const FrontLimits &limits = served.Limits();
    // More than a thread pool of the library's size would have workers.
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(Connect(served.Port()));
    std::atomic<bool> done{false};
    // A header byte every 100 ms from each, for longer than the deadline.
    std::thread dripper([&] {
        const std::string request = "GET /api/controls HTTP/1.1\r\nHost: " + served.Address() + "\r\nX-Slow: ";
        for (size_t i = 0; !done; ++i) {
            // Once the text is used up, the last character, a blank, is sent again and again, so
            // the header neither ends nor falls silent. MSG_NOSIGNAL matters because the server
            // closes these connections while bytes are still being sent, and SIGPIPE would end the
            // test program.
            for (int fd : slow) send(fd, &request[std::min(i, request.size() - 1)], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const double slowest = SlowestRealRequest(served, 8);
    std::printf("slowest of 8 requests beside %zu slow clients: %.1f ms\n", slow.size(), 1000 * slowest);
    // Not an ASSERT: leaving here would destroy the dripper thread unjoined, which ends the whole
    // program.
    EXPECT_LT(slowest, 1.0);
    // What remains of the deadline plus one second of grace, counted from before the timed
    // requests. If those took 900 ms, the wait is the deadline plus 100 ms.
    const int left = static_cast<int>(
        limits.deadline.count() + 1000 -
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // The dripper is still sending at this point, so what ends the connections is the limit on the
    // whole request and not one on silence.
    for (int fd : slow) EXPECT_TRUE(ClosedWithin(fd, std::max(left, 0))) << "past the whole-request deadline";
    done = true;
    dripper.join();
    // Closed only after the dripper has ended; otherwise it could send to a descriptor number that
    // had been given to something else.
    for (int fd : slow) close(fd);
}

TEST_F(TuneServerTest, IdleConnectionsCannotShutOutARealRequest) {
    Served served(clipPath_, With({}), Config());
    std::vector<int> idle;
    // These send nothing at all. They come from the same address as the real requests, so they
    // count against the same client's share.
    for (int i = 0; i < 200; ++i) idle.push_back(Connect(served.Port()));
    const double slowest = SlowestRealRequest(served, 3);
    std::printf("slowest of 3 requests beside 200 idle connections: %.1f ms\n", 1000 * slowest);
    EXPECT_LT(slowest, 1.0);
    // Past the per-client cap the oldest have already gone.
    EXPECT_TRUE(ClosedWithin(idle.front(), 100));
    // The newest is still open, so room is made from the oldest end. A wait of 0 looks at the
    // present state only.
    EXPECT_FALSE(ClosedWithin(idle.back(), 0));
    for (int fd : idle) close(fd);
}

TEST_F(TuneServerTest, EndlessHeadersAreCutOffAndTheMemoryComesBack) {
    Served served(clipPath_, With({}), Config());
    const long before = ResidentKiB();
    // 200 MB of header lines, one connection after another while each is cut off.
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    size_t sent = 0, connections = 0, longest = 0;
    const auto start = std::chrono::steady_clock::now();
    // Two bounds: the amount to send, and 20 s so that a server that is slow to cut off fails the
    // test and does not hang it.
    while (sent < 200u << 20 && Seconds(std::chrono::steady_clock::now() - start) < 20) {
        const int fd = Connect(served.Port());
        ASSERT_GE(fd, 0);
        // A server that stopped reading but kept the connection open would block send; after 2 s
        // it returns an error and the loop moves on.
        const timeval patience{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        ++connections;
        std::string request = "GET /api/controls HTTP/1.1\r\nHost: " + served.Address() + "\r\n";
        size_t here = 0;
        // A server without a cap would take it all: one connection stops at 64 MB.
        while (here < size_t{64} << 20 && Seconds(std::chrono::steady_clock::now() - start) < 20) {
            request += line;
            const ssize_t n = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            // Counts what the kernel took, which includes bytes still in socket buffers that the
            // server never read. That is why the limit checked below lies well above the server's
            // own cap.
            here += static_cast<size_t>(n);
            request.clear();
        }
        sent += here;
        longest = std::max(longest, here);
        close(fd);
    }
    const long after = ResidentKiB();
    std::printf("%zu MB of headers over %zu connections, at most %zu kB on one; resident %ld -> %ld kB\n", sent >> 20,
                connections, longest >> 10, before, after);
    EXPECT_GE(sent, 200u << 20);
    EXPECT_LT(longest, size_t{16} << 20) << "a connection took far more than the cap";
    if (!corv::test::kAddressSanitizer) {  // its quarantine holds freed memory
        // Resident memory may grow by less than 32 MB after 200 MB were sent, so header data
        // cannot have been kept after its connection ended.
        EXPECT_LT(after - before, 32 * 1024);
    }
    // Many short lines: the count is capped too.
    std::string many = "GET /api/controls HTTP/1.1\r\nHost: " + served.Address() + "\r\n";
    // Only about 2 kB in all, so it is the number of lines that is refused here and not their
    // size.
    for (int i = 0; i < 200; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
    EXPECT_EQ(RawRequest(served.Port(), many + "\r\n"), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(served.Get("/api/controls")->status, 200);
}

TEST_F(TuneServerTest, StopEndsServingWhileAClientIsStillSending) {
    auto served = std::make_unique<Served>(clipPath_, With({}), Config());
    const int fd = Connect(served->Port());
    // The 21 bytes end inside a header, so the server has a request it cannot finish.
    ASSERT_EQ(send(fd, "GET / HTTP/1.1\r\nX-A: ", 21, MSG_NOSIGNAL), 21);
    // Gives the server time to accept the connection and read the first part; otherwise Stop might
    // come before there was a slow client.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    // Includes joining the listening thread, so the time measured lasts until Listen has returned
    // and the server is gone.
    served->Stop();
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start), 1.0);
    close(fd);
}

// The program itself, stopped by a signal while a client is still sending.
TEST_F(TuneServerTest, TheProgramExitsCleanlyOnASignalDuringASlowClient) {
    for (const int sig : {SIGINT, SIGTERM}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's standard output goes into the pipe, where the test reads which port the
            // program chose.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execl(CORV_CLI_PATH, CORV_CLI_PATH, "tune", "--plugin", CORV_PLUGIN_PATH, clipPath_.c_str(), nullptr);
            // Reached only when exec fails. _exit leaves at once, without running the test
            // program's own cleanup in the child.
            _exit(127);
        }
        // The parent must give up its copy of the write end; with it open, read would not report
        // the end of the output if the child died early, and the loop below would wait forever.
        close(out[1]);
        // The address is the second line of what it prints.
        std::string printed;
        char c;
        while (std::count(printed.begin(), printed.end(), '\n') < 2 && read(out[0], &c, 1) == 1) printed += c;
        const size_t at = printed.find("127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << printed;
        const int port = std::stoi(printed.substr(at + 10));
        const int fd = Connect(port);
        ASSERT_EQ(send(fd, "GET / HTTP/1.1\r\nX-A: ", 21, MSG_NOSIGNAL), 21);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        kill(pid, sig);
        int status = -1;
        // WNOHANG returns 0 while the child runs, so the loop looks every 10 ms and gives up after
        // 5 s.
        while (waitpid(pid, &status, WNOHANG) == 0 && Seconds(std::chrono::steady_clock::now() - start) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double took = Seconds(std::chrono::steady_clock::now() - start);
        // A child that ignored the signal is killed and waited for, so it neither runs on nor
        // stays as a zombie after the test fails.
        if (took >= 5) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_LT(took, 1.0) << "signal " << sig;
        // A program ended by the signal itself has no exit status and fails here: it has to catch
        // the signal, shut down and return 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ", status " << status;
        close(fd);
        close(out[0]);
    }
}

// Three segments, each from the defaults; the last starts past the 3-frame
// clip, where the page cannot reach it but must keep it.
constexpr const char *kSchedule =
    "0    tap1 = 1, t1pos = 40, t1gain = -30, confidence = 0.9\n"
    "2    tap2 = 1, t2pos = 130, t2gain = -55, confidence = 0.75\n"
    "7    synclv = -7\n";
// The settings of kSchedule line by line, without the confidences; a change to one has to be made
// in the other.
const std::vector<std::vector<std::string>> kScheduleSets = {
    {"tap1=1", "t1pos=40", "t1gain=-30"}, {"tap2=1", "t2pos=130", "t2gain=-55"}, {"synclv=-7"}};

// Adds a loaded schedule to the server fixture. Its Config hides the base class's one, so these
// tests run with segments and a schedule path but without a settings path.
class ScheduleTest : public TuneServerTest {
protected:
    ScheduleTest() : schedulePath_(dir_.Path() + "/saved.schedule") {}
    TuneConfig Config(bool save = true) const {
        TuneConfig config;
        config.token = kToken;
        std::istringstream in(kSchedule);
        // Read by the same parser as a schedule file, so the server gets segments in the form a
        // real file would give.
        config.segments = cli::ParseSchedule(in, "fixture", "", ThePlugin().Descriptor());
        if (save) config.saveSchedule = schedulePath_;
        return config;
    }
    // Parses the saved file again, so the tests compare values and not text, and the file also has
    // to be valid.
    std::vector<cli::Segment> Saved() const {
        std::ifstream in(schedulePath_);
        return cli::ParseSchedule(in, schedulePath_, "", ThePlugin().Descriptor());
    }
    std::string schedulePath_;
};

TEST_F(ScheduleTest, ThePageGetsTheSegmentsAndSavesAnEditToThatSegmentOnly) {
    Served served(clipPath_, With(kScheduleSets[0]), Config());
    const auto res = served.Get("/api/controls");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body["saveSchedule"], schedulePath_);
    auto &segments = body["segments"];
    ASSERT_EQ(segments.size(), 3u);
    const long long firsts[] = {0, 2, 7};
    // The third line has no confidence, which the page sees as null.
    const nlohmann::json confidences[] = {0.9, 0.75, nullptr};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(segments[k]["first"], firsts[k]);
        EXPECT_EQ(segments[k]["confidence"], confidences[k]);
        // Every setting, not only those the line names: a segment does not
        // inherit the one before it.
        const cli::Settings expected = With(kScheduleSets[k]);
        for (const cli::SettingInfo &info : expected.All())
            EXPECT_EQ(segments[k]["values"][info.shortName], expected.Value(info)) << k << " " << info.shortName;
    }

    // What the page sends back after changing the second segment's strength.
    segments[1]["values"]["t2gain"] = -20;
    segments[1]["confidence"] = nullptr;
    const auto saved = served.PostJson("/api/schedule", nlohmann::json{{"segments", segments}}.dump());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(nlohmann::json::parse(saved->body)["path"], schedulePath_);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m", "saved.schedule"}));

    const std::vector<cli::Segment> back = Saved();
    ASSERT_EQ(back.size(), 3u);
    const std::vector<std::vector<std::string>> want = {
        kScheduleSets[0], {"tap2=1", "t2pos=130", "t2gain=-20"}, kScheduleSets[2]};
    // A null confidence comes back from the file as -1, the value for none. The edited segment has
    // lost its 0.75, since that belonged to the strength found before.
    const double wantConfidence[] = {0.9, -1, -1};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back[k].first, firsts[k]);
        EXPECT_EQ(back[k].sliders, With(want[k]).Sliders()) << "segment " << k;
        EXPECT_EQ(back[k].checks, With(want[k]).Checks()) << "segment " << k;
        EXPECT_DOUBLE_EQ(back[k].confidence, wantConfidence[k]) << "segment " << k;
    }
}

TEST_F(ScheduleTest, ABadScheduleIsRefusedAndNothingWritten) {
    Served served(clipPath_, With(kScheduleSets[0]), Config());
    // Each body has one thing wrong, from the JSON itself to single values. A number in quotes or
    // with a fraction is refused and not converted, and unknown fields are named so that a
    // misspelt one cannot pass unnoticed.
    const struct {
        const char *body, *message;
    } cases[] = {
        {"segments", "not JSON"},
        {"{}", "segments"},
        {R"({"segments": [], "extra": 1})", "segments"},
        {R"({"segments": []})", "needs a segment"},
        {R"({"segments": [{"values": {}}]})", "first frame"},
        {R"({"segments": [{"first": 1}]})", "frame 0"},
        {R"({"segments": [{"first": 0}, {"first": 4}, {"first": 4}]})", "increase"},
        {R"({"segments": [{"first": 0, "values": {"nosuch": 1}}]})", "nosuch"},
        {R"({"segments": [{"first": 0, "values": {"t1pos": 99999}}]})", "t1pos"},
        {R"({"segments": [{"first": 0, "values": {"t1pos": "40"}}]})", "whole number"},
        {R"({"segments": [{"first": 0, "values": {"tap1": 1.5}}]})", "whole number"},
        {R"({"segments": [{"first": 0, "confidence": 1.5}]})", "confidence"},
        {R"({"segments": [{"first": 0, "settings": "x.txt"}]})", "unknown field"},
        // Inside the 3-frame clip, but for the loaded segment at 7, which is kept.
        {R"({"segments": [{"first": 0}, {"first": 3}]})", "segment 1: frame 3 is past the clip's last frame, 2"},
        {R"({"segments": [{"first": 0}, {"first": 2}, {"first": 8}]})", "segment 2: frame 8 is past"},
        {R"({"segments": [{"first": 0}, {"first": -2}]})", "increase"},
    };
    for (const auto &c : cases) {
        const auto res = served.PostJson("/api/schedule", c.body);
        ASSERT_TRUE(res) << c.body;
        EXPECT_EQ(res->status, 400) << c.body;
        EXPECT_NE(res->body.find(c.message), std::string::npos) << c.body << ": " << res->body;
    }
    // Checked once after all the rows: a single refused body that reached the file would show
    // here.
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m"}));
}

// Every split, merge and move the page makes is checked here before it shows.
TEST_F(ScheduleTest, BoundariesAreCheckedAsASaveChecksThem) {
    Served served(clipPath_, With(kScheduleSets[0]), Config());
    // The loaded segment at 7 is allowed past the clip's end but not required. Permission covers
    // that number alone, so 9 is refused after it. 18446744073709551615 is the largest unsigned
    // 64-bit number and is -1 as a signed one, so it is refused as not increasing.
    const struct {
        const char *body;
        const char *error;  // "" when accepted
    } cases[] = {
        {R"({"firsts": [0, 2, 7]})", ""},
        {R"({"firsts": [0, 1, 2, 7]})", ""},  // a split
        {R"({"firsts": [0, 7]})", ""},        // a merge
        {R"({"firsts": [0, 1]})", ""},        // a move; the segment at 7 may go
        {R"({"firsts": [0]})", ""},
        {R"({"firsts": [1, 2]})", "segment 0: frame 1: the first segment starts at frame 0"},
        {R"({"firsts": [0, 2, 2]})", "segment 2: frame 2: frames must increase"},
        {R"({"firsts": [0, 2, 1]})", "segment 2: frame 1: frames must increase"},
        {R"({"firsts": [0, 3]})", "segment 1: frame 3 is past the clip's last frame, 2"},
        {R"({"firsts": [0, 2, 7, 9]})", "segment 3: frame 9 is past"},
        {R"({"firsts": []})", "needs a segment"},
        {R"({"firsts": [0, 1.5]})", "whole number"},
        {R"({"firsts": [0, "1"]})", "whole number"},
        {R"({"firsts": [0, 18446744073709551615]})", "increase"},
        {R"({"firsts": [0], "more": 1})", "expected"},
        {R"([0, 1])", "expected"},
        {R"({"firsts": [0, 1)", "not JSON"},
    };
    for (const auto &c : cases) {
        const auto res = served.PostJson("/api/boundaries", c.body);
        ASSERT_TRUE(res) << c.body;
        if (*c.error == '\0') {
            EXPECT_EQ(res->status, 200) << c.body << ": " << res->body;
            // An accepted list comes back as it was sent.
            EXPECT_EQ(nlohmann::json::parse(res->body)["firsts"], nlohmann::json::parse(c.body)["firsts"]) << c.body;
        } else {
            EXPECT_EQ(res->status, 400) << c.body;
            EXPECT_NE(res->body.find(c.error), std::string::npos) << c.body << ": " << res->body;
        }
    }
    // The body is valid, so the parameter in the address is what gets this refused.
    EXPECT_EQ(served.PostJson("/api/boundaries?x=1", R"({"firsts": [0]})")->status, 400);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m"}));
}

TEST_F(ScheduleTest, WithoutASavePathTheScheduleIsNotSaved) {
    Served served(clipPath_, With(kScheduleSets[0]), Config(false));
    // A valid schedule, so the missing path is the only reason to refuse it.
    const auto res = served.PostJson("/api/schedule", R"({"segments": [{"first": 0}]})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_NE(res->body.find("--save-schedule"), std::string::npos) << res->body;
    // The page is told by a null that there is nowhere to save, before its user makes any edits.
    EXPECT_EQ(nlohmann::json::parse(served.Get("/api/controls")->body)["saveSchedule"], nullptr);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m"}));
}

// An hour's tape cut every 24 frames, each segment with every setting away
// from its default at its longest: the longest schedule the page sends.
struct LongSchedule {
    std::vector<cli::Segment> loaded;  // as the file had them
    nlohmann::json body;               // every setting changed, as the page sends them
};

LongSchedule AnHoursSchedule(const FilterDescriptor &descriptor) {
    // 4500 * 24 is 108000 frames, an hour at 30 frames a second.
    constexpr long long kSegments = 4500, kFramesEach = 24;
    LongSchedule s;
    const cli::Settings defaults(descriptor);
    nlohmann::json values = nlohmann::json::object();
    for (const cli::SettingInfo &info : defaults.All()) {
        // Picks the value that takes the most characters: a check box is flipped, a slider goes to
        // the end of its range with the longer text. For -100 to 500 that is -100, four characters
        // against three; a tie goes to the minimum.
        int v = info.checkBox
                    ? 1 - info.defaultValue
                    : (std::to_string(info.minimum).size() >= std::to_string(info.maximum).size() ? info.minimum
                                                                                                  : info.maximum);
        // If the longest end happens to be the default, the other end is used, so that each
        // setting really changes.
        if (v == info.defaultValue) v = info.maximum;
        values[info.shortName] = v;
    }
    nlohmann::json segments = nlohmann::json::array();
    for (long long k = 0; k < kSegments; ++k) {
        cli::Segment segment;
        segment.first = k * kFramesEach;
        // The loaded segments keep the defaults while the body changes every value, so a server
        // that wrote back what it had loaded would be caught.
        segment.sliders = defaults.Sliders();
        segment.checks = defaults.Checks();
        s.loaded.push_back(segment);
        segments.push_back({{"first", segment.first},
                            {"values", values},
                            {"confidence", k % 2 ? nlohmann::json(nullptr) : nlohmann::json(0.8333333333333334)}});
    }
    s.body = {{"segments", segments}};
    return s;
}

// The first line of the answer to a request sent on `fd`, waiting at most `ms`.
std::string StatusLine(int fd, int ms) {
    // Returns as soon as a status line is complete, unlike RawRequest, which waits for the close.
    // The refusals below come while the request's body is still unsent. On a timeout it returns
    // what has arrived, often "", which then fails the comparison.
    std::string answer;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (answer.find("\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(ScheduleTest, AnHoursScheduleIsSavedWhole) {
    const LongSchedule hour = AnHoursSchedule(ThePlugin().Descriptor());
    TuneConfig config = Config();
    // The clip has three frames, so all segments but the first lie past its end. They are accepted
    // on saving because the same first frames were loaded.
    config.segments = hour.loaded;
    Served served(clipPath_, With({}), config);
    const std::string body = hour.body.dump();
    // Far past the cap on every other body.
    ASSERT_GT(body.size(), 16 * served.Limits().bodyBytes);
    ASSERT_LE(body.size(), served.Limits().largeBodyBytes);
    const auto start = std::chrono::steady_clock::now();
    const auto res = served.PostJson("/api/schedule", body);
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    std::printf("a schedule of %zu segments, %zu bytes, saved in %.0f ms\n", hour.loaded.size(), body.size(),
                1000 * took);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body.substr(0, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["segments"], hour.loaded.size());
    const std::vector<cli::Segment> back = Saved();
    ASSERT_EQ(back.size(), hour.loaded.size());
    cli::Settings changed(ThePlugin().Descriptor());
    // All segments of the body carry the same values, so the first one's serve as the expectation
    // for the rest.
    for (const auto &[name, value] : hour.body["segments"][0]["values"].items())
        changed.Set(name, std::to_string(value.get<int>()));
    // Looks at ten segments, 0, 499 and so on up to 4491; the size above and the last first frame
    // below cover the ends.
    for (size_t k = 0; k < back.size(); k += 499) {
        EXPECT_EQ(back[k].first, hour.loaded[k].first) << k;
        EXPECT_EQ(back[k].sliders, changed.Sliders()) << k;
        EXPECT_EQ(back[k].checks, changed.Checks()) << k;
    }
    EXPECT_EQ(back.back().first, hour.loaded.back().first);
}

// The longer bound is the schedule's alone, and only a few such bodies are
// held at once: 128 connections cannot hold 128 of them.
TEST_F(ScheduleTest, LongBodiesAreBoundedInSizePathAndNumber) {
    const LongSchedule hour = AnHoursSchedule(ThePlugin().Descriptor());
    TuneConfig config = Config();
    config.segments = hour.loaded;
    Served served(clipPath_, With({}), config);
    const FrontLimits &limits = served.Limits();
    const std::string body = hour.body.dump();
    // Builds the head alone, with whatever length it is told to announce, so a test can promise
    // more than it sends.
    const auto head = [&](const std::string &target, size_t length) {
        return "POST " + target + " HTTP/1.1\r\nHost: " + served.Address() + "\r\n" + kTokenHeader + ": " + kToken +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // Each length is one byte over its cap and no body follows, so the server has to refuse on the
    // announced length without waiting. /api/schedule/x gets the small cap: the larger one belongs
    // to the exact path and not to what begins with it.
    const struct {
        std::string target;
        size_t length;
        const char *status;
    } refused[] = {
        {"/api/schedule", limits.largeBodyBytes + 1, "HTTP/1.1 413 Payload Too Large"},
        {"/api/save", limits.bodyBytes + 1, "HTTP/1.1 413 Payload Too Large"},
        {"/api/boundaries", limits.bodyBytes + 1, "HTTP/1.1 413 Payload Too Large"},
        {"/api/schedule/x", limits.bodyBytes + 1, "HTTP/1.1 413 Payload Too Large"},
    };
    for (const auto &c : refused) {
        const int fd = Connect(served.Port());
        const std::string request = head(c.target, c.length);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        EXPECT_EQ(StatusLine(fd, 2000), c.status) << c.target;
        close(fd);
    }

    // Long bodies on their way: as many as allowed are read, the next is refused.
    std::vector<int> held;
    for (size_t i = 0; i < limits.largeBodies; ++i) {
        held.push_back(Connect(served.Port()));
        // Announces the whole body but sends half, so the server has to keep what it has and wait
        // for the rest, and the place stays taken.
        const std::string request = head("/api/schedule", body.size()) + body.substr(0, body.size() / 2);
        ASSERT_EQ(send(held.back(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    // Lets the server read the heads and count these bodies before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int extra = Connect(served.Port());
    const std::string request = head("/api/schedule", body.size()) + body.substr(0, 4096);
    ASSERT_EQ(send(extra, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // 503 and not 413: the size is allowed, there is just no place free now, and the same request
    // may succeed later.
    EXPECT_EQ(StatusLine(extra, 2000), "HTTP/1.1 503 Service Unavailable");
    close(extra);
    // Short requests go on meanwhile.
    EXPECT_EQ(served.Get("/api/controls")->status, 200);
    // One that ends gives its place back.
    close(held.back());
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The other unfinished bodies are still held, so success shows that the closed connection's
    // place, and no more than that, was enough.
    const auto res = served.PostJson("/api/schedule", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body.substr(0, 200);
    for (int fd : held) close(fd);
    // The file holds the one schedule that arrived complete; the half bodies left no trace in it.
    EXPECT_EQ(Saved().size(), hour.loaded.size());
}

// The command refuses what would make Save ambiguous or destructive before
// it serves anything.
TEST_F(ScheduleTest, TheCommandRefusesConflictingOptions) {
    { std::ofstream(dir_.Path() + "/in.schedule") << kSchedule; }
    const std::string schedule = dir_.Path() + "/in.schedule";
    // One row for each conflict: two places to save, settings given beside a schedule that already
    // has its own, a save path that is the clip itself, and a schedule that cannot be opened.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--save-schedule", schedulePath_, "--save-settings", savePath_}, "not both"},
        {{"--schedule", schedule, "--save-schedule", schedulePath_, "--save-settings", savePath_}, "leave out"},
        {{"--schedule", schedule, "--set", "tap1=1"}, "leave out"},
        {{"--schedule", schedule, "--save-settings", savePath_}, "leave out"},
        {{"--schedule", schedule, "--save-schedule", clipPath_}, "would destroy the clip"},
        {{"--schedule", dir_.Path() + "/missing.schedule"}, "missing.schedule"},
    };
    for (const auto &c : cases) {
        std::string command = std::string("timeout 20 '") + CORV_CLI_PATH + "' tune --plugin '" + CORV_PLUGIN_PATH +
                              "' '" + clipPath_ + "' --port 1";
        for (const std::string &a : c.args) command += " '" + a + "'";
        // Error messages go to standard error, while popen reads standard output alone, so the two
        // are joined.
        command += " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string printed;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) printed += buffer;
        const int status = pclose(pipe);
        // Being stopped by timeout also gives a status other than 0, so the message and the
        // missing address are checked as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << command << "\n" << printed;
        EXPECT_NE(printed.find(c.message), std::string::npos) << command << "\n" << printed;
        EXPECT_EQ(printed.find("127.0.0.1:1/"), std::string::npos) << "served: " << printed;
    }
    // Neither save path was created, so the refusal came before any file was opened for writing.
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"clip.y4m", "in.schedule"}));
}

}  // namespace
}  // namespace corv::tune
