// The test's HTTPS client of korvexd on 127.0.0.1: one connection that checks the service's
// certificate against a certificate authority's file, requests on it in turn, each bounded in
// time, and what the service showed of itself.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cstdint>
#include <string>

#include "tests/service/HttpClient.h"

class HttpsConnection {
public:
    // Connects and shakes hands, offering TLS `minVersion` to `maxVersion` (TLS1_2_VERSION...);
    // Error() says why when it could not.
    HttpsConnection(std::uint16_t port, const std::string& authorityFile, int minVersion,
                    int maxVersion);
    HttpsConnection(std::uint16_t port, const std::string& authorityFile);

    bool Connected() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // The certificate the service showed, as PEM.
    std::string CertificatePem();
    // One request, kept alive; Host is "127.0.0.1:PORT" unless `headers` names one.
    HttpReply Request(const std::string& method, const std::string& target,
                      const std::string& body = {}, const Headers& headers = {});

private:
    std::uint16_t m_port;
    boost::asio::io_context m_io;
    boost::asio::ssl::context m_context;
    boost::beast::ssl_stream<boost::beast::tcp_stream> m_stream;
    boost::beast::flat_buffer m_buffer;
    std::string m_error;
};
