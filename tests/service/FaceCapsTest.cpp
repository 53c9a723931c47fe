// A face at its caps, in-process on the test's clock: the line share and the router face refuse
// the newcomer and keep every client, however quiet; HTTP makes room with the connection idle
// longest of those that never showed a valid token, so that a neighbour's idle connections
// cannot shut out a client with the token; and HTTP's time to send a whole request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "service/http/HttpServer.h"
#include "service/tcp/TcpFace.h"
#include "support/Eventually.h"
#include "tests/service/HttpClient.h"
#include "tests/service/InProcessService.h"
#include "tests/service/PlainSocket.h"

namespace {

using namespace std::chrono_literals;
using serial::UniqueFd;

constexpr const char* kCapsNeighbours[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
constexpr char kCapsToken[] = "k7Qx-2mPz_8vNw-r4Tc";

bool ClosedSoon(const UniqueFd& fd) {
    return ReadUntil(
               fd, [](const std::string&) { return false; }, 2s)
        .closed;
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct QuietFaceCase {
    const char* name;
    service::Face face;
    std::function<std::uint16_t(InProcessService&)> port;
    std::function<std::size_t(InProcessService&)> clients;
    // What the quiet client says first (the router face's dump), and a request the face answers
    // without the switch, with its answer.
    std::string greeting;
    std::string probe;
    std::string answer;
};

// A listen-only panel connected first, 63 others from four addresses, a minute and more of
// silence from the panel while the others ping: the 65th and one beyond an address's share
// are closed at once and counted, and the panel is still served.
TEST(FaceCaps, AFullFaceWithoutATokenRefusesTheNewcomerAndKeepsItsQuietClients) {
    const QuietFaceCase cases[] = {
        {"line share", service::Face::kLine, [](InProcessService& s) { return s.LinePort(); },
         [](InProcessService& s) { return s.LineClients(); }, "", "SR 00 L", "S0002L"},
        {"videohub", service::Face::kVideohub, [](InProcessService& s) { return s.VideohubPort(); },
         [](InProcessService& s) { return s.RouterClients(); }, "END PRELUDE:\n\n", "PING:\n\n",
         "ACK\n\n"},
    };
    for (const QuietFaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessService service;
        const service::TcpLimits caps = service::TcpFaceOf(c.face).caps;
        const std::uint16_t port = c.port(service);
        const UniqueFd panel = ConnectLoopback(port);
        ASSERT_TRUE(panel.Valid());
        if (!c.greeting.empty()) {
            ASSERT_TRUE(
                Holds(ReadUntil(panel, [&](const std::string& in) { return Holds(in, c.greeting); })
                          .bytes,
                      c.greeting));
        }
        std::vector<UniqueFd> others;
        for (std::size_t i = 1; i < caps.connections; ++i) {
            others.push_back(ConnectLoopback(port, 0, kCapsNeighbours[i % 4]));
            ASSERT_TRUE(others.back().Valid());
        }
        ASSERT_TRUE(Eventually([&] { return c.clients(service) == caps.connections; }));
        for (int minute = 0; minute < 2; ++minute) {
            service.Advance(61s);
            if (c.face == service::Face::kVideohub) {
                for (const UniqueFd& other : others)
                    SendAll(other, "PING:\n\n");
            }
        }

        const UniqueFd newcomer = ConnectLoopback(port, 0, "127.0.0.6");
        EXPECT_TRUE(ClosedSoon(newcomer));
        // The one address of the four that has its whole share.
        const UniqueFd beyondShare = ConnectLoopback(port, 0, kCapsNeighbours[1]);
        EXPECT_TRUE(ClosedSoon(beyondShare));
        EXPECT_EQ(c.clients(service), caps.connections);
        for (const UniqueFd& other : others)
            EXPECT_FALSE(ClosedByPeer(other));

        SendAll(panel, c.probe);
        if (c.face == service::Face::kLine) {
            ASSERT_TRUE(Eventually([&] { return service.Submitted().size() == 1; }));
            service.AnswerUntilSent("never", c.answer, 1);
        }
        const std::string heard =
            ReadUntil(panel, [&](const std::string& in) { return Holds(in, c.answer); }).bytes;
        EXPECT_TRUE(Holds(heard, c.answer)) << heard;
        const std::string metrics = service.Run([&] { return service.Hub().MetricsText(); });
        EXPECT_TRUE(Holds(metrics, "korvex_refusals_total{face=\"" +
                                       std::string(service::FaceName(c.face)) +
                                       "\",reason=\"full\"} 2\n"))
            << metrics;
    }
}

std::string StateRequest(std::uint16_t port, const std::string& authorization) {
    return "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           (authorization.empty() ? "" : "Authorization: Bearer " + authorization + "\r\n") +
           "\r\n";
}

std::string ReadAnswer(const UniqueFd& fd) {
    return ReadUntil(fd, [](const std::string& in) { return Holds(in, "\r\n\r\n{"); }).bytes;
}

// Every slot held by four neighbours that send no token (one with a wrong one): a client with
// the token still gets in, the connection idle longest of theirs makes room, and a client that
// has shown the token keeps its place, idle or not.
TEST(FaceCaps, HttpConnectionsWithoutAValidTokenMakeRoomForAClientWithIt) {
    InProcessService service([](service::ServiceOptions& o) { o.token = kCapsToken; });
    const std::uint16_t port = service.HttpPort();
    const service::TcpLimits caps = service::TcpFaceOf(service::Face::kApi).caps;
    const auto clients = [&] { return service.HttpClients(); };

    const UniqueFd signedIn = ConnectLoopback(port);
    SendAll(signedIn, StateRequest(port, kCapsToken));
    ASSERT_TRUE(Holds(ReadAnswer(signedIn), "HTTP/1.1 200 OK"));
    // Idle longest of all.
    service.Advance(1s);
    // The oldest of the neighbours, and the only one that sent a request: with a wrong token.
    const UniqueFd wrong = ConnectLoopback(port, 0, kCapsNeighbours[1]);
    SendAll(wrong, StateRequest(port, "wrong-token-of-a-neighbour"));
    ASSERT_TRUE(Holds(ReadAnswer(wrong), "HTTP/1.1 401 "));
    service.Advance(1s);
    // The third address's last, so that room among its own is not room among all.
    std::vector<UniqueFd> idle;
    std::vector<std::size_t> from;
    for (const bool third : {false, true}) {
        for (std::size_t i = 2; i < caps.connections; ++i) {
            if ((i % 4 == 2) != third)
                continue;
            idle.push_back(ConnectLoopback(port, 0, kCapsNeighbours[i % 4]));
            from.push_back(i % 4);
            ASSERT_TRUE(idle.back().Valid());
        }
        ASSERT_TRUE(Eventually([&] { return clients() == idle.size() + 2; }));
        service.Advance(1s);
    }

    const UniqueFd newcomer = ConnectLoopback(port, 0, "127.0.0.6");
    SendAll(newcomer, StateRequest(port, kCapsToken));
    EXPECT_TRUE(Holds(ReadAnswer(newcomer), "HTTP/1.1 200 OK"));
    EXPECT_TRUE(ClosedSoon(wrong));
    for (const UniqueFd& fd : idle)
        EXPECT_FALSE(ClosedByPeer(fd));

    // At an address's share, room is made among that address's own.
    const UniqueFd sameAddress = ConnectLoopback(port, 0, kCapsNeighbours[2]);
    ASSERT_TRUE(Eventually([&] {
        std::size_t closed = 0;
        for (std::size_t i = 0; i < idle.size(); ++i)
            closed += ClosedByPeer(idle[i]) ? 1 : 0;
        return closed == 1;
    }));
    for (std::size_t i = 0; i < idle.size(); ++i) {
        if (ClosedByPeer(idle[i])) {
            EXPECT_EQ(from[i], 2u) << i;
        }
    }
    EXPECT_FALSE(ClosedByPeer(sameAddress));

    SendAll(signedIn, StateRequest(port, kCapsToken));
    EXPECT_TRUE(Holds(ReadAnswer(signedIn), "HTTP/1.1 200 OK"));
    const std::string metrics = service.Run([&] { return service.Hub().MetricsText(); });
    EXPECT_TRUE(Holds(metrics, "korvex_refusals_total{face=\"api\",reason=\"full\"} 0\n"))
        << metrics;
}

// A connection has 5 s to send a whole request, from its connect and again from each answer,
// whatever it has sent of it meanwhile.
TEST(FaceCaps, AnHttpConnectionHasFiveSecondsForEachWholeRequest) {
    InProcessService service;
    const std::uint16_t port = service.HttpPort();
    const UniqueFd kept = ConnectLoopback(port);
    const UniqueFd silent = ConnectLoopback(port);
    ASSERT_TRUE(Eventually([&] { return service.HttpClients() == 2; }));
    SendAll(kept, StateRequest(port, {}));
    ASSERT_TRUE(Holds(ReadAnswer(kept), "HTTP/1.1 200 OK"));
    // Its time for the answer gives way to the time for the next request once it is written.
    ASSERT_TRUE(Eventually([&] {
        return service.Run([&] {
            const std::vector<ManualClock::TimePoint> due = service.Clock().Due();
            return std::count(due.begin(), due.end(), service.Clock().Now() + 5s) == 2;
        });
    }));
    SendAll(kept, "GET /api/v1/sta");
    service.Advance(5s - 1ms);
    EXPECT_FALSE(ClosedByPeer(kept));
    EXPECT_FALSE(ClosedByPeer(silent));
    service.Advance(1ms);
    EXPECT_TRUE(ClosedSoon(kept));
    EXPECT_TRUE(ClosedSoon(silent));
}

}  // namespace
