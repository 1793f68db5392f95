// Shared by the host's tests: the built programs, temporary folders, running
// a command, ffmpeg, reading Y4M files back.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Y4m.h"

namespace corv::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corv-cli-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        return names;
    }
};

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result {
    int status;
    std::string err;  // standard error
};

// Runs a shell command line with standard error captured in `dir`.
inline Result Shell(const std::string &command, const TempDir &dir) {
    const std::string errFile = dir / ".stderr";
    const int raw = std::system(("bash -o pipefail -c " + Quote(command) + " 2>" + Quote(errFile)).c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), ReadFile(errFile)};
    fs::remove(errFile);
    return r;
}

inline std::string Cli() { return Quote(CORV_CLI_PATH); }

// ffmpeg, which tools/setup.sh installs; a test that needs it fails without it.
inline std::string Ffmpeg() {
    const std::string path = CORV_FFMPEG;
    if (path.empty()) ADD_FAILURE() << "ffmpeg was not found at configure time; run tools/setup.sh";
    return Quote(path) + " -hide_banner -nostdin -v error";
}

// A clip made by ffmpeg's lavfi source, e.g. "testsrc" at "yuv420p"; ffmpeg
// writes depths above 8 bits to Y4M only with -strict -1.
inline void MakeClip(const TempDir &dir, const std::string &file, const std::string &source, const std::string &pixFmt,
                     int frames, const std::string &size = "720x480") {
    const Result r = Shell(Ffmpeg() + " -f lavfi -i " + source + "=size=" + size + ":rate=30000/1001 -frames:v " +
                               std::to_string(frames) + " -pix_fmt " + pixFmt + " -strict -1 -f yuv4mpegpipe -y " +
                               Quote(dir / file),
                           dir);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct Clip {
    corv::cli::Y4mFormat format;
    std::vector<corv::cli::Y4mFrame> frames;
};

inline Clip ReadClip(const std::string &path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw std::runtime_error("cannot open " + path);
    corv::cli::Y4mReader reader(f.get(), path);
    Clip clip{reader.Format(), {}};
    corv::cli::Y4mFrame frame;
    while (reader.Next(frame)) clip.frames.push_back(frame);
    return clip;
}

// Peak signal-to-noise ratio of b against the reference a.
template <class A, class B>
double Psnr(const A &a, const B &b, double peak) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return sum == 0 ? INFINITY : 10 * std::log10(peak * peak * a.size() / sum);
}

}  // namespace corv::test
