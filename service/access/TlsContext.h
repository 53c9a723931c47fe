// The TLS setup of the HTTP face: a certificate chain and its key (PEM), TLS 1.2 and 1.3 only,
// forward-secret AEAD ciphers only (ECDHE with AES-GCM or ChaCha20-Poly1305 under 1.2), no
// compression, no renegotiation. Built at start and again on SIGHUP: a pair that does not load
// throws, and the caller keeps the context it has.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace service::access {

// The suites offered under TLS 1.2 and 1.3, in the server's order of preference.
inline constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
inline constexpr char kTls13Ciphers[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Throws Error naming the file and OpenSSL's reason, or the two files whose key and
// certificate do not match.
boost::asio::ssl::context ServerTlsContext(const std::string& certificateFile,
                                           const std::string& keyFile);

}  // namespace service::access
