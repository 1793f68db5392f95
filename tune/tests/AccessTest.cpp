// The request checks and the token.
#include <gtest/gtest.h>

#include <set>

#include "tune/Access.h"

namespace corv::tune {
namespace {

const Access kAccess{"127.0.0.1:4711", std::string(64, 'a')};
const std::string kToken(64, 'a');

struct RefusalCase {
    const char *name;
    std::string host;
    // An absent header and an empty one differ: nullopt is admitted, "" is refused as a wrong
    // origin.
    std::optional<std::string> origin;
    std::string token;
    const char *refusal;  // a part of the message, or nullptr when served
};

TEST(Access, RefusesAllButTheServedAddressWithTheToken) {
    const RefusalCase cases[] = {
        {"served", "127.0.0.1:4711", std::nullopt, kToken, nullptr},
        {"own origin", "127.0.0.1:4711", "http://127.0.0.1:4711", kToken, nullptr},
        {"no Host", "", std::nullopt, kToken, "Host"},
        {"rebound name", "attacker.example:4711", std::nullopt, kToken, "Host"},
        {"localhost", "localhost:4711", std::nullopt, kToken, "Host"},
        {"no port", "127.0.0.1", std::nullopt, kToken, "Host"},
        {"other port", "127.0.0.1:4712", std::nullopt, kToken, "Host"},
        {"port prefix", "127.0.0.1:47111", std::nullopt, kToken, "Host"},
        {"other loopback", "127.0.0.2:4711", std::nullopt, kToken, "Host"},
        {"foreign origin", "127.0.0.1:4711", "http://attacker.example", kToken, "origin"},
        {"opaque origin", "127.0.0.1:4711", "null", kToken, "origin"},
        {"empty origin", "127.0.0.1:4711", "", kToken, "origin"},
        {"https origin", "127.0.0.1:4711", "https://127.0.0.1:4711", kToken, "origin"},
        {"origin of another port", "127.0.0.1:4711", "http://127.0.0.1:4712", kToken, "origin"},
        {"origin with a path", "127.0.0.1:4711", "http://127.0.0.1:4711/", kToken, "origin"},
        {"no token", "127.0.0.1:4711", std::nullopt, "", "missing"},
        {"wrong token", "127.0.0.1:4711", std::nullopt, std::string(64, 'b'), "wrong token"},
        {"token prefix", "127.0.0.1:4711", std::nullopt, std::string(63, 'a'), "wrong token"},
        {"token with more", "127.0.0.1:4711", std::nullopt, kToken + "a", "wrong token"},
    };
    for (const RefusalCase &c : cases) {
        const auto refusal = kAccess.Refusal(c.host, c.origin, c.token);
        if (!c.refusal) {
            // The message dereferences the optional only when the expectation fails, which is when
            // it holds a value.
            EXPECT_FALSE(refusal) << c.name << ": " << *refusal;
        } else {
            // Must be an ASSERT, since the next line dereferences the result.
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
        }
    }
}

TEST(Access, AWrongHostIsToldTheAddressToOpen) {
    for (const std::string host : {"localhost:4711", "[::1]:4711", "127.0.0.1:4712", "attacker.example:4711"}) {
        const auto refusal = kAccess.Refusal(host, std::nullopt, kToken);
        ASSERT_TRUE(refusal) << host;
        EXPECT_NE(refusal->find("open the address corvellanite tune printed, http://127.0.0.1:4711/"),
                  std::string::npos)
            << host << ": " << *refusal;
    }
}

TEST(Access, TokensAreLongHexAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string token = MakeToken();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_TRUE(seen.insert(token).second) << token;
    }
    // 64 tokens of 256 bits: every hexadecimal digit turns up.
    std::set<char> digits;
    // 64 tokens give 4096 digits; by chance alone one of the 16 would be absent with odds of about
    // (15/16)^4096, far too small to make the test flaky.
    for (const std::string &t : seen) digits.insert(t.begin(), t.end());
    EXPECT_EQ(digits.size(), 16u);
}

// The last row needs explicit lengths: a comparison that stopped at the NUL would see "a" on both
// sides and call them equal.
TEST(Access, SameSecretComparesWholeStrings) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"", "a", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const auto &c : cases) EXPECT_EQ(SameSecret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace corv::tune
