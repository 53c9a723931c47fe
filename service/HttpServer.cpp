/*
 * Accepts HTTP clients, checks their requests and answers with pages, API results or a stream of
 * events. The listener's callback makes one connection object per client, which then goes round a
 * loop: ReadRequest, OnRead, Handle, Send, OnSent, and ReadRequest again while the connection is
 * kept alive. A request for events leaves that loop for good through StartEvents. The server holds
 * bare pointers to its connections, while the callbacks that wait on a connection share its
 * ownership; Detach therefore cuts a connection loose from the server by clearing m_server.
 */
#include "service/HttpServer.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <memory>
#include <optional>

#include "service/BoundedWriter.h"
#include "service/Log.h"

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kEventKeepAlive{25};
constexpr std::size_t kStreamReadBytes = 512;

// Decides which requests get the Origin check in Handle: any method but these three counts as a
// change.
bool ChangesState(http::verb method) {
    return method != http::verb::get && method != http::verb::head && method != http::verb::options;
}

// Why the message's framing cannot be trusted, or "": what follows it could be read as another
// request (request smuggling), so such a request is refused and the connection closed.
std::string FramingProblem(const HttpRequest& request) {
    const auto hosts = request.count(http::field::host);
    if (hosts != 1)
        return hosts == 0 ? "the request has no Host" : "the request has more than one Host";
    if (request.count(http::field::transfer_encoding) != 0) {
        if (!request.chunked())
            return "a Transfer-Encoding other than chunked is not taken";
        if (request.count(http::field::content_length) != 0)
            return "a request has a Content-Length or a Transfer-Encoding, not both";
    }
    return {};
}

// A line that starts with a colon is a comment in an event stream, which the client ignores. The
// text is made once and shared by the streams.
SharedText KeepAliveText() {
    static const SharedText text = Share(":\n\n");
    return text;
}

}  // namespace

// One client: requests in turn until it goes, or, after GET /api/v1/events, a stream of events.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>,
                       public EventFeed::Subscriber {
public:
    // The members are built in the order they are declared: the slot must come before the client,
    // which is named after the slot's peer, and the stream before the writer, which uses its
    // socket. The peer's address is also the client's owner, so locks belong to an address and
    // outlast a single connection.
    HttpConnection(HttpServer& server, tcp::socket socket, TcpListener::Slot slot)
        : m_server(&server),
          m_stream(std::move(socket)),
          m_slot(std::move(slot)),
          m_client(
              server.m_hub.Join("api " + m_slot.Peer().to_string(), m_slot.Peer().to_string())),
          m_writer(m_stream.socket(), kMaxUnsentEventBytes,
                   [this](const boost::system::error_code&) { Close(); }) {
        m_server->m_connections.insert(this);
    }
    ~HttpConnection() override { Detach(); }

    // The server goes before the last handler that holds this connection: nothing of the
    // server is touched after this.
    void Detach() {
        // The destructor calls this too, so a connection that was detached before finds null here
        // and does nothing.
        if (m_server == nullptr)
            return;
        if (m_streaming)
            m_server->m_events.Feed().Unsubscribe(this);
        m_streaming = false;
        m_server->m_connections.erase(this);
        m_server = nullptr;
        m_client.reset();
    }

    void Start() { ReadRequest(); }

    // May run more than once for a connection: closing the socket ends the read of WatchForClose
    // with an error, and that handler calls Close again. The shutdown error is ignored because the
    // peer may have gone already.
    void Close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
        m_slot.Release();
        // Its waiting requests go with it.
        m_client.reset();
    }

    // EventFeed::Subscriber
    bool OnEvent(const SharedText& text) override {
        // False means that the writer did not take the text. The client is then dropped, which has
        // already unsubscribed it by the time false is returned.
        if (m_writer.Send(text, shared_from_this()))
            return true;
        DropBehind("fell " + std::to_string(kMaxUnsentEventBytes / 1024) + " KiB behind");
        return false;
    }
    void OnFellBehind() override { DropBehind("fell behind the events that are kept"); }

    void KeepAlive() {
        if (!m_writer.Send(KeepAliveText(), shared_from_this()))
            DropBehind("fell " + std::to_string(kMaxUnsentEventBytes / 1024) + " KiB behind");
    }
    bool Streaming() const { return m_streaming; }

private:
    // Dropped for not taking what it was sent: counted for the monitor.
    void DropBehind(const std::string& why) {
        if (m_server != nullptr)
            m_server->m_hub.Counters().CountDropped("events");
        Drop(why);
    }

    void Drop(const std::string& why) {
        Log(Priority::kInfo,
            "an events client " + why + " and was dropped (" + m_slot.Peer().to_string() + ")");
        if (m_streaming && m_server != nullptr)
            m_server->m_events.Feed().Unsubscribe(this);
        // Cleared so that Detach does not unsubscribe a second time and the keep-alive timer
        // passes this connection over.
        m_streaming = false;
        Close();
    }

    void ReadRequest() {
        // A Beast parser reads a single message, so each request gets a new one. m_buffer stays,
        // since it may already hold the start of the next request.
        m_parser.emplace();
        m_parser->header_limit(kMaxHeaderBytes);
        m_parser->body_limit(kMaxBodyBytes);
        // One deadline covers the whole request, and also the idle wait for the next request on a
        // connection that is kept alive.
        m_stream.expires_after(kRequestTime);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->OnRead(error);
                         });
    }

    void OnRead(beast::error_code error) {
        if (m_server == nullptr)
            return Close();
        // Both limits are tested before the general case below: they belong to the same error
        // category and would otherwise be answered with 400.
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
        // What is left is a client that closed or broke off, or a time-out: there is nobody to
        // answer.
        if (error)
            return Close();
        // The read's deadline ends here, and Send sets a new one for the answer. The time a
        // request spends waiting for the switch in between is not limited by the stream.
        m_stream.expires_never();
        m_request = m_parser->release();
        m_parser.reset();
        if (const std::string why = FramingProblem(m_request); !why.empty())
            return Refuse(ErrorResponse(http::status::bad_request, why));
        Handle();
    }

    // The checks run in a fixed order: the Host, then whether the target belongs to the API at
    // all, then the Origin of a change, then the token. Pages are served before the token check,
    // so a browser can load the page on which its user signs in. Each step answers and returns by
    // itself, and only a request that passes them all reaches the API.
    void Handle() {
        const HttpRequest& request = m_request;
        const std::string_view host = View(request[http::field::host]);
        Security& security = m_server->m_security;
        Metrics& counters = m_server->m_hub.Counters();
        if (!security.HostAllowed(host)) {
            counters.CountRefusal("api", Refusal::kHost);
            return Refuse(
                ErrorResponse(http::status::misdirected_request,
                              "the Host \"" + std::string(host) + "\" does not name this service"));
        }
        const std::string_view target = View(request.target());
        if (!Api::Serves(target)) {
            std::optional<HttpResponse> page;
            if (m_server->m_page)
                page = m_server->m_page(request);
            // Without a page handler, or when the handler has nothing for this target, the answer
            // is 404.
            return Send(page ? std::move(*page)
                             : ErrorResponse(http::status::not_found, "no such page"));
        }
        // Signing in cannot require the token already. The whole target is compared, so the same
        // path with a query string after it is not exempt. The Origin check below still applies.
        const bool login = target == "/api/v1/session";
        if (ChangesState(request.method())) {
            const std::string_view origin = View(request[http::field::origin]);
            // A request without an Origin passes: browsers send one with a change from another
            // site, while command line programs usually send none.
            if (!origin.empty() && !security.OriginAllowed(origin, host)) {
                counters.CountRefusal("api", Refusal::kOrigin);
                return Send(ErrorResponse(
                    http::status::forbidden,
                    "a change from the origin \"" + std::string(origin) + "\" is not taken"));
            }
        }
        if (!login) {
            switch (security.CheckRequest(View(request[http::field::authorization]),
                                          View(request[http::field::cookie]), m_slot.Peer())) {
                case Security::TokenCheck::kGood:
                    break;
                case Security::TokenCheck::kTooFast:
                    counters.CountRefusal("api", Refusal::kTooFast);
                    return Send(TooFast());
                case Security::TokenCheck::kMissing:
                case Security::TokenCheck::kWrong:
                    counters.CountRefusal("api", Refusal::kToken);
                    return Send(ErrorResponse(http::status::unauthorized,
                                              "this service needs its token: Authorization: "
                                              "Bearer TOKEN, or sign in on the page"));
            }
        }
        // The page marks its requests, so that what it changes is told from another program's.
        const bool page = View(request["X-Korvex-Client"]) == "page";
        // Set for each request, since one connection may carry both kinds. Only the name changes;
        // the owner, by which locks are held, stays the address.
        m_client->Rename((page ? "page " : "api ") + m_slot.Peer().to_string());
        // The answer may come much later, from the switch, so its callback holds the connection
        // until then.
        m_server->m_api.Handle(
            request, *m_client, m_slot.Peer(),
            [self = shared_from_this()](HttpResponse response) { self->Send(std::move(response)); },
            [this] { StartEvents(); });
    }

    // Answers and closes: what follows a request that could not be read cannot be trusted.
    void Refuse(HttpResponse response) {
        // Set on the request because Send copies its keep-alive to the answer. When the read
        // itself failed, m_request is still an earlier or an empty one and says nothing about this
        // request.
        m_request.keep_alive(false);
        Send(std::move(response));
    }

    void Send(HttpResponse response) {
        response.keep_alive(m_request.keep_alive());
        // The write runs on after this function returns, so the response must live in the
        // connection until OnSent clears it.
        m_response = std::move(response);
        m_stream.expires_after(kRequestTime);
        http::async_write(m_stream, *m_response,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->OnSent(error);
                          });
    }

    void OnSent(beast::error_code error) {
        // Worked out before the response is cleared, as it asks the response whether the
        // connection stays open.
        const bool again = !error && m_response->keep_alive() && m_server != nullptr;
        m_response.reset();
        if (again)
            ReadRequest();
        else
            Close();
    }

    // Turns the connection into a stream: the header first, then either the events missed since
    // the client's last one or a snapshot of the whole state, and only then the subscription. Live
    // events thus follow the older ones.
    void StartEvents() {
        m_streaming = true;
        m_client->Rename("events " + m_slot.Peer().to_string());
        m_stream.expires_never();
        // The request and its buffers are not needed any more: an idle stream holds little.
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        ChangeEvents& changes = m_server->m_events;
        EventFeed& feed = changes.Feed();
        std::optional<std::vector<SharedText>> missed;
        // This is a view into m_request, so it must be used before the request is emptied below.
        const std::string_view last = View(m_request["Last-Event-ID"]);
        std::uint64_t lastId = 0;
        // An id of 41 asks the feed for what came after event 41. A missing id, one that does not
        // begin with a number, one too large for 64 bits, or one the feed cannot continue from
        // leaves this empty, and the client gets a snapshot.
        if (!last.empty() &&
            std::from_chars(last.data(), last.data() + last.size(), lastId).ec == std::errc())
            missed = feed.Since(lastId);
        m_request = {};
        const std::shared_ptr<HttpConnection> self = shared_from_this();
        // Written by hand, since the body has no length known beforehand: it ends when the
        // connection closes.
        m_writer.Send(Share("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                            "Cache-Control: no-store\r\nConnection: close\r\n\r\n"),
                      self);
        if (missed) {
            for (const SharedText& text : *missed) {
                if (!m_writer.Send(text, self))
                    return DropBehind("could not take the events it missed");
            }
        } else {
            // The snapshot bears the feed's latest id, so a client that reconnects with it is sent
            // only what came later.
            m_writer.Send(Share(EventFeed::Format(feed.LastId(), "snapshot",
                                                  changes.StateJson(m_client->Owner()))),
                          self);
        }
        feed.Subscribe(this);
        WatchForClose();
    }

    // A client that goes away is seen at once, not at the next event. A stream takes no
    // requests: a client that sends anything on it is dropped rather than read without end.
    void WatchForClose() {
        // Read once and not started again: whichever way it completes, the stream ends.
        m_stream.socket().async_read_some(
            asio::buffer(m_ignored),
            [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error)
                    return self->Close();
                self->Drop("sent data on its stream");
            });
    }

    // Null once detached.
    HttpServer* m_server;
    beast::tcp_stream m_stream;
    TcpListener::Slot m_slot;
    std::unique_ptr<HubClient> m_client;
    // Declared after the stream, whose socket it uses, so it is also destroyed before it.
    BoundedWriter m_writer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    HttpRequest m_request;
    std::optional<HttpResponse> m_response;
    bool m_streaming = false;
    std::array<char, kStreamReadBytes> m_ignored{};
};

HttpServer::HttpServer(asio::io_context& io, const tcp::endpoint& endpoint, Hub& hub,
                       ChangeEvents& events, Api& api, Security& security, PageHandler page)
    : m_hub(hub),
      m_events(events),
      m_api(api),
      m_security(security),
      m_page(std::move(page)),
      m_listener(
          io, "HTTP", endpoint, {true, {}, {}}, kHttpLimits,
          [this](tcp::socket socket, TcpListener::Slot slot) {
              // The server does not keep this pointer. After Start the pending read holds the
              // connection, and later each handler passes it on to the next.
              std::make_shared<HttpConnection>(*this, std::move(socket), std::move(slot))->Start();
          }),
      m_keepAliveTimer(io) {
    m_listener.CountRefusals([&hub](Refusal why) { hub.Counters().CountRefusal("api", why); });
}

HttpServer::~HttpServer() {
    while (!m_connections.empty()) {
        HttpConnection* connection = *m_connections.begin();
        connection->Close();
        connection->Detach();
    }
}

void HttpServer::Start() {
    m_listener.Start();
    KeepEventStreamsAlive();
}

void HttpServer::StopListening() {
    m_listener.Stop();
}

void HttpServer::Stop() {
    StopListening();
    m_keepAliveTimer.cancel();
    // Closing cancels what a connection waits for; it leaves the set when its handlers are done.
    for (HttpConnection* connection : m_connections)
        connection->Close();
}

void HttpServer::KeepEventStreamsAlive() {
    m_keepAliveTimer.expires_after(kEventKeepAlive);
    m_keepAliveTimer.async_wait([this](beast::error_code error) {
        if (error)
            return;
        // A copy, because KeepAlive may drop a client and change the set during the loop. The test
        // in the loop skips connections that left the set meanwhile, without touching them.
        const std::set<HttpConnection*> connections = m_connections;
        for (HttpConnection* connection : connections) {
            if (m_connections.contains(connection) && connection->Streaming())
                connection->KeepAlive();
        }
        // Started again only from its own handler, so cancelling the timer in Stop ends the
        // series.
        KeepEventStreamsAlive();
    });
}

}  // namespace service
