// Failed sign-ins (a wrong token) by address: slowed to at most kPerSecond a second, so that
// guessing the token goes no faster whatever the client sends, and logged without flooding the
// log: an address's first failure at once, later ones at most once a minute with their count.
// Another address is not affected. IPv6 addresses count by their /64, which one client
// usually holds whole. No I/O and no clock of its own: the caller passes the time.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace service {

class SignInGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPerSecond = 20;
    static constexpr std::chrono::seconds kLogPause{60};
    // Addresses remembered at most; the one quiet longest is forgotten first.
    static constexpr std::size_t kMaxAddresses = 1024;

    // False when `address` failed less than 1/kPerSecond s ago: refuse the attempt, unchecked,
    // as too fast (HTTP 429).
    bool Admit(const boost::asio::ip::address& address, Clock::time_point now) const;
    // A sign-in from `address` failed. Returns the log line that is due, if one is.
    std::optional<std::string> Failed(const boost::asio::ip::address& address,
                                      Clock::time_point now);

private:
    struct Entry {
        Clock::time_point next;      // the earliest time of the next attempt
        Clock::time_point lastSeen;  // the last failure
        Clock::time_point lastLogged;
        long unlogged = 0;  // failures since the last line
    };
    using Key = boost::asio::ip::address;

    static Key KeyOf(const boost::asio::ip::address& address);
    static std::string Shown(const Key& key);
    void MakeRoom(Clock::time_point now);

    std::map<Key, Entry> m_entries;
};

}  // namespace service
