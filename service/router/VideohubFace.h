// The router protocol's server side: router panels, Companion's videohub module and router apps
// drive the switch as if it were a Videohub-compatible router. Each connection is a client of
// the hub; every block it sends is answered ACK or NAK in order, and every change, from any face
// or the switch, reaches every connection as a block of only what changed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "service/base/Address.h"
#include "service/tcp/BoundedWriter.h"
#include "service/hub/Change.h"
#include "service/hub/Hub.h"
#include "service/state/Labels.h"
#include "service/tcp/TcpFace.h"
#include "service/router/VideohubBlocks.h"

namespace service {

class VideohubFace : public TcpFace, public ChangeListener {
public:
    // `from`: the networks that may connect besides loopback.
    VideohubFace(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                 std::vector<Network> from, Hub& hub);
    ~VideohubFace() override;
    VideohubFace(const VideohubFace&) = delete;
    VideohubFace& operator=(const VideohubFace&) = delete;

    void OnChange(const Change& change) override;

private:
    class Codec;
    std::unique_ptr<TcpClient::Codec> NewCodec(TcpClient& client) override;

    // The state as the client at `viewer` (its IP address) is shown it.
    videohub::RouterView View(std::string_view viewer) const;
    void SendToAll(const SharedText& text);
    // Each client's own text: the locks read differently to their owner.
    void SendToEach(const std::function<std::string(const videohub::RouterView& view)>& text);
    void PushRoutes(std::uint8_t outputs);
    void PushLabels();

    // What every client was last told: whether the switch is there, and the labels.
    bool m_present = false;
    Labels m_labels;
};

}  // namespace service
