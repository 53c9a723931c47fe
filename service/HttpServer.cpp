#include "service/HttpServer.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <deque>
#include <memory>
#include <optional>

#include "service/Log.h"

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kEventKeepAlive{25};
// A full table of descriptors is met by waiting, not by trying again at once.
constexpr std::chrono::milliseconds kAcceptRetry{100};

bool ChangesState(http::verb method) {
    return method != http::verb::get && method != http::verb::head && method != http::verb::options;
}

}  // namespace

// One client: requests in turn until it goes, or, after GET /api/v1/events, a stream of events.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>,
                       public EventFeed::Subscriber {
public:
    HttpConnection(HttpServer& server, tcp::socket socket)
        : m_server(&server), m_stream(std::move(socket)) {
        m_server->m_connections.insert(this);
    }
    ~HttpConnection() override { Detach(); }

    // The server goes before the last handler that holds this connection: nothing of the
    // server is touched after this.
    void Detach() {
        if (m_server == nullptr)
            return;
        if (m_bStreaming)
            m_server->m_core.Events().Unsubscribe(this);
        m_bStreaming = false;
        m_server->m_connections.erase(this);
        m_server = nullptr;
    }

    void Start() { ReadRequest(); }

    void Close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    // EventFeed::Subscriber
    void OnEvent(const std::string& text) override { Queue(text); }

    void KeepAlive() { Queue(":\n\n"); }
    bool Streaming() const { return m_bStreaming; }

private:
    void ReadRequest() {
        m_parser.emplace();
        m_parser->header_limit(kMaxHeaderBytes);
        m_parser->body_limit(kMaxBodyBytes);
        m_stream.expires_after(kRequestTime);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->OnRead(error);
                         });
    }

    void OnRead(beast::error_code error) {
        if (error == http::error::body_limit)
            return Refuse(ErrorResponse(
                http::status::payload_too_large,
                "the body is larger than " + std::to_string(kMaxBodyBytes / 1024) + " KiB"));
        if (error == http::error::header_limit)
            return Refuse(ErrorResponse(
                http::status::request_header_fields_too_large,
                "the header is larger than " + std::to_string(kMaxHeaderBytes / 1024) + " KiB"));
        // A request that is not HTTP is told so; a client that went away or stalled is not.
        if (error &&
            error.category() == http::make_error_code(http::error::bad_target).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message)
            return Refuse(ErrorResponse(http::status::bad_request, "malformed request"));
        if (error)
            return Close();
        m_stream.expires_never();
        m_request = m_parser->release();
        m_parser.reset();
        Handle();
    }

    void Handle() {
        const Request& request = m_request;
        const std::string_view host = View(request[http::field::host]);
        if (!m_server->m_security.HostAllowed(host))
            return Refuse(
                ErrorResponse(http::status::misdirected_request,
                              "the Host \"" + std::string(host) + "\" does not name this service"));
        const std::string_view target = View(request.target());
        if (!target.starts_with("/api/v1/")) {
            std::optional<Response> page;
            if (m_server->m_page)
                page = m_server->m_page(request);
            return Send(page ? std::move(*page)
                             : ErrorResponse(http::status::not_found, "no such page"));
        }
        const bool login = target == "/api/v1/session";
        if (ChangesState(request.method())) {
            const std::string_view origin = View(request[http::field::origin]);
            if (!origin.empty() && !m_server->m_security.OriginAllowed(origin, host))
                return Send(ErrorResponse(
                    http::status::forbidden,
                    "a change from the origin \"" + std::string(origin) + "\" is not taken"));
        }
        if (!login && !m_server->m_security.Authorized(View(request[http::field::authorization]),
                                                       View(request[http::field::cookie])))
            return Send(ErrorResponse(http::status::unauthorized,
                                      "this service needs its token: Authorization: Bearer "
                                      "TOKEN, or sign in on the page"));
        if (target == "/api/v1/events" || target.starts_with("/api/v1/events?")) {
            if (request.method() != http::verb::get)
                return Send(MethodNotAllowed("GET"));
            return StartEvents();
        }
        m_server->m_api.Handle(request, [self = shared_from_this()](Response response) {
            self->Send(std::move(response));
        });
    }

    // Answers and closes: what follows a request that could not be read cannot be trusted.
    void Refuse(Response response) {
        m_request.keep_alive(false);
        Send(std::move(response));
    }

    void Send(Response response) {
        response.keep_alive(m_request.keep_alive());
        m_response = std::move(response);
        m_stream.expires_after(kRequestTime);
        http::async_write(m_stream, *m_response,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->OnSent(error);
                          });
    }

    void OnSent(beast::error_code error) {
        const bool again = !error && m_response->keep_alive();
        m_response.reset();
        if (again)
            ReadRequest();
        else
            Close();
    }

    void StartEvents() {
        m_bStreaming = true;
        // The request and its buffers are not needed any more: an idle stream holds little.
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        EventFeed& events = m_server->m_core.Events();
        std::string start =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n";
        std::optional<std::vector<std::string>> missed;
        const std::string_view last = View(m_request["Last-Event-ID"]);
        std::uint64_t lastId = 0;
        if (!last.empty() &&
            std::from_chars(last.data(), last.data() + last.size(), lastId).ec == std::errc())
            missed = events.Since(lastId);
        if (missed) {
            for (const std::string& text : *missed)
                start += text;
        } else {
            start += EventFeed::Format(events.LastId(), "snapshot", m_server->m_core.StateJson());
        }
        m_request = {};
        events.Subscribe(this);
        Queue(start);
        WatchForClose();
    }

    // A client that goes away is seen at once, not at the next event.
    void WatchForClose() {
        m_stream.socket().async_read_some(
            asio::buffer(&m_ignored, 1),
            [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error)
                    self->Close();
                else
                    self->WatchForClose();
            });
    }

    void Queue(const std::string& text) {
        if (m_bClosed)
            return;
        m_unsent += text.size();
        if (m_unsent > kMaxUnsentEventBytes) {
            Log(Priority::kInfo, "an events client fell " +
                                     std::to_string(kMaxUnsentEventBytes / 1024) +
                                     " KiB behind and was dropped");
            m_bClosed = true;
            m_server->m_core.Events().Unsubscribe(this);
            m_bStreaming = false;
            Close();
            return;
        }
        m_queue.push_back(text);
        if (m_queue.size() == 1)
            WriteQueued();
    }

    void WriteQueued() {
        asio::async_write(m_stream.socket(), asio::buffer(m_queue.front()),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) {
                                  self->Close();
                                  return;
                              }
                              self->m_unsent -= self->m_queue.front().size();
                              self->m_queue.pop_front();
                              if (!self->m_queue.empty())
                                  self->WriteQueued();
                          });
    }

    HttpServer* m_server;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    Request m_request;
    std::optional<Response> m_response;
    bool m_bStreaming = false;
    bool m_bClosed = false;
    std::deque<std::string> m_queue;
    std::size_t m_unsent = 0;
    char m_ignored = 0;
};

HttpServer::HttpServer(asio::io_context& io, const tcp::endpoint& endpoint, Core& core, Api& api,
                       const Security& security, PageHandler page)
    : m_io(io),
      m_acceptor(io),
      m_endpoint(endpoint),
      m_retryTimer(io),
      m_keepAliveTimer(io),
      m_core(core),
      m_api(api),
      m_security(security),
      m_page(std::move(page)) {}

HttpServer::~HttpServer() {
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    while (!m_connections.empty()) {
        HttpConnection* connection = *m_connections.begin();
        connection->Close();
        connection->Detach();
    }
}

void HttpServer::Start() {
    m_acceptor.open(m_endpoint.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (m_endpoint.address().is_v6())
        m_acceptor.set_option(asio::ip::v6_only(true));
    m_acceptor.bind(m_endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
    Accept();
    KeepEventStreamsAlive();
}

tcp::endpoint HttpServer::Endpoint() const {
    boost::system::error_code error;
    return m_acceptor.local_endpoint(error);
}

void HttpServer::StopListening() {
    m_bStopped = true;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_retryTimer.cancel();
}

void HttpServer::Stop() {
    StopListening();
    m_keepAliveTimer.cancel();
    // Closing cancels what a connection waits for; it leaves the set when its handlers are done.
    for (HttpConnection* connection : m_connections)
        connection->Close();
}

void HttpServer::Accept() {
    m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (m_bStopped)
            return;
        if (error) {
            Log(Priority::kWarning, "HTTP accept: " + error.message());
            m_retryTimer.expires_after(kAcceptRetry);
            m_retryTimer.async_wait([this](beast::error_code timer) {
                if (!timer)
                    Accept();
            });
            return;
        }
        if (m_connections.size() >= kMaxConnections) {
            // Taken and closed at once, so that the queue of the listener does not fill.
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            socket.set_option(tcp::no_delay(true));
            std::make_shared<HttpConnection>(*this, std::move(socket))->Start();
        }
        Accept();
    });
}

void HttpServer::KeepEventStreamsAlive() {
    m_keepAliveTimer.expires_after(kEventKeepAlive);
    m_keepAliveTimer.async_wait([this](beast::error_code error) {
        if (error)
            return;
        const std::set<HttpConnection*> connections = m_connections;
        for (HttpConnection* connection : connections) {
            if (m_connections.contains(connection) && connection->Streaming())
                connection->KeepAlive();
        }
        KeepEventStreamsAlive();
    });
}

}  // namespace service
