// --trusted-proxy CIDR,...: the proxies whose word on the client's address is taken. From one
// of them, the client is the right-most address of Forwarded or X-Forwarded-For that is not
// itself a trusted proxy; from anyone else those headers are ignored.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <string_view>
#include <vector>

namespace service::access {

class TrustedProxies {
public:
    // "10.0.0.0/24,::1,fd00::/8": networks and single addresses. Throws Error for an entry
    // that is neither.
    static TrustedProxies Read(std::string_view text);

    bool Trusts(const boost::asio::ip::address& address) const;

    // The client's address of a request from `peer` with these Forwarded and X-Forwarded-For
    // header fields (each field's values, in the request's order). When the peer is trusted
    // and both headers are there but name different clients, one of them came from the client
    // itself: neither is taken and the client is the peer.
    boost::asio::ip::address ClientOf(const boost::asio::ip::address& peer,
                                      const std::vector<std::string_view>& forwarded,
                                      const std::vector<std::string_view>& forwardedFor) const;

private:
    std::vector<boost::asio::ip::network_v4> m_v4;
    std::vector<boost::asio::ip::network_v6> m_v6;
};

}  // namespace service::access
