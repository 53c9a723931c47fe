// korvexd in-process on a clock the test moves on, for what it does in time: the routes read
// once per quiet poll period, the tries of a line that is away, a client too slow to send its
// request, and an events subscriber that stops reading. Exact times and counts, in no time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "serial/Pty.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"
#include "tests/service/HttpClient.h"
#include "tests/service/InProcessService.h"
#include "tests/service/PlainSocket.h"

namespace {

using namespace std::chrono_literals;
using serial::UniqueFd;

std::size_t RoutesReads(const std::vector<std::string>& frames) {
    return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), "SR 04 L"));
}

struct PollCase {
    double poll;
    bool busy;  // a line client sets a route every 100 ms all the while
    std::chrono::milliseconds period;
    std::size_t reads;
};

// The reads of the routes the service makes of its own accord: one a period while the line is
// quiet, none while a client keeps it busy, none with the poll off (the 10 s probe is only for
// a switch that stopped answering).
TEST(ServiceTime, TheRoutesAreReadOncePerQuietPeriodOnlyWhenThePollIsOn) {
    const PollCase cases[] = {
        {0.5, false, 3000ms, 6},
        {1, true, 3000ms, 0},
        {0, false, 11'000ms, 0},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.poll) + (c.busy ? " s, busy" : " s, quiet"));
        InProcessService service([&](service::ServiceOptions& o) { o.pollSeconds = c.poll; });
        const UniqueFd line = ConnectLoopback(service.LinePort());
        ASSERT_TRUE(line.Valid());
        for (auto passed = 0ms; passed < c.period; passed += 100ms) {
            if (c.busy) {
                const std::string route = "SW 01 0" + std::to_string(passed / 100ms % 4) + "L";
                SendAll(line, route);
                ASSERT_TRUE(Eventually([&] {
                    return service.Run([&] { return service.Switch().InFlight(); }) == route;
                }));
                service.Run([&] { service.Switch().Answer("S0901L"); });
            }
            service.Advance(100ms);
            service.Run([&] {
                if (service.Switch().InFlight() == "SR 04 L")
                    service.Switch().Answer("S0400010203L");
            });
        }
        EXPECT_EQ(RoutesReads(service.Submitted()), c.reads);
    }
}

// The tries to open a line that is away: 0.5 s after the first, then each pause twice the one
// before; once the line was up and went again, the pauses start again from 0.5 s.
TEST(ServiceTime, AnAbsentLineIsTriedAgainAfterPausesThatDoubleAndStartAgainOnceItWasUp) {
    const TempFolder folder("korvexd-line");
    const std::string line = folder / "away";
    InProcessService service([&](service::ServiceOptions& o) { o.port = line; });
    // A try is made on the line's own thread; the next is set once it failed.
    const auto tried = [&](std::chrono::milliseconds pause) {
        return Eventually([&] { return service.Due(pause); });
    };
    for (const auto pause : {500ms, 1000ms, 2000ms, 4000ms}) {
        SCOPED_TRACE(pause.count());
        ASSERT_TRUE(tried(pause));
        service.Advance(pause - 1ms);
        EXPECT_TRUE(service.Due(1ms)) << "tried early";
        service.Advance(1ms);
    }
    ASSERT_TRUE(tried(8000ms));

    serial::Pty pty;
    ASSERT_FALSE(serial::OpenPty(serial::MasterMode::kBlocking, pty));
    std::filesystem::create_symlink(pty.slavePath, line);
    service.Advance(8000ms);
    // Read once the line is open: before, a pseudo-terminal's master reads as closed.
    ASSERT_TRUE(
        Eventually([&] { return service.Run([&] { return service.Hub().Switch().connected; }); }));
    std::string asked;
    ASSERT_TRUE(Eventually([&] {
        pollfd ready{pty.master.Get(), POLLIN, 0};
        char buffer[64];
        if (poll(&ready, 1, 0) == 1) {
            const ssize_t n = read(pty.master.Get(), buffer, sizeof buffer);
            asked.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        return asked.find("SR 04 L") != std::string::npos;
    })) << asked;
    ASSERT_EQ(write(pty.master.Get(), "S0400010203L", 12), 12);
    ASSERT_TRUE(Eventually([&] { return service.Run([&] { return service.Hub().Connected(); }); }));

    // Gone again: the next try is 0.5 s after the loss, as after the first failure.
    std::filesystem::remove(line);
    pty.master.Reset();
    ASSERT_TRUE(tried(500ms));
    EXPECT_TRUE(service.Run([&] { return !service.Hub().Connected(); }));
}

// A client that sends its request a byte a second is cut off at the request time, not before,
// while a route request of another client is answered meanwhile.
TEST(ServiceTime, ASlowSenderIsCutOffAtTheRequestTimeAndHoldsUpNoRouteRequest) {
    InProcessService service;
    const auto timers = [&] { return service.Run([&] { return service.Clock().Due().size(); }); };
    const std::size_t before = timers();
    const UniqueFd slow = ConnectLoopback(service.HttpPort());
    ASSERT_TRUE(slow.Valid());
    // Its time runs from when the service took it in.
    ASSERT_TRUE(Eventually([&] { return timers() == before + 1; }));
    ASSERT_TRUE(service.Due(service::kRequestTime));
    const std::string request =
        "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.HttpPort()) +
        "\r\n\r\n";
    std::size_t sent = 0;
    for (auto passed = 0s; passed < service::kRequestTime; passed += 1s) {
        SendAll(slow, request.substr(sent++, 1));
        service.Advance(passed + 1s < service::kRequestTime ? 1000ms : 999ms);
    }
    EXPECT_FALSE(ClosedByPeer(slow));

    std::future<HttpReply> routed = std::async(std::launch::async, [&] {
        return Http(service.HttpPort(), "PUT", "/api/v1/routes", R"({"2": 4})");
    });
    ASSERT_TRUE(Eventually(
        [&] { return service.Run([&] { return service.Switch().InFlight(); }) == "SW 01 03L"; }));
    service.Run([&] { service.Switch().Answer("S0901L"); });
    EXPECT_EQ(routed.get().status, 200);
    EXPECT_FALSE(ClosedByPeer(slow));

    service.Advance(1ms);
    EXPECT_TRUE(ReadUntil(
                    slow, [](const std::string&) { return false; }, 2s)
                    .closed);
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(Http(service.HttpPort(), "GET", "/api/v1/state").status, 200);
}

TEST(ServiceTime, ASubscriberThatStopsReadingIsDroppedAndHoldsUpNobodyElse) {
    InProcessService service;
    const auto put = [&](const std::string& target, const std::string& body) {
        return Http(service.HttpPort(), "PUT", target, body).status;
    };
    // Events of some kilobytes each: the scenes, every one of them in each.
    const std::string routes = R"({"1": 1, "2": 2, "3": 3, "4": 4})";
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(put("/api/v1/scenes/Scene%20" + std::to_string(i) + std::string(30, '-'), routes),
                  200);

    // A receive buffer as small as it gets, so that the service has to keep what it sends.
    const UniqueFd stalled = ConnectLoopback(service.HttpPort(), 1024);
    ASSERT_TRUE(stalled.Valid());
    SendAll(stalled, "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(service.HttpPort()) + "\r\n\r\n");

    EventStream live(service.HttpPort());
    ASSERT_TRUE(live.WaitForEvents(1));
    const std::string dropped = "korvex_clients_dropped_total{face=\"events\"} 1";
    const auto wasDropped = [&] {
        return service.Run([&] { return service.Hub().MetricsText(); }).find(dropped) !=
               std::string::npos;
    };
    std::size_t changes = 0;
    for (; changes < 2000 && !wasDropped(); ++changes) {
        ASSERT_EQ(put("/api/v1/scenes/Scene%200" + std::string(30, '-'),
                      changes % 2 ? routes : R"({"1": 4})"),
                  200);
        ASSERT_TRUE(live.WaitForEvents(changes + 2));
    }
    ASSERT_TRUE(wasDropped()) << changes << " changes";

    // The stalled client finds its stream ended once it reads what had reached it.
    const Received received = ReadUntil(stalled, [](const std::string&) { return false; });
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received.bytes.substr(0, 100);

    // The other subscriber has every event, numbered without a gap, and goes on.
    ASSERT_EQ(put("/api/v1/labels", R"({"inputs": {"1": "Blu-ray"}})"), 200);
    ASSERT_TRUE(live.WaitForEvents(changes + 2));
    const std::vector<ServerEvent>& events = live.Events();
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(std::stoull(events[i].id), std::stoull(events[0].id) + i) << i;
    EXPECT_EQ(events.back().type, "labels");
}

}  // namespace
