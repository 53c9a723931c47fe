// Where a listener listens, and who may connect to it: "ADDR:PORT" with IPv6 in brackets,
// loopback or not, and lists of networks in CIDR form.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// "127.0.0.1:8420", "[::1]:8420", "0.0.0.0:8420", "localhost:8420"; port 0 takes any free port.
// Returns why it is not one, or "" with `endpoint` set.
std::string ParseListenAddress(std::string_view text, boost::asio::ip::tcp::endpoint& endpoint);

// An endpoint as ParseListenAddress reads it: "127.0.0.1:8420", "[::1]:8420".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

// 127.0.0.0/8 and ::1 (also as an IPv4-mapped address).
bool IsLoopback(const boost::asio::ip::address& address);
// An IPv4 address inside IPv6 (::ffff:a.b.c.d) as the IPv4 address it carries; others as they are.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);
// What one client holds, for what is counted by client: an IPv6 address's /64 (a host usually
// holds its whole /64, and could take any address of it), else the address unmapped.
boost::asio::ip::address ClientNetwork(const boost::asio::ip::address& address);

struct Network {
    boost::asio::ip::address base;
    unsigned prefix = 0;
    // "=view" after it: its clients may read, not change anything.
    bool viewOnly = false;
    std::string text;  // as it was given: "10.0.0.0/24=view"
};

// "192.168.1.0/24,fd00::/8,10.0.0.7,10.0.1.0/24=view": a bare address is a network of one.
// Returns why a list is malformed, or "".
std::string ParseNetworks(std::string_view text, std::vector<Network>& networks);
bool InNetworks(const boost::asio::ip::address& address, const std::vector<Network>& networks);
// The narrowest of `networks` that holds `address`, or nullptr.
const Network* NetworkOf(const boost::asio::ip::address& address,
                         const std::vector<Network>& networks);

}  // namespace service
