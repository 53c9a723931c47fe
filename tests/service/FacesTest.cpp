// korvexd's TCP faces in-process, in front of a switch in the test's hands: a line client that
// floods holds nobody up for long and takes its waiting commands with it when it goes, a web
// page's request to the line share is dropped unread, each address has its own share of the
// connections, HTTP whose framing cannot be trusted is refused and closed, and every route of
// the API's table is served with its methods.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "service/http/Api.h"
#include "service/http/WebFiles.h"
#include "support/Eventually.h"
#include "tests/service/HttpClient.h"
#include "tests/service/InProcessService.h"
#include "tests/service/PlainSocket.h"

namespace {

using namespace std::chrono_literals;
using serial::UniqueFd;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The peer closed the connection, seen within a bounded wait.
bool Closed(const UniqueFd& fd) {
    return ReadUntil(
               fd, [](const std::string&) { return false; }, 2s)
        .closed;
}

class FacesTest : public testing::Test {
protected:
    InProcessService service;
};

TEST_F(FacesTest, ALineClientsFloodHoldsAnHttpRouteForTwoCommandsAtMost) {
    const UniqueFd flooder = ConnectLoopback(service.LinePort());
    ASSERT_TRUE(flooder.Valid());
    std::string flood;
    for (int i = 0; i < 200; ++i)
        flood += "SW 00 0" + std::to_string(i % 4) + "L";
    SendAll(flooder, flood);
    // Beyond the one in progress and sixteen waiting, each is refused at once as the switch
    // refuses, and never sent.
    const Received refused =
        ReadUntil(flooder, [](const std::string& in) { return Count(in, "S0900L") == 183; });
    EXPECT_EQ(Count(refused.bytes, "S0900L"), 183u) << refused.bytes;

    std::future<HttpReply> routed = std::async(std::launch::async, [&] {
        return Http(service.HttpPort(), "PUT", "/api/v1/routes", R"({"4": 4})");
    });
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::string> submitted = service.Submitted();
        return std::find(submitted.begin(), submitted.end(), "SW 03 03L") != submitted.end();
    }));
    // The line client's command in flight, then at most its next one: the HTTP route's turn.
    EXPECT_LE(service.AnswerUntilSent("SW 03 03L", "S0901L", 200), 2u);
    service.Run([&] { service.Switch().Answer("S0901L"); });
    const HttpReply reply = routed.get();
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The rest of the flood's seventeen still go out, each once.
    service.AnswerUntilSent("never", "S0901L", 100);
    std::size_t sentOfFlood = 0;
    for (const std::string& frame : service.Run([&] { return service.Switch().Sent(); }))
        sentOfFlood += frame.starts_with("SW 00 ");
    EXPECT_EQ(sentOfFlood, 17u);
}

TEST_F(FacesTest, ALineClientThatGoesTakesItsWaitingCommandsWithIt) {
    {
        const UniqueFd leaving = ConnectLoopback(service.LinePort());
        ASSERT_TRUE(leaving.Valid());
        SendAll(leaving, "SW 00 01LSW 01 01LSW 02 01LSW 03 01L");
        ASSERT_TRUE(Eventually([&] { return service.Submitted().size() == 1; }));
    }
    // Its first command is with the switch already; once the service has seen it go, nothing
    // more of it is sent.
    ASSERT_TRUE(Eventually([&] { return service.LineClients() == 0; }));
    service.AnswerUntilSent("never", "S0901L", 10);
    const std::vector<std::string> sent = service.Run([&] { return service.Switch().Sent(); });
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()),
              std::vector<std::string>{"SW 00 01L"});
}

TEST_F(FacesTest, AWebPagesRequestToTheLineShareIsDroppedUnread) {
    // What fetch('http://127.0.0.1:PORT/', {method: 'POST', mode: 'no-cors', body}) sends.
    const UniqueFd page = ConnectLoopback(service.LinePort());
    ASSERT_TRUE(page.Valid());
    SendAll(page,
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
            "Content-Length: 11\r\n\r\n\nSW 00 01L\n");
    EXPECT_TRUE(Closed(page));
    // The switch's own commands are taken as ever, from the first byte.
    const UniqueFd window = ConnectLoopback(service.LinePort());
    SendAll(window, "SR 04 L");
    ASSERT_TRUE(Eventually([&] { return service.Submitted().size() == 1; }));
    EXPECT_EQ(service.Submitted(), std::vector<std::string>{"SR 04 L"});
}

TEST_F(FacesTest, OneAddressAtItsCapLeavesAnotherServed) {
    std::vector<UniqueFd> held;
    for (std::size_t i = 0; i < service::TcpFaceOf(service::Face::kLine).caps.perAddress; ++i) {
        held.push_back(ConnectLoopback(service.LinePort()));
        ASSERT_TRUE(held.back().Valid());
    }
    // Seen by the service in order: each took its place before the next came.
    const UniqueFd beyond = ConnectLoopback(service.LinePort());
    EXPECT_TRUE(Closed(beyond));
    const UniqueFd other = ConnectLoopback(service.LinePort(), 0, "127.0.0.2");
    SendAll(other, "SR 00 L");
    EXPECT_TRUE(Eventually([&] { return service.Submitted().size() == 1; }));
    service.AnswerUntilSent("never", "S0002L", 1);
    EXPECT_EQ(ReadUntil(other, [](const std::string& in) { return in == "S0002L"; }).bytes,
              "S0002L");
}

struct FramingCase {
    const char* name;
    std::string request;
    int status;  // 400: the framing cannot be trusted; 501: a coding that is not undone here
};

TEST_F(FacesTest, HttpWhoseFramingCannotBeTrustedIsRefusedAndTheConnectionClosed) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(service.HttpPort()) + "\r\n";
    const std::string read = "POST /api/v1/routes/read HTTP/1.1\r\n" + host;
    // What follows each head must not be run as a request of its own.
    const std::string smuggled =
        "PUT /api/v1/routes HTTP/1.1\r\n" + host + "Content-Length: 8\r\n\r\n{\"1\": 4}";
    const FramingCase cases[] = {
        {"a transfer coding that is not chunked", read + "Transfer-Encoding: xchunked\r\n\r\n",
         400},
        {"identity", read + "Transfer-Encoding: identity\r\n\r\n", 400},
        {"chunked and a length",
         read + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        {"two hosts", "POST /api/v1/routes/read HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"no host", "POST /api/v1/routes/read HTTP/1.1\r\n\r\n", 400},
        {"chunked twice", read + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
        {"gzip, then chunked", read + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"gzip and chunked in fields of their own",
         read + "Transfer-Encoding: GZIP\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UniqueFd client = ConnectLoopback(service.HttpPort());
        SendAll(client, c.request + smuggled);
        const Received answer = ReadUntil(client, [](const std::string&) { return false; });
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u)
            << answer.bytes;
        EXPECT_EQ(Count(answer.bytes, "HTTP/1.1"), 1u) << answer.bytes;
    }
    EXPECT_EQ(service.Submitted(), std::vector<std::string>{});
}

// A client may send its next requests before it has the first answer: each is read after the
// one before is answered, and answered in turn, the one the hub carries out included.
TEST_F(FacesTest, RequestsSentTogetherAreAnsweredInTurn) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(service.HttpPort()) + "\r\n";
    const std::string body = R"({"outputs": {"1": "Projector"}})";
    const UniqueFd client = ConnectLoopback(service.HttpPort());
    SendAll(client, "GET /api/v1/labels HTTP/1.1\r\n" + host + "\r\n" +
                        "PUT /api/v1/labels HTTP/1.1\r\n" + host +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                        "GET /api/v1/labels HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    const Received answers = ReadUntil(client, [](const std::string&) { return false; });
    EXPECT_TRUE(answers.closed);
    EXPECT_EQ(Count(answers.bytes, "HTTP/1.1 200 OK\r\n"), 3u) << answers.bytes;
    const std::size_t first = answers.bytes.find("Output 1");
    const std::size_t renamed = answers.bytes.find("Projector");
    ASSERT_NE(first, std::string::npos) << answers.bytes;
    ASSERT_NE(renamed, std::string::npos) << answers.bytes;
    EXPECT_LT(first, renamed);
    EXPECT_EQ(Count(answers.bytes, "Projector"), 2u) << answers.bytes;
}

TEST_F(FacesTest, AnEventsClientThatSendsOnItsStreamIsDropped) {
    const UniqueFd client = ConnectLoopback(service.HttpPort());
    SendAll(client, "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(service.HttpPort()) + "\r\n\r\n");
    ASSERT_NE(ReadUntil(client,
                        [](const std::string& in) {
                            return in.find("event: snapshot") != std::string::npos;
                        })
                  .bytes.find("\"connected\":true"),
              std::string::npos);
    SendAll(client, std::string(100'000, 'x'));
    EXPECT_TRUE(Closed(client));
}

TEST_F(FacesTest, AnOutputLockedFromOneAddressIsRefusedToAnotherOnEveryTcpFace) {
    const HttpReply locked =
        Http(service.HttpPort(), "PUT", "/api/v1/locks", R"({"1": "lock"})", {}, "127.0.0.1");
    EXPECT_EQ(locked.status, 200) << locked.body;
    EXPECT_EQ(locked.Json(),
              JsonOf(R"({"1": {"by": "127.0.0.1", "yours": true}, "2": null, "3": null,
                         "4": null})"));
    const std::vector<std::string> before = service.Submitted();

    const HttpReply route =
        Http(service.HttpPort(), "PUT", "/api/v1/routes", R"({"2": 1, "1": 2})", {}, "127.0.0.2");
    EXPECT_EQ(route.status, 423);
    EXPECT_EQ(route.Json()["error"].asString(), "output 1 is locked by 127.0.0.1");
    const UniqueFd line = ConnectLoopback(service.LinePort(), 0, "127.0.0.2");
    ASSERT_TRUE(line.Valid());
    SendAll(line, "SW 00 01L");
    EXPECT_EQ(ReadUntil(line, [](const std::string& bytes) { return bytes.size() >= 6; }).bytes,
              "S0900L");
    EXPECT_EQ(service.Submitted(), before);

    const Json::Value state =
        Http(service.HttpPort(), "GET", "/api/v1/state", {}, {}, "127.0.0.2").Json();
    EXPECT_EQ(state["you"].asString(), "127.0.0.2");
    EXPECT_EQ(state["locks"]["1"]["by"].asString(), "127.0.0.1");
    const HttpReply unlock =
        Http(service.HttpPort(), "PUT", "/api/v1/locks", R"({"1": "unlock"})", {}, "127.0.0.2");
    EXPECT_EQ(unlock.status, 423) << unlock.body;
    const HttpReply force =
        Http(service.HttpPort(), "PUT", "/api/v1/locks", R"({"1": "force"})", {}, "127.0.0.2");
    EXPECT_EQ(force.status, 200) << force.body;
    EXPECT_TRUE(force.Json()["1"].isNull()) << force.body;
    for (const char* body : {R"({"5": "lock"})", R"({"1": "grab"})", R"({})", R"(["1"])"})
        EXPECT_EQ(Http(service.HttpPort(), "PUT", "/api/v1/locks", body).status, 400) << body;
}

// The server routes by the table that the API's description is checked against: each route
// answers a method it does not take with the ones it does.
TEST_F(FacesTest, EveryRouteOfTheTableIsServedWithItsMethods) {
    for (const service::ApiRoute& route : service::Api::Routes()) {
        SCOPED_TRACE(route.path);
        std::string target = route.path;
        for (const auto& [pattern, value] : {std::pair{"{input}", "1"}, {"{name}", "Film"}}) {
            if (const std::size_t at = target.find(pattern); at != std::string::npos)
                target.replace(at, std::string_view(pattern).size(), value);
        }
        std::string allowed;
        for (const std::string& method : route.methods)
            allowed += (allowed.empty() ? "" : ", ") + method;
        const HttpReply reply = Http(service.HttpPort(), "PATCH", target);
        EXPECT_EQ(reply.status, 405) << reply.body;
        EXPECT_EQ(reply.Header("Allow"), allowed);
    }
    const HttpReply document = Http(service.HttpPort(), "GET", "/api/v1/openapi.json");
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.Header("Content-Type"), "application/json");
    EXPECT_EQ(document.body, service::ApiFiles().front().body);
}

}  // namespace
