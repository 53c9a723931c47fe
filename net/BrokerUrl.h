// The MQTT broker korvexd meets the other switches on and korvexctl the fleet:
// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]", IPv6 in brackets; and where on it they are.
#pragma once

#include <string>
#include <string_view>

namespace net {

struct BrokerAddress {
    bool tls = false;
    std::string host;  // a name or an address, without brackets
    unsigned short port = 0;
};

// The port is 1883 for mqtt:// and 8883 for mqtts:// unless given. Returns why `text` is not
// such a URL, or "" with `broker` set.
std::string ParseBrokerUrl(std::string_view text, BrokerAddress& broker);

// A topic level or levels to put others under: no wildcards, no empty level, no NUL.
bool ValidTopicPrefix(std::string_view prefix);

}  // namespace net
