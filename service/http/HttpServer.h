// The HTTP listener: connections with keep-alive, each request checked (framing, size, time,
// Host, token, Origin) before it reaches the API, and /api/v1/events as a stream of Server-Sent
// Events. One thread: everything runs in the service's loop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "service/http/Api.h"
#include "service/http/ChangeEvents.h"
#include "service/http/Http.h"
#include "service/hub/Hub.h"
#include "service/base/LoopClock.h"
#include "service/http/Security.h"
#include "service/tcp/TcpFace.h"

namespace service {

inline constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024u;
inline constexpr std::uint64_t kMaxBodyBytes = 64 * std::uint64_t{1024};
// To send a whole request, from the connect or the last answer: a connection that holds a slot
// saying nothing is not kept for long.
inline constexpr std::chrono::seconds kRequestTime{5};
// To take an answer.
inline constexpr std::chrono::seconds kAnswerTime{10};

// What the server answers outside the API's targets: the page. Returns nullopt for a path it
// has not.
using PageHandler = std::function<std::optional<HttpResponse>(const HttpRequest& request)>;

class HttpServer : public TcpFace {
public:
    HttpServer(boost::asio::io_context& io, LoopClock& clock,
               const boost::asio::ip::tcp::endpoint& endpoint, Hub& hub, ChangeEvents& events,
               Api& api, Security& security, PageHandler page);
    ~HttpServer() override;
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; throws boost::system::system_error when it cannot.
    void Start();
    // Closes the listener and every connection.
    void Stop();
    // The tokens were read again: an events stream whose token is gone, or may no longer read,
    // is closed; the others go on with their token's role as it is now.
    void TokensChanged();
    // HTTPS from now on; a plain request is sent there.
    void UseTls(TlsServer* tls);

private:
    class Codec;
    std::unique_ptr<TcpClient::Codec> NewCodec(TcpClient& client) override;
    void KeepEventStreamsAlive();

    LoopClock& m_clock;
    ChangeEvents& m_events;
    Api& m_api;
    Security& m_security;
    PageHandler m_page;
    TlsServer* m_tls = nullptr;
    std::unique_ptr<Timer> m_keepAliveTimer;
};

}  // namespace service
