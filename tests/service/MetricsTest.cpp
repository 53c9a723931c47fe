// What korvexd counts for a monitor, as GET /metrics gives it: commands by kind and result, the
// answer times, reconnects and the clients of each face; the routes only while the switch is up.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "service/Metrics.h"
#include "tests/service/HubRig.h"

namespace {

// What a request ended in does not matter here: what it changed does.
void Ignored(const service::Outcome& /*outcome*/) {}

using service::HubClient;
using service::Outcome;

// The sample lines of `text` that start with `prefix`.
std::vector<std::string> Samples(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix))
            found.push_back(line);
    }
    return found;
}

class MetricsTest : public testing::Test, public HubRig {
protected:
    bool Has(const std::string& sample) {
        const std::string text = hub->MetricsText();
        return text.find("\n" + sample + "\n") != std::string::npos;
    }
};

TEST_F(MetricsTest, CommandsAreCountedByKindAndResultAndAnsweredOnesTimed) {
    const std::unique_ptr<HubClient> api = hub->Join(service::Face::kApi, "127.0.0.1", "127.0.0.1");
    const std::unique_ptr<HubClient> other =
        hub->Join(service::Face::kApi, "127.0.0.2", "127.0.0.2");
    hub->Submit(*api, service::verb::Routes{{{1, 2}}}, Ignored);
    line.Answer("S0901L");
    hub->Submit(*api, service::verb::Routes{{{1, 3}}}, Ignored);
    line.Answer("S0900L");
    hub->Submit(*api, service::verb::ReadRoutes{}, Ignored);
    line.TimeOut();
    hub->Submit(*api, service::verb::Locks{{{2, service::LockAction::kLock}}}, Ignored);
    // A route set refused whole counts once.
    hub->Submit(*other, service::verb::Routes{{{2, 1}, {3, 1}}}, Ignored);
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="route",result="done"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="route",result="refused"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="route",result="locked"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="read_routes",result="timed_out"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_commands_total{kind="apply_edid",result="done"} 0)"));
    // The two the switch answered; the one it did not has no answer time.
    EXPECT_TRUE(Has("korvex_command_duration_seconds_count 2"));
    EXPECT_TRUE(Has(R"(korvex_command_duration_seconds_bucket{le="+Inf"} 2)"));
    std::vector<std::string> bounds;
    for (const std::string& sample :
         Samples(hub->MetricsText(), "korvex_command_duration_seconds_bucket")) {
        const std::size_t at = sample.find("le=\"") + 4;
        bounds.push_back(sample.substr(at, sample.find('"', at) - at));
    }
    EXPECT_EQ(bounds, (std::vector<std::string>{"0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                                                "0.5", "1", "2.5", "5", "10", "+Inf"}));
}

TEST_F(MetricsTest, TheRoutesAreShownOnlyWhileTheSwitchIsUpAndAReconnectIsCounted) {
    EXPECT_TRUE(Has("korvex_switch_up 1"));
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_route_input"),
              (std::vector<std::string>{
                  R"(korvex_route_input{output="1"} 1)", R"(korvex_route_input{output="2"} 2)",
                  R"(korvex_route_input{output="3"} 3)", R"(korvex_route_input{output="4"} 4)"}));
    EXPECT_TRUE(Has("korvex_reconnects_total 0"));
    line.Down();
    EXPECT_TRUE(Has("korvex_switch_up 0"));
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_route_input"), std::vector<std::string>{});
    line.Up();
    line.Answer("S0400010203L");
    EXPECT_TRUE(Has("korvex_switch_up 1"));
    EXPECT_TRUE(Has("korvex_reconnects_total 1"));
}

TEST_F(MetricsTest, ClientsAreCountedByFaceAndTheServicesOwnPollIsNone) {
    const std::unique_ptr<HubClient> line1 = hub->Join(service::Face::kLine, "127.0.0.1:40000");
    const std::unique_ptr<HubClient> line2 = hub->Join(service::Face::kLine, "127.0.0.1:40001");
    const std::unique_ptr<HubClient> page = hub->Join(service::Face::kPage, "10.0.0.7");
    hub->Counters().CountDropped(service::Face::kLine);
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_clients{"),
              (std::vector<std::string>{
                  R"(korvex_clients{face="api"} 0)", R"(korvex_clients{face="events"} 0)",
                  R"(korvex_clients{face="group"} 0)", R"(korvex_clients{face="line"} 2)",
                  R"(korvex_clients{face="mqtt"} 0)", R"(korvex_clients{face="page"} 1)",
                  R"(korvex_clients{face="videohub"} 0)"}));
    EXPECT_TRUE(Has(R"(korvex_clients_dropped_total{face="line"} 1)"));
    EXPECT_TRUE(Has(R"(korvex_clients_dropped_total{face="events"} 0)"));
    // Without MQTT there is no MQTT series; with it, whether it is connected.
    EXPECT_EQ(Samples(hub->MetricsText(), "korvex_mqtt_connected"), std::vector<std::string>{});
    bool connected = true;
    hub->Counters().WatchMqtt([&] { return connected; });
    EXPECT_TRUE(Has("korvex_mqtt_connected 1"));
    connected = false;
    EXPECT_TRUE(Has("korvex_mqtt_connected 0"));
}

}  // namespace
