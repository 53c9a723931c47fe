// The HTTP face's TLS: the certificate and key it serves, read at start and again on SIGHUP.
// A new connection takes the context of the moment; one that is open keeps the one it began
// with. A pair that does not load or match leaves the one in use.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "service/base/LoopClock.h"

namespace service {

// From the accept to the end of the handshake, or the connection is closed.
inline constexpr std::chrono::seconds kHandshakeTime{10};

class TlsServer {
public:
    // Throws access::Error naming the file and why.
    TlsServer(LoopClock& clock, std::string certificateFile, std::string keyFile);

    // Reads the pair again: "" when the new one is in use, else why it is not.
    std::string Reload();
    std::shared_ptr<boost::asio::ssl::context> Context() const { return m_context; }
    LoopClock& Clock() { return m_clock; }
    const std::string& CertificateFile() const { return m_certificateFile; }

private:
    LoopClock& m_clock;
    std::string m_certificateFile;
    std::string m_keyFile;
    std::shared_ptr<boost::asio::ssl::context> m_context;
};

}  // namespace service
