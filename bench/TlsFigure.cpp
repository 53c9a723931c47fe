// Figure 19: HTTPS. A route over HTTPS on one keep-alive connection against the same over plain
// HTTP, taken in turn in one run (two emulators, a korvexd on each, one with the certificate of
// --make-cert); and what a new connection pays: connect, the TLS handshake and one GET, against
// connect and the same GET in clear.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "bench/Figures.h"
#include "bench/Service.h"
#include "service/access/Certificates.h"
#include "support/SwitchSim.h"

namespace bench {
namespace {

using SslContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// How many new connections the handshake figure opens of each kind.
constexpr int kNewConnections = 200;
constexpr auto kReadyPoll = std::chrono::milliseconds(20);
// With a pause of 20 ms between them, 500 tries give the service about 10 s to get ready.
constexpr int kReadyTries = 500;

double ElapsedMs(std::int64_t since) {
    return static_cast<double>(MonotonicNanos() - since) / 1e6;
}

// Walks through 16 pairs, the value changing fastest: n = 0 to 3 give key 1 the values 1 to 4, n =
// 4 gives {"2":1}, and n = 16 starts again. A key's value thus differs from the one last sent for
// it, so no request repeats a route already asked for.
std::string RouteBody(int n) {
    const int pair = n % 16;
    return "{\"" + std::to_string(pair / 4 + 1) + "\":" + std::to_string(pair % 4 + 1) + "}";
}

// The authority's file is the context's only source of trust: a new SSL_CTX starts with none, so
// the system's store plays no part.
SslContextPtr ClientContext(const std::string& authority) {
    SslContextPtr context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context || SSL_CTX_load_verify_locations(context.get(), authority.c_str(), nullptr) != 1)
        Fail("cannot load " + authority);
    // Makes SSL_connect fail when the server's certificate does not lead to that authority; by
    // default a client goes on regardless.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // A new connection pays the whole handshake: no session is resumed.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
    return context;
}

// One keep-alive HTTPS/1.1 connection, blocking, checked against the authority.
class HttpsClient {
public:
    HttpsClient(SSL_CTX* context, std::uint16_t port)
        : m_fd(ConnectLoopback(port)), m_port(port), m_ssl(SSL_new(context), SSL_free) {
        // The descriptor is not handed over: SSL_free leaves it open, and the destructor closes
        // it.
        SSL_set_fd(m_ssl.get(), m_fd);
        // Has to come before SSL_connect, which does the check: the chain alone would admit a
        // certificate of the authority for another host.
        SSL_set1_host(m_ssl.get(), "127.0.0.1");
        if (SSL_connect(m_ssl.get()) != 1)
            Fail("TLS handshake: " + Reason());
    }
    // The socket closes before m_ssl is freed, since members are destroyed after this body; no TLS
    // closing message is sent.
    ~HttpsClient() { close(m_fd); }
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // The status and body of one request.
    std::pair<int, std::string> Exchange(const std::string& method, const std::string& path,
                                         const std::string& body = {}) {
        std::string request =
            method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n";
        if (!body.empty())
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        // On a blocking socket SSL_write succeeds only once the whole request is written, so no
        // loop is needed.
        if (SSL_write(m_ssl.get(), request.data(), static_cast<int>(request.size())) <= 0)
            Fail("TLS write: " + Reason());
        std::size_t end = 0;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
            ReadMore();
        // Stays 0 when the status line does not match, which callers treat like any other status
        // but 200.
        int status = 0;
        std::sscanf(m_buffer.c_str(), "HTTP/1.1 %d", &status);
        // 16 is the length of "Content-Length: ". A match beyond the headers is ignored; without
        // the header, at is npos, which is not below end either, and the body counts as empty.
        const std::size_t at = m_buffer.find("Content-Length: ");
        const std::size_t length =
            at < end ? std::strtoul(m_buffer.c_str() + at + 16, nullptr, 10) : 0;
        // The 4 is the blank line's \r\n\r\n: with end at 100 and a length of 50, the reply is
        // complete at 154 bytes.
        while (m_buffer.size() < end + 4 + length)
            ReadMore();
        std::string reply = m_buffer.substr(end + 4, length);
        m_buffer.erase(0, end + 4 + length);
        return {status, reply};
    }

private:
    static std::string Reason() {
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return text;
    }

    // Blocks until something arrives. A closed connection is a failure here, since this is called
    // only while a reply is incomplete.
    void ReadMore() {
        char buffer[4096];
        const int got = SSL_read(m_ssl.get(), buffer, sizeof buffer);
        if (got <= 0)
            Fail("TLS read: " + Reason());
        m_buffer.append(buffer, static_cast<std::size_t>(got));
    }

    int m_fd;
    std::uint16_t m_port;
    SslPtr m_ssl;
    std::string m_buffer;
};

void ReportSpread(const std::string& name, const std::vector<double>& times) {
    Report(name + "_median_ms", Median(times));
    Report(name + "_p99_ms", Percentile(times, 0.99));
}

}  // namespace

int TlsChild(const Sizes& sizes) {
    // Declared first and so destroyed last: it outlives the service that is given paths to the
    // files made in it.
    const TempDir certificates;
    const service::access::CertificateFiles files = service::access::MakeCertificates(
        certificates.Path(), {"127.0.0.1"}, std::chrono::system_clock::now());
    const SslContextPtr context = ClientContext(files.authority);
    SwitchSim plainSim;
    SwitchSim tlsSim;
    if (!plainSim.Started() || !tlsSim.Started())
        Fail("the switch emulators did not start");
    Korvexd plain(plainSim.LinkPath());
    Korvexd tls(tlsSim.LinkPath(),
                KorvexdSettings{.extra = {"--tls-cert", files.certificate, "--tls-key", files.key},
                                .lineShare = false});
    tls.AwaitPorts();
    HttpsClient secure(context.get(), tls.ApiPort());
    // Polls the state until the switch is connected and no route is null, so that the timed part
    // starts with the routes known. The search for null ends at the first closing brace after
    // "routes", so a null elsewhere in the state does not hold it up.
    for (int tries = 0;; ++tries) {
        const auto [status, body] = secure.Exchange("GET", "/api/v1/state");
        const std::size_t routes = body.find("\"routes\":{");
        if (status == 200 && body.find("\"connected\":true") != std::string::npos &&
            routes != std::string::npos &&
            body.substr(routes, body.find('}', routes) - routes).find("null") == std::string::npos)
            break;
        if (tries == kReadyTries)
            Fail("korvexd over TLS did not read the routes of the switch: " + body);
        std::this_thread::sleep_for(kReadyPoll);
    }
    HttpClient clear(plain.ApiPort());
    std::vector<double> overHttp;
    std::vector<double> overHttps;
    // Both services get the same body in turn, so a slow moment of the machine hits both alike;
    // the body is built before the clock starts.
    for (int n = 0; n < sizes.presses; ++n) {
        const std::string body = RouteBody(n);
        std::int64_t start = MonotonicNanos();
        if (const HttpClient::Reply reply = clear.Exchange("PUT", "/api/v1/routes", body);
            reply.status != 200)
            Fail("PUT /api/v1/routes over HTTP: " + std::to_string(reply.status));
        overHttp.push_back(ElapsedMs(start));
        start = MonotonicNanos();
        if (const auto [status, reply] = secure.Exchange("PUT", "/api/v1/routes", body);
            status != 200)
            Fail("PUT /api/v1/routes over HTTPS: " + std::to_string(status) + " " + reply);
        overHttps.push_back(ElapsedMs(start));
    }
    ReportSpread("http", overHttp);
    ReportSpread("https", overHttps);

    std::vector<double> newPlain;
    std::vector<double> newTls;
    // 1000 presses give 200 connections, 50 give 50, and 2 give 4.
    const int connections = std::min(kNewConnections, std::max(4, sizes.presses));
    for (int n = 0; n < connections; ++n) {
        std::int64_t start = MonotonicNanos();
        {
            // The inner block destroys the client before the time is taken, so closing the
            // connection counts too, as it does for TLS below.
            HttpClient once(plain.ApiPort());
            if (once.Exchange("GET", "/api/v1/state").status != 200)
                Fail("GET /api/v1/state over HTTP");
        }
        newPlain.push_back(ElapsedMs(start));
        start = MonotonicNanos();
        {
            HttpsClient once(context.get(), tls.ApiPort());
            if (once.Exchange("GET", "/api/v1/state").first != 200)
                Fail("GET /api/v1/state over HTTPS");
        }
        newTls.push_back(ElapsedMs(start));
    }
    ReportSpread("new_http", newPlain);
    ReportSpread("new_https", newTls);
    return 0;
}

}  // namespace bench
