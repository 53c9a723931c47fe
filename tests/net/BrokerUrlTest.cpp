// The broker's URL: the two schemes with their ports, IPv6 in brackets, and what is refused.
#include <gtest/gtest.h>

#include "net/BrokerUrl.h"

namespace {

// One row pairs a URL with the address it must give. In a refused row the loop skips port and tls,
// so their 0 and false are only fillers.
struct BrokerCase {
    const char* url;
    const char* host;  // nullptr: refused
    unsigned short port;
    bool tls;
};

TEST(BrokerUrl, TakesEitherSchemeWithItsPortAndRefusesTheRest) {
    const BrokerCase cases[] = {
        {"mqtt://broker.lan", "broker.lan", 1883, false},
        {"mqtts://broker.lan", "broker.lan", 8883, true},
        {"mqtt://broker.lan:1884", "broker.lan", 1884, false},
        {"mqtts://10.0.0.5:443/", "10.0.0.5", 443, true},
        {"mqtt://[::1]", "::1", 1883, false},
        {"mqtt://[fd00::5]:1884", "fd00::5", 1884, false},
        {"mqtt://::1", nullptr, 0, false},
        {"mqtt://[::1", nullptr, 0, false},
        {"mqtt://[::1]x", nullptr, 0, false},
        {"mqtt://broker.lan:0", nullptr, 0, false},
        {"mqtt://broker.lan:65536", nullptr, 0, false},
        {"mqtt://broker.lan:", nullptr, 0, false},
        {"mqtt://broker.lan:1883/x", nullptr, 0, false},
        {"mqtt://user@broker.lan", nullptr, 0, false},
        {"mqtt://broker.lan/topic", nullptr, 0, false},
        {"mqtt://", nullptr, 0, false},
        {"mqtt://:1883", nullptr, 0, false},
        {"tcp://broker.lan:1883", nullptr, 0, false},
        {"broker.lan", nullptr, 0, false},
    };
    for (const BrokerCase& c : cases) {
        SCOPED_TRACE(c.url);
        // Fresh for each row, so values left by an earlier URL cannot satisfy the checks.
        net::BrokerAddress broker;
        const std::string why = net::ParseBrokerUrl(c.url, broker);
        if (c.host == nullptr) {
            // Any non-empty reason passes; its wording is not pinned.
            EXPECT_NE(why, "");
            continue;
        }
        ASSERT_EQ(why, "");
        EXPECT_EQ(broker.host, c.host);
        EXPECT_EQ(broker.port, c.port);
        EXPECT_EQ(broker.tls, c.tls);
    }
}

}  // namespace
