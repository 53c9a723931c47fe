/*
 * An HTTPS client that keeps one connection for several requests. The constructor sets the TLS
 * limits, loads the authority's file, connects and shakes hands, running the io_context until that
 * is settled; an empty m_error afterwards is what marks the connection as usable. Each request
 * then restarts the same context and runs one write and one read on the same stream, so requests
 * follow one another and never overlap. Handshake failures stay in the object, while those of a
 * request go only into its reply.
 */
#include "tests/service/HttpsClient.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>

#include "service/access/OpenSsl.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Given once to connecting and handshake together, and anew to each request.
constexpr std::chrono::seconds kHttpsAnswerTime{15};

std::string LowerName(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

HttpsConnection::HttpsConnection(std::uint16_t port, const std::string& authorityFile)
    : HttpsConnection(port, authorityFile, TLS1_2_VERSION, TLS1_3_VERSION) {}

HttpsConnection::HttpsConnection(std::uint16_t port, const std::string& authorityFile,
                                 int minVersion, int maxVersion)
    : m_port(port), m_context(asio::ssl::context::tls_client), m_stream(m_io, m_context) {
    // Old versions are offered only when asked, at the lowest security level that still has them.
    SSL_CTX* native = m_context.native_handle();
    SSL_CTX_set_security_level(native, minVersion < TLS1_2_VERSION ? 0 : 1);
    SSL_CTX_set_min_proto_version(native, minVersion);
    SSL_CTX_set_max_proto_version(native, maxVersion);
    // The stream's SSL object was made from the context in the initializer list and took over its
    // settings then. The changes to the context above come too late for it, so they are repeated
    // on the object itself.
    SSL_set_security_level(m_stream.native_handle(), minVersion < TLS1_2_VERSION ? 0 : 1);
    SSL_set_min_proto_version(m_stream.native_handle(), minVersion);
    SSL_set_max_proto_version(m_stream.native_handle(), maxVersion);
    boost::system::error_code error;
    // Without the authority's file no connection is tried: the error is kept and the constructor
    // returns.
    m_context.load_verify_file(authorityFile, error);
    if (error) {
        m_error = "CA " + authorityFile + ": " + error.message();
        return;
    }
    // With verify_peer a certificate that does not lead to the loaded authority fails the
    // handshake, and the callback also requires it to be issued for 127.0.0.1. Both must be set
    // before the handshake starts.
    m_stream.set_verify_mode(asio::ssl::verify_peer);
    m_stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    beast::get_lowest_layer(m_stream).expires_after(kHttpsAnswerTime);
    beast::get_lowest_layer(m_stream).async_connect(
        {asio::ip::make_address_v4("127.0.0.1"), port}, [&](beast::error_code connected) {
            if (connected) {
                m_error = "connect: " + connected.message();
                return;
            }
            m_stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code shook) {
                if (shook)
                    m_error = "handshake: " + shook.message();
            });
        });
    // Returns when the handshake is over or a step has failed, so m_error is final once the
    // constructor ends.
    m_io.run();
}

std::string HttpsConnection::CertificatePem() {
    X509* certificate = SSL_get1_peer_certificate(m_stream.native_handle());
    if (certificate == nullptr)
        return {};
    // SSL_get1_peer_certificate hands over a reference of its own, which the caller must release;
    // `owned` does so after the PEM text is made.
    const service::access::X509Ptr owned(certificate);
    return service::access::CertificatePem(certificate);
}

HttpReply HttpsConnection::Request(const std::string& method, const std::string& target,
                                   const std::string& body, const Headers& headers) {
    HttpReply reply;
    // A connection that never came up gives a reply with status 0 and the constructor's error, so
    // a test can check the reply alone.
    if (!Connected()) {
        reply.error = m_error;
        return reply;
    }
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(m_port));
    for (const auto& [name, value] : headers)
        request.set(name, value);
    if (!body.empty() || request.method() == http::verb::put ||
        request.method() == http::verb::post) {
        request.body() = body;
        request.prepare_payload();
    }
    http::response_parser<http::string_body> parser;
    // The deadline set for the handshake may have passed long ago, so each request needs a new one
    // before its first operation.
    beast::get_lowest_layer(m_stream).expires_after(kHttpsAnswerTime);
    // A failed write ends the request here, with no attempt to read an answer.
    http::async_write(m_stream, request, [&](beast::error_code written, std::size_t) {
        if (written) {
            reply.error = "write: " + written.message();
            return;
        }
        // The buffer belongs to the connection, not to the call: a read may take in more bytes
        // than one answer holds, and the next request must find them.
        http::async_read(m_stream, m_buffer, parser, [&](beast::error_code read, std::size_t) {
            if (read) {
                reply.error = "read: " + read.message();
                return;
            }
            reply.status = static_cast<int>(parser.get().result_int());
            for (const auto& field : parser.get())
                reply.headers[LowerName(std::string(field.name_string()))] =
                    std::string(field.value());
            reply.body = parser.get().body();
        });
    });
    // The run before this one left the context stopped. Without a restart run() would return at
    // once, and the reply would stay empty.
    m_io.restart();
    m_io.run();
    return reply;
}
