/*
 * Turns the text of listen addresses and network lists into endpoints and Network entries, and
 * looks addresses up in such a list. The parsers return an empty string on success and the reason
 * otherwise. Addresses are compared in their unmapped form: ParseNetworks unmaps each base and
 * NetworkOf the address it is asked about, so an IPv4 peer of an IPv6 socket meets the IPv4
 * networks. InNetworks is NetworkOf's answer as yes or no.
 */
#include "service/base/Address.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "net/HostPort.h"

namespace service {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> ParseAddress(std::string_view text) {
    boost::system::error_code error;
    const ip::address address = ip::make_address(std::string(text), error);
    if (error)
        return std::nullopt;
    return address;
}

}  // namespace

// endpoint is written only once the address and the port have both been read, so a refusal leaves
// it as it was.
std::string ParseListenAddress(std::string_view text, ip::tcp::endpoint& endpoint) {
    if (text.find("://") != std::string_view::npos)
        return "write ADDR:PORT, without a scheme";
    net::HostPort parts;
    if (std::string why = net::SplitHostPort(text, parts); !why.empty())
        return why;
    if (!parts.hasPort)
        return "no :PORT after the address; write ADDR:PORT";
    const std::optional<unsigned short> port = net::PortNumber(parts.port);
    if (!port)
        return "the port \"" + std::string(parts.port) + "\" is not a number from 0 to 65535";
    std::optional<ip::address> address =
        parts.host == "localhost" ? ip::make_address("127.0.0.1") : ParseAddress(parts.host);
    if (!address)
        return "\"" + std::string(parts.host) + "\" is not an IP address; write ADDR:PORT";
    endpoint = ip::tcp::endpoint(*address, *port);
    return {};
}

std::string EndpointText(const ip::tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(endpoint.port());
}

ip::address Unmapped(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

ip::address ClientNetwork(const ip::address& address) {
    ip::address plain = Unmapped(address);
    // ::1 must leave before the cut: with its last 8 bytes cleared it would be ::.
    if (plain.is_v4() || plain.is_loopback())
        return plain;
    constexpr std::size_t kPrefixBytes = 8;
    ip::address_v6::bytes_type bytes = plain.to_v6().to_bytes();
    // 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::, the form that all addresses of that /64 share.
    std::fill(bytes.begin() + kPrefixBytes, bytes.end(), 0);
    return ip::address_v6(bytes);
}

bool IsLoopback(const ip::address& address) {
    return Unmapped(address).is_loopback();
}

std::string ParseNetworks(std::string_view text, std::vector<Network>& networks) {
    networks.clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        const std::string_view given = item;
        // text is moved on before item is judged. A comma at the end leaves it empty and ends the
        // loop, while an empty item between commas is refused below as no address.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        constexpr std::string_view kView = "=view";
        const bool viewOnly = item.ends_with(kView);
        if (viewOnly)
            item.remove_suffix(kView.size());
        const std::size_t slash = item.find('/');
        const std::optional<ip::address> base = ParseAddress(item.substr(0, slash));
        if (!base)
            return "\"" + std::string(given) +
                   "\" is not an address or ADDRESS/PREFIX, with =view after it or not";
        const unsigned bits = base->is_v4() ? 32 : 128;
        unsigned prefix = bits;
        if (slash != std::string_view::npos) {
            const std::string_view digits = item.substr(slash + 1);
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            // from_chars stops at the first character that is no digit, so end must be checked
            // too: "24x" would otherwise pass as 24.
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
        networks.push_back({plain, prefix, viewOnly, std::string(given)});
    }
    if (networks.empty())
        return "no network given";
    return {};
}

const Network* NetworkOf(const ip::address& address, const std::vector<Network>& networks) {
    const Network* narrowest = nullptr;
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
        // Compares the first prefix bits, highest bit first: bit 9 is in byte 1 under mask 0x40.
        // Prefix 0 compares nothing and holds the whole family; base bits past the prefix do not
        // count.
        for (std::size_t bit = 0; bit < network.prefix && bit < size * 8; ++bit) {
            const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
            if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) {
                inside = false;
                break;
            }
        }
        // Of two networks with the same prefix the earlier stays. The pointer is into networks and
        // lasts only while that vector is unchanged.
        if (inside && (narrowest == nullptr || network.prefix > narrowest->prefix))
            narrowest = &network;
    }
    return narrowest;
}

bool InNetworks(const ip::address& address, const std::vector<Network>& networks) {
    return NetworkOf(address, networks) != nullptr;
}

}  // namespace service
