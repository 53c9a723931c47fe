/*
 * Sorts a port name into a device path or a network address, or returns the reason why it is
 * neither. The part before the separator picks the kind; for a network kind the rest is split into
 * host and port, the host checked first. Only the form is tested: no name is looked up and nothing
 * is opened.
 */
#include "serial/PortUrl.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace serial {
namespace {

constexpr std::string_view kSeparator = "://";
// A host name is at most 253 characters in its text form (RFC 1035 section 2.3.4).
constexpr std::size_t kMaxHostName = 253;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsHostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

std::string ParsePort(std::string_view text, std::uint16_t& port) {
    if (text.empty())
        return "no port number after the colon";
    // At most five digits, so the value (99999 at the most) cannot overflow and from_chars needs
    // no check of its result.
    if (text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "the port \"" + std::string(text) + "\" is not a number from 1 to 65535";
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < 1 || value > 65535)
        return "the port " + std::string(text) + " is not from 1 to 65535";
    port = static_cast<std::uint16_t>(value);
    return {};
}

// "HOST:PORT" or "[IPV6]:PORT", and nothing else: no user, no path, no query.
std::string ParseAuthority(std::string_view text, PortUrl& url) {
    std::string_view host;
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return "an IPv6 address without its closing bracket";
        host = text.substr(1, close - 1);
        // A link-local address carries its interface after "%" (RFC 6874); the resolver takes
        // it, the address before it must be one.
        const std::string_view address6 = host.substr(0, host.find('%'));
        in6_addr address{};
        // The second test refuses an empty interface: "fe80::1%" has 8 characters and its address
        // 7, so 7 + 1 equals the whole.
        if (inet_pton(AF_INET6, std::string(address6).c_str(), &address) != 1 ||
            address6.size() + 1 == host.size())
            return "\"" + std::string(host) + "\" is not an IPv6 address";
        rest = text.substr(close + 1);
        if (!rest.starts_with(':'))
            return "no \":PORT\" after the IPv6 address";
    } else {
        // The last colon splits off the port, so "::1:80" gives the host "::1", whose own colons
        // then lead to the advice about brackets.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return "no \":PORT\" after the host";
        host = text.substr(0, colon);
        rest = text.substr(colon);
        if (host.empty())
            return "no host before the port";
        if (host.find(':') != std::string_view::npos)
            return "an IPv6 address must be written in brackets";
        if (host.size() > kMaxHostName || !std::all_of(host.begin(), host.end(), IsHostNameChar))
            return "\"" + std::string(host) + "\" is not a host name or address";
    }
    url.host = std::string(host);
    // In both branches rest begins with the colon, so dropping one character leaves the port.
    return ParsePort(rest.substr(1), url.port);
}

}  // namespace

std::string ParsePortUrl(std::string_view name, PortUrl& url) {
    url = PortUrl{};
    const std::size_t separator = name.find(kSeparator);
    const std::size_t colon = name.find(':');
    // "tcp:host:4999" and "rfc2217:/host:2217" are mistyped addresses, not relative paths.
    const std::string_view scheme =
        name.substr(0, separator != std::string_view::npos ? separator : colon);
    const bool known = EqualsIgnoringCase(scheme, "tcp") || EqualsIgnoringCase(scheme, "rfc2217");
    if (separator == std::string_view::npos) {
        // Only a known scheme makes a colon an error: a device path with a colon in it stays a
        // path, and so does a plain "tcp" without one.
        if (colon != std::string_view::npos && known)
            return "write " + std::string(scheme) + "://HOST:PORT";
        url.path = std::string(name);
        return {};
    }
    if (!known)
        return "unknown scheme \"" + std::string(scheme) + "\" (use tcp:// or rfc2217://)";
    url.kind = EqualsIgnoringCase(scheme, "tcp") ? PortUrl::Kind::kTcp : PortUrl::Kind::kRfc2217;
    const std::string_view authority = name.substr(separator + kSeparator.size());
    if (authority.find_first_of("/?#@") != std::string_view::npos)
        return "only HOST:PORT may follow \"" + std::string(scheme) + "://\"";
    if (std::string why = ParseAuthority(authority, url); !why.empty()) {
        // The host may already be stored when the port turns out bad, so url is emptied again.
        url = PortUrl{};
        return why;
    }
    return {};
}

}  // namespace serial
