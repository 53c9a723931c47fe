// Where korvexd listens and who may use its line share: the forms an address is written in and
// which peers a list of networks admits.
#include <gtest/gtest.h>

#include "service/base/Address.h"

namespace {

namespace ip = boost::asio::ip;
using service::IsLoopback;
using service::Network;

struct ListenCase {
    const char* text;
    const char* address;  // nullptr: refused
    unsigned short port;
};

// The limits are in the table: port 0 and 65535 are taken, 65536 is not. "::1:8420" is refused
// because without brackets it is itself a valid IPv6 address, so the port cannot be told from the
// last group. Of the two host names, only "localhost" is taken, as 127.0.0.1.
TEST(ListenAddress, TakesAddressAndPortAndRefusesWhatIsNotOne) {
    const ListenCase cases[] = {
        {"127.0.0.1:8420", "127.0.0.1", 8420},
        {"0.0.0.0:1", "0.0.0.0", 1},
        {"192.168.1.20:65535", "192.168.1.20", 65535},
        {"[::1]:8420", "::1", 8420},
        {"[::]:4920", "::", 4920},
        {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", 80},
        {"localhost:8420", "127.0.0.1", 8420},
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:0", "127.0.0.1", 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:84x0", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
        {"127.0.0.1:8420 ", nullptr, 0},
        {":8420", nullptr, 0},
        {"::1:8420", nullptr, 0},
        {"[::1]8420", nullptr, 0},
        {"[::1:8420", nullptr, 0},
        {"[127.0.0.1.5]:80", nullptr, 0},
        {"switch.example:8420", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const ListenCase& c : cases) {
        SCOPED_TRACE(c.text);
        ip::tcp::endpoint endpoint;
        // The parser returns an empty string on success and otherwise the reason, so a refused
        // case ends here without a look at the endpoint.
        const std::string why = service::ParseListenAddress(c.text, endpoint);
        if (c.address == nullptr) {
            EXPECT_NE(why, "");
            continue;
        }
        EXPECT_EQ(why, "");
        EXPECT_EQ(endpoint.address(), ip::make_address(c.address));
        EXPECT_EQ(endpoint.port(), c.port);
        // As the service logs it, and as it is written again.
        ip::tcp::endpoint again;
        // Parsing the printed form must give the same endpoint, which for IPv6 means that
        // EndpointText() writes the brackets the parser demands.
        EXPECT_EQ(service::ParseListenAddress(service::EndpointText(endpoint), again), "")
            << service::EndpointText(endpoint);
        EXPECT_EQ(again, endpoint);
    }
}

TEST(ListenAddress, ARefusalSaysWhichFormIsWanted) {
    // The messages are compared whole, so a change of wording must be made here too. The first two
    // inputs both hold several colons, yet the one with a scheme must get the scheme message and
    // not the one about brackets.
    const std::pair<const char*, const char*> cases[] = {
        {"tcp://127.0.0.1:4920", "write ADDR:PORT, without a scheme"},
        {"::1:4920", "an IPv6 address goes in brackets: [ADDR]:PORT"},
        {"127.0.0.1", "no :PORT after the address; write ADDR:PORT"},
        {"switch.example:8420", "\"switch.example\" is not an IP address; write ADDR:PORT"},
    };
    for (const auto& [text, says] : cases) {
        ip::tcp::endpoint endpoint;
        EXPECT_EQ(service::ParseListenAddress(text, endpoint), says) << text;
    }
}

TEST(ListenAddress, LoopbackIsAllOf127And1AlsoWhenMapped) {
    for (const char* address : {"127.0.0.1", "127.255.3.4", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(IsLoopback(ip::make_address(address))) << address;
    for (const char* address :
         {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "::ffff:10.0.0.1", "::2", "fe80::1"})
        EXPECT_FALSE(IsLoopback(ip::make_address(address))) << address;
}

struct NetworkCase {
    const char* networks;
    const char* peer;
    bool admitted;
};

TEST(LineShareFrom, NetworksAdmitTheAddressesInsideTheirPrefix) {
    const NetworkCase cases[] = {
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.1.0", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.77/24", "192.168.1.3", true},
        {"192.168.1.0/23", "192.168.0.9", true},
        {"192.168.1.0/25", "192.168.1.128", false},
        {"10.0.0.7", "10.0.0.7", true},
        {"10.0.0.7", "10.0.0.8", false},
        {"10.0.0.7/32", "10.0.0.6", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"10.0.0.0/8,192.168.0.0/16", "192.168.44.1", true},
        {"10.0.0.0/8,192.168.0.0/16", "172.16.0.1", false},
        {"192.168.1.0/24", "::ffff:192.168.1.5", true},
        {"::ffff:192.168.1.5", "192.168.1.5", true},
        {"::ffff:192.168.1.0/120", "192.168.1.5", true},
        {"::ffff:192.168.1.0/120", "::ffff:192.168.1.9", true},
        {"::ffff:192.168.1.0/120", "192.168.2.5", false},
        {"::ffff:0.0.0.0/96", "203.0.113.9", true},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::/127", "2001:db8::1", true},
        {"2001:db8::/127", "2001:db8::2", false},
        {"::/0", "2001:db8::1", true},
        {"::/0", "192.168.1.5", false},
    };
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(std::string(c.networks) + " / " + c.peer);
        std::vector<Network> networks;
        // ASSERT leaves the whole test, so one list that fails to parse also skips the cases after
        // it.
        ASSERT_EQ(service::ParseNetworks(c.networks, networks), "");
        EXPECT_EQ(service::InNetworks(ip::make_address(c.peer), networks), c.admitted);
    }
}

// What one client holds, as the caps and the sign-in guard count it: an IPv6 host may take
// any address of its /64.
TEST(ClientNetwork, AnIpv6AddressCountsByItsSlash64AndAnyOtherWhole) {
    // A /64 keeps the first four groups, so the two 2001:db8:1:2 hosts count as one client and
    // 2001:db8:1:3::1 as another. ::1 is the exception: it stays whole instead of becoming "::". A
    // mapped address counts as its IPv4 address.
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.5", "192.168.1.5"},
        {"::ffff:192.168.1.5", "192.168.1.5"},
        {"127.0.0.2", "127.0.0.2"},
        {"::1", "::1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::"},
        {"2001:db8:1:3::1", "2001:db8:1:3::"},
        {"fe80::1", "fe80::"},
    };
    for (const auto& [address, counted] : cases)
        EXPECT_EQ(service::ClientNetwork(ip::make_address(address)), ip::make_address(counted))
            << address;
}

TEST(LineShareFrom, MalformedListsAreRefused) {
    for (const char* text : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8x",
                             "fd00::/129", "::ffff:10.0.0.0/64", "lan", "10.0.0.0/8,,10.1.0.0/16",
                             ",10.0.0.0/8", "10.0.0.0 /8", "10.0.0.0/8/9", "10.0.0.0/8=control",
                             "10.0.0.0/8=", "10.0.0.0/8 =view", "=view", "10.0.0.0/8=view=view"}) {
        std::vector<Network> networks;
        EXPECT_NE(service::ParseNetworks(text, networks), "") << text;
    }
}

struct ViewCase {
    const char* peer;
    bool admitted;
    bool viewOnly;
};

// The narrowest entry that holds the address decides whether its client may only read.
TEST(LineShareFrom, AViewEntryMakesItsClientsReadOnlyWhereItIsTheNarrowest) {
    std::vector<Network> networks;
    ASSERT_EQ(
        service::ParseNetworks("10.0.0.0/8,10.0.9.0/24=view,10.0.9.7,127.0.0.2=view", networks),
        "");
    // The entry keeps its text as written, suffix included, and its place in the list.
    EXPECT_EQ(networks[1].text, "10.0.9.0/24=view");
    const ViewCase cases[] = {
        {"10.1.2.3", true, false}, {"10.0.9.1", true, true},    {"10.0.9.7", true, false},
        {"127.0.0.2", true, true}, {"127.0.0.1", false, false}, {"192.168.1.1", false, false},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.peer);
        const Network* network = service::NetworkOf(ip::make_address(c.peer), networks);
        // A null result means that no entry holds the peer. viewOnly is compared only for admitted
        // peers, so its value in the other rows has no effect.
        ASSERT_EQ(network != nullptr, c.admitted);
        if (network != nullptr) {
            EXPECT_EQ(network->viewOnly, c.viewOnly);
        }
    }
}

}  // namespace
