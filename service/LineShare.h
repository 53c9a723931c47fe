// The line share: a TCP port that speaks the switch's own protocol, so that the window and
// korvexctl reach the switch through the service unchanged. Commands of every client and of
// the API go to the switch one at a time; a reply goes to the client whose command it answers;
// every route change reaches every other client as the switch's own route report.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/Address.h"
#include "service/SwitchConnection.h"

namespace service {

// A client that does not read its replies is dropped when this much waits for it.
inline constexpr std::size_t kMaxUnsentLineBytes = 64 * std::size_t{1024};
inline constexpr std::size_t kMaxLineClients = 64;

class LineClient;

class LineShare : public SwitchConnection::Listener {
public:
    // `from`: the networks that may connect; empty allows loopback only.
    LineShare(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
              std::vector<Network> from, SwitchConnection& connection);
    ~LineShare() override;
    LineShare(const LineShare&) = delete;
    LineShare& operator=(const LineShare&) = delete;

    // Binds and listens; throws boost::system::system_error when it cannot.
    void Start();
    // Takes no more clients.
    void StopListening();
    // Closes the listener and every client.
    void Stop();
    boost::asio::ip::tcp::endpoint Endpoint() const;
    std::size_t Clients() const { return m_clients.size(); }

    // SwitchConnection::Listener
    void OnSwitchEvent(const session::Event& event) override;
    void OnConnectionChanged(bool connected) override;

private:
    friend class LineClient;

    void Accept();
    bool Admitted(const boost::asio::ip::address& address) const;
    void Refused(const std::string& who);

    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::ip::tcp::endpoint m_endpoint;
    boost::asio::steady_timer m_retryTimer;
    std::vector<Network> m_from;
    SwitchConnection& m_connection;
    std::set<LineClient*> m_clients;
    // Which client sent the command that each ticket names.
    std::map<session::Ticket, LineClient*> m_owners;
    bool m_bStopped = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastRefusalLog;
    std::size_t m_unloggedRefusals = 0;
};

}  // namespace service
