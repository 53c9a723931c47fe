// The service when the switch does not do as asked: no acknowledgement, a refusal, the line
// going away and coming back, and the switch behind ser2net.
#include <string>
#include <vector>

#include "tests/network/Ser2net.h"
#include "tests/service/ServiceFixture.h"

namespace {

using Wires = std::vector<std::string>;

struct FailureCase {
    const char* simOption;
    int status;
    const char* says;
};

TEST_F(ServiceTest, ACommandTheSwitchDoesNotAcknowledgeFailsAndTheNextStillGoesOut) {
    const FailureCase cases[] = {
        {"--no-ack", 504, "route 1 2: no answer within 300 ms"},
        {"--nack", 502, "route 1 2: the switch refused it (S0900L)"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.simOption);
        Start({c.simOption}, {"--timeout", "300"});
        HttpReply first;
        HttpReply second;
        Json::Value routes;
        EXPECT_EQ(Wire([&] {
                      first = Api("PUT", "/api/v1/routes", R"({"1": 2, "2": 3})");
                      second = Api("PUT", "/api/v1/routes", R"({"3": 1})");
                      routes = Api("GET", "/api/v1/state").Json()["routes"];
                  }),
                  (Wires{"SW 00 01L", "SW 02 00L"}));
        EXPECT_EQ(first.status, c.status) << first.body;
        EXPECT_EQ(first.Json()["error"], c.says);
        EXPECT_EQ(second.status, c.status) << second.body;
        // What the switch did not confirm is not taken as done.
        EXPECT_EQ(routes, JsonOf(R"({"1": 1, "2": 2, "3": 3, "4": 4})"));
        service.reset();
        sim.reset();
    }
}

TEST_F(ServiceTest, AnUnpluggedSwitchIsOneOfflineEventThenOnlineWithTheRoutesReadAgain) {
    Start();
    EventStream events(service->ApiPort());
    ASSERT_TRUE(events.WaitForEvents(1));
    ASSERT_EQ(sim->LogCount("rx \"SR 04 L\""), 1u);

    ASSERT_TRUE(sim->Unplug());
    ASSERT_TRUE(events.WaitForEvents(3)) << service->Log();
    EXPECT_EQ(events.Events()[1].type, "connection");
    EXPECT_EQ(JsonOf(events.Events()[1].data), JsonOf(R"({"connected": false})"));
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
    EXPECT_EQ(JsonOf(events.Events()[1].data), JsonOf(R"({"connected": false})"));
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
