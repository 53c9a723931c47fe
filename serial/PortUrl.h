// What a port name stands for: a device path, or a serial device server on the network
// ("tcp://HOST:PORT" for raw bytes, "rfc2217://HOST:PORT" for Telnet with the COM port option).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serial {

struct PortUrl {
    enum class Kind { kPath, kTcp, kRfc2217 };

    Kind kind = Kind::kPath;
    std::string path;        // kPath: the name as given
    std::string host;        // the network kinds: a name, an IPv4 literal or an IPv6 literal
    std::uint16_t port = 0;  // the network kinds: 1..65535
};

// Parses name strictly: a name with a scheme must be exactly "tcp://HOST:PORT" or
// "rfc2217://HOST:PORT" (IPv6 literals in brackets), anything else is refused rather than
// guessed at. Returns why a name is malformed, or "" with url filled in.
std::string ParsePortUrl(std::string_view name, PortUrl& url);

}  // namespace serial
