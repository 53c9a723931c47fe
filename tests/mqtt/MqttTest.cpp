// korvexd on a real mosquitto: commands by topic, the retained states and Home Assistant's
// discovery documents, the will, a broker and a switch that go away and come back, a broker
// with passwords, and twenty switches on one broker.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <mosquitto.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/Korvexd.h"
#include "support/SwitchSim.h"
#include "tests/mqtt/MqttRig.h"

namespace {

using namespace std::chrono_literals;

class MqttLibrary : public testing::Environment {
public:
    void SetUp() override { mosquitto_lib_init(); }
    void TearDown() override { mosquitto_lib_cleanup(); }
};
const auto* const kLibrary = testing::AddGlobalTestEnvironment(new MqttLibrary);

// A state directory with the labels and scenes of a meeting room.
class RoomState {
public:
    RoomState() {
        char pattern[] = "/tmp/korvexd-room-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
        std::ofstream(path + "/labels.json")
            << R"({"inputs":{"1":"Blu-ray","2":"Laptop HDMI","3":"Camera","4":"Input 4"},)"
            << R"("outputs":{"1":"Projector","2":"Monitor left"}})";
        std::ofstream(path + "/scenes.json") << R"({"Film":{"1":1,"2":1}})";
    }
    ~RoomState() { std::filesystem::remove_all(path); }
    std::string path;
};

Json::Value Parsed(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

std::vector<std::string> Strings(const Json::Value& list) {
    std::vector<std::string> strings;
    for (const Json::Value& item : list)
        strings.push_back(item.asString());
    return strings;
}

bool Received(const SwitchSim& sim, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (sim.Received().size() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return sim.Received().size() >= count;
}

struct Rig {
    explicit Rig(const std::string& name, std::vector<std::string> extra = {})
        : service(sim.LinkPath(),
                  [&] {
                      std::vector<std::string> options{"--name",     name,          "--mqtt",
                                                       broker.Url(), "--state-dir", room.path};
                      options.insert(options.end(), extra.begin(), extra.end());
                      return options;
                  }()),
          base("korvex/" + name + "/") {}

    SwitchSim sim;
    Broker broker;
    RoomState room;
    Korvexd service;
    std::string base;
};

struct SetCase {
    const char* name;
    std::string topic;  // under korvex/NAME/
    std::string payload;
    std::vector<std::string> wire;  // what reaches the switch
    std::string warning;            // what korvexd says instead
};

TEST(Mqtt, CommandsByLabelNumberOrSceneReachTheSwitchAndBadOnesNothing) {
    Rig rig("room-1");
    ASSERT_TRUE(rig.sim.Started() && rig.broker.Running());
    ASSERT_TRUE(rig.service.Started()) << rig.service.Log();
    ASSERT_TRUE(Received(rig.sim, 1));  // the routes read after connecting
    Probe probe(rig.broker.Port());
    ASSERT_TRUE(probe.Connected());
    const std::vector<SetCase> cases = {
        {"a number", "output/1/set", "3", {"SW 00 02L"}, ""},
        {"a label", "output/2/set", "Blu-ray", {"SW 01 00L"}, ""},
        {"a label with a blank", "output/4/set", "Laptop HDMI", {"SW 03 01L"}, ""},
        {"a scene", "scene/set", "Film", {"SW 00 00L", "SW 01 00L"}, ""},
        {"read the routes", "routes/read", "PRESS", {"SR 04 L"}, ""},
        {"input 5", "output/1/set", "5", {}, "\"5\" is neither an input's label nor a number"},
        {"a label in the wrong case", "output/1/set", "blu-ray", {}, "\"blu-ray\" is neither"},
        {"empty", "output/1/set", "", {}, "an empty payload; nothing sent"},
        {"1 MB", "output/3/set", std::string(1 << 20, '3'), {}, "a payload of 1048576 bytes"},
        {"invalid UTF-8", "output/1/set", "\xC3\x28", {}, "\"\\xC3(\" is not UTF-8 text"},
        {"an unknown scene", "scene/set", "Nope", {}, "\"Nope\" is not a scene; nothing sent"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = rig.sim.Received();
        probe.Publish(rig.base + c.topic, c.payload);
        if (!c.warning.empty()) {
            EXPECT_TRUE(rig.service.WaitForLog(c.warning)) << rig.service.Log();
        } else {
            EXPECT_TRUE(Received(rig.sim, before.size() + c.wire.size()));
        }
        std::vector<std::string> after = rig.sim.Received();
        after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(after, c.wire);
    }
}

TEST(Mqtt, StatesAndDiscoveryDocumentsAreRetainedFieldByField) {
    Rig rig("room-2");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Log();
    Probe probe(rig.broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last.contains(rig.base + "output/4"); }));
    EXPECT_EQ(probe.last[rig.base + "output/1"], "Blu-ray");
    EXPECT_EQ(probe.last[rig.base + "output/2"], "Laptop HDMI");
    EXPECT_EQ(probe.last[rig.base + "output/3"], "Camera");
    EXPECT_EQ(probe.last[rig.base + "output/4"], "Input 4");

    const std::string node = "homeassistant/select/korvex_room-2/";
    const Json::Value output = Parsed(probe.last[node + "output_1/config"]);
    EXPECT_EQ(output["name"].asString(), "Projector");
    EXPECT_EQ(output["unique_id"].asString(), "korvex_room-2_output_1");
    EXPECT_EQ(output["state_topic"].asString(), rig.base + "output/1");
    EXPECT_EQ(output["command_topic"].asString(), rig.base + "output/1/set");
    EXPECT_EQ(Strings(output["options"]),
              (std::vector<std::string>{"Blu-ray", "Laptop HDMI", "Camera", "Input 4"}));
    EXPECT_EQ(output["availability_topic"].asString(), rig.base + "status");
    EXPECT_EQ(output["payload_available"].asString(), "online");
    EXPECT_EQ(output["payload_not_available"].asString(), "offline");
    EXPECT_EQ(Strings(output["device"]["identifiers"]), std::vector<std::string>{"korvex_room-2"});
    EXPECT_EQ(Parsed(probe.last[node + "output_2/config"])["name"].asString(), "Monitor left");
    EXPECT_EQ(Parsed(probe.last[node + "output_3/config"])["name"].asString(), "Output 3");

    const Json::Value scene = Parsed(probe.last[node + "scene/config"]);
    EXPECT_EQ(scene["unique_id"].asString(), "korvex_room-2_scene");
    EXPECT_EQ(scene["command_topic"].asString(), rig.base + "scene/set");
    EXPECT_EQ(Strings(scene["options"]), std::vector<std::string>{"Film"});
    const Json::Value button =
        Parsed(probe.last["homeassistant/button/korvex_room-2/read_routes/config"]);
    EXPECT_EQ(button["unique_id"].asString(), "korvex_room-2_read_routes");
    EXPECT_EQ(button["command_topic"].asString(), rig.base + "routes/read");
    EXPECT_EQ(button["device"], output["device"]);

    // Home Assistant coming back asks for its entities again.
    const std::size_t before = probe.messages.size();
    probe.Publish("homeassistant/status", "online");
    EXPECT_TRUE(probe.RunUntil([&] {
        for (std::size_t i = before; i < probe.messages.size(); ++i) {
            if (probe.messages[i].first == node + "output_4/config")
                return true;
        }
        return false;
    }));
    // No vendor's name anywhere.
    for (const auto& [topic, payload] : probe.last)
        EXPECT_EQ(payload.find("manufacturer"), std::string::npos) << topic;
}

TEST(Mqtt, TheWillSaysOfflineWhenTheServiceIsKilled) {
    Rig rig("room-3");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Log();
    Probe probe(rig.broker.Port());
    probe.Subscribe(rig.base + "status");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
    rig.service.Stop(SIGKILL);
    // The broker notices the dead connection at once: the socket is closed by the kernel.
    EXPECT_TRUE(probe.Await(rig.base + "status", "offline", 10s));
}

TEST(Mqtt, ABrokerThatComesBackGetsEverythingAgain) {
    Rig rig("room-4");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Log();
    {
        Probe probe(rig.broker.Port());
        probe.Subscribe(rig.base + "#");
        ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
    }
    rig.broker.Stop();
    // The switch side goes on meanwhile.
    ASSERT_TRUE(rig.service.WaitForLog("is away")) << rig.service.Log();
    ASSERT_TRUE(rig.broker.Start()) << rig.broker.Log();
    ASSERT_TRUE(rig.service.WaitForLog("MQTT: connected", 60s)) << rig.service.Log();
    Probe probe(rig.broker.Port());
    probe.Subscribe(rig.base + "#");
    // The broker keeps nothing between runs here: what it holds now was published again.
    EXPECT_TRUE(probe.RunUntil([&] {
        return probe.last[rig.base + "status"] == "online" &&
               probe.last[rig.base + "output/1"] == "Blu-ray";
    }));
}

TEST(Mqtt, ASwitchThatGoesAwayIsOfflineThenOnlineWithFreshStates) {
    Broker broker;
    RoomState room;
    // The service's port is a link the test moves from one emulator to the next.
    const std::string link = room.path + "/switch";
    auto first = std::make_unique<SwitchSim>();
    ASSERT_TRUE(first->Started());
    std::filesystem::create_symlink(first->LinkPath(), link);
    Korvexd service(link, {"--name", "room-5", "--mqtt", broker.Url(), "--state-dir", room.path});
    ASSERT_TRUE(service.Started()) << service.Log();
    Probe probe(broker.Port());
    probe.Subscribe("korvex/room-5/#");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last["korvex/room-5/status"] == "online"; }));
    probe.Publish("korvex/room-5/output/1/set", "Camera");
    ASSERT_TRUE(probe.Await("korvex/room-5/output/1", "Camera"));

    first.reset();
    EXPECT_TRUE(probe.Await("korvex/room-5/status", "offline", 10s)) << service.Log();
    SwitchSim second;  // a switch that shows input 1 on output 1
    ASSERT_TRUE(second.Started());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.LinkPath(), link);
    EXPECT_TRUE(probe.Await("korvex/room-5/status", "online", 15s)) << service.Log();
    EXPECT_TRUE(probe.RunUntil([&] { return probe.last["korvex/room-5/output/1"] == "Blu-ray"; }));
    EXPECT_EQ(second.Received(), std::vector<std::string>{"SR 04 L"});
}

TEST(Mqtt, ABrokerWithPasswordsTakesTheRightOneOnly) {
    Broker broker(std::vector<Broker::Account>{{"korvex", "s3cret-pass"}});
    ASSERT_TRUE(broker.Running()) << broker.Log();
    SwitchSim sim;
    RoomState room;
    const std::string right = room.path + "/right";
    const std::string wrong = room.path + "/wrong";
    std::ofstream(right) << "s3cret-pass\n";
    std::ofstream(wrong) << "guess\n";
    const auto run = [&](const std::string& name, const std::string& file) {
        return std::make_unique<Korvexd>(
            sim.LinkPath(),
            std::vector<std::string>{"--name", name, "--mqtt", broker.Url(), "--mqtt-user",
                                     "korvex", "--mqtt-password-file", file, "--state-dir",
                                     room.path + "/" + name});
    };
    const std::unique_ptr<Korvexd> refused = run("room-6a", wrong);
    ASSERT_TRUE(refused->Started()) << refused->Log();
    EXPECT_TRUE(refused->WaitForLog("refused the connection")) << refused->Log();
    const std::optional<int> status = refused->Stop(SIGTERM);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << refused->Log();
    const std::unique_ptr<Korvexd> taken = run("room-6b", right);
    ASSERT_TRUE(taken->Started()) << taken->Log();
    Probe probe(broker.Port(), "korvex", "s3cret-pass");
    ASSERT_TRUE(probe.Connected());
    probe.Subscribe("korvex/#");
    EXPECT_TRUE(probe.RunUntil([&] { return probe.last["korvex/room-6b/status"] == "online"; }));
    EXPECT_FALSE(probe.last.contains("korvex/room-6a/status"));
    for (const Korvexd* service : {refused.get(), taken.get()}) {
        EXPECT_EQ(service->Log().find("s3cret"), std::string::npos);
        EXPECT_EQ(service->Log().find("guess"), std::string::npos);
    }
    Probe stranger(broker.Port(), "korvex", "guess");
    EXPECT_FALSE(stranger.Connected());
}

// Twenty rooms on one broker: every entity is discovered once, and a command reaches its own
// switch only.
TEST(Mqtt, TwentySwitchesOnOneBrokerKeepToThemselves) {
    constexpr int kRooms = 20;
    Broker broker;
    RoomState room;
    std::vector<std::unique_ptr<SwitchSim>> sims;
    std::vector<std::unique_ptr<Korvexd>> services;
    for (int n = 1; n <= kRooms; ++n) {
        sims.push_back(std::make_unique<SwitchSim>());
        ASSERT_TRUE(sims.back()->Started());
        const std::string name = "hall-" + std::to_string(n);
        services.push_back(std::make_unique<Korvexd>(
            sims.back()->LinkPath(),
            std::vector<std::string>{"--name", name, "--mqtt", broker.Url(), "--state-dir",
                                     room.path + "/" + name}));
    }
    for (auto& service : services)
        ASSERT_TRUE(service->Started()) << service->Log();
    Probe probe(broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.RunUntil(
        [&] {
            int online = 0;
            for (int n = 1; n <= kRooms; ++n)
                online += probe.last["korvex/hall-" + std::to_string(n) + "/status"] == "online";
            return online == kRooms;
        },
        20s));
    std::map<std::string, int> uniqueIds;
    for (const auto& [topic, payload] : probe.last) {
        if (topic.starts_with("homeassistant/") && !payload.empty())
            ++uniqueIds[Parsed(payload)["unique_id"].asString()];
    }
    // Four outputs and the button each; no scenes, so no scene select.
    EXPECT_EQ(uniqueIds.size(), std::size_t{kRooms} * 5);
    for (const auto& [id, count] : uniqueIds)
        EXPECT_EQ(count, 1) << id;

    probe.Publish("korvex/hall-7/output/2/set", "4");
    EXPECT_TRUE(probe.Await("korvex/hall-7/output/2", "Input 4"));
    for (int n = 1; n <= kRooms; ++n) {
        std::vector<std::string> expected{"SR 04 L"};
        if (n == 7)
            expected.emplace_back("SW 01 03L");
        EXPECT_EQ(sims[n - 1]->Received(), expected) << n;
    }
}

}  // namespace
