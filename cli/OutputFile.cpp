#include "cli/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "cli/Errors.h"
#include "cli/Y4m.h"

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

int Register(const std::string &path) {
    static bool handlersInstalled = false;
    if (!handlersInstalled) {
        // A signal the process was started to ignore stays ignored.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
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

namespace {

[[noreturn]] void CannotWrite(const std::string &name, int err) {
    throw InputError("cannot write " + name + ": " + std::strerror(err));
}

// Where a symbolic link leads, links followed, even when the last one dangles.
std::string FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return path;
        const std::string to(target, static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return path;
}

}  // namespace

OutputFile::OutputFile(const std::string &path) : name_(path == "-" ? "standard output" : path) {
    if (path == "-") {
        stream_ = stdout;
        direct_ = true;
        WidenPipe(STDOUT_FILENO);
        return;
    }
    target_ = FollowLinks(path);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw InputError("cannot write " + path + ": it is a folder");
    // /dev/stdout and its kin name an open descriptor's file: renaming over
    // that would leave the descriptor's file unwritten.
    const bool special = path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
    if ((exists && !S_ISREG(st.st_mode)) || special) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) CannotWrite(path, errno);
        stream_ = fdopen(fd, "wb");
        if (!stream_) {
            const int err = errno;
            close(fd);
            CannotWrite(path, err);
        }
        direct_ = true;
        WidenPipe(fd);
        return;
    }
    std::string pattern = target_ + ".tmp-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) CannotWrite(path, errno);
    if (exists) {
        // The file keeps its mode, and its owner and group where the user may give them.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Not permitted: the new file is the user's own.
        }
        fchmod(fd, st.st_mode & 07777);
    } else {
        // mkstemp makes the file private; give it the mode a plain create would.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    temp_ = pattern;
    slot_ = Register(temp_);
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        const int err = errno;
        close(fd);
        unlink(temp_.c_str());
        Unregister(slot_);
        CannotWrite(path, err);
    }
}

OutputFile::~OutputFile() {
    writeBack_.reset();  // before the descriptor goes
    if (stream_ == stdout || !stream_) {
        Unregister(slot_);
        return;
    }
    std::fclose(stream_);
    if (!temp_.empty()) unlink(temp_.c_str());
    Unregister(slot_);
}

void OutputFile::Commit() {
    writeBack_.reset();
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) CannotWrite(name_, errno);
    if (stream_ == stdout) return;
    if (!direct_ && fsync(fileno(stream_)) != 0 && errno != EINVAL) CannotWrite(name_, errno);
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) {
        const int err = errno;
        if (!temp_.empty()) unlink(temp_.c_str());
        CannotWrite(name_, err);
    }
    if (direct_) return;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        unlink(temp_.c_str());
        CannotWrite(name_, err);
    }
    Unregister(slot_);
    slot_ = -1;
}

void OutputFile::WriteParts(iovec *parts, int count) {
    if (std::fflush(stream_) != 0) CannotWrite(name_, errno);
    const int fd = fileno(stream_);
    while (count > 0) {
        const ssize_t n = writev(fd, parts, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            CannotWrite(name_, errno);
        }
        // A pipe or a signal can cut a write short: go on from where it stopped.
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
}

// Starts the disk writes of a file up to where it was asked, 4 MiB steps at a
// time, and waits for the step before each, so that no more than two steps
// are ever left for the final sync however far the disk falls behind; Ask
// waits while the thread is more than a few steps short of the end.
struct OutputFile::WriteBack {
    static constexpr long long kStep = 4 << 20, kBehind = 4 * kStep;
    explicit WriteBack(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~WriteBack() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Ask(long long end) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (end < asked_ + kStep) return;
        asked_ = end;
        changed_.notify_all();
        changed_.wait(lock, [&] { return asked_ - started_ <= kBehind; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || asked_ > started_; });
            if (stop_) return;
            const long long from = started_, to = asked_;
            lock.unlock();
            sync_file_range(fd_, from, to - from, SYNC_FILE_RANGE_WRITE);
            if (from > 0)
                sync_file_range(fd_, 0, from,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            lock.lock();
            started_ = to;
            changed_.notify_all();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    long long asked_ = 0, started_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is made
};

void OutputFile::EndOfFrame() {
    if (!stream_) return;
    if (direct_) {
        if (std::fflush(stream_) != 0) CannotWrite(name_, errno);
        return;
    }
    const int fd = fileno(stream_);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (!writeBack_) {
        if (end < WriteBack::kStep) return;
        writeBack_ = std::make_unique<WriteBack>(fd);
    }
    writeBack_->Ask(end);
}

void CheckOutputBeforeReading(const std::string &input, const std::string &output) {
    struct stat in, out;
    const bool inOk = input == "-" ? fstat(STDIN_FILENO, &in) == 0 : stat(input.c_str(), &in) == 0;
    const bool outOk = output == "-" ? fstat(STDOUT_FILENO, &out) == 0 : stat(output.c_str(), &out) == 0;
    if (outOk && S_ISDIR(out.st_mode)) throw InputError("cannot write " + output + ": it is a folder");
    if (inOk && outOk && S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw UsageError("the output " + (output == "-" ? std::string("(standard output)") : output) +
                         " is the input " + (input == "-" ? std::string("(standard input)") : input) +
                         "; writing it would destroy the clip before it is read");
}

void WriteTextFile(const std::string &path, const std::string &text) {
    OutputFile out(path);
    if (std::fwrite(text.data(), 1, text.size(), out.Stream()) != text.size()) CannotWrite(out.Name(), errno);
    out.Commit();
}

}  // namespace corv::cli
