/*
 * Answers one plain request per connection and then closes it. Start sets the time limit, Take
 * gathers bytes until the header is parsed, Location chooses the redirect or an error, and Answer
 * sends it. Once m_answered is set, further bytes are ignored and the end of the write closes the
 * client.
 */
#include "service/http/HttpsRedirect.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstring>
#include <optional>

#include "service/http/Http.h"
#include "service/http/HttpServer.h"

namespace service {
namespace {

namespace beast = boost::beast;

class Redirect : public TcpClient::Codec {
public:
    Redirect(TcpClient& client, Security& security, LoopClock& clock)
        : m_client(client), m_security(security), m_timer(clock.NewTimer()) {
        m_parser.header_limit(kMaxHeaderBytes);
        // The body, if any, is not wanted: the header says all.
        m_parser.eager(false);
    }

    void Start() override {
        // Answering does not cancel this timer, so one limit of five seconds covers both reading
        // the header and sending the answer. The weak pointer keeps the timer from holding a
        // client that is gone.
        m_timer->After(kRequestTime, [weak = m_client.weak_from_this()] {
            if (const std::shared_ptr<TcpClient> client = weak.lock())
                client->Close();
        });
    }

    void Take(std::string_view bytes) override {
        if (m_answered)
            return;
        m_header.append(bytes);
        beast::error_code error;
        const std::size_t used = m_parser.put(boost::asio::buffer(m_header), error);
        // What the parser did not use stays and is offered again, joined with the next bytes.
        m_header.erase(0, used);
        if (m_parser.is_header_done())
            return Answer(Location());
        // An unfinished header may wait at up to 8192 bytes; one byte more, or another parse
        // error, gets a 400.
        if (error != http::error::need_more || m_header.size() > kMaxHeaderBytes)
            Answer(ErrorResponse(http::status::bad_request, "malformed request"));
    }

    void Written() override {
        if (m_answered)
            m_client.Close();
    }

    void Closed() override { m_timer->Cancel(); }

private:
    HttpResponse Location() {
        const auto& request = m_parser.get();
        const std::string_view host = View(request[http::field::host]);
        // The Host is copied into the Location below, so one that does not name this service must
        // be turned away first.
        if (!m_security.HostAllowed(host))
            return ErrorResponse(
                http::status::misdirected_request,
                "the Host \"" + std::string(host) + "\" does not name this service");
        std::string_view target = View(request.target());
        // A target such as "*" cannot follow the host in a URL and becomes "/"; "/a?b=1" is kept
        // whole, query included.
        if (!target.starts_with('/'))
            target = "/";
        HttpResponse response =
            ErrorResponse(http::status::permanent_redirect, "this service speaks HTTPS only");
        response.set(http::field::location, "https://" + std::string(host) + std::string(target));
        return response;
    }

    void Answer(HttpResponse response) {
        m_answered = true;
        m_client.Pause();
        response.keep_alive(false);
        if (!m_client.Write(Share(WireText(response))))
            m_client.Close();
    }

    TcpClient& m_client;
    Security& m_security;
    std::unique_ptr<Timer> m_timer;
    http::request_parser<http::empty_body> m_parser;
    std::string m_header;
    bool m_answered = false;
};

}  // namespace

std::unique_ptr<TcpClient::Codec> NewHttpsRedirect(TcpClient& client, Security& security,
                                                   LoopClock& clock) {
    return std::make_unique<Redirect>(client, security, clock);
}

}  // namespace service
