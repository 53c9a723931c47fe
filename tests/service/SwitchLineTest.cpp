// The service and what the switch does by itself or does not do: changes on its front panel,
// no acknowledgement, a refusal, the line going away and coming back, the switch behind ser2net;
// and the routes read when the line is idle (how often, and the pauses between tries of a line
// that is away, in-process on the test's clock: ServiceTimeTest).
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/Ser2net.h"
#include "tests/service/ServiceFixture.h"

namespace {

using Wires = std::vector<std::string>;

// A raw client of the line share.
class RawLineClient {
public:
    explicit RawLineClient(std::uint16_t port) : m_fd(ConnectLoopback(port)) {}
    bool Connected() const { return m_fd.Valid(); }
    void Send(const std::string& text) const {
        EXPECT_EQ(send(m_fd.Get(), text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // What came so far.
    const std::string& Received() {
        char buffer[512];
        for (ssize_t n = 0; (n = recv(m_fd.Get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            m_received.append(buffer, static_cast<std::size_t>(n));
        return m_received;
    }

private:
    serial::UniqueFd m_fd;
    std::string m_received;
};

TEST_F(ServiceTest, FrontPanelChangesAreEventsAndReachLineClientsAsTheSwitchReportedThem) {
    Start({"--front-panel", "0.2"});
    RawLineClient line(service->LineSharePort());
    ASSERT_TRUE(line.Connected());
    // Once its read is answered, the service surely counts the client in.
    line.Send("SR 04 L");
    ASSERT_TRUE(Eventually([&] { return line.Received().find("S04") != std::string::npos; }));
    EventStream events(service->ApiPort());
    ASSERT_TRUE(events.WaitForEvents(1));
    const std::size_t changes = sim->LogCount("front panel:");
    ASSERT_TRUE(events.WaitForEvents(4)) << service->Log();

    // Each change the switch reported is one route event and, to the line client, the switch's
    // own report again.
    std::string reports;
    for (std::size_t i = 1; i < 4; ++i) {
        const ServerEvent& event = events.Events()[i];
        EXPECT_EQ(event.type, "route");
        const Json::Value routes = JsonOf(event.data)["routes"];
        ASSERT_EQ(routes.size(), 1u) << event.data;
        const std::string output = routes.getMemberNames().front();
        const std::string report = "S0" + std::to_string(std::stoi(output) - 1) + "0" +
                                   std::to_string(routes[output].asInt() - 1) + "L";
        EXPECT_GE(sim->LogCount("-> \"" + report + "\""), 1u) << report;
        reports += report;
    }
    EXPECT_TRUE(Eventually([&] { return line.Received().find(reports) != std::string::npos; }))
        << line.Received() << " has not " << reports;
    EXPECT_GE(sim->LogCount("front panel:"), changes + 3);
    EXPECT_EQ(sim->Received(), (Wires{"SR 04 L", "SR 04 L"}));
}

TEST_F(ServiceTest, AnIdleLineIsPolledForTheRoutes) {
    Start({}, {"--poll", "0.2"});
    EXPECT_TRUE(sim->WaitForLog("rx \"SR 04 L\"", 4)) << sim->Log();
}

struct FailureCase {
    const char* simOption;
    int status;
    const char* says;
    Wires wire;
    const char* routes;  // what the service says of the routes after both
};

TEST_F(ServiceTest, ACommandTheSwitchDoesNotAcknowledgeFailsAndTheNextStillGoesOut) {
    // A switch that does not answer may have done it all the same: the routes are read before
    // the next command, and what the switch says it did is what the service says.
    const FailureCase cases[] = {
        {"--no-ack", 504, "route 1 2: no answer within 500 ms",
         Wires{"SW 00 01L", "SR 04 L", "SW 02 00L", "SR 04 L"},
         R"({"1": 2, "2": 2, "3": 1, "4": 4})"},
        {"--nack", 502, "route 1 2: the switch refused it (S0900L)",
         Wires{"SW 00 01L", "SW 02 00L"}, R"({"1": 1, "2": 2, "3": 3, "4": 4})"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.simOption);
        Start({c.simOption}, {"--timeout", "500"});
        HttpReply first;
        HttpReply second;
        EXPECT_EQ(Wire([&] {
                      first = Api("PUT", "/api/v1/routes", R"({"1": 2, "2": 3})");
                      second = Api("PUT", "/api/v1/routes", R"({"3": 1})");
                  }),
                  c.wire);
        EXPECT_EQ(first.status, c.status) << first.body;
        EXPECT_EQ(first.Json()["error"], c.says);
        EXPECT_EQ(second.status, c.status) << second.body;
        // The read after a time-out is answered after the time-out's own answer.
        Json::Value routes;
        EXPECT_TRUE(Eventually([&] {
            routes = Api("GET", "/api/v1/state").Json()["routes"];
            return routes == JsonOf(c.routes);
        })) << routes;
        service.reset();
        sim.reset();
    }
}

// Each of several writes in a row that the switch leaves unanswered waits the whole time-out,
// and is answered with it: a lower bound only, which a loaded machine cannot make fail.
TEST_F(ServiceTest, EachUnansweredWriteWaitsItsWholeTimeOut) {
    using std::chrono::milliseconds;
    Start({"--no-ack"}, {"--timeout", "300"});
    for (int input = 1; input <= 3; ++input) {
        SCOPED_TRACE(input);
        const auto sent = std::chrono::steady_clock::now();
        const HttpReply reply =
            Api("PUT", "/api/v1/routes", R"({"1": )" + std::to_string(input) + "}");
        EXPECT_GE(std::chrono::steady_clock::now() - sent, milliseconds(300));
        EXPECT_EQ(reply.status, 504) << reply.body;
        EXPECT_EQ(reply.Json()["error"],
                  "route 1 " + std::to_string(input) + ": no answer within 300 ms");
    }
}

// A switch that goes mute (the emulator stopped): a request made while the read after the first
// time-out waits for it is answered within its time-out too, and is not sent once the switch is
// back.
TEST_F(ServiceTest, ARequestMadeAsTheSwitchGoesMuteEndsInItsTimeAndIsNeverSentLater) {
    Start({}, {"--timeout", "500"});
    ASSERT_EQ(kill(sim->Pid(), SIGSTOP), 0);
    const HttpReply first = Api("PUT", "/api/v1/routes", R"({"1": 2})");
    const HttpReply second = Api("PUT", "/api/v1/routes", R"({"2": 3})");
    ASSERT_EQ(kill(sim->Pid(), SIGCONT), 0);
    EXPECT_EQ(first.status, 504) << first.body << first.error;
    EXPECT_EQ(second.status, 504) << second.body << second.error;
    EXPECT_EQ(second.Json()["error"], "route 2 3: no answer within 500 ms");
    ASSERT_TRUE(WaitOnline()) << service->Log();
    const std::vector<std::string> wire = Wire([] {});
    EXPECT_EQ(wire, Wires{});
    const std::vector<std::string> received = sim->Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "SW 00 01L"), 1);
    EXPECT_EQ(std::count(received.begin(), received.end(), "SW 01 02L"), 0);
}

TEST_F(ServiceTest, AnUnpluggedSwitchIsOneOfflineEventThenOnlineWithTheRoutesReadAgain) {
    Start();
    EventStream events(service->ApiPort());
    ASSERT_TRUE(events.WaitForEvents(1));
    ASSERT_EQ(sim->LogCount("rx \"SR 04 L\""), 1u);

    ASSERT_TRUE(sim->Unplug());
    ASSERT_TRUE(events.WaitForEvents(3)) << service->Log();
    EXPECT_EQ(events.Events()[1].type, "connection");
    EXPECT_EQ(JsonOf(events.Events()[1].data)["connected"], false);
    EXPECT_NE(JsonOf(events.Events()[1].data)["reason"].asString(), "");
    EXPECT_EQ(events.Events()[2].type, "connection");
    EXPECT_EQ(JsonOf(events.Events()[2].data), JsonOf(R"({"connected": true})"));
    EXPECT_TRUE(sim->WaitForLog("rx \"SR 04 L\"", 2));

    EXPECT_EQ(Wire([&] { EXPECT_EQ(Api("PUT", "/api/v1/routes", R"({"4": 3})").status, 200); }),
              Wires{"SW 03 02L"});
    // The routes did not change while the line was down: no route event, and no more offline.
    events.ReadFor(std::chrono::milliseconds(200));
    ASSERT_EQ(events.Events().size(), 4u);
    EXPECT_EQ(events.Events()[3].type, "route");
    EXPECT_EQ(service->Log().find("offline"), service->Log().rfind("offline"));
}

TEST_F(ServiceTest, ThroughSer2netRoutesGoOutAndTheServerComingBackIsOnlineAgain) {
    sim = std::make_unique<SwitchSim>();
    ASSERT_TRUE(sim->Started());
    Ser2net server(sim->LinkPath());
    ASSERT_TRUE(server.Running()) << server.Log();
    service = std::make_unique<Korvexd>(server.RawUrl());
    ASSERT_TRUE(service->Started()) << service->Log();
    ASSERT_TRUE(WaitOnline()) << service->Log() << server.Log();

    HttpReply routed;
    EXPECT_EQ(Wire([&] { routed = Api("PUT", "/api/v1/routes", R"({"1": 4, "2": 4})"); }),
              (Wires{"SW 00 03L", "SW 01 03L"}));
    EXPECT_EQ(routed.status, 200) << routed.body;

    EventStream events(service->ApiPort());
    ASSERT_TRUE(events.WaitForEvents(1));
    server.Kill();
    ASSERT_TRUE(events.WaitForEvents(2)) << service->Log();
    EXPECT_EQ(JsonOf(events.Events()[1].data)["connected"], false);
    const HttpReply offline = Api("PUT", "/api/v1/routes", R"({"1": 1})");
    EXPECT_EQ(offline.status, 503) << offline.body;
    EXPECT_EQ(offline.Json()["error"], "route 1 1: the switch is offline");
    EXPECT_EQ(Api("GET", "/api/v1/state").Json()["connected"], false);

    const std::size_t reads = sim->LogCount("rx \"SR 04 L\"");
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(events.WaitForEvents(3)) << service->Log();
    EXPECT_EQ(JsonOf(events.Events()[2].data), JsonOf(R"({"connected": true})"));
    EXPECT_TRUE(sim->WaitForLog("rx \"SR 04 L\"", reads + 1));
    EXPECT_TRUE(WaitOnline());
    EXPECT_EQ(Api("GET", "/api/v1/state").Json()["routes"],
              JsonOf(R"({"1": 4, "2": 4, "3": 3, "4": 4})"));
}

}  // namespace
