// A room of a campus on a real mosquitto: where it is (info, Home Assistant's area, the state
// document), the commands of its groups with each outcome on its result topic, and MQTT 5.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <mosquitto.h>

#include <fstream>
#include <regex>
#include <set>

#include "support/SwitchSim.h"
#include "support/TempFolder.h"
#include "tests/mqtt/MqttRig.h"

namespace {

using namespace std::chrono_literals;

bool IsUtcTime(const std::string& text) {
    return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

// A lecture hall on the broker: in the groups "lecture" and "floor-2", with a scene "Film".
class Hall {
public:
    explicit Hall(const Broker& broker, const std::string& name, const std::string& port = {})
        : base("korvex/" + name + "/"), service([&] {
              std::ofstream(state.Path() + "/scenes.json") << R"({"Film":{"1":1,"2":1}})";
              return std::vector<std::string>{"--port",       port.empty() ? sim.LinkPath() : port,
                                              "--name",       name,
                                              "--mqtt",       broker.Url(),
                                              "--state-dir",  state.Path(),
                                              "--poll",       "0",
                                              "--area",       "Building A / Floor 2",
                                              "--group",      "lecture",
                                              "--group",      "floor-2,lecture",
                                              "--page-url",   "http://hall.example:8420/",
                                              "--listen",     "127.0.0.1:0",
                                              "--line-share", "off",
                                              "--videohub",   "off"};
          }()) {}

    SwitchSim sim;
    TempFolder state{"korvexd-hall"};
    std::string base;
    Service service;
};

class Group : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.Running()) << broker.Log();
        probe.Subscribe("#");
    }

    // Publishes a command to the group "lecture" and waits for `hall`'s next result.
    Json::Value Command(const Hall& hall, const std::string& verb, const std::string& payload) {
        const std::size_t before = Results(hall).size();
        probe.Publish("korvex/groups/lecture/" + verb + "/set", payload);
        probe.RunUntil([&] { return Results(hall).size() > before; });
        const std::vector<Json::Value> results = Results(hall);
        return results.size() > before ? results.back() : Json::Value();
    }

    std::vector<Json::Value> Results(const Hall& hall) const {
        std::vector<Json::Value> results;
        for (const auto& [topic, payload] : probe.messages) {
            if (topic == hall.base + "result")
                results.push_back(Parsed(payload));
        }
        return results;
    }

    Broker broker;
    Probe probe{broker.Port()};
};

TEST_F(Group, TheRoomSaysWhereItIsInItsInfoToHomeAssistantAndInItsState) {
    Hall hall(broker, "hall-1");
    ASSERT_TRUE(hall.service.Started()) << hall.service.Errors();
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[hall.base + "status"] == "online"; }));
    ASSERT_TRUE(probe.retained.contains(hall.base + "info") ||
                probe.RunUntil([&] { return probe.last.contains(hall.base + "info"); }));
    Json::Value info = Parsed(probe.last[hall.base + "info"]);
    EXPECT_TRUE(IsUtcTime(info["started"].asString())) << info;
    EXPECT_FALSE(info["version"].asString().empty());
    info.removeMember("started");
    info.removeMember("version");
    EXPECT_EQ(info, Parsed(R"({"name":"hall-1","area":"Building A / Floor 2",
                               "groups":["lecture","floor-2"],
                               "page":"http://hall.example:8420/"})"));
    // Retained, so that a fleet tool started later finds it.
    EXPECT_EQ(Parsed(Probe::RetainedOn(broker.Port())[hall.base + "info"])["name"], "hall-1");

    const Json::Value select =
        Parsed(probe.last["homeassistant/select/korvex_hall-1/output_1/config"]);
    EXPECT_EQ(select["device"]["suggested_area"], "Building A / Floor 2");
    const HttpAnswer state = HttpRequest(hall.service.ApiPort(), "GET", "/api/v1/state");
    EXPECT_EQ(Parsed(state.body)["area"], "Building A / Floor 2") << state.body;
}

TEST_F(Group, EachMemberAppliesTheGroupsCommandUnderItsOwnLocksAndSaysHowItEnded) {
    Hall hall(broker, "hall-2");
    ASSERT_TRUE(hall.service.Started()) << hall.service.Errors();
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[hall.base + "status"] == "online"; }));
    const std::uint16_t api = hall.service.ApiPort();
    // Output 4 held by the room's own API client: a group command that touches it is refused.
    ASSERT_EQ(HttpRequest(api, "PUT", "/api/v1/locks", R"({"4":"lock"})").status, 200);

    struct Case {
        const char* verb;
        const char* payload;
        const char* outcome;
        const char* reason;   // a part of it; "" for null
        const char* output1;  // the label output 1 shows after it; "" when not looked at
    };
    const std::vector<Case> cases{
        {"scene", "Film", "done", "", "Input 1"},
        {"routes", R"({"1": 3, "2": 2})", "done", "", "Input 3"},
        {"locks", R"({"2": "lock"})", "done", "", ""},
        {"routes", R"({"1": 2, "4": 1})", "refused", "output 4 is locked by 127.0.0.1", "Input 3"},
        {"locks", R"({"4": "unlock"})", "refused", "output 4 is locked by 127.0.0.1", ""},
        {"scene", "Nothing like it", "refused", "Nothing like it", ""},
        {"routes", R"({"1": 9})", "refused", "1", ""},
        {"routes", "not json", "refused", "routes: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.payload);
        const Json::Value result = Command(hall, c.verb, c.payload);
        EXPECT_EQ(result["group"], "lecture");
        EXPECT_EQ(result["command"], c.verb);
        EXPECT_EQ(result["outcome"], c.outcome) << result;
        if (*c.reason == '\0') {
            EXPECT_TRUE(result["reason"].isNull()) << result;
        } else {
            EXPECT_NE(result["reason"].asString().find(c.reason), std::string::npos) << result;
        }
        EXPECT_TRUE(IsUtcTime(result["time"].asString())) << result;
        if (*c.output1 != '\0') {
            EXPECT_EQ(probe.last[hall.base + "output/1"], c.output1);
        }
    }
    // The group's lock is held by "mqtt", as Home Assistant's are; the history names the group.
    EXPECT_EQ(Parsed(probe.last[hall.base + "output/2/lock/attributes"])["by"], "mqtt");
    const Json::Value history = Parsed(HttpRequest(api, "GET", "/api/v1/history").body)["changes"];
    std::set<std::string> by;
    for (const Json::Value& change : history)
        by.insert(change["by"].asString());
    EXPECT_TRUE(by.contains("group lecture")) << history;
    // The result is an answer, not a state.
    EXPECT_FALSE(Probe::RetainedOn(broker.Port()).contains(hall.base + "result"));
}

TEST_F(Group, ARoomWhoseSwitchIsAwaySaysOffline) {
    Hall hall(broker, "hall-3", "tcp://127.0.0.1:1");
    ASSERT_TRUE(hall.service.Started()) << hall.service.Errors();
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last.contains(hall.base + "info"); }));
    const Json::Value result = Command(hall, "scene", "Film");
    EXPECT_EQ(result["outcome"], "offline") << result;
    EXPECT_FALSE(result["reason"].asString().empty()) << result;
}

// A group command left retained is an old one: the room that comes carries it out never.
TEST_F(Group, ARetainedGroupCommandIsNeverApplied) {
    probe.Publish("korvex/groups/lecture/routes/set", R"({"1": 4})", true);
    probe.Publish("korvex/groups/floor-2/scene/set", "Film", true);
    ASSERT_TRUE(
        probe.RunUntil([&] { return probe.last.contains("korvex/groups/floor-2/scene/set"); }));
    Hall hall(broker, "hall-4");
    ASSERT_TRUE(hall.service.Started()) << hall.service.Errors();
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[hall.base + "status"] == "online"; }));
    // The broker hands the retained ones over at the subscribe, before anything sent later.
    const Json::Value later = Command(hall, "locks", R"({"3": "lock"})");
    EXPECT_EQ(later["command"], "locks");
    EXPECT_EQ(Results(hall).size(), 1U);
    EXPECT_EQ(probe.last[hall.base + "output/1"], "Input 1");
    EXPECT_EQ(hall.sim.Received(), std::vector<std::string>{"SR 04 L"});
}

// A building's broker that was cut off from the campus hands out its old copies of other rooms'
// states when it is back: the room puts its own back.
TEST_F(Group, AStateAnotherClientPublishesOverIsPutBack) {
    Hall hall(broker, "hall-6");
    ASSERT_TRUE(hall.service.Started()) << hall.service.Errors();
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[hall.base + "output/2"] == "Input 2"; }));
    probe.Publish(hall.base + "output/2", "Input 4", true);
    probe.Publish(hall.base + "status", "offline", true);
    EXPECT_TRUE(probe.Await(hall.base + "output/2", "Input 2"));
    EXPECT_TRUE(probe.Await(hall.base + "status", "online"));
    const Probe::Retained held = Probe::RetainedOn(broker.Port());
    EXPECT_EQ(held.at(hall.base + "output/2"), "Input 2");
    EXPECT_EQ(held.at(hall.base + "status"), "online");
}

// korvexd speaks MQTT 5 to a broker that does: what the broker's bridges need to drop an
// expired command.
TEST_F(Group, TheRoomSpeaksMqtt5) {
    Hall hall(broker, "hall-5");
    ASSERT_TRUE(hall.service.Started()) << hall.service.Errors();
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[hall.base + "status"] == "online"; }));
    EXPECT_TRUE(std::regex_search(broker.Log(), std::regex(R"(as korvexd-hall-5 \(p5,)")))
        << broker.Log();
}

}  // namespace
