// HTTPS on the HTTP face in-process, with the files of --make-cert: the service is trusted by
// its authority alone and answers over TLS 1.2 and 1.3 only, a plain request on the same port
// is sent to https:// unread, a handshake that does not come in time is closed, and a pair read
// again serves the connections that come after it while open ones keep theirs. Behind a
// trusted proxy the client is the one the proxy names, and the Host check takes the names given.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/WholeFile.h"
#include "service/tcp/TlsServer.h"
#include "service/access/Certificates.h"
#include "service/access/TrustedProxies.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"
#include "tests/service/HttpClient.h"
#include "tests/service/HttpsClient.h"
#include "tests/service/InProcessService.h"
#include "tests/service/PlainSocket.h"

namespace {

using namespace std::chrono_literals;

std::string Text(const std::string& path) {
    std::string text;
    files::ReadWhole(path, text, 1 << 20);
    return text;
}

class TlsFaceTest : public testing::Test {
protected:
    TlsFaceTest()
        : files(service::access::MakeCertificates(dir.Path(), {"localhost", "127.0.0.1"},
                                                  std::chrono::system_clock::now())),
          service([this](service::ServiceOptions& options) {
              options.tlsCert = files.certificate;
              options.tlsKey = files.key;
              options.token = "a-token-of-twenty-bytes";
          }) {}

    HttpReply Get(HttpsConnection& connection, const std::string& target) {
        return connection.Request("GET", target, {},
                                  {{"Authorization", "Bearer a-token-of-twenty-bytes"}});
    }

    TempFolder dir{"korvexd-tls"};
    service::access::CertificateFiles files;
    InProcessService service;
};

TEST_F(TlsFaceTest, TheServiceIsTrustedByItsAuthorityAndMarksItsAnswersAndCookieForHttps) {
    HttpsConnection connection(service.HttpPort(), files.authority);
    ASSERT_TRUE(connection.Connected()) << connection.Error();
    // Two requests on one connection: the transport under the codec keeps it alive.
    for (int round = 0; round < 2; ++round) {
        const HttpReply state = Get(connection, "/api/v1/state");
        EXPECT_EQ(state.status, 200) << state.error << state.body;
        EXPECT_EQ(state.Json()["routes"]["1"], 1);
        EXPECT_EQ(state.Header("Strict-Transport-Security"), "max-age=31536000");
    }
    const HttpReply signIn =
        connection.Request("POST", "/api/v1/session", R"({"token":"a-token-of-twenty-bytes"})");
    EXPECT_EQ(signIn.status, 204) << signIn.body;
    EXPECT_NE(signIn.Header("Set-Cookie").find("; Secure"), std::string::npos)
        << signIn.Header("Set-Cookie");
}

TEST_F(TlsFaceTest, OnlyTls12And13AreTaken) {
    struct Case {
        int version;
        bool taken;
    };
    for (const Case& each : {Case{TLS1_VERSION, false}, Case{TLS1_1_VERSION, false},
                             Case{TLS1_2_VERSION, true}, Case{TLS1_3_VERSION, true}}) {
        HttpsConnection connection(service.HttpPort(), files.authority, each.version, each.version);
        EXPECT_EQ(connection.Connected(), each.taken)
            << std::hex << each.version << ": " << connection.Error();
    }
}

TEST_F(TlsFaceTest, APlainRequestIsSentToTheSamePathOnHttpsWithTheHostItGave) {
    struct Case {
        std::string target;
        std::string host;
        int status;
        std::string location;
    };
    const std::string port = std::to_string(service.HttpPort());
    for (const Case& each : {
             Case{"/api/v1/state?x=1", "127.0.0.1:" + port, 308,
                  "https://127.0.0.1:" + port + "/api/v1/state?x=1"},
             Case{"/", "localhost:" + port, 308, "https://localhost:" + port + "/"},
             // Not a name of the service: nowhere to send it.
             Case{"/", "evil.example:" + port, 421, ""},
         }) {
        // The token in clear is refused unread all the same.
        const HttpReply reply =
            Http(service.HttpPort(), "GET", each.target, {},
                 {{"Host", each.host}, {"Authorization", "Bearer a-token-of-twenty-bytes"}});
        EXPECT_EQ(reply.status, each.status) << each.host << " " << reply.error;
        EXPECT_EQ(reply.Header("Location"), each.location);
        EXPECT_EQ(reply.Header("Connection"), "close");
    }
}

TEST_F(TlsFaceTest, AHandshakeThatDoesNotComeInTimeIsClosed) {
    // The hub's own timers may fall due at the same time: the handshakes' come on top of them.
    const auto dueAtHandshakeEnd = [&] {
        return service.Run([&] {
            const std::vector<ManualClock::TimePoint> due = service.Clock().Due();
            return std::count(due.begin(), due.end(),
                              service.Clock().Now() + service::kHandshakeTime);
        });
    };
    const auto before = dueAtHandshakeEnd();
    const serial::UniqueFd silent = ConnectLoopback(service.HttpPort());
    ASSERT_TRUE(silent.Valid());
    const serial::UniqueFd halfway = ConnectLoopback(service.HttpPort());
    // A handshake record begun and never ended.
    SendAll(halfway, std::string("\x16\x03\x01\x00\x80", 5));
    // Both taken, each with its time from now.
    ASSERT_TRUE(Eventually([&] { return dueAtHandshakeEnd() == before + 2; }));
    service.Advance(service::kHandshakeTime - 1s);
    EXPECT_FALSE(ClosedByPeer(silent));
    service.Advance(1s);
    for (const serial::UniqueFd* fd : {&silent, &halfway})
        EXPECT_TRUE(ReadUntil(
                        *fd, [](const std::string&) { return false; }, 2s)
                        .closed);
}

TEST_F(TlsFaceTest, APairReadAgainServesNewConnectionsAndOpenOnesKeepTheirs) {
    HttpsConnection before(service.HttpPort(), files.authority);
    ASSERT_TRUE(before.Connected()) << before.Error();
    const std::string first = Text(files.certificate);
    EXPECT_EQ(before.CertificatePem(), first);

    // A pair that does not match keeps the one in use.
    const std::string key = Text(files.key);
    {
        TempFolder other{"korvexd-tls-other"};
        const service::access::CertificateFiles stranger = service::access::MakeCertificates(
            other.Path(), {"127.0.0.1"}, std::chrono::system_clock::now());
        std::filesystem::copy_file(stranger.key, files.key,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    service.ReloadTls();
    HttpsConnection mismatched(service.HttpPort(), files.authority);
    ASSERT_TRUE(mismatched.Connected()) << mismatched.Error();
    EXPECT_EQ(mismatched.CertificatePem(), first);

    // Renewed with the same authority, as --make-cert does again.
    service::access::MakeCertificates(dir.Path(), {"localhost", "127.0.0.1"},
                                      std::chrono::system_clock::now());
    const std::string renewed = Text(files.certificate);
    ASSERT_NE(renewed, first);
    service.ReloadTls();
    HttpsConnection after(service.HttpPort(), files.authority);
    ASSERT_TRUE(after.Connected()) << after.Error();
    EXPECT_EQ(after.CertificatePem(), renewed);
    EXPECT_EQ(Get(after, "/api/v1/state").status, 200);
    EXPECT_EQ(Get(before, "/api/v1/state").status, 200);
}

// The client's address as the service sees it: the state's "you".
std::string You(std::uint16_t port, const Headers& headers) {
    return Http(port, "GET", "/api/v1/state", {}, headers).Json()["you"].asString();
}

TEST(ProxyTest, TheClientIsTheOneATrustedProxyNamesAndNobodyElsesWordIsTaken) {
    struct Case {
        std::string trusted;  // --trusted-proxy, "" for none
        Headers headers;
        std::string you;
    };
    const std::vector<Case> cases = {
        {"", {{"X-Forwarded-For", "10.0.0.7"}}, "127.0.0.1"},
        {"", {{"Forwarded", "for=10.0.0.7"}}, "127.0.0.1"},
        {"127.0.0.1", {{"X-Forwarded-For", "10.0.0.7"}}, "10.0.0.7"},
        {"127.0.0.0/8", {{"Forwarded", "for=\"[2001:db8::7]:4711\";proto=https"}}, "2001:db8::7"},
        // The client's own claim sits to the left of the proxy's: the right-most is taken.
        {"127.0.0.1", {{"X-Forwarded-For", "192.0.2.1, 10.0.0.7"}}, "10.0.0.7"},
        {"127.0.0.1,10.0.0.0/24", {{"X-Forwarded-For", "192.0.2.1, 10.0.0.7"}}, "192.0.2.1"},
        {"127.0.0.1", {}, "127.0.0.1"},
    };
    for (const Case& each : cases) {
        InProcessService service([&](service::ServiceOptions& options) {
            if (!each.trusted.empty())
                options.trustedProxies = service::access::TrustedProxies::Read(each.trusted);
        });
        EXPECT_EQ(You(service.HttpPort(), each.headers), each.you) << each.trusted;
    }
}

TEST(ProxyTest, LocksAndHistoryKnowEachClientBehindTheProxy) {
    InProcessService service([](service::ServiceOptions& options) {
        options.trustedProxies = service::access::TrustedProxies::Read("127.0.0.1");
    });
    const auto from = [](const char* client) { return Headers{{"X-Forwarded-For", client}}; };
    const HttpReply locked =
        Http(service.HttpPort(), "PUT", "/api/v1/locks", R"({"2":"lock"})", from("10.0.0.7"));
    ASSERT_EQ(locked.status, 200) << locked.body;
    // Another tablet behind the same proxy does not hold 10.0.0.7's lock.
    const HttpReply other =
        Http(service.HttpPort(), "PUT", "/api/v1/routes", R"({"2":4})", from("10.0.0.8"));
    EXPECT_EQ(other.status, 423) << other.body;
    const HttpReply history =
        Http(service.HttpPort(), "GET", "/api/v1/history", {}, from("10.0.0.8"));
    EXPECT_NE(history.body.find("10.0.0.7"), std::string::npos) << history.body;
}

TEST(HostNameTest, TheHostCheckTakesTheNamesGivenAndThePageUrlsHost) {
    struct Case {
        std::string host;
        int status;
    };
    InProcessService service([](service::ServiceOptions& options) {
        options.hostNames = {"room-101.example"};
        options.pageUrl = "http://av-room-12.lan:8420/";
    });
    const std::string port = ":" + std::to_string(service.HttpPort());
    for (const Case& each :
         {Case{"room-101.example" + port, 200}, Case{"ROOM-101.EXAMPLE" + port, 200},
          Case{"av-room-12.lan" + port, 200}, Case{"127.0.0.1" + port, 200},
          Case{"other.example" + port, 421}}) {
        EXPECT_EQ(
            Http(service.HttpPort(), "GET", "/api/v1/state", {}, {{"Host", each.host}}).status,
            each.status)
            << each.host;
    }
}

}  // namespace
