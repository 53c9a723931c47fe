/*
 * Builds a server's TLS context from a certificate file and a key file. Both are loaded and
 * matched before the context exists; then come the protocol limits, ciphers and groups, and last
 * the certificates and the key. Any step that fails throws, so the caller gets a complete context
 * or none.
 */
#include "service/access/TlsContext.h"

#include <openssl/ssl.h>

#include <vector>

#include "service/access/Error.h"
#include "service/access/OpenSsl.h"

namespace service::access {
namespace {

constexpr char kGroups[] = "X25519:P-256:P-384";

// To be called right after the OpenSSL call that failed, since it takes the reason from the error
// queue and empties it.
[[noreturn]] void Fail(const std::string& what) {
    throw Error("TLS: " + what + ": " + OpenSslReason());
}

}  // namespace

boost::asio::ssl::context ServerTlsContext(const std::string& certificateFile,
                                           const std::string& keyFile) {
    // Read first, so that a file that is not there says so as the system does.
    std::vector<X509Ptr> chain = ReadCertificates(certificateFile);
    const KeyPtr key = ReadPrivateKey(keyFile);
    // ReadCertificates returns at least one certificate, so front() exists; it is the server's
    // own, the one the key must fit.
    if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
        // Called to empty the error queue; its text is dropped because the message names the two
        // files instead.
        OpenSslReason();
        throw Error(keyFile + ": not the key of the certificate in " + certificateFile);
    }

    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    // Borrowed: `context` still owns it.
    SSL_CTX* native = context.native_handle();
    SSL_CTX_set_options(
        native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
        Fail("cannot limit the protocol versions");
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(native, kTls13Ciphers) != 1)
        Fail("cannot set the ciphers");
    if (SSL_CTX_set1_groups_list(native, kGroups) != 1)
        Fail("cannot set the key exchange groups");

    if (SSL_CTX_use_certificate(native, chain.front().get()) != 1)
        throw Error(certificateFile + ": " + OpenSslReason());
    // The rest of the file is the chain sent along with the server's certificate. The message
    // counts from 1, so chain[1] is "certificate 2".
    for (std::size_t i = 1; i < chain.size(); ++i) {
        // "add1" takes a reference of its own, so the X509Ptr in `chain` still frees its own.
        if (SSL_CTX_add1_chain_cert(native, chain[i].get()) != 1)
            throw Error(certificateFile + ": certificate " + std::to_string(i + 1) + ": " +
                        OpenSslReason());
    }
    if (SSL_CTX_use_PrivateKey(native, key.get()) != 1)
        throw Error(keyFile + ": " + OpenSslReason());
    return context;
}

}  // namespace service::access
