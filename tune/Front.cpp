/*
 * Serves loopback connections with one polling thread and a pool of workers. Run accepts
 * connections and collects their bytes until CheckRequest finds a whole request or refuses it, or
 * the deadline passes; a whole request goes into tasks_, from which a worker takes it and calls
 * serve_. The queue is guarded by mutex_, and a socket has one holder at a time: the pending list,
 * a task, or Refuse, which closes it. Bind must succeed before Run, and Stop makes Run close what
 * is left and join the workers.
 */
#include "tune/Front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace corv::tune {

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string StatusText(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

}  // namespace

// Looks at the bytes from the start each time and keeps nothing between calls. length is set for a
// complete request alone, status and why for a refused one, and large once the headers have been
// read.
RequestState CheckRequest(const std::string &bytes, const FrontLimits &limits, size_t &length, int &status,
                          std::string &why, bool *large) {
    const auto refuse = [&](int s, const std::string &w) {
        status = s;
        why = w;
        return RequestState::kRefused;
    };
    // The head ends at the first empty line; a bare LF ends a line too, as
    // the parser behind the front takes it.
    size_t end = std::string::npos;
    for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            end = i + 2;
            break;
        }
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            end = i + 3;
            break;
        }
    }
    // With no empty line yet this is all that has come, so the limits also stop a head that does
    // not end.
    const std::string head = bytes.substr(0, std::min(end, bytes.size()));
    if (head.find('\0') != std::string::npos) return refuse(400, "refused: a NUL byte in the request head");
    if (std::count(head.begin(), head.end(), '\n') > static_cast<long>(limits.headLines) + 1)
        return refuse(431, "refused: more than " + std::to_string(limits.headLines) + " header lines");
    if (head.size() > limits.headBytes)
        return refuse(431, "refused: request head longer than " + std::to_string(limits.headBytes) + " bytes");
    if (end == std::string::npos) return RequestState::kIncomplete;

    // The path of the request line, without its query.
    const size_t pathStart = head.find(' ') + 1;
    const std::string target = head.substr(pathStart, head.find_first_of(" \r\n", pathStart) - pathStart);
    const std::string path = target.substr(0, target.find('?'));
    const bool mayBeLarge =
        std::find(limits.largeBodyPaths.begin(), limits.largeBodyPaths.end(), path) != limits.largeBodyPaths.end();
    const size_t cap = mayBeLarge ? std::max(limits.bodyBytes, limits.largeBodyBytes) : limits.bodyBytes;
    size_t body = 0;
    bool sized = false;
    // Starts behind the request line. The head ends in a line feed, so stop is found for each
    // line.
    for (size_t start = head.find('\n') + 1; start < head.size();) {
        const size_t stop = head.find('\n', start);
        const std::string line = head.substr(start, stop - start);
        start = stop + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        // The body's end is worked out from Content-Length alone, so another way of marking it
        // cannot be followed here.
        if (name == "transfer-encoding") return refuse(400, "refused: Transfer-Encoding is not served");
        if (name != "content-length") continue;
        if (sized) return refuse(400, "refused: Content-Length given twice");
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), body);
        // from_chars takes no sign for an unsigned number and reports overflow, so "-1", "+5",
        // "12x" and a number too big for size_t end here.
        if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
            return refuse(400, "refused: bad Content-Length");
        if (body > cap) return refuse(413, "refused: body longer than " + std::to_string(cap) + " bytes");
        sized = true;
    }
    // Set before the body has come, so that ReadMore can take a place for it early.
    if (large) *large = body > limits.bodyBytes;
    if (bytes.size() < end + body) return RequestState::kIncomplete;
    length = end + body;
    return RequestState::kComplete;
}

Front::Front(FrontLimits limits, Serve serve) : limits_(limits), serve_(std::move(serve)) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Front::~Front() {
    Stop();
    if (listen_ >= 0) close(listen_);
    if (wake_ >= 0) close(wake_);
}

// Returns the port in use, which for port 0 is the one the kernel picked, or -1 with errno set.
int Front::Bind(int port) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0) return -1;
    // Not SO_REUSEPORT: a second server must not share the port.
    const int yes = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listen_, SOMAXCONN) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
        // close may change errno, and the caller needs the one from the failed call.
        const int err = errno;
        close(listen_);
        listen_ = -1;
        errno = err;
        return -1;
    }
    return ntohs(addr.sin_port);
}

void Front::Stop() {
    stopping_ = true;
    const uint64_t one = 1;
    if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
        // Already signalled: the counter is full, the loop wakes anyway.
    }
    ready_.notify_all();
}

// Blocks until Stop or a polling failure. Returns false for that failure, or at once when there is
// no listening socket or wake signal.
bool Front::Run() {
    if (listen_ < 0 || wake_ < 0) return false;
    for (int i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { Work(); });
    std::vector<Pending> pending;
    bool ok = true;
    while (!stopping_) {
        // Entry 0 is the wake signal, 1 the listener, and i + 2 belongs to pending[i]; the loop
        // below relies on this order.
        std::vector<pollfd> fds = {{wake_, POLLIN, 0}, {listen_, POLLIN, 0}};
        auto next = Clock::now() + std::chrono::seconds(1);
        for (const Pending &p : pending) {
            fds.push_back({p.fd, POLLIN, 0});
            next = std::min(next, p.start + limits_.deadline);
        }
        // Rounded up, as rounding down could wake the loop just before a deadline and make it spin
        // with a wait of 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0))) < 0 && errno != EINTR) {
            ok = false;
            break;
        }
        if (stopping_) break;
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            ok = false;
            break;
        }
        // Pending connections first: a new one may push an old one out.
        std::vector<Pending> kept;
        const auto now = Clock::now();
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending &p = pending[i];
            // True means that ReadMore has closed the socket or passed it on, so the entry is
            // dropped without a close.
            if (fds[i + 2].revents && ReadMore(p)) continue;
            // Counted from the accept, so bytes that trickle in do not extend it.
            if (now - p.start >= limits_.deadline) {
                Refuse(p.fd, 408,
                       "refused: the request took longer than " + std::to_string(limits_.deadline.count()) + " ms");
                continue;
            }
            kept.push_back(std::move(p));
        }
        pending = std::move(kept);
        if (fds[1].revents & POLLIN) Accept(pending);
    }
    for (const Pending &p : pending) close(p.fd);
    {
        // Set under the lock, so that a worker that has just found nothing to do is already
        // waiting when the notify comes. Otherwise it could miss the notify, and join would hang.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : workers_) t.join();
    workers_.clear();
    // The workers quit without emptying the queue, so requests still in it are closed unanswered.
    for (const Task &t : tasks_) close(t.fd);
    tasks_.clear();
    return ok;
}

void Front::Accept(std::vector<Pending> &pending) {
    for (;;) {
        sockaddr_in addr{};
        socklen_t size = sizeof addr;
        const int fd = accept4(listen_, reinterpret_cast<sockaddr *>(&addr), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN, or a connection that went away
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        // The oldest connection of the same peer, then the oldest of all, make
        // room; a request that came whole in its time is never among them.
        const auto oldest = [&](const std::string *peer) {
            auto found = pending.end();
            size_t count = 0;
            for (auto it = pending.begin(); it != pending.end(); ++it)
                if (!peer || it->peer == *peer) {
                    ++count;
                    if (found == pending.end()) found = it;
                }
            return std::make_pair(found, count);
        };
        const std::string peer = ip;
        // pending stays in order of arrival, so the first match is the oldest. With a limit of 4
        // and four waiting, one is closed and the new one becomes the fourth.
        for (auto [it, n] = oldest(&peer); n >= limits_.perPeer; std::tie(it, n) = oldest(&peer)) {
            close(it->fd);
            pending.erase(it);
        }
        for (auto [it, n] = oldest(nullptr); n >= limits_.total; std::tie(it, n) = oldest(nullptr)) {
            close(it->fd);
            pending.erase(it);
        }
        pending.push_back({fd, peer, Clock::now(), {}, {}});
    }
}

// Reads until the socket has nothing more, checking the request after each piece. False means that
// the connection must wait for the next poll.
bool Front::ReadMore(Pending &p) {
    char buffer[16 * 1024];
    for (;;) {
        const size_t room =
            limits_.headBytes + (p.large ? std::max(limits_.bodyBytes, limits_.largeBodyBytes) : limits_.bodyBytes) + 1;
        // Lets the total reach room + 1 and no further, enough for the length test below to see an
        // excess. want is at least 1, since a read of 0 bytes would look like a closed connection.
        const size_t want = std::min(sizeof buffer, room - std::min(room, p.bytes.size()) + 1);
        const ssize_t n = recv(p.fd, buffer, want, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close(p.fd);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;  // nothing more for now
        p.bytes.append(buffer, static_cast<size_t>(n));
        size_t length = 0;
        int status = 0;
        std::string why;
        bool large = false;
        const RequestState state = CheckRequest(p.bytes, limits_, length, status, why, &large);
        if (state != RequestState::kRefused && large && !p.large) {
            // A place among the large bodies before their bytes are kept.
            if (++large_ > limits_.largeBodies) {
                --large_;
                Refuse(p.fd, 503, "refused: too many long requests at once");
                return true;
            }
            p.large = LargeSlot(&large_);
        }
        switch (state) {
        case RequestState::kIncomplete:
            if (p.bytes.size() > room) {
                Refuse(p.fd, 431, "refused: request too long");
                return true;
            }
            continue;
        case RequestState::kRefused: Refuse(p.fd, status, why); return true;
        case RequestState::kComplete: {
            // Bytes behind the request are dropped, as a connection carries one request.
            p.bytes.resize(length);
            std::unique_lock<std::mutex> lock(mutex_);
            if (tasks_.size() >= limits_.queued) {
                // Unlocked first, so that sending the refusal does not hold up the workers.
                lock.unlock();
                Refuse(p.fd, 503, "refused: too many requests at once");
                return true;
            }
            tasks_.push_back({p.fd, std::move(p.bytes), std::move(p.large)});
            lock.unlock();
            ready_.notify_one();
            return true;
        }
        }
    }
}

// Takes over the socket and closes it, so the caller must not use it again.
void Front::Refuse(int fd, int status, const std::string &message) {
    // One try without waiting: a client that does not read gets nothing.
    const std::string body = message + "\n";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                               "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a broken connection into an error return; a SIGPIPE would by default end
    // the program.
    if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // Nothing to do: the connection is closed either way.
    }
    shutdown(fd, SHUT_WR);
    close(fd);
}

void Front::Work() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called outside the lock, so other workers can take tasks meanwhile.
        serve_(task.fd, task.request);
        shutdown(task.fd, SHUT_WR);
        close(task.fd);
    }
}

}  // namespace corv::tune
