// The line share: a TCP port that speaks the switch's own protocol, so that the window and
// korvexctl reach the switch through the service unchanged. Each client's commands go through
// the hub like any face's; a reply goes to the client whose command it answers, and every route
// change reaches every other client as the switch's own route report.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "service/Address.h"
#include "service/Change.h"
#include "service/FaceClients.h"
#include "service/Hub.h"
#include "service/TcpListener.h"

namespace service {

// A client that does not read its replies is dropped when this much waits for it.
inline constexpr std::size_t kMaxUnsentLineBytes = 64 * std::size_t{1024};
inline constexpr TcpLimits kLineShareLimits{64, 16};
// At a cap, a client this quiet makes room for a new one; none is closed for being idle
// otherwise (the window may stay idle for hours).
inline constexpr std::chrono::seconds kIdleBeforeMakingRoom{10};

class LineClient;

class LineShare : public ChangeListener {
public:
    // `from`: the networks that may connect besides loopback.
    LineShare(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
              std::vector<Network> from, Hub& hub);
    ~LineShare() override;
    LineShare(const LineShare&) = delete;
    LineShare& operator=(const LineShare&) = delete;

    // Binds and listens; throws boost::system::system_error when it cannot.
    void Start();
    // Takes no more clients.
    void StopListening();
    // Closes the listener and every client.
    void Stop();
    boost::asio::ip::tcp::endpoint Endpoint() const { return m_listener.Endpoint(); }
    std::size_t Clients() const { return m_listener.Connections(); }

    void OnChange(const Change& change) override;

private:
    friend class LineClient;

    bool MakeRoom(const boost::asio::ip::address& peer, bool sameAddress);

    Hub& m_hub;
    TcpListener m_listener;
    FaceClients<LineClient> m_clients;
};

}  // namespace service
