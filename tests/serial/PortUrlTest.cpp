// Port names to device kinds, without any device.
#include <gtest/gtest.h>

#include <string>

#include "serial/PortUrl.h"

namespace {

using Kind = serial::PortUrl::Kind;

// The scheme is matched without regard to case, and a name that begins with a slash is a path with
// port 0. Brackets around an IPv6 address are removed but its zone is kept: "[fe80::1%eth0]"
// becomes "fe80::1%eth0". Ports 1 and 65535 are the ends of the valid range.
TEST(PortUrl, WellFormedNamesAreTakenApart) {
    const struct {
        const char* name;
        Kind kind;
        const char* pathOrHost;
        unsigned port;
    } cases[] = {
        {"/dev/ttyUSB0", Kind::kPath, "/dev/ttyUSB0", 0},
        {"/tmp/korvex-e2e-1/switch", Kind::kPath, "/tmp/korvex-e2e-1/switch", 0},
        {"tcp://10.0.0.5:4999", Kind::kTcp, "10.0.0.5", 4999},
        {"rfc2217://rack-pi:2217", Kind::kRfc2217, "rack-pi", 2217},
        {"TCP://switch.example.org:1", Kind::kTcp, "switch.example.org", 1},
        {"RFC2217://127.0.0.1:65535", Kind::kRfc2217, "127.0.0.1", 65535},
        {"tcp://[::1]:4001", Kind::kTcp, "::1", 4001},
        {"rfc2217://[fe80::1%eth0]:2217", Kind::kRfc2217, "fe80::1%eth0", 2217},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serial::PortUrl url;
        // ParsePortUrl returns the reason for a refusal, so an empty string means success.
        ASSERT_EQ(serial::ParsePortUrl(c.name, url), "");
        EXPECT_EQ(url.kind, c.kind);
        // A path name fills url.path, the network kinds fill url.host.
        EXPECT_EQ(c.kind == Kind::kPath ? url.path : url.host, c.pathOrHost);
        EXPECT_EQ(url.port, c.port);
    }
}

TEST(PortUrl, MalformedNamesAreRefusedWithTheirReason) {
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"telnet://10.0.0.5:23", "unknown scheme \"telnet\" (use tcp:// or rfc2217://)"},
        {"http://10.0.0.5:80", "unknown scheme \"http\" (use tcp:// or rfc2217://)"},
        {"://10.0.0.5:80", "unknown scheme \"\" (use tcp:// or rfc2217://)"},
        {"tcp:10.0.0.5:4999", "write tcp://HOST:PORT"},
        {"rfc2217:/rack-pi:2217", "write rfc2217://HOST:PORT"},
        {"tcp://10.0.0.5", "no \":PORT\" after the host"},
        {"tcp://10.0.0.5:", "no port number after the colon"},
        {"tcp://:4999", "no host before the port"},
        {"tcp://", "no \":PORT\" after the host"},
        {"tcp://10.0.0.5:0", "the port 0 is not from 1 to 65535"},
        {"tcp://10.0.0.5:65536", "the port 65536 is not from 1 to 65535"},
        {"tcp://10.0.0.5:99999", "the port 99999 is not from 1 to 65535"},
        {"tcp://10.0.0.5:123456", "the port \"123456\" is not a number from 1 to 65535"},
        {"tcp://10.0.0.5:-1", "the port \"-1\" is not a number from 1 to 65535"},
        {"tcp://10.0.0.5:+80", "the port \"+80\" is not a number from 1 to 65535"},
        {"tcp://10.0.0.5:49x", "the port \"49x\" is not a number from 1 to 65535"},
        {"tcp://10.0.0.5: 4999", "the port \" 4999\" is not a number from 1 to 65535"},
        {"tcp://10.0.0.5:4999/", "only HOST:PORT may follow \"tcp://\""},
        {"tcp://10.0.0.5:4999?x", "only HOST:PORT may follow \"tcp://\""},
        {"tcp://user@10.0.0.5:4999", "only HOST:PORT may follow \"tcp://\""},
        {"tcp://::1:4001", "an IPv6 address must be written in brackets"},
        {"tcp://[::1:4001", "an IPv6 address without its closing bracket"},
        {"tcp://[::1]4001", "no \":PORT\" after the IPv6 address"},
        {"tcp://[10.0.0.5]:4001", "\"10.0.0.5\" is not an IPv6 address"},
        {"tcp://rack pi:4001", "\"rack pi\" is not a host name or address"},
        {"rfc2217://rack\npi:2217", "\"rack\npi\" is not a host name or address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each name, so the checks below show what this call alone left in it.
        serial::PortUrl url;
        EXPECT_EQ(serial::ParsePortUrl(c.name, url), c.reason);
        EXPECT_TRUE(url.host.empty());
        EXPECT_EQ(url.port, 0);
    }
}

}  // namespace
