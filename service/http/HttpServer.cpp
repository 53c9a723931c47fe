#include "service/http/HttpServer.h"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/LogText.h"
#include "service/tcp/BoundedWriter.h"
#include "service/http/HttpsRedirect.h"
#include "service/base/Log.h"

namespace service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kEventKeepAlive{25};
// A browser that once reached the service over HTTPS asks for it so for a year.
constexpr char kStrictTransport[] = "max-age=31536000";

bool ChangesState(http::verb method) {
    return method != http::verb::get && method != http::verb::head && method != http::verb::options;
}

struct FramingRefusal {
    http::status status;
    std::string why;  // "" when the framing is taken
};

// Why the message's framing cannot be trusted (400: what follows it could be read as another
// request, request smuggling), or a coding the service does not undo (501), so that the request
// is refused and the connection closed.
FramingRefusal FramingProblem(const HttpRequest& request) {
    const auto hosts = request.count(http::field::host);
    if (hosts != 1)
        return {http::status::bad_request,
                hosts == 0 ? "the request has no Host" : "the request has more than one Host"};
    if (request.count(http::field::transfer_encoding) == 0)
        return {};
    // Fields of their own are one list.
    std::vector<std::string> codings;
    const auto [first, last] = request.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        for (const auto& coding : http::token_list(field->value()))
            codings.emplace_back(View(coding));
    }
    if (codings.empty() || !beast::iequals(codings.back(), "chunked"))
        return {http::status::bad_request, "a Transfer-Encoding other than chunked is not taken"};
    if (request.count(http::field::content_length) != 0)
        return {http::status::bad_request,
                "a request has a Content-Length or a Transfer-Encoding, not both"};
    codings.pop_back();
    for (const std::string& coding : codings) {
        if (beast::iequals(coding, "chunked"))
            return {http::status::bad_request, "chunked is the last transfer coding, and once"};
    }
    if (!codings.empty())
        return {http::status::not_implemented,
                "the transfer coding " + serial::LogText(codings.front(), 32) +
                    " is not undone here: send the body chunked alone"};
    return {};
}

SharedText KeepAliveText() {
    static const SharedText text = Share(":\n\n");
    return text;
}

}  // namespace

// One client: requests in turn until it goes, each read whole before it is answered and the
// next read after its answer is written; or, after GET /api/v1/events, a stream of events.
class HttpServer::Codec : public TcpClient::Codec, public EventFeed::Subscriber {
public:
    Codec(HttpServer& server, TcpClient& client)
        : m_server(server),
          m_client(client),
          m_timer(server.m_clock.NewTimer()),
          m_lastHeard(server.m_clock.Now()) {}
    ~Codec() override { Unsubscribe(); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    void Start() override { NextRequest(); }

    void Take(std::string_view bytes) override {
        // A stream takes no requests: a client that sends anything on it is dropped rather
        // than read without end.
        if (m_streaming)
            return Drop("sent data on its stream");
        m_lastHeard = m_server.m_clock.Now();
        const std::size_t size = bytes.size();
        const auto space = m_buffer.prepare(size);
        std::memcpy(space.data(), bytes.data(), size);
        m_buffer.commit(size);
        Parse();
    }

    void Written() override {
        if (m_streaming || !m_answered)
            return;
        m_answered = false;
        m_timer->Cancel();
        if (m_keepAlive)
            NextRequest();
        else
            m_client.Close();
    }

    void Closed() override {
        Unsubscribe();
        m_timer->Cancel();
    }

    // One that has shown a valid token keeps its place: a neighbour's idle connections, however
    // many, cannot shut out a client that has the token.
    std::optional<Timer::TimePoint> IdleSince() const override {
        if (m_signedIn)
            return std::nullopt;
        return m_lastHeard;
    }

    // EventFeed::Subscriber
    bool OnEvent(const SharedText& text) override {
        if (m_client.Write(text))
            return true;
        DropBehind("fell " + std::to_string(m_server.m_limits.maxUnsent / 1024) + " KiB behind");
        return false;
    }
    void OnFellBehind() override { DropBehind("fell behind the events that are kept"); }

    void KeepAlive() {
        if (!m_client.Write(KeepAliveText()))
            DropBehind("fell " + std::to_string(m_server.m_limits.maxUnsent / 1024) +
                       " KiB behind");
    }
    bool Streaming() const { return m_streaming; }

    void Recheck() {
        HubClient& client = *m_client.Client();
        std::optional<ClientAccess> access = m_server.m_security.Recheck(client.Access());
        if (access)
            client.SetAccess(std::move(*access));
        if (!access || m_server.m_hub.Permit(client, access::Action::kRead).kind != Outcome::kDone)
            Drop("has a token that is no longer valid");
    }

private:
    // Within `time` from now, or the client is closed: a time of its own for each request and
    // each answer.
    void Deadline(std::chrono::seconds time) {
        m_timer->After(time, [weak = m_client.weak_from_this()] {
            if (const std::shared_ptr<TcpClient> client = weak.lock())
                client->Close();
        });
    }

    void NextRequest() {
        m_parser.emplace();
        m_parser->header_limit(kMaxHeaderBytes);
        m_parser->body_limit(kMaxBodyBytes);
        Deadline(kRequestTime);
        // What came after the last request may be the next one already.
        if (!Parse())
            m_client.Resume();
    }

    // Reads what is there into the request; true when it was a whole one, or the end of the
    // connection, and nothing more is to be read for now.
    bool Parse() {
        if (m_client.Client() == nullptr)
            return true;
        while (m_buffer.size() > 0 && !m_parser->is_done()) {
            beast::error_code error;
            const std::size_t used = m_parser->put(m_buffer.data(), error);
            m_buffer.consume(used);
            if (error == http::error::need_more)
                break;
            if (error) {
                m_client.Pause();
                Failed(error);
                return true;
            }
        }
        if (!m_parser->is_done())
            return false;
        m_client.Pause();
        m_timer->Cancel();
        m_request = m_parser->release();
        m_parser.reset();
        if (const FramingRefusal refusal = FramingProblem(m_request); !refusal.why.empty())
            AnswerAndClose(ErrorResponse(refusal.status, refusal.why));
        else
            Handle();
        return true;
    }

    void Failed(beast::error_code error) {
        if (error == http::error::body_limit)
            return AnswerAndClose(ErrorResponse(
                http::status::payload_too_large,
                "the body is larger than " + std::to_string(kMaxBodyBytes / 1024) + " KiB"));
        if (error == http::error::header_limit)
            return AnswerAndClose(ErrorResponse(
                http::status::request_header_fields_too_large,
                "the header is larger than " + std::to_string(kMaxHeaderBytes / 1024) + " KiB"));
        AnswerAndClose(ErrorResponse(http::status::bad_request, "malformed request"));
    }

    void Handle() {
        const HttpRequest& request = m_request;
        const std::string_view host = View(request[http::field::host]);
        Security& security = m_server.m_security;
        Metrics& counters = m_server.m_hub.Counters();
        if (!security.HostAllowed(host)) {
            counters.CountRefusal(Face::kApi, Refusal::kHost);
            return AnswerAndClose(
                ErrorResponse(http::status::misdirected_request,
                              "the Host \"" + std::string(host) + "\" does not name this service"));
        }
        const std::string_view target = View(request.target());
        if (!Api::Serves(target)) {
            std::optional<HttpResponse> page;
            if (m_server.m_page)
                page = m_server.m_page(request);
            return Send(page ? std::move(*page)
                             : ErrorResponse(http::status::not_found, "no such page"));
        }
        const bool login = target == "/api/v1/session";
        if (ChangesState(request.method())) {
            const std::string_view origin = View(request[http::field::origin]);
            if (!origin.empty() && !security.OriginAllowed(origin, host)) {
                counters.CountRefusal(Face::kApi, Refusal::kOrigin);
                return Send(ErrorResponse(
                    http::status::forbidden,
                    "a change from the origin \"" + std::string(origin) + "\" is not taken"));
            }
        }
        const std::optional<boost::asio::ip::address> carried = ClientAddress();
        if (!carried)
            return AnswerAndClose(
                ErrorResponse(http::status::service_unavailable,
                              "too many connections from one address: " +
                                  std::to_string(m_server.m_limits.caps.perAddress) + " at most"));
        const boost::asio::ip::address& client = *carried;
        if (!login) {
            ClientAccess access;
            switch (security.CheckRequest(View(request[http::field::authorization]),
                                          View(request[http::field::cookie]), client, access)) {
                case Security::TokenCheck::kGood:
                    m_client.Client()->SetAccess(std::move(access));
                    m_signedIn = true;
                    break;
                case Security::TokenCheck::kTooFast:
                    counters.CountRefusal(Face::kApi, Refusal::kTooFast);
                    return Send(TooFast());
                case Security::TokenCheck::kMissing:
                case Security::TokenCheck::kWrong:
                    counters.CountRefusal(Face::kApi, Refusal::kToken);
                    return Send(ErrorResponse(http::status::unauthorized,
                                              "this service needs its token: Authorization: "
                                              "Bearer TOKEN, or sign in on the page"));
            }
        }
        // The page marks its requests, so that what it changes is told from another program's.
        const bool page = View(request["X-Korvex-Client"]) == "page";
        m_client.Client()->SetFace(page ? Face::kPage : Face::kApi);
        m_server.m_api.Handle(
            request, *m_client.Client(), client,
            // Nothing is read meanwhile: the answer holds the connection.
            [self = m_client.shared_from_this(), this](HttpResponse response) {
                if (self->Client() != nullptr)
                    Send(std::move(response));
            },
            [this] { StartEvents(); });
    }

    // The peer, or the client a trusted proxy names; nullopt when that client has its share
    // of connections already.
    std::optional<boost::asio::ip::address> ClientAddress() {
        const auto values = [this](std::string_view name) {
            std::vector<std::string_view> fields;
            const auto [first, last] =
                m_request.equal_range(beast::string_view(name.data(), name.size()));
            for (auto field = first; field != last; ++field)
                fields.push_back(View(field->value()));
            return fields;
        };
        const boost::asio::ip::address client = m_server.m_security.ClientOf(
            m_client.Peer(), values("Forwarded"), values("X-Forwarded-For"));
        if (!m_client.Carry(client))
            return std::nullopt;
        return client;
    }

    // Answers and closes: what follows a request that could not be read cannot be trusted.
    void AnswerAndClose(HttpResponse response) {
        m_request.keep_alive(false);
        Send(std::move(response));
    }

    void Send(HttpResponse response) {
        if (m_server.m_tls != nullptr)
            response.set(http::field::strict_transport_security, kStrictTransport);
        response.keep_alive(m_request.keep_alive());
        m_keepAlive = response.keep_alive();
        m_answered = true;
        Deadline(kAnswerTime);
        if (!m_client.Write(Share(WireText(response))))
            m_client.Close();
    }

    void StartEvents() {
        m_streaming = true;
        m_client.Client()->SetFace(Face::kEvents);
        m_timer->Cancel();
        // The request and its buffers are not needed any more: an idle stream holds little.
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        ChangeEvents& changes = m_server.m_events;
        EventFeed& feed = changes.Feed();
        std::optional<std::vector<SharedText>> missed;
        const std::string_view last = View(m_request["Last-Event-ID"]);
        std::uint64_t lastId = 0;
        if (!last.empty() &&
            std::from_chars(last.data(), last.data() + last.size(), lastId).ec == std::errc())
            missed = feed.Since(lastId);
        m_request = {};
        m_client.Write(
            Share("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                  "Cache-Control: no-store\r\nConnection: close\r\n\r\n"));
        if (missed) {
            for (const SharedText& text : *missed) {
                if (!m_client.Write(text))
                    return DropBehind("could not take the events it missed");
            }
        } else {
            m_client.Write(Share(EventFeed::Format(
                feed.LastId(), "snapshot",
                changes.StateJson(m_client.Client()->Owner(), m_client.Client()->Access()))));
        }
        feed.Subscribe(this);
        m_subscribed = true;
        // A client that goes away is seen at once, not at the next event.
        m_client.Resume();
    }

    // Dropped for not taking what it was sent: counted for the monitor.
    void DropBehind(const std::string& why) {
        Unsubscribe();
        m_client.Drop("an events client " + why + " and was dropped (" +
                      m_client.Peer().to_string() + ")");
    }

    void Drop(const std::string& why) {
        Log(Priority::kInfo,
            "an events client " + why + " and was dropped (" + m_client.Peer().to_string() + ")");
        m_client.Close();
    }

    void Unsubscribe() {
        if (m_subscribed)
            m_server.m_events.Feed().Unsubscribe(this);
        m_subscribed = false;
    }

    HttpServer& m_server;
    TcpClient& m_client;
    std::unique_ptr<Timer> m_timer;
    Timer::TimePoint m_lastHeard;  // its last byte
    bool m_signedIn = false;       // a request of it has shown a valid token
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    HttpRequest m_request;
    bool m_answered = false;  // an answer is being written
    bool m_keepAlive = false;
    bool m_streaming = false;
    bool m_subscribed = false;
};

HttpServer::HttpServer(asio::io_context& io, LoopClock& clock, const tcp::endpoint& endpoint,
                       Hub& hub, ChangeEvents& events, Api& api, Security& security,
                       PageHandler page)
    : TcpFace(io, Face::kApi, endpoint, {}, hub),
      m_clock(clock),
      m_events(events),
      m_api(api),
      m_security(security),
      m_page(std::move(page)),
      m_keepAliveTimer(clock.NewTimer()) {}

HttpServer::~HttpServer() {
    DetachAll();
}

void HttpServer::UseTls(TlsServer* tls) {
    m_tls = tls;
    TcpFace::UseTls(tls);
}

std::unique_ptr<TcpClient::Codec> HttpServer::NewCodec(TcpClient& client) {
    if (m_tls != nullptr && !client.Secure())
        return NewHttpsRedirect(client, m_security, m_clock);
    return std::make_unique<Codec>(*this, client);
}

void HttpServer::Start() {
    TcpFace::Start();
    KeepEventStreamsAlive();
}

void HttpServer::Stop() {
    m_keepAliveTimer->Cancel();
    TcpFace::Stop();
}

void HttpServer::TokensChanged() {
    ForEach<Codec>([](TcpClient& client, Codec& codec) {
        if (codec.Streaming() && client.Client() != nullptr)
            codec.Recheck();
    });
}

void HttpServer::KeepEventStreamsAlive() {
    m_keepAliveTimer->After(kEventKeepAlive, [this] {
        ForEach<Codec>([](TcpClient&, Codec& codec) {
            if (codec.Streaming())
                codec.KeepAlive();
        });
        KeepEventStreamsAlive();
    });
}

}  // namespace service
