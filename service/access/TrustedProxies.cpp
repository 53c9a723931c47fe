/*
 * Decides whether a request's peer is a trusted proxy and, if so, finds the client's address in
 * its forwarding headers. Read fills one list of IPv4 networks and one of IPv6; Trusts searches
 * the list of the address's family. ClientOf cuts the headers into hops with Split and ForOf and
 * walks them from the right, reading hops with Node for as long as Trusts accepts them.
 * IPv4-mapped addresses are made plain IPv4 before these comparisons, so that one host has one
 * form.
 */
#include "service/access/TrustedProxies.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "service/access/Error.h"

namespace service::access {
namespace {

using boost::asio::ip::address;

// An IPv4 peer of a dual-stack socket is ::ffff:a.b.c.d.
address Plain(const address& peer) {
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
    return peer;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<address> Address(std::string_view text) {
    boost::system::error_code error;
    const address read = boost::asio::ip::make_address(std::string(text), error);
    if (error)
        return std::nullopt;
    return Plain(read);
}

// A node as either header gives it: "192.0.2.7", "192.0.2.7:4711", "2001:db8::1",
// "[2001:db8::1]" or "[2001:db8::1]:4711"; nothing for "unknown", "_hidden" and the like.
std::optional<address> Node(std::string_view node) {
    node = Trim(node);
    if (node.starts_with('[')) {
        const std::size_t close = node.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view rest = node.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return std::nullopt;
        // For "[::1]:4711" close is 4, so the 3 characters from index 1 are read and the port is
        // dropped.
        return Address(node.substr(1, close - 1));
    }
    // The whole text is tried first: an IPv6 address without brackets is full of colons and must
    // not be cut at one.
    if (std::optional<address> whole = Address(node))
        return whole;
    // An IPv4 address with a port; an IPv6 one without brackets has no port.
    const std::size_t colon = node.find(':');
    if (colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos) {
        std::optional<address> host = Address(node.substr(0, colon));
        if (host && host->is_v4())
            return host;
    }
    return std::nullopt;
}

// Gives the trimmed pieces of the fields in order, as views into the caller's text, which must
// outlive them. Empty pieces stay: "a,,b" gives "a", "" and "b", and an empty field gives one
// empty piece; only a list without fields gives none.
std::vector<std::string_view> Split(const std::vector<std::string_view>& fields, char separator) {
    std::vector<std::string_view> items;
    for (std::string_view field : fields) {
        while (true) {
            const std::size_t end = field.find(separator);
            items.push_back(Trim(field.substr(0, end)));
            if (end == std::string_view::npos)
                break;
            field.remove_prefix(end + 1);
        }
    }
    return items;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// RFC 7239: the for= of one element ("for=192.0.2.7;proto=https", "for=\"[2001:db8::1]\"");
// "" when it has none.
std::string_view ForOf(std::string_view element) {
    std::vector<std::string_view> pairs = Split({element}, ';');
    for (const std::string_view pair : pairs) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos ||
            !EqualsIgnoringCase(Trim(pair.substr(0, equals)), "for"))
            continue;
        std::string_view value = Trim(pair.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

}  // namespace

TrustedProxies TrustedProxies::Read(std::string_view text) {
    TrustedProxies proxies;
    for (const std::string_view entry : Split({text}, ',')) {
        boost::system::error_code error;
        const std::string item(entry);
        // A single address goes in as a network of full length, 32 or 128 bits, so Trusts needs
        // only one kind of comparison.
        if (item.find('/') == std::string::npos) {
            if (const std::optional<address> single = Address(item)) {
                if (single->is_v4())
                    proxies.m_v4.emplace_back(single->to_v4(), 32);
                else
                    proxies.m_v6.emplace_back(single->to_v6(), 128);
                continue;
            }
        } else if (const auto v4 = boost::asio::ip::make_network_v4(item, error); !error) {
            proxies.m_v4.push_back(v4.canonical());
            continue;
        } else if (const auto v6 = boost::asio::ip::make_network_v6(item, error); !error) {
            proxies.m_v6.push_back(v6.canonical());
            continue;
        }
        throw Error("--trusted-proxy: \"" + item.substr(0, 64) +
                    "\" is neither an address nor a network (as 10.0.0.0/24 or fd00::/8)");
    }
    return proxies;
}

bool TrustedProxies::Trusts(const address& candidate) const {
    const address plain = Plain(candidate);
    if (plain.is_v4()) {
        const boost::asio::ip::network_v4 single(plain.to_v4(), 32);
        // A network is not a subnet of itself for is_subnet_of, which wants a strictly shorter
        // prefix; the equality is what finds a single address kept as /32.
        return std::any_of(m_v4.begin(), m_v4.end(), [&](const auto& network) {
            return single == network || single.is_subnet_of(network);
        });
    }
    const boost::asio::ip::network_v6 single(plain.to_v6(), 128);
    return std::any_of(m_v6.begin(), m_v6.end(), [&](const auto& network) {
        return single == network || single.is_subnet_of(network);
    });
}

address TrustedProxies::ClientOf(const address& peer,
                                 const std::vector<std::string_view>& forwarded,
                                 const std::vector<std::string_view>& forwardedFor) const {
    if (!Trusts(peer))
        return peer;
    // Walks from the peer to the left while the hops are trusted proxies; a hop that names no
    // address leaves the proxy that added it as the client.
    const auto walk = [&](const std::vector<std::string_view>& nodes) {
        address client = Plain(peer);
        for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
            const std::optional<address> hop = Node(*node);
            if (!hop)
                return client;
            client = *hop;
            if (!Trusts(client))
                return client;
        }
        return client;
    };
    std::vector<std::string_view> fromForwarded;
    // An element without for= still adds its "", which Node cannot read, so the walk stops there;
    // were it left out, the walk would step over that hop and believe what is left of it.
    for (const std::string_view element : Split(forwarded, ','))
        fromForwarded.push_back(ForOf(element));
    const std::vector<std::string_view> fromForwardedFor = Split(forwardedFor, ',');
    if (forwarded.empty())
        return walk(fromForwardedFor);
    if (forwardedFor.empty())
        return walk(fromForwarded);
    const address one = walk(fromForwarded);
    return one == walk(fromForwardedFor) ? one : Plain(peer);
}

}  // namespace service::access
