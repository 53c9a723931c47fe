// The client's address behind trusted proxies: the right-most address of Forwarded or
// X-Forwarded-For that is no trusted proxy, only when the peer itself is one; the headers of
// anyone else, and two headers that disagree, are not taken.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/access/Error.h"
#include "service/access/TrustedProxies.h"

namespace {

using namespace service::access;
using Fields = std::vector<std::string_view>;

boost::asio::ip::address Ip(const char* text) {
    return boost::asio::ip::make_address(text);
}

TEST(TrustedProxies, NetworksAndSingleAddressesOfEitherFamily) {
    const TrustedProxies proxies = TrustedProxies::Read("10.0.0.0/24, 127.0.0.1,fd00::/8,::1");
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.0", true},          {"10.0.0.255", true}, {"10.0.1.1", false},
        {"127.0.0.1", true},         {"127.0.0.2", false}, {"::ffff:10.0.0.9", true},
        {"fd12:3456::1", true},      {"fe80::1", false},   {"::1", true},
        {"::ffff:127.0.0.2", false},
    };
    for (const auto& [address, trusted] : cases)
        EXPECT_EQ(proxies.Trusts(Ip(address)), trusted) << address;
    EXPECT_TRUE(TrustedProxies::Read("10.0.0.7/24").Trusts(Ip("10.0.0.1")));
    for (const char* bad : {"", "10.0.0.0/33", "10.0.0.0/", "proxy.lan", "10.0.0.0/24,",
                            "fd00::/129", "10.0.0.1-10.0.0.9"}) {
        EXPECT_THROW(TrustedProxies::Read(bad), Error) << bad;
    }
}

struct ClientCase {
    const char* peer;
    Fields forwarded;
    Fields forwardedFor;
    const char* client;
};

TEST(TrustedProxies, TheClientIsTheRightMostHopThatIsNoTrustedProxy) {
    const TrustedProxies proxies = TrustedProxies::Read("127.0.0.1,10.0.0.0/24,fd00::/8");
    const ClientCase cases[] = {
        // From a trusted proxy, either header.
        {"127.0.0.1", {}, {"192.168.1.7"}, "192.168.1.7"},
        {"127.0.0.1", {"for=192.168.1.7;proto=https"}, {}, "192.168.1.7"},
        {"::ffff:127.0.0.1", {}, {"192.168.1.7"}, "192.168.1.7"},
        // The client's own claim on the left is passed over: only trusted hops are followed.
        {"127.0.0.1", {}, {"6.6.6.6, 192.168.1.7, 10.0.0.2"}, "192.168.1.7"},
        {"127.0.0.1", {}, {"6.6.6.6", "192.168.1.7,10.0.0.2"}, "192.168.1.7"},
        {"127.0.0.1",
         {"for=6.6.6.6, for=192.168.1.7", "for=10.0.0.2;by=127.0.0.1"},
         {},
         "192.168.1.7"},
        // Every hop a trusted proxy: the left-most of them.
        {"127.0.0.1", {}, {"10.0.0.3, 10.0.0.2"}, "10.0.0.3"},
        // The forms of a node.
        {"127.0.0.1", {"for=\"[2001:db8::7]:4711\""}, {}, "2001:db8::7"},
        {"127.0.0.1", {"For=\"192.168.1.7:4711\""}, {}, "192.168.1.7"},
        {"127.0.0.1", {}, {"2001:db8::7"}, "2001:db8::7"},
        {"127.0.0.1", {}, {"[2001:db8::7]:4711"}, "2001:db8::7"},
        {"127.0.0.1", {}, {"192.168.1.7:4711"}, "192.168.1.7"},
        {"fd00::1", {}, {"192.168.1.7"}, "192.168.1.7"},
        // A hop that names no address: the proxy that added it.
        {"127.0.0.1", {"for=unknown"}, {}, "127.0.0.1"},
        {"127.0.0.1", {"for=_hidden, for=10.0.0.2"}, {}, "10.0.0.2"},
        {"127.0.0.1", {}, {"garbage"}, "127.0.0.1"},
        {"127.0.0.1", {"proto=https"}, {}, "127.0.0.1"},
        {"127.0.0.1", {}, {""}, "127.0.0.1"},
        // Both headers: taken when they agree, else neither.
        {"127.0.0.1", {"for=192.168.1.7"}, {"192.168.1.7"}, "192.168.1.7"},
        {"127.0.0.1", {"for=6.6.6.6"}, {"192.168.1.7"}, "127.0.0.1"},
        // Not from a trusted proxy: the headers say nothing.
        {"192.168.1.9", {}, {"192.168.1.7"}, "192.168.1.9"},
        {"192.168.1.9", {"for=10.0.0.2"}, {}, "192.168.1.9"},
        {"10.0.1.1", {}, {"192.168.1.7"}, "10.0.1.1"},
        {"127.0.0.1", {}, {}, "127.0.0.1"},
    };
    for (const ClientCase& c : cases) {
        std::string headers;
        for (const std::string_view field : c.forwarded)
            headers += "Forwarded: " + std::string(field) + "\n";
        for (const std::string_view field : c.forwardedFor)
            headers += "X-Forwarded-For: " + std::string(field) + "\n";
        EXPECT_EQ(proxies.ClientOf(Ip(c.peer), c.forwarded, c.forwardedFor), Ip(c.client))
            << "from " << c.peer << "\n"
            << headers;
    }
}

TEST(TrustedProxies, WithoutTrustedProxiesThePeerIsTheClient) {
    const TrustedProxies none;
    EXPECT_EQ(none.ClientOf(Ip("127.0.0.1"), {"for=192.168.1.7"}, {"192.168.1.7"}),
              Ip("127.0.0.1"));
}

}  // namespace
