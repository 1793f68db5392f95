#include "cli/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/Errors.h"

namespace corv::cli {

namespace {

// Temporary files to remove if a signal ends the process mid-write. Plain
// arrays, so that the handler only reads memory and calls unlink.
constexpr int kSlots = 4;
constexpr size_t kPathMax = 4096;
char pendingPaths[kSlots][kPathMax];
volatile std::sig_atomic_t pendingUsed[kSlots];

extern "C" void RemovePendingAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (pendingUsed[i]) unlink(pendingPaths[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int Register(const std::string& path) {
    static bool handlersInstalled = false;
    if (!handlersInstalled) {
        // A signal the process was started to ignore stays ignored.
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            if (std::signal(sig, RemovePendingAndDie) == SIG_IGN) std::signal(sig, SIG_IGN);
        handlersInstalled = true;
    }
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i)
        if (!pendingUsed[i]) {
            std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            pendingUsed[i] = 1;
            return i;
        }
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) pendingUsed[slot] = 0;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        stream_ = stdout;
        return;
    }
    std::string pattern = path + ".tmp-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw InputError("cannot create " + path + ": " + std::strerror(errno));
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    temp_ = pattern;
    slot_ = Register(temp_);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int err = errno;
        close(fd);
        unlink(temp_.c_str());
        Unregister(slot_);
        throw InputError("cannot create " + path + ": " + std::strerror(err));
    }
}

OutputFile::~OutputFile() {
    if (temp_.empty()) return;
    if (stream_) {
        std::fclose(stream_);
        unlink(temp_.c_str());
    }
    Unregister(slot_);
}

void OutputFile::Commit() {
    const std::string name = temp_.empty() ? "standard output" : path_;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        throw InputError("cannot write " + name + ": " + std::strerror(errno));
    if (temp_.empty()) return;
    if (fsync(fileno(stream_)) != 0 && errno != EINVAL)
        throw InputError("cannot write " + name + ": " + std::strerror(errno));
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0 || std::rename(temp_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        unlink(temp_.c_str());
        throw InputError("cannot write " + name + ": " + std::strerror(err));
    }
    Unregister(slot_);
    slot_ = -1;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    OutputFile out(path);
    if (std::fwrite(text.data(), 1, text.size(), out.Stream()) != text.size())
        throw InputError("cannot write " + path + ": " + std::strerror(errno));
    out.Commit();
}

}  // namespace corv::cli
