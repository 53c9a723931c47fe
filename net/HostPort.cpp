/*
 * Splits an address into host and port without copying, so the parts are valid only as long as the
 * text they point into. The port is split off unchecked; PortNumber judges it.
 */
#include "net/HostPort.h"

#include <charconv>

namespace net {

std::string SplitHostPort(std::string_view text, HostPort& parts) {
    parts = HostPort{};
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return "an IPv6 address without its closing bracket";
        parts.host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return "only :PORT may follow the bracketed address";
    } else {
        const std::size_t colon = text.find(':');
        parts.host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        // The rest still starts with its own colon, so the search from 1 finds a second one: "::1"
        // is refused instead of being read as an empty host with port ":1".
        if (rest.find(':', 1) != std::string_view::npos)
            return "an IPv6 address goes in brackets: [ADDR]:PORT";
    }
    parts.hasPort = !rest.empty();
    parts.port = parts.hasPort ? rest.substr(1) : std::string_view();
    return {};
}

std::optional<unsigned short> PortNumber(std::string_view digits) {
    unsigned number = 0;
    // Parsing stops at the first non-digit, so "80x" is caught by the end check, while "70000"
    // parses and is caught by the range check.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        number > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(number);
}

}  // namespace net
