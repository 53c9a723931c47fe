// The router protocol's server side: router panels, Companion's videohub module and router apps
// drive the switch as if it were a Videohub-compatible router. Each connection is a client of
// the hub; every block it sends is answered ACK or NAK in order, and every change, from any face
// or the switch, reaches every connection as a block of only what changed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "service/Address.h"
#include "service/BoundedWriter.h"
#include "service/Change.h"
#include "service/FaceClients.h"
#include "service/Hub.h"
#include "service/Labels.h"
#include "service/TcpListener.h"
#include "service/VideohubBlocks.h"

namespace service {

// A client that does not read what it is told is dropped when this much waits for it.
inline constexpr std::size_t kMaxUnsentRouterBytes = 64 * std::size_t{1024};
inline constexpr TcpLimits kVideohubLimits{64, 16};
// At a cap, a client this quiet makes room for a new one: clients ping every 15 s, so one that
// has said nothing for this long has most likely gone without a word.
inline constexpr std::chrono::seconds kRouterQuietBeforeMakingRoom{60};

class RouterClient;

class VideohubFace : public ChangeListener {
public:
    // `from`: the networks that may connect besides loopback.
    VideohubFace(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                 std::vector<Network> from, Hub& hub);
    ~VideohubFace() override;
    VideohubFace(const VideohubFace&) = delete;
    VideohubFace& operator=(const VideohubFace&) = delete;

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
    friend class RouterClient;

    bool MakeRoom(const boost::asio::ip::address& peer, bool sameAddress);
    // The state as the client at `viewer` (its IP address) is shown it.
    videohub::RouterView View(std::string_view viewer) const;
    void SendToAll(const SharedText& text);
    // Each client's own text: the locks read differently to their owner.
    void SendToEach(const std::function<std::string(const videohub::RouterView& view)>& text);
    void PushRoutes(std::uint8_t outputs);
    void PushLabels();

    Hub& m_hub;
    TcpListener m_listener;
    FaceClients<RouterClient> m_clients;
    // What every client was last told: whether the switch is there, and the labels.
    bool m_present = false;
    Labels m_labels;
};

}  // namespace service
