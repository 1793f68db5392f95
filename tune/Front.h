// The server's front door. One thread accepts the connections and reads each
// request whole (line, headers and body) under a deadline for the whole
// request and caps on its size, its header lines and the connections still
// being read; only a complete request goes on to a worker. A client that
// sends slowly, stays idle or sends endless headers costs a socket and a
// bounded buffer, never a worker, and cannot keep the server from stopping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corv::tune {

struct FrontLimits {
    size_t headBytes = 16 * 1024;  // the request line and the headers
    size_t headLines = 64;
    size_t bodyBytes = 64 * 1024;
    // Longer bodies, up to largeBodyBytes, for requests to largeBodyPaths only
    // (a tape's whole schedule), and no more than largeBodies of them in
    // memory at once, read, waiting or served: past that, 503.
    std::vector<std::string> largeBodyPaths;
    size_t largeBodyBytes = 4 * 1024 * 1024;
    size_t largeBodies = 2;
    std::chrono::milliseconds deadline{2000};  // from the connection to the whole request
    // Connections still being read. Past a cap the oldest one goes, so that a
    // flood of idle connections cannot shut a real request out.
    size_t perPeer = 32, total = 128;
    size_t queued = 64;  // complete requests waiting for a worker; more get 503
    int workers = 4;
};

class Front {
public:
    // Runs on a worker with the connected socket and one whole request's bytes;
    // the front closes the socket afterwards.
    using Serve = std::function<void(int socket, const std::string &request)>;

    Front(FrontLimits limits, Serve serve);
    ~Front();
    Front(const Front &) = delete;
    Front &operator=(const Front &) = delete;

    // Listens on 127.0.0.1:port, a free port when port is 0; returns the port,
    // or -1 with errno set.
    int Bind(int port);
    // Serves until Stop; false when the listening socket failed.
    bool Run();
    // Callable from any thread, before, during or after Run.
    void Stop();
    bool Stopping() const { return stopping_; }

    const FrontLimits &Limits() const { return limits_; }

private:
    // One of the largeBodies places, given back when the request is done with.
    class LargeSlot {
    public:
        LargeSlot() = default;
        explicit LargeSlot(std::atomic<size_t> *count) : count_(count) {}
        LargeSlot(LargeSlot &&other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
        LargeSlot &operator=(LargeSlot &&other) noexcept {
            if (this != &other) {
                Release();
                count_ = std::exchange(other.count_, nullptr);
            }
            return *this;
        }
        ~LargeSlot() { Release(); }
        explicit operator bool() const { return count_ != nullptr; }

    private:
        void Release() {
            if (count_) --*count_;
            count_ = nullptr;
        }
        std::atomic<size_t> *count_ = nullptr;
    };
    struct Pending {
        int fd;
        std::string peer;
        std::chrono::steady_clock::time_point start;
        std::string bytes;
        LargeSlot large;
    };
    struct Task {
        int fd;
        std::string request;
        LargeSlot large;
    };

    void Accept(std::vector<Pending> &pending);
    // True when the connection is done with here: handed on or refused.
    bool ReadMore(Pending &p);
    void Refuse(int fd, int status, const std::string &message);
    void Work();

    const FrontLimits limits_;
    const Serve serve_;
    int listen_ = -1, wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> large_{0};  // requests with a large body in memory

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    std::vector<std::thread> workers_;
};

enum class RequestState { kIncomplete, kComplete, kRefused };

// Whether `bytes` hold one whole request within the limits. On kComplete,
// `length` is its size; on kRefused, `status` and `why` say what to answer.
// `large` is set once the head shows a body longer than bodyBytes, which
// only a large body path may have.
RequestState CheckRequest(const std::string &bytes, const FrontLimits &limits, size_t &length, int &status,
                          std::string &why, bool *large = nullptr);

}  // namespace corv::tune
