/*
 * Sorts paths into Y4M and container files and opens each accordingly. Y4M is read in this process
 * through an adapter over the Y4M reader, while other inputs and container outputs go through two
 * functions looked up in a shared library. That library is loaded on the first such open, and its
 * function pointers are then kept, under a mutex, for later calls. It is not unloaded after a
 * successful load, because the objects it hands back run their code, destructors included, from
 * it.
 */
#include "cli/Media.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "cli/Errors.h"
#include "cli/OutputFile.h"

namespace corv::cli {

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast through unsigned char.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Extension(const std::string &path) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "clips.d/take" has no extension, while
    // "a/B.MKV" gives "mkv".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}

constexpr const char *kContainerExtensions[] = {"mkv", "avi", "mov", "mp4", "m4v", "ts", "m2ts", "mts", "nut"};

// A Y4M clip behind the FrameSource interface.
class Y4mSource : public FrameSource {
public:
    explicit Y4mSource(const std::string &path)
        : name_(path == "-" ? "standard input" : path), stream_(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {
        if (!stream_) throw InputError("cannot open " + path + ": " + std::strerror(errno));
        // Checked before the reader is made, which would otherwise wait for someone to type a
        // stream header.
        if (stream_ == stdin && isatty(STDIN_FILENO) == 1)
            throw UsageError("standard input is a terminal; name an input file or pipe a Y4M stream in");
        // The destructor does not run for a constructor that throws, so the file has to be closed
        // here.
        try {
            reader_ = std::make_unique<Y4mReader>(stream_, name_);
        } catch (...) {
            if (stream_ != stdin) std::fclose(stream_);
            throw;
        }
        // The rate, for the progress line's speed: F<num>:<den>.
        const std::string &h = reader_->Format().header;
        const size_t f = h.find(" F");
        // " F30000:1001" gives about 29.97; a missing tag or a zero such as "F0:0" leaves the rate
        // at 0, unknown.
        long long num = 0, den = 0;
        if (f != std::string::npos && std::sscanf(h.c_str() + f + 2, "%lld:%lld", &num, &den) == 2 && num > 0 &&
            den > 0)
            rate_ = static_cast<double>(num) / static_cast<double>(den);
    }
    ~Y4mSource() override {
        if (stream_ != stdin) std::fclose(stream_);
    }
    const Y4mFormat &Format() const override { return reader_->Format(); }
    bool Next(Y4mFrame &frame) override { return reader_->Next(frame); }
    long long FramesExpected() const override { return reader_->FramesExpected(); }
    long long FramesRead() const override { return reader_->FramesRead(); }
    double FrameRate() const override { return rate_; }
    const std::string &Name() const override { return name_; }

private:
    std::string name_;
    std::FILE *stream_;
    std::unique_ptr<Y4mReader> reader_;
    double rate_ = 0;
};

std::string modulePath;

// The module's entry points, resolved once.
struct Module {
    MediaInput *(*openInput)(const char *path, uint64_t maxFrameBytes) = nullptr;
    MediaOutput *(*openOutput)(OutputFile *out, MediaInput *in, const EncodeOptions *options) = nullptr;
};

// Beside the executable, where the build puts it, else in the installed
// plug-in folder relative to the executable, as the plug-in itself is found.
std::string BesideExecutable(const char *name) {
    char self[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length. On
    // failure the bare name is left to dlopen's own library search.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    const std::string beside = dir + name;
#ifdef CORV_PLUGIN_FROM_BIN
    char installed[PATH_MAX];
    // The path beside the executable wins when it exists, and is also returned when neither does,
    // so that the load error names it.
    if (access(beside.c_str(), F_OK) != 0 &&
        realpath((dir + CORV_PLUGIN_FROM_BIN "/" + name).c_str(), installed) != nullptr)
        return installed;
#endif
    return beside;
}

const Module &LoadModule() {
    static std::mutex mutex;
    static Module module;
    std::lock_guard<std::mutex> lock(mutex);
    // openInput doubles as the mark of a completed load.
    if (module.openInput) return module;
    const std::string path = modulePath.empty() ? BesideExecutable("libcorvellanite_media.so") : modulePath;
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of in the middle of a
    // later call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) throw InputError(std::string("capture files need the media module: ") + dlerror());
    module.openInput = reinterpret_cast<decltype(module.openInput)>(dlsym(library, "CorvMediaOpenInput"));
    module.openOutput = reinterpret_cast<decltype(module.openOutput)>(dlsym(library, "CorvMediaOpenOutput"));
    if (!module.openInput || !module.openOutput) {
        // Cleared so that the next call tries again instead of returning a module with a null
        // entry point.
        module.openInput = nullptr;
        throw InputError(path + ": not the media module (its entry points are missing)");
    }
    return module;
}

}  // namespace

bool IsY4mInput(const std::string &path) {
    if (path == "-" || Extension(path) == "y4m") return true;
    struct stat st;
    // A missing file counts as Y4M too, so the error comes from opening it there.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return true;  // the Y4M reader says why
    char magic[9] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    // An empty file is Y4M, but one of 1 to 8 bytes is not, even if they match the start of the
    // magic.
    return got == 0 || (got == sizeof magic && std::memcmp(magic, "YUV4MPEG2", sizeof magic) == 0);
}

bool IsContainerOutput(const std::string &path) {
    if (path == "-") return false;
    struct stat st;
    // An existing pipe or device named "out.mkv" is refused, while a path that does not exist yet
    // is judged by its extension.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    const std::string ext = Extension(path);
    return std::any_of(std::begin(kContainerExtensions), std::end(kContainerExtensions),
                       [&](const char *e) { return ext == e; });
}

std::unique_ptr<FrameSource> OpenFrameSource(const std::string &path) {
    if (IsY4mInput(path)) return std::make_unique<Y4mSource>(path);
    return OpenMediaInput(path);
}

std::unique_ptr<MediaInput> OpenMediaInput(const std::string &path) {
    return std::unique_ptr<MediaInput>(LoadModule().openInput(path.c_str(), MaxFrameBytes()));
}

std::unique_ptr<MediaOutput> OpenMediaOutput(OutputFile &out, MediaInput &in, const EncodeOptions &options) {
    return std::unique_ptr<MediaOutput>(LoadModule().openOutput(&out, &in, &options));
}

// Takes effect only until the module has loaded; an empty path restores the search beside the
// executable.
void SetMediaModule(const std::string &path) { modulePath = path; }

}  // namespace corv::cli
