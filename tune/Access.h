// Who may use the tuning server: a browser that was handed the token, talking
// to the loopback address the server listens on. The address check defeats
// DNS rebinding (a foreign name resolved to 127.0.0.1 still sends its own
// Host), the Origin check a foreign page's requests, the token every other
// local program or page that has not been shown the printed address.
#pragma once

#include <optional>
#include <string>

namespace corv::tune {

// The header that carries the token on API requests; the page itself takes
// it as ?token= in its address.
inline constexpr const char *kTokenHeader = "X-Corvellanite-Token";

struct Access {
    std::string address;  // "127.0.0.1:PORT", as the Host header must give it
    std::string token;

    // Why a request with these headers and this token is refused, or nothing
    // when it may go on. `origin` is absent when the request has no Origin.
    std::optional<std::string> Refusal(const std::string &host, const std::optional<std::string> &origin,
                                       const std::string &token) const;
};

// 32 bytes from the kernel's random source, as 64 hexadecimal digits. Throws
// std::runtime_error when the source fails.
std::string MakeToken();

// Compares in a time that depends only on the lengths, so that a wrong guess
// tells nothing about how much of it was right.
bool SameSecret(const std::string &a, const std::string &b);

}  // namespace corv::tune
