// The line share: a TCP port that speaks the switch's own protocol, so that the window and
// korvexctl reach the switch through the service unchanged. Each client's commands go through
// the hub like any face's; a reply goes to the client whose command it answers, and every route
// change reaches every other client as the switch's own route report.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <vector>

#include "service/base/Address.h"
#include "service/hub/Change.h"
#include "service/hub/Hub.h"
#include "service/tcp/TcpFace.h"

namespace service {

class LineShare : public TcpFace, public ChangeListener {
public:
    // `from`: the networks that may connect besides loopback.
    LineShare(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
              std::vector<Network> from, Hub& hub);
    ~LineShare() override;
    LineShare(const LineShare&) = delete;
    LineShare& operator=(const LineShare&) = delete;

    void OnChange(const Change& change) override;

private:
    class Codec;
    std::unique_ptr<TcpClient::Codec> NewCodec(TcpClient& client) override;
};

}  // namespace service
