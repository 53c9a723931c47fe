// The one split of "HOST:PORT" that every address korvexd and korvexctl read goes through, and
// the port number under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// The parts of "HOST:PORT", "[IPV6]:PORT", "HOST" or "[IPV6]" as written, the brackets left out.
struct HostPort {
    std::string_view host;
    std::string_view port;  // what follows the colon; empty without one
    bool hasPort = false;   // a colon follows the host (even with nothing after it)
};
// Returns why `text` is none of those forms, or "" with `parts` set; the host itself is not
// checked.
std::string SplitHostPort(std::string_view text, HostPort& parts);
// Digits only, 0 to 65535.
std::optional<unsigned short> PortNumber(std::string_view digits);

}  // namespace net
