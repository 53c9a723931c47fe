/*
 * Holds the TLS context built from a certificate and key file, and replaces it on Reload.
 */
#include "service/tcp/TlsServer.h"

#include "service/access/Error.h"
#include "service/access/TlsContext.h"

namespace service {

TlsServer::TlsServer(LoopClock& clock, std::string certificateFile, std::string keyFile)
    : m_clock(clock),
      m_certificateFile(std::move(certificateFile)),
      m_keyFile(std::move(keyFile)),
      m_context(std::make_shared<boost::asio::ssl::context>(
          access::ServerTlsContext(m_certificateFile, m_keyFile))) {}

std::string TlsServer::Reload() {
    try {
        // Assigned only after the new context is complete, so a throw keeps the old one;
        // connections sharing the old one keep it alive.
        m_context = std::make_shared<boost::asio::ssl::context>(
            access::ServerTlsContext(m_certificateFile, m_keyFile));
    } catch (const access::Error& error) {
        return error.what();
    }
    return {};
}

}  // namespace service
