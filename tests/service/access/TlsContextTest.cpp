// The HTTP face's TLS setup in handshakes with clients of every kind over a socket pair: TLS
// 1.2 and 1.3 with forward-secret AEAD ciphers are taken, and a client that offers TLS 1.1 or
// less, or only CBC, static RSA or CCM suites, or renegotiates, is refused by the server; a
// client that trusts ca.pem verifies the chain. A pair that does not load says which file and
// why.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/access/Certificates.h"
#include "service/access/Error.h"
#include "service/access/OpenSsl.h"
#include "service/access/TempDir.h"
#include "service/access/TlsContext.h"

namespace {

using namespace service::access;
using access_test::TempDir;
namespace ssl = boost::asio::ssl;
using Socket = boost::asio::local::stream_protocol::socket;

// Runs ServerTlsContext against OpenSSL clients inside one process, with no network. One set of
// certificates is made for the suite and shared by its tests, which only read it. Shake performs a
// single asynchronous handshake over a socket pair and reports how each end fared, and the tests
// compare that with what the client should get. Renegotiation needs a second handshake on a live
// connection, so it is stepped by hand with Drive over memory BIOs. Pairs that fail to load are
// judged by the text of the Error alone.
class TlsContextTest : public testing::Test {
protected:
    // Runs once, before the first test of the suite. The directory has to exist before the
    // certificates are written into it, and "localhost" is the name Shake's client insists on.
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_files = new CertificateFiles(
            MakeCertificates(s_dir->Path(), {"localhost"}, std::chrono::system_clock::now()));
    }
    // Deleting s_dir also removes the certificate files from disk.
    static void TearDownTestSuite() {
        delete s_files;
        delete s_dir;
    }

    // Static because the framework builds a new fixture object for each test, while these must
    // last for the whole suite.
    static TempDir* s_dir;
    static CertificateFiles* s_files;
};

TempDir* TlsContextTest::s_dir = nullptr;
CertificateFiles* TlsContextTest::s_files = nullptr;

struct TlsClient {
    const char* what;
    // The same value here and in maxVersion pins the client to one version.
    int minVersion;
    int maxVersion;
    const char* ciphers;       // TLS 1.2 and less; nullptr: OpenSSL's own
    const char* ciphersuites;  // TLS 1.3; nullptr: OpenSSL's own
    bool accepted;
    const char* version;       // as negotiated, when accepted
    // Looked for as a part of the server's message, not compared whole.
    const char* serverReason;  // in the server's error, when refused
};

struct Handshake {
    boost::system::error_code client;
    boost::system::error_code server;
    std::string version;
    std::string cipher;
    // Check this before the error codes. They start out as success, so a handshake that never
    // ended would otherwise read as accepted by both ends.
    bool finished = false;
};

// Both ends run on one io_context in the calling thread and take turns as bytes arrive. The result
// is filled in by the two completion handlers and returned once both have run or the time is up.
Handshake Shake(ssl::context& serverContext, const TlsClient& c, const std::string& caFile) {
    boost::asio::io_context io;
    Socket serverSocket(io);
    Socket clientSocket(io);
    boost::asio::local::connect_pair(serverSocket, clientSocket);

    ssl::context clientContext(ssl::context::tls_client);
    SSL_CTX* native = clientContext.native_handle();
    SSL_CTX_set_min_proto_version(native, c.minVersion);
    SSL_CTX_set_max_proto_version(native, c.maxVersion);
    if (c.ciphers != nullptr) {
        EXPECT_EQ(SSL_CTX_set_cipher_list(native, c.ciphers), 1) << c.what;
    }
    // TLS 1.3 suites have a setting of their own that the cipher list above does not reach, so the
    // ChaCha20 and CCM cases of TLS 1.3 depend on this one.
    if (c.ciphersuites != nullptr) {
        EXPECT_EQ(SSL_CTX_set_ciphersuites(native, c.ciphersuites), 1) << c.what;
    }
    // With verify_peer set below, the client completes only if the server's chain leads to this
    // CA, so an accepted handshake also proves the certificate.
    clientContext.load_verify_file(caFile);
    clientContext.set_verify_mode(ssl::verify_peer);

    // The streams hold references to the sockets, which lets the handlers close them directly. The
    // sockets must therefore be declared first and outlive the streams.
    ssl::stream<Socket&> server(serverSocket, serverContext);
    ssl::stream<Socket&> client(clientSocket, clientContext);
    // Makes the client match the certificate against this name as well as check its chain.
    SSL_set1_host(client.native_handle(), "localhost");
    Handshake result;
    int done = 0;
    // Both handshakes must be started before io runs, since each waits for the other's bytes.
    // Capturing locals by reference works because handlers are invoked only inside run_for, before
    // this function returns.
    server.async_handshake(ssl::stream_base::server, [&](const boost::system::error_code& error) {
        result.server = error;
        // A server that refuses leaves the client waiting for an answer no more.
        if (error)
            serverSocket.close();
        ++done;
    });
    client.async_handshake(ssl::stream_base::client, [&](const boost::system::error_code& error) {
        result.client = error;
        // Closing ends the server's wait in the same way when it is the client that gives up.
        if (error)
            clientSocket.close();
        ++done;
    });
    // Returns as soon as no work is left, so the 20 seconds are a limit for a stuck handshake and
    // not a delay.
    io.run_for(std::chrono::seconds(20));
    result.finished = done == 2;
    // The negotiated version and cipher are read only after success; otherwise both strings stay
    // empty.
    if (!result.client) {
        result.version = SSL_get_version(client.native_handle());
        result.cipher = SSL_get_cipher_name(client.native_handle());
    }
    return result;
}

TEST_F(TlsContextTest, TakesTls12And13WithForwardSecretAeadCiphersOnly) {
    ssl::context server = ServerTlsContext(s_files->certificate, s_files->key);
    // A client of OpenSSL's lowest security level, so that any refusal is the server's.
    const char* kAll = "ALL:@SECLEVEL=0";
    // Each refused client is pinned to one version, so nothing else it offers could save the
    // handshake. The client that offers TLS 1.0 to 1.3 must end at 1.3, which shows that old
    // versions in an offer do no harm when a newer one is there.
    const TlsClient cases[] = {
        {"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, nullptr, nullptr, true, "TLSv1.3", ""},
        {"TLS 1.3 with ChaCha20", TLS1_3_VERSION, TLS1_3_VERSION, nullptr,
         "TLS_CHACHA20_POLY1305_SHA256", true, "TLSv1.3", ""},
        {"TLS 1.2", TLS1_2_VERSION, TLS1_2_VERSION, nullptr, nullptr, true, "TLSv1.2", ""},
        {"TLS 1.2 with AES-256-GCM", TLS1_2_VERSION, TLS1_2_VERSION,
         "ECDHE-ECDSA-AES256-GCM-SHA384", nullptr, true, "TLSv1.2", ""},
        {"TLS 1.2 with ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305",
         nullptr, true, "TLSv1.2", ""},
        {"anything from TLS 1.0 up", TLS1_VERSION, TLS1_3_VERSION, kAll, nullptr, true, "TLSv1.3",
         ""},
        {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, kAll, nullptr, false, "",
         "unsupported protocol"},
        {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, kAll, nullptr, false, "", "unsupported protocol"},
        {"TLS 1.2 with CBC only", TLS1_2_VERSION, TLS1_2_VERSION,
         "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0",
         nullptr, false, "", "no shared cipher"},
        {"TLS 1.2 without forward secrecy", TLS1_2_VERSION, TLS1_2_VERSION,
         "AES128-GCM-SHA256:AES256-GCM-SHA384:@SECLEVEL=0", nullptr, false, "", "no shared cipher"},
        {"TLS 1.3 with CCM only", TLS1_3_VERSION, TLS1_3_VERSION, nullptr,
         "TLS_AES_128_CCM_SHA256:TLS_AES_128_CCM_8_SHA256", false, "", "no shared cipher"},
    };
    for (const TlsClient& c : cases) {
        const Handshake shake = Shake(server, c, s_files->authority);
        // Ends the test at once, because the checks below mean nothing for an unfinished
        // handshake.
        ASSERT_TRUE(shake.finished) << c.what;
        // Both ends have to agree. The refusals tried here happen while the server handles the
        // client's first message, so the client cannot complete either.
        EXPECT_EQ(!shake.client, c.accepted) << c.what << ": " << shake.client.message();
        EXPECT_EQ(!shake.server, c.accepted) << c.what << ": " << shake.server.message();
        if (c.accepted) {
            EXPECT_EQ(shake.version, c.version) << c.what;
            // The AEAD suites wanted carry one of these words in their names, as in
            // TLS_AES_256_GCM_SHA384; the CBC and CCM suites carry neither.
            EXPECT_TRUE(shake.cipher.find("GCM") != std::string::npos ||
                        shake.cipher.find("CHACHA20") != std::string::npos)
                << c.what << ": " << shake.cipher;
        } else {
            // The reason is taken from the server's error, so a handshake that failed for another
            // cause does not pass as the expected refusal.
            EXPECT_NE(shake.server.message().find(c.serverReason), std::string::npos)
                << c.what << ": " << shake.server.message();
        }
    }
}

using SslPtr = std::unique_ptr<SSL, Freer<SSL_free>>;

// Steps both ends over a pair of memory BIOs until neither has anything more to do; returns
// the client's last result (1: done).
int Drive(SSL* client, SSL* server, const std::function<int(SSL*)>& clientStep) {
    int result = -1;
    // The bound ends the loop when neither side makes progress; the caller then gets the last
    // result, which is not 1.
    for (int round = 0; round < 32; ++round) {
        result = clientStep(client);
        char buffer[256];
        // The server answers what came; a handshake in its read is how it sees one.
        SSL_read(server, buffer, sizeof buffer);
        // Wanting more data is normal and leads to another round. SSL_get_error also looks at the
        // thread's error queue, which both ends share, so an error queued by the server's read
        // ends the loop as well.
        if (result == 1 || SSL_get_error(client, result) == SSL_ERROR_SSL)
            break;
    }
    return result;
}

TEST_F(TlsContextTest, AClientThatRenegotiatesIsRefused) {
    ssl::context server = ServerTlsContext(s_files->certificate, s_files->key);
    ssl::context client(ssl::context::tls_client);
    // TLS 1.3 has no renegotiation, so the connection must be held to 1.2 for the test to mean
    // anything.
    SSL_CTX_set_max_proto_version(client.native_handle(), TLS1_2_VERSION);
    const SslPtr serverEnd(SSL_new(server.native_handle()));
    const SslPtr clientEnd(SSL_new(client.native_handle()));
    BIO* serverBio = nullptr;
    BIO* clientBio = nullptr;
    // The two BIOs are cross-connected: what one end writes, the other reads. A size of 0 takes
    // OpenSSL's default buffer.
    ASSERT_EQ(BIO_new_bio_pair(&serverBio, 0, &clientBio, 0), 1);
    // Each SSL takes ownership of its BIO, here used for both reading and writing, so freeing the
    // SSL frees the BIO too.
    SSL_set_bio(serverEnd.get(), serverBio, serverBio);
    SSL_set_bio(clientEnd.get(), clientBio, clientBio);
    // The roles must be set before Drive, as SSL_read on the server starts the handshake by
    // itself.
    SSL_set_accept_state(serverEnd.get());
    SSL_set_connect_state(clientEnd.get());

    ASSERT_EQ(Drive(clientEnd.get(), serverEnd.get(), SSL_do_handshake), 1);
    ASSERT_STREQ(SSL_get_version(clientEnd.get()), "TLSv1.2");
    // This only schedules the new handshake; its first message goes out with the next
    // SSL_do_handshake, inside Drive.
    ASSERT_EQ(SSL_renegotiate(clientEnd.get()), 1);
    const int renegotiated = Drive(clientEnd.get(), serverEnd.get(), SSL_do_handshake);
    EXPECT_NE(renegotiated, 1);
    // Tells a refusal from a mere stall, which would give a want-read result. It must come before
    // the loop below empties the error queue that SSL_get_error consults.
    EXPECT_EQ(SSL_get_error(clientEnd.get(), renegotiated), SSL_ERROR_SSL);
    // Both ends share this thread's error queue: the server's reason, then the client's alert.
    std::vector<int> reasons;
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error())
        reasons.push_back(ERR_GET_REASON(error));
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), SSL_R_NO_RENEGOTIATION), reasons.end());
}

TEST_F(TlsContextTest, APairThatDoesNotLoadNamesTheFileAndWhy) {
    const TempDir other;
    // A valid pair of its own, whose key does not belong to the suite's certificate.
    const CertificateFiles stranger =
        MakeCertificates(other.Path(), {"localhost"}, std::chrono::system_clock::now());
    const std::string notPem = other.Write("not.pem", "hello\n");
    const std::string missing = other.Path("missing.pem");
    const std::string locked = other.Path("locked.key");
    {
        // The service's own key, under a pass phrase.
        const KeyPtr key = ReadPrivateKey(s_files->key);
        // Closed at the end of this block, so the key is fully written before the cases below load
        // it.
        const BioPtr out(BIO_new_file(locked.c_str(), "w"));
        char passphrase[] = "pass phrase";
        // With no callback given, OpenSSL takes the last argument as the pass phrase itself.
        ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0,
                                                nullptr, passphrase),
                  1);
    }
    const std::string cert = s_files->certificate;
    const std::string key = s_files->key;
    // Each entry is a certificate file, a key file and the whole message expected. The last two
    // give a well-formed PEM file of the wrong kind, which must be told apart from a key that
    // belongs to another certificate.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{missing, key}, missing + ": cannot be read: No such file or directory"},
        {{cert, missing}, missing + ": cannot be read: No such file or directory"},
        {{notPem, key}, notPem + ": the file holds no certificate (PEM)"},
        {{cert, notPem}, notPem + ": the file holds no private key (PEM)"},
        {{cert, locked},
         locked + ": the key is protected by a pass phrase, which korvexd cannot ask for"},
        {{cert, stranger.key}, stranger.key + ": not the key of the certificate in " + cert},
        {{key, key}, key + ": the file holds no certificate (PEM)"},
        {{cert, cert}, cert + ": the file holds no private key (PEM)"},
    };
    for (const auto& [files, fault] : cases) {
        try {
            ServerTlsContext(files.first, files.second);
            // Records the failure and lets the remaining pairs run.
            ADD_FAILURE() << files.first << " " << files.second;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), fault);
        }
    }
}

TEST_F(TlsContextTest, TheChainInTheCertificateFileGoesToTheClient) {
    // The service's certificate then its CA's, as a building's CA hands them out.
    const TempDir dir;
    std::ifstream leaf(s_files->certificate);
    std::ifstream authority(s_files->authority);
    // Stream buffer iterators copy each byte, line ends included. The extra parentheses keep this
    // from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(leaf)), std::istreambuf_iterator<char>());
    // The order matters: the server's own certificate is the first in a chain file, and its key is
    // checked against that one.
    text.append(std::istreambuf_iterator<char>(authority), std::istreambuf_iterator<char>());
    const std::string chain = dir.Write("chain.pem", text);
    ssl::context server = ServerTlsContext(chain, s_files->key);
    const TlsClient tls13{"TLS 1.3", TLS1_3_VERSION, TLS1_3_VERSION, nullptr,
                          nullptr,   true,           "TLSv1.3",      ""};
    const Handshake shake = Shake(server, tls13, s_files->authority);
    ASSERT_TRUE(shake.finished);
    EXPECT_FALSE(shake.client) << shake.client.message();
}

}  // namespace
