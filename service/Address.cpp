/*
 * Reads listen addresses, network lists and broker URLs from text, and tests addresses against the
 * networks. The parsers return an empty string on success and otherwise the reason as text, so the
 * output argument is meant for use only after an empty result. IPv4-mapped IPv6 addresses are
 * reduced to plain IPv4 both when a network is stored and when an address is tested, so the two
 * sides compare in the same form.
 */
#include "service/Address.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace service {
namespace {

namespace ip = boost::asio::ip;

// Takes numeric addresses only and looks up no names; the error_code overload reports bad text
// without throwing.
std::optional<ip::address> ParseAddress(std::string_view text) {
    boost::system::error_code error;
    const ip::address address = ip::make_address(std::string(text), error);
    if (error)
        return std::nullopt;
    return address;
}

}  // namespace

std::string ParseListenAddress(std::string_view text, ip::tcp::endpoint& endpoint) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        // When ']' is the last character, substr yields an empty view instead of throwing, so
        // "[::1]" without a port is refused here. "[::1]:8080" gives the host ::1 and the port
        // 8080.
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":")
            return "write [IPV6]:PORT";
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return "no :PORT after the address";
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // "::1:80" would split at the last colon into ::1 and 80, though it may also be one whole
        // address, so it is refused as ambiguous.
        if (host.find(':') != std::string_view::npos)
            return "an IPv6 address must be written in brackets";
    }
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The end check refuses trailing text such as "80x", and an empty port fails in from_chars.
    // Port 0 is accepted; binding to it lets the system pick a free port.
    if (ec != std::errc() || end != port.data() + port.size() || number > 65535)
        return "the port \"" + std::string(port) + "\" is not a number from 0 to 65535";
    // "localhost" is the one name accepted, and it stands for the IPv4 loopback address without a
    // lookup.
    std::optional<ip::address> address =
        host == "localhost" ? ip::make_address("127.0.0.1") : ParseAddress(host);
    if (!address)
        return "\"" + std::string(host) + "\" is not an IP address";
    endpoint = ip::tcp::endpoint(*address, static_cast<unsigned short>(number));
    return {};
}

// A dual-stack socket reports an IPv4 peer as ::ffff:a.b.c.d. The is_v6 test has to come first
// because to_v6 throws on an IPv4 address.
ip::address Unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

bool IsLoopback(const ip::address& address) {
    return Unmapped(address).is_loopback();
}

// Items are separated by commas alone: a space around one makes it invalid, and so does an empty
// item between two commas, while a single comma at the end of the list is tolerated. After an
// error, networks holds the items read before the bad one.
std::string ParseNetworks(std::string_view text, std::vector<Network>& networks) {
    networks.clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t slash = item.find('/');
        const std::optional<ip::address> base = ParseAddress(item.substr(0, slash));
        if (!base)
            return "\"" + std::string(item) + "\" is not an address or ADDRESS/PREFIX";
        const unsigned bits = base->is_v4() ? 32 : 128;
        // Without a slash the prefix stays at full length, so the item matches a single address.
        unsigned prefix = bits;
        if (slash != std::string_view::npos) {
            const std::string_view digits = item.substr(slash + 1);
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            if (ec != std::errc() || end != digits.data() + digits.size() || prefix > bits)
                return "\"" + std::string(item) + "\": the prefix is not 0 to " +
                       std::to_string(bits);
        }
        const ip::address plain = Unmapped(*base);
        if (plain.is_v4() && base->is_v6()) {
            // ::ffff:a.b.c.d/P is the IPv4 network a.b.c.d/(P - 96).
            constexpr unsigned kMappedBits = 96;
            if (prefix < kMappedBits)
                return "\"" + std::string(item) + "\": an IPv4-mapped prefix is 96 to 128";
            prefix -= kMappedBits;
        }
        networks.push_back({plain, prefix});
    }
    if (networks.empty())
        return "no network given";
    return {};
}

bool InNetworks(const ip::address& address, const std::vector<Network>& networks) {
    const ip::address plain = Unmapped(address);
    for (const Network& network : networks) {
        if (network.base.is_v4() != plain.is_v4())
            continue;
        std::array<unsigned char, 16> a{};
        std::array<unsigned char, 16> b{};
        std::size_t size = 4;
        if (plain.is_v4()) {
            const auto x = plain.to_v4().to_bytes();
            const auto y = network.base.to_v4().to_bytes();
            std::copy(x.begin(), x.end(), a.begin());
            std::copy(y.begin(), y.end(), b.begin());
        } else {
            a = plain.to_v6().to_bytes();
            b = network.base.to_v6().to_bytes();
            size = 16;
        }
        bool inside = true;
        for (std::size_t bit = 0; bit < network.prefix && bit < size * 8; ++bit) {
            const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
            if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) {
                inside = false;
                break;
            }
        }
        if (inside)
            return true;
    }
    return false;
}

std::string ParseBrokerUrl(std::string_view text, BrokerAddress& broker) {
    std::string_view rest;
    if (text.starts_with("mqtt://")) {
        broker = {false, {}, 1883};
        rest = text.substr(7);
    } else if (text.starts_with("mqtts://")) {
        broker = {true, {}, 8883};
        rest = text.substr(8);
    } else {
        return "write mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
    }
    // One closing slash is allowed; a longer path stays in the text and is refused by the host or
    // port check.
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return "an IPv6 address without its closing bracket";
        broker.host = std::string(rest.substr(1, close - 1));
        port = rest.substr(close + 1);
        if (!port.empty() && !port.starts_with(':'))
            return "only :PORT may follow the address";
    } else {
        const std::size_t colon = rest.find(':');
        broker.host = std::string(rest.substr(0, colon));
        // The port keeps its colon, so "host:" is told apart from "host" and fails as an empty
        // number instead of silently taking the default.
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (broker.host.empty() || broker.host.find_first_of("/@?# ") != std::string::npos)
        return "no host, or a host with a user, path or query; write mqtt://HOST[:PORT]";
    if (!port.empty()) {
        unsigned number = 0;
        const auto [end, ec] = std::from_chars(port.data() + 1, port.data() + port.size(), number);
        // Unlike a listen address, a broker port of 0 is refused, because there is nothing to
        // connect to.
        if (ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
            return "the port \"" + std::string(port.substr(1)) +
                   "\" is not a number from 1 to 65535";
        broker.port = static_cast<unsigned short>(number);
    }
    return {};
}

}  // namespace service
