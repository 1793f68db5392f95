/*
 * Decides whether a request to the tuning server may go on, and makes and compares the token this
 * rests on. Refusal checks Host, then Origin, then the token, and the first failure gives the
 * message.
 */
#include "tune/Access.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corv::tune {

std::optional<std::string> Access::Refusal(const std::string &host, const std::optional<std::string> &origin,
                                           const std::string &given) const {
    // A browser pointed at localhost sends that name, and the address that
    // works is the one printed: say so rather than only what was wrong.
    if (host != address)
        return "refused: the Host header must be " + address + "; open the address corvellanite tune printed, http://" +
               address + "/?token=..., rather than localhost or another name";
    // A request without an Origin goes on to the token check; one that sends "null" is refused, as
    // that differs from the address.
    if (origin && *origin != "http://" + address) return "refused: requests from other origins are not served";
    if (given.empty()) return "refused: the token is missing; open the address corvellanite tune printed";
    if (!SameSecret(given, token)) return "refused: wrong token";
    return std::nullopt;
}

std::string MakeToken() {
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // until all 32 are filled.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot draw a random token: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: 0xa7 becomes "a7".
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool SameSecret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace corv::tune
