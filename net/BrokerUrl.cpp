/*
 * Reads broker URLs and checks topic prefixes. The scheme sets TLS and the default port,
 * SplitHostPort divides the rest, and a port in the text then replaces the default. The address is
 * filled in along the way, so it counts only when the returned text is empty.
 */
#include "net/BrokerUrl.h"

#include <optional>

#include "net/HostPort.h"

namespace net {

std::string ParseBrokerUrl(std::string_view text, BrokerAddress& broker) {
    constexpr std::string_view kPlain = "mqtt://";
    constexpr std::string_view kTls = "mqtts://";
    std::string_view rest;
    if (text.starts_with(kPlain)) {
        broker = {false, {}, 1883};
        rest = text.substr(kPlain.size());
    } else if (text.starts_with(kTls)) {
        broker = {true, {}, 8883};
        rest = text.substr(kTls.size());
    } else {
        return "write mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    }
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    HostPort parts;
    if (std::string why = SplitHostPort(rest, parts); !why.empty())
        return why;
    if (parts.host.empty() || parts.host.find_first_of("/@?# ") != std::string_view::npos)
        return "no host, or a host with a user, path or query; write mqtt://HOST[:PORT]";
    broker.host = std::string(parts.host);
    if (parts.hasPort) {
        const std::optional<unsigned short> port = PortNumber(parts.port);
        // PortNumber accepts 0, so it is ruled out here; a colon with nothing after it fails here
        // too.
        if (!port || *port == 0)
            return "the port \"" + std::string(parts.port) + "\" is not a number from 1 to 65535";
        broker.port = *port;
    }
    return {};
}

bool ValidTopicPrefix(std::string_view prefix) {
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string_view::npos)
        return false;
    for (const char ch : prefix) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // be refused as control characters.
        if (ch == '+' || ch == '#' || static_cast<unsigned char>(ch) < 0x20)
            return false;
    }
    return true;
}

}  // namespace net
