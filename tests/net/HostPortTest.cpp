// The one split of HOST:PORT under every address the programs read, and its port number.
#include <gtest/gtest.h>

#include "net/HostPort.h"

namespace {

// hasPort tells "host:" from a plain "host": both leave port empty, but only the first has the
// colon.
struct SplitCase {
    const char* text;
    const char* host;  // nullptr: refused
    const char* port;
    bool hasPort;
};

// The split checks form only: an empty host, port or whole text still passes. Brackets are taken
// off the host, and a second colon outside them is refused, since "::1:8420" does not show where
// the host ends.
TEST(HostPort, SplitsTheFormsOfAnAddressAndRefusesTheRest) {
    const SplitCase cases[] = {
        {"127.0.0.1:8420", "127.0.0.1", "8420", true},
        {"broker.lan:1883", "broker.lan", "1883", true},
        {"broker.lan", "broker.lan", "", false},
        {"[::1]:8420", "::1", "8420", true},
        {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", true},
        {"[::1]", "::1", "", false},
        {"[::1]:", "::1", "", true},
        {"host:", "host", "", true},
        {":8420", "", "8420", true},
        {"", "", "", false},
        {"::1:8420", nullptr, "", false},
        {"127.0.0.1:8420:8420", nullptr, "", false},
        {"[::1]8420", nullptr, "", false},
        {"[::1:8420", nullptr, "", false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        net::HostPort parts;
        const std::string why = net::SplitHostPort(c.text, parts);
        if (c.host == nullptr) {
            EXPECT_NE(why, "");
            continue;
        }
        ASSERT_EQ(why, "");
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.hasPort, c.hasPort);
    }
}

// Zero counts as a number here, though the broker URL refuses ":0". A leading zero does not mean
// octal: "08420" is 8420.
TEST(HostPort, APortIsDigitsFrom0To65535) {
    EXPECT_EQ(net::PortNumber("0"), 0);
    EXPECT_EQ(net::PortNumber("65535"), 65535);
    EXPECT_EQ(net::PortNumber("08420"), 8420);
    // 65536 cut to 16 bits would pass for port 0, so it must give nullopt; signs, spaces and
    // trailing letters must too.
    for (const char* digits : {"", "65536", "+80", "-1", " 80", "80 ", "8x", "99999999999"})
        EXPECT_EQ(net::PortNumber(digits), std::nullopt) << digits;
}

}  // namespace
