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
#include <regex>

#include "support/SwitchSim.h"
#include "support/TempFolder.h"
#include "tests/mqtt/MqttRig.h"

namespace {

using namespace std::chrono_literals;

// A state directory with the labels and scenes of a meeting room.
class RoomState {
public:
    // The streams are temporaries, so each file is written and closed at its semicolon, before a
    // service reads the folder. Outputs 3 and 4 have no label here, and the scene Film puts
    // outputs 1 and 2 on input 1; later checks count on both.
    RoomState() {
        std::ofstream(path + "/labels.json")
            << R"({"inputs":{"1":"Blu-ray","2":"Laptop HDMI","3":"Camera","4":"Input 4"},)"
            << R"("outputs":{"1":"Projector","2":"Monitor left"}})";
        std::ofstream(path + "/scenes.json") << R"({"Film":{"1":1,"2":1}})";
    }
    // Declared before `path`, which is made from it; the folder has to exist by then.
    TempFolder folder{"korvexd-room"};
    std::string path = folder.Path();
};

// Attributes that say when they last changed ("changed", UTC to the second), without it.
Json::Value Stamped(const std::string& text) {
    // Taking the time out lets a test compare the rest as a whole document, so an extra field
    // fails too. A missing "changed" reads as an empty string, which does not match the pattern.
    Json::Value value = Parsed(text);
    const std::string changed = value["changed"].asString();
    EXPECT_TRUE(std::regex_match(changed, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << text;
    value.removeMember("changed");
    return value;
}

std::vector<std::string> Strings(const Json::Value& list) {
    std::vector<std::string> strings;
    for (const Json::Value& item : list)
        strings.push_back(item.asString());
    return strings;
}

// Waits up to 5 seconds for at least `count` commands, counted from the emulator's start, and
// returns as soon as they are there. More than `count` passes as well, so a test that needs the
// exact commands compares the list afterwards.
bool Received(const SwitchSim& sim, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (sim.Received().size() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return sim.Received().size() >= count;
}

// A switch emulator, a broker and a korvexd joined to both, started when the object is made. The
// constructor checks nothing: a test asks Started() and Running() itself before it goes on.
struct Rig {
    explicit Rig(const std::string& name, std::vector<std::string> extra = {})
        : service([&] {
              std::vector<std::string> args{
                  "--port",     sim.LinkPath(), "--name",  name,     "--mqtt",
                  broker.Url(), "--state-dir",  room.path, "--poll", "0"};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }()),
          base("korvex/" + name + "/") {}

    // The order matters. Members are made from top to bottom, so the link, the broker's port and
    // the state files are there when the service starts; they go in reverse, so the service is
    // killed before the broker and switch it uses.
    SwitchSim sim;
    Broker broker;
    RoomState room;
    Service service;
    std::string base;
};

// One message to publish and what must come of it. A case with a warning waits for that text in
// korvexd's log; one without waits for the commands in `wire`.
struct SetCase {
    const char* name;
    std::string topic;  // under korvex/NAME/
    std::string payload;
    std::vector<std::string> wire;  // what reaches the switch
    std::string warning;            // what korvexd says instead
};

// A warning is said once a topic a minute: each table has one bad payload a topic.
TEST(Mqtt, CommandsByLabelNumberOrSceneReachTheSwitchAndBadOnesNothing) {
    // In the switch's commands both numbers count from 0, output first: input 3 on output 1 is "SW
    // 00 02L", and Laptop HDMI, input 2, on output 4 is "SW 03 01L". Film sets two outputs and so
    // gives two commands. The empty payload has a table of its own because output/1/set has had
    // its warning in the first.
    const std::vector<std::vector<SetCase>> tables = {
        {
            {"a number", "output/1/set", "3", {"SW 00 02L"}, ""},
            {"a label", "output/2/set", "Blu-ray", {"SW 01 00L"}, ""},
            {"a label with a blank", "output/4/set", "Laptop HDMI", {"SW 03 01L"}, ""},
            {"a scene", "scene/set", "Film", {"SW 00 00L", "SW 01 00L"}, ""},
            {"read the routes", "routes/read", "PRESS", {"SR 04 L"}, ""},
            {"input 5", "output/1/set", "5", {}, "\"5\" is neither an input's label nor a number"},
            {"a label in the wrong case", "output/2/set", "blu-ray", {}, "\"blu-ray\" is neither"},
            {"1 MB", "output/3/set", std::string(1 << 20, '3'), {}, "a payload of 1048576 bytes"},
            {"invalid UTF-8", "output/4/set", "\xC3\x28", {}, "\"\\xC3(\" is not UTF-8 text"},
            {"an unknown scene", "scene/set", "Nope", {}, "\"Nope\" is not a scene; nothing sent"},
            {"output 9",
             "output/9/set",
             "1",
             {},
             "output/9/set: there is no output \"9\"; nothing"},
            {"output 0",
             "output/0/set",
             "1",
             {},
             "output/0/set: there is no output \"0\"; nothing"},
            {"output x",
             "output/x/set",
             "1",
             {},
             "output/x/set: there is no output \"x\"; nothing"},
        },
        {
            {"empty", "output/1/set", "", {}, "an empty payload; nothing sent"},
        },
    };
    // A new rig for each table is a new korvexd process, which has given no warning yet.
    for (const std::vector<SetCase>& cases : tables) {
        Rig rig("room-1");
        ASSERT_TRUE(rig.sim.Started() && rig.broker.Running());
        ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
        // Without this wait the first read could arrive after `before` is taken and be counted as
        // the first case's command.
        ASSERT_TRUE(Received(rig.sim, 1));  // the routes read after connecting
        Probe probe(rig.broker.Port());
        ASSERT_TRUE(probe.Connected());
        // The service subscribes before it says it is online: a command published before that
        // would reach nobody.
        probe.Subscribe(rig.base + "status");
        ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
        for (const SetCase& c : cases) {
            SCOPED_TRACE(c.name);
            // What the switch had before the message is cut from what it has afterwards, leaving
            // this case's commands. For a bad payload the logged warning marks that the message
            // was handled, and the rest must be empty.
            const std::vector<std::string> before = rig.sim.Received();
            probe.Publish(rig.base + c.topic, c.payload);
            if (!c.warning.empty()) {
                EXPECT_TRUE(rig.service.WaitForError(c.warning)) << rig.service.Errors();
            } else {
                EXPECT_TRUE(Received(rig.sim, before.size() + c.wire.size()));
            }
            std::vector<std::string> after = rig.sim.Received();
            after.erase(after.begin(), after.begin() + static_cast<long>(before.size()));
            EXPECT_EQ(after, c.wire);
        }
    }
}

// A flood of junk on a few topics is a warning line a topic, not one a message; what is junk on
// one topic does not hold back the warning of another.
TEST(Mqtt, JunkIsALineATopicAMinute) {
    Rig rig("room-j");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    ASSERT_TRUE(Received(rig.sim, 1));
    Probe probe(rig.broker.Port());
    ASSERT_TRUE(probe.Connected());
    // Four topics, each refused for a different reason: no such input, no such output, no such
    // scene, and neither LOCK nor UNLOCK.
    const std::vector<std::string> topics = {"output/1/set", "output/9/set", "scene/set",
                                             "output/2/lock/set"};
    constexpr int kEach = 200;
    // The number makes each payload of a topic differ, so 200 messages with 200 texts still have
    // to give one line: the limit goes by topic, not by text. Publish() reads nothing, so the
    // broker's answers wait until RunUntil() below.
    for (int n = 0; n < kEach; ++n) {
        for (const std::string& topic : topics)
            probe.Publish(rig.base + topic, "junk " + std::to_string(n));
    }
    // The last topic's first warning comes after every message before it.
    probe.Publish(rig.base + "output/3/set", "the end");
    // The probe's loop takes the broker's acknowledgements, which let the rest go out.
    ASSERT_TRUE(probe.RunUntil(
        [&] { return rig.service.Errors().find("\"the end\" is neither") != std::string::npos; },
        20s))
        << rig.service.Errors();
    const std::string log = rig.service.Errors();
    for (const std::string& topic : topics) {
        SCOPED_TRACE(topic);
        std::size_t lines = 0;
        // The search text has the topic and its colon, so a line about another topic is not
        // counted. `++at` steps past the start of a hit, or find() would give the same one again.
        for (std::size_t at = 0;
             (at = log.find("<4>MQTT " + rig.base + topic + ": ", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, 1U) << log;
    }
    // The one command is the routes read after connecting: of 801 messages not one reached the
    // switch.
    EXPECT_TRUE(rig.sim.Received().size() == 1) << rig.sim.Received().size();
}

TEST(Mqtt, StatesAndDiscoveryDocumentsAreRetainedFieldByField) {
    Rig rig("room-2", {"--page-url", "http://av.example:8420/"});
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    Probe probe(rig.broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last.contains(rig.base + "output/4"); }));
    EXPECT_EQ(probe.last[rig.base + "output/1"], "Blu-ray");
    EXPECT_EQ(probe.last[rig.base + "output/2"], "Laptop HDMI");
    EXPECT_EQ(probe.last[rig.base + "output/3"], "Camera");
    EXPECT_EQ(probe.last[rig.base + "output/4"], "Input 4");
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(Stamped(probe.last[rig.base + "output/" + std::to_string(n) + "/attributes"]),
                  Parsed("{\"input\":" + std::to_string(n) + "}"))
            << n;
    EXPECT_EQ(Parsed(probe.last[rig.base + "status/attributes"]), Parsed("{}"));
    // The emulator starts with output N on input N: "Film" (1 and 2 on input 1) does not stand.
    EXPECT_EQ(probe.last[rig.base + "scene"], "None");

    const std::string node = "homeassistant/select/korvex_room-2/";
    const Json::Value output = Parsed(probe.last[node + "output_1/config"]);
    EXPECT_EQ(output["name"].asString(), "Projector");
    // As before the prefix came into the ids: entities keep their history.
    EXPECT_EQ(output["unique_id"].asString(), "korvex_room-2_output_1");
    EXPECT_EQ(output["object_id"].asString(), "korvex_room-2_output_1");
    // Home Assistant's entity ids allow lower-case letters, digits and underscores, so the dash in
    // room-2 becomes an underscore here and Film becomes film further down, while the topics and
    // unique ids keep the name as given: korvex_room-2_output_1 beside
    // select.korvex_room_2_output_1.
    EXPECT_EQ(output["default_entity_id"].asString(), "select.korvex_room_2_output_1");
    EXPECT_EQ(output["state_topic"].asString(), rig.base + "output/1");
    EXPECT_EQ(output["command_topic"].asString(), rig.base + "output/1/set");
    EXPECT_EQ(output["json_attributes_topic"].asString(), rig.base + "output/1/attributes");
    // The options are what the select may send to output/1/set, in the order of the inputs, and
    // the same labels come back on the state topic. A label missing here would be a state the
    // select does not know.
    EXPECT_EQ(Strings(output["options"]),
              (std::vector<std::string>{"Blu-ray", "Laptop HDMI", "Camera", "Input 4"}));
    EXPECT_EQ(output["availability_topic"].asString(), rig.base + "status");
    EXPECT_EQ(output["payload_available"].asString(), "online");
    EXPECT_EQ(output["payload_not_available"].asString(), "offline");
    EXPECT_FALSE(output.isMember("entity_category"));
    const Json::Value& device = output["device"];
    EXPECT_EQ(Strings(device["identifiers"]), std::vector<std::string>{"korvex_room-2"});
    EXPECT_EQ(device["name"].asString(), "room-2");
    EXPECT_EQ(device["manufacturer"].asString(), "KORVEX");
    EXPECT_EQ(device["model"].asString(), "4x4 HDMI matrix switch");
    EXPECT_EQ(device["configuration_url"].asString(), "http://av.example:8420/");
    // korvexd's version is not the switch's firmware: it is the origin's.
    EXPECT_FALSE(device.isMember("sw_version"));
    EXPECT_EQ(output["origin"]["name"].asString(), "korvexd");
    EXPECT_EQ(output["origin"]["sw_version"].asString(), KORVEX_VERSION);
    EXPECT_EQ(Parsed(probe.last[node + "output_2/config"])["name"].asString(), "Monitor left");
    // Output 3 has no label in RoomState, so its number makes the name.
    EXPECT_EQ(Parsed(probe.last[node + "output_3/config"])["name"].asString(), "Output 3");

    const Json::Value select = Parsed(probe.last[node + "scene/config"]);
    EXPECT_EQ(select["unique_id"].asString(), "korvex_room-2_scene");
    EXPECT_EQ(select["command_topic"].asString(), rig.base + "scene/set");
    EXPECT_EQ(select["state_topic"].asString(), rig.base + "scene");
    EXPECT_FALSE(select.isMember("optimistic"));
    // The state may be None, as above, which is not an option: it stands for no scene.
    EXPECT_EQ(Strings(select["options"]), std::vector<std::string>{"Film"});
    const Json::Value scene =
        Parsed(probe.last["homeassistant/scene/korvex_room-2/scene_Film/config"]);
    EXPECT_EQ(scene["name"].asString(), "Film");
    EXPECT_EQ(scene["unique_id"].asString(), "korvex_room-2_scene_Film");
    EXPECT_EQ(scene["default_entity_id"].asString(), "scene.korvex_room_2_scene_film");
    EXPECT_EQ(scene["command_topic"].asString(), rig.base + "scene/set");
    EXPECT_EQ(scene["payload_on"].asString(), "Film");
    EXPECT_EQ(scene["availability_topic"].asString(), rig.base + "status");

    const Json::Value lock =
        Parsed(probe.last["homeassistant/lock/korvex_room-2/output_1_lock/config"]);
    EXPECT_EQ(lock["name"].asString(), "Projector lock");
    EXPECT_EQ(lock["unique_id"].asString(), "korvex_room-2_output_1_lock");
    EXPECT_EQ(lock["default_entity_id"].asString(), "lock.korvex_room_2_output_1_lock");
    EXPECT_EQ(lock["state_topic"].asString(), rig.base + "output/1/lock");
    EXPECT_EQ(lock["command_topic"].asString(), rig.base + "output/1/lock/set");
    EXPECT_EQ(lock["json_attributes_topic"].asString(), rig.base + "output/1/lock/attributes");
    EXPECT_EQ(lock["payload_lock"].asString(), "LOCK");
    EXPECT_EQ(lock["payload_unlock"].asString(), "UNLOCK");
    EXPECT_EQ(lock["state_locked"].asString(), "LOCKED");
    EXPECT_EQ(lock["state_unlocked"].asString(), "UNLOCKED");
    EXPECT_EQ(lock["availability_topic"].asString(), rig.base + "status");
    EXPECT_EQ(probe.last[rig.base + "output/1/lock"], "UNLOCKED");
    EXPECT_EQ(Parsed(probe.last[rig.base + "output/1/lock/attributes"]), Parsed("{}"));

    const Json::Value button =
        Parsed(probe.last["homeassistant/button/korvex_room-2/read_routes/config"]);
    EXPECT_EQ(button["unique_id"].asString(), "korvex_room-2_read_routes");
    EXPECT_EQ(button["command_topic"].asString(), rig.base + "routes/read");
    EXPECT_EQ(button["payload_press"].asString(), "PRESS");
    EXPECT_EQ(button["entity_category"].asString(), "diagnostic");
    EXPECT_EQ(button["device"], output["device"]);

    const Json::Value line =
        Parsed(probe.last["homeassistant/binary_sensor/korvex_room-2/connection/config"]);
    EXPECT_EQ(line["unique_id"].asString(), "korvex_room-2_connection");
    EXPECT_EQ(line["state_topic"].asString(), rig.base + "status");
    EXPECT_EQ(line["payload_on"].asString(), "online");
    EXPECT_EQ(line["payload_off"].asString(), "offline");
    EXPECT_EQ(line["device_class"].asString(), "connectivity");
    EXPECT_EQ(line["entity_category"].asString(), "diagnostic");
    EXPECT_EQ(line["json_attributes_topic"].asString(), rig.base + "status/attributes");
    // Off, not unavailable, while the switch is away.
    EXPECT_FALSE(line.isMember("availability_topic"));
    EXPECT_FALSE(line.isMember("availability"));

    // A route that makes the scene stand shows it in the select.
    probe.Publish(rig.base + "output/2/set", "1");
    EXPECT_TRUE(probe.Await(rig.base + "scene", "Film"));
    EXPECT_EQ(Stamped(probe.last[rig.base + "output/2/attributes"]), Parsed("{\"input\":1}"));
    // Camera is input 3: output 1 leaves input 1 and Film no longer stands.
    probe.Publish(rig.base + "output/1/set", "Camera");
    EXPECT_TRUE(probe.Await(rig.base + "scene", "None"));

    // Every document: an object with the ids Home Assistant needs, under this device.
    for (const auto& [topic, payload] : probe.last) {
        if (!topic.starts_with("homeassistant/") || !topic.ends_with("/config"))
            continue;
        SCOPED_TRACE(topic);
        const Json::Value document = Parsed(payload);
        // A config topic asked for above that did not arrive is in `last` as empty text, since []
        // adds it; it parses to null and fails here.
        ASSERT_TRUE(document.isObject());
        // "homeassistant/" is 14 characters. In homeassistant/select/korvex_room-2/output_1/config
        // the next slash is at 20, so the component is the 6 characters from 14: select.
        const std::string component = topic.substr(14, topic.find('/', 14) - 14);
        EXPECT_TRUE(document["default_entity_id"].asString().starts_with(component + ".korvex_"));
        EXPECT_EQ(document["device"]["identifiers"], output["device"]["identifiers"]);
        EXPECT_TRUE(document["unique_id"].asString().starts_with("korvex_room-2_"));
    }
}

TEST(Mqtt, HomeAssistantsBirthIsHeardOnItsOwnTopicWhateverTheDiscoveryPrefix) {
    struct BirthCase {
        const char* name;
        std::vector<std::string> options;
        std::string birth;   // where Home Assistant says it is back
        std::string others;  // a topic with the same message that is not it
    };
    // The birth topic does not follow the discovery prefix: with the prefix ha it is still
    // homeassistant/status. Another birth topic has to be named by --ha-status-topic, and then the
    // usual one no longer counts.
    const std::vector<BirthCase> cases = {
        {"another discovery prefix",
         {"--discovery-prefix", "ha"},
         "homeassistant/status",
         "ha/status"},
        {"a birth topic of its own",
         {"--ha-status-topic", "hass/birth"},
         "hass/birth",
         "homeassistant/status"},
    };
    for (const BirthCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("room-2b", c.options);
        ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
        // Where the button's document is to be found: the first case moves the documents to ha,
        // the second leaves them under homeassistant.
        const std::string discovery = c.options[0] == "--discovery-prefix" ? "ha" : "homeassistant";
        const std::string config = discovery + "/button/korvex_room-2b/read_routes/config";
        Probe probe(rig.broker.Port());
        probe.Subscribe(config);
        ASSERT_TRUE(probe.RunUntil([&] { return probe.last.contains(config); }));
        const std::size_t before = probe.messages.size();
        // The message that is not the birth goes first: the documents that follow the birth
        // are then sent once, not twice.
        probe.Publish(c.others, "online");
        probe.Publish(c.birth, "online");
        // The document held since the subscription does not satisfy Await(), which looks at
        // messages that come after the call; korvexd has to publish it again.
        ASSERT_TRUE(probe.Await(config, probe.last[config]));
        // The read is a marker: its command is the second one at the switch, after the read at the
        // start, and shows that korvexd has worked through the messages before it. The 300 ms then
        // let a second copy of the document arrive, if there is one.
        probe.Publish(rig.base + "routes/read", "PRESS");
        ASSERT_TRUE(Received(rig.sim, 2));
        probe.RunUntil([] { return false; }, 300ms);
        // Two here would mean that the other topic was taken for the birth as well.
        EXPECT_EQ(
            std::count_if(probe.messages.begin() + static_cast<long>(before), probe.messages.end(),
                          [&](const auto& message) { return message.first == config; }),
            1);
    }
}

TEST(Mqtt, TheWillSaysOfflineWhenTheServiceIsKilled) {
    Rig rig("room-3");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    Probe probe(rig.broker.Port());
    probe.Subscribe(rig.base + "status");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
    // SIGKILL leaves korvexd no time to say anything, so offline has to come from the broker,
    // which publishes the will when a client goes without a DISCONNECT. The probe reads nothing
    // during Wait(), so the message cannot come in before Await() starts to look.
    rig.service.Kill(SIGKILL);
    rig.service.Wait();
    // The broker notices the dead connection at once: the socket is closed by the kernel.
    EXPECT_TRUE(probe.Await(rig.base + "status", "offline", 10s));
}

TEST(Mqtt, ABrokerThatComesBackGetsEverythingAgain) {
    Rig rig("room-4");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    {
        // This probe ends before the broker does. A probe does not connect again by itself, so the
        // test makes a new one for the broker that comes back.
        Probe probe(rig.broker.Port());
        probe.Subscribe(rig.base + "#");
        ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
    }
    rig.broker.Stop();
    // The switch side goes on meanwhile.
    ASSERT_TRUE(rig.service.WaitForError("is away")) << rig.service.Errors();
    ASSERT_TRUE(rig.broker.Start()) << rig.broker.Log();
    ASSERT_TRUE(rig.service.WaitForError("MQTT: connected", 60s)) << rig.service.Errors();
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
    // Held by a pointer so that the test can end this switch while the service and broker go on.
    auto first = std::make_unique<SwitchSim>();
    ASSERT_TRUE(first->Started());
    std::filesystem::create_symlink(first->LinkPath(), link);
    Service service({"--port", link, "--name", "room-5", "--mqtt", broker.Url(), "--state-dir",
                     room.path, "--poll", "0"});
    ASSERT_TRUE(service.Started()) << service.Errors();
    Probe probe(broker.Port());
    probe.Subscribe("korvex/room-5/#");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last["korvex/room-5/status"] == "online"; }));
    // Camera is not what an emulator starts with on output 1, so Blu-ray later on shows that the
    // second switch was read.
    probe.Publish("korvex/room-5/output/1/set", "Camera");
    ASSERT_TRUE(probe.Await("korvex/room-5/output/1", "Camera"));

    first.reset();
    EXPECT_TRUE(probe.Await("korvex/room-5/status", "offline", 10s)) << service.Errors();
    SwitchSim second;  // a switch that shows input 1 on output 1
    ASSERT_TRUE(second.Started());
    // The old link goes first: create_symlink() fails on a name that exists. The service keeps
    // using the same path and finds the new switch behind it.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.LinkPath(), link);
    EXPECT_TRUE(probe.Await("korvex/room-5/status", "online", 15s)) << service.Errors();
    // RunUntil() on `last` and not Await(): the state may have come in before the status did.
    EXPECT_TRUE(probe.RunUntil([&] { return probe.last["korvex/room-5/output/1"] == "Blu-ray"; }));
    // The second switch is asked for its routes and nothing more: the Camera route given to the
    // first is not sent to it.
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
    // The services differ in name, password file and state folder but share one switch, so the
    // refused one is ended before the second starts.
    const auto run = [&](const std::string& name, const std::string& file) {
        return std::make_unique<Service>(std::vector<std::string>{
            "--port", sim.LinkPath(), "--name", name, "--mqtt", broker.Url(), "--mqtt-user",
            "korvex", "--mqtt-password-file", file, "--state-dir", room.path + "/" + name});
    };
    const std::unique_ptr<Service> refused = run("room-6a", wrong);
    // A broker that refuses the password does not keep korvexd from starting: it reports the
    // refusal and runs on until SIGTERM, then exits with 0.
    ASSERT_TRUE(refused->Started()) << refused->Errors();
    EXPECT_TRUE(refused->WaitForError("refused the connection")) << refused->Errors();
    refused->Kill(SIGTERM);
    EXPECT_EQ(refused->Wait(), 0);
    const std::unique_ptr<Service> taken = run("room-6b", right);
    ASSERT_TRUE(taken->Started()) << taken->Errors();
    Probe probe(broker.Port(), "korvex", "s3cret-pass");
    ASSERT_TRUE(probe.Connected());
    probe.Subscribe("korvex/#");
    EXPECT_TRUE(probe.RunUntil([&] { return probe.last["korvex/room-6b/status"] == "online"; }));
    // contains() and not []: [] would add the topic with an empty payload. The refused service
    // must not have got through to the broker, so not even an offline of it is retained.
    EXPECT_FALSE(probe.last.contains("korvex/room-6a/status"));
    // Neither the right password nor the wrong one may appear in a log.
    for (const Service* service : {refused.get(), taken.get()}) {
        EXPECT_EQ(service->Errors().find("s3cret"), std::string::npos);
        EXPECT_EQ(service->Errors().find("guess"), std::string::npos);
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
    std::vector<std::unique_ptr<Service>> services;
    for (int n = 1; n <= kRooms; ++n) {
        // Every room has an emulator of its own, so a command that strays shows up at another
        // switch. The state folders are new ones below `room`, so its labels and scenes do not
        // apply here: inputs have their default names.
        sims.push_back(std::make_unique<SwitchSim>());
        ASSERT_TRUE(sims.back()->Started());
        const std::string name = "hall-" + std::to_string(n);
        services.push_back(std::make_unique<Service>(std::vector<std::string>{
            "--port", sims.back()->LinkPath(), "--name", name, "--mqtt", broker.Url(),
            "--state-dir", room.path + "/" + name, "--poll", "0"}));
    }
    // Started() is asked in a second loop so that the twenty processes start side by side and not
    // one after the other.
    for (auto& service : services)
        ASSERT_TRUE(service->Started()) << service->Errors();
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
        // `last` has one payload a topic, so a count above 1 means that two topics carry the same
        // unique id. An empty payload is a document taken back and has no id.
        if (topic.starts_with("homeassistant/") && !payload.empty())
            ++uniqueIds[Parsed(payload)["unique_id"].asString()];
    }
    // Four outputs with a lock each, the button and the line's sensor; no scenes, so no scene
    // select.
    EXPECT_EQ(uniqueIds.size(), std::size_t{kRooms} * 10);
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

// Commands a client left retained are old ones: a service that starts, or subscribes again,
// carries none of them out, and says nothing of them.
TEST(Mqtt, RetainedCommandsAreSkippedWithoutAWarning) {
    Broker broker;
    SwitchSim sim;
    RoomState room;
    ASSERT_TRUE(broker.Running() && sim.Started());
    {
        Probe before(broker.Port());
        // Film is a command for scene/set and junk for the outputs and locks, so a service that
        // took these up would either switch or warn.
        for (const char* topic :
             {"output/1/set", "output/2/set", "output/3/set", "output/4/set", "output/9/set",
              "scene/set", "routes/read", "output/1/lock/set", "output/9/lock/set"})
            before.Publish(std::string("korvex/room-r/") + topic, "Film", true);
        // These replace the Film on output 1 and add a lock on output 3: both would be valid
        // commands, and taking them up would show as a route or a lock at the end.
        before.Publish("korvex/room-r/output/1/set", "4", true);
        before.Publish("korvex/room-r/output/3/lock/set", "LOCK", true);
        // By MQTT an empty retained payload removes the message the broker held, so output/2/set
        // has nothing retained when the service subscribes.
        before.Publish("korvex/room-r/output/2/set", "", true);  // "" would be a warning
        before.Publish("homeassistant/status", "online", true);
        // Runs the loop so that the messages still waiting go out before the probe ends.
        before.RunUntil([] { return false; }, 200ms);
    }
    Service service({"--port", sim.LinkPath(), "--name", "room-r", "--mqtt", broker.Url(),
                     "--state-dir", room.path, "--poll", "0"});
    ASSERT_TRUE(service.Started()) << service.Errors();
    Probe probe(broker.Port());
    probe.Subscribe("korvex/room-r/status");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last["korvex/room-r/status"] == "online"; }));
    // A command given now is carried out: everything before it was handled by then.
    probe.Publish("korvex/room-r/output/3/set", "2");
    ASSERT_TRUE(Received(sim, 2)) << service.Errors();
    probe.RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(sim.Received(), (std::vector<std::string>{"SR 04 L", "SW 02 01L"}));
    EXPECT_EQ(service.Errors().find("<4>"), std::string::npos) << service.Errors();
    // No lock was taken either.
    EXPECT_EQ(Probe::RetainedOn(broker.Port())["korvex/room-r/output/3/lock"], "UNLOCKED");
}

// What a client that subscribes late is told: the broker's retained truth after a crash, a
// clean stop, a restart of the service and a restart of the broker.
TEST(Mqtt, ALateSubscriberSeesTheTruthAfterCrashesStopsAndRestarts) {
    Broker broker;
    SwitchSim sim;
    RoomState room;
    ASSERT_TRUE(broker.Running() && sim.Started());
    const std::string base = "korvex/room-l/";
    const std::string config = "homeassistant/select/korvex_room-l/output_1/config";
    const auto start = [&] {
        // Each start has the same name, switch and state folder, so to the broker it is the same
        // service come back.
        auto service = std::make_unique<Service>(
            std::vector<std::string>{"--port", sim.LinkPath(), "--name", "room-l", "--mqtt",
                                     broker.Url(), "--state-dir", room.path, "--poll", "0"});
        EXPECT_TRUE(service->Started()) << service->Errors();
        return service;
    };
    // A new client's view once the status is `status`.
    const auto late = [&](const std::string& status) {
        // A new probe each time: it gets what the broker holds at that moment, while one that
        // stayed connected would also show older messages.
        auto probe = std::make_unique<Probe>(broker.Port());
        probe->Subscribe("#");
        EXPECT_TRUE(probe->RunUntil([&] { return probe->last[base + "status"] == status; }))
            << probe->last[base + "status"];
        return probe;
    };
    auto service = start();
    {
        Probe probe(broker.Port());
        probe.Subscribe(base + "output/1");
        probe.Publish(base + "output/1/set", "3");
        ASSERT_TRUE(probe.Await(base + "output/1", "Camera"));
    }
    {
        SCOPED_TRACE("running");
        const auto probe = late("online");
        EXPECT_EQ(probe->last[base + "output/1"], "Camera");
        EXPECT_EQ(Parsed(probe->last[config])["name"].asString(), "Projector");
    }
    service->Kill(SIGKILL);
    service->Wait();
    {
        SCOPED_TRACE("after a crash");
        // The will; the states and documents stay for the service's return.
        const auto probe = late("offline");
        EXPECT_EQ(probe->last[base + "output/1"], "Camera");
        EXPECT_TRUE(probe->last.contains(config));
    }
    // start() builds the new service before the assignment destroys the old one, so the old
    // process must have ended by now or two with one name would meet on the broker.
    service = start();
    {
        SCOPED_TRACE("after a restart of the service");
        const auto probe = late("online");
        EXPECT_EQ(probe->last[base + "output/1"], "Camera");
        // Online has no reason to give, so nothing of the time offline may be left in the
        // attributes.
        EXPECT_EQ(Parsed(probe->last[base + "status/attributes"]), Parsed("{}"));
    }
    broker.Stop();
    ASSERT_TRUE(broker.Start()) << broker.Log();
    ASSERT_TRUE(service->WaitForError("MQTT: connected", 60s)) << service->Errors();
    {
        SCOPED_TRACE("after a restart of the broker, which kept nothing");
        const auto probe = late("online");
        // late() has waited for the status alone, and the service may still be publishing the rest
        // again, so these three are waited for and not read at once.
        EXPECT_TRUE(probe->RunUntil([&] {
            return probe->last[base + "output/1"] == "Camera" && probe->last.contains(config) &&
                   probe->last.contains(base + "scene");
        }));
    }
    service->Kill(SIGTERM);
    EXPECT_EQ(service->Wait(), 0);
    {
        SCOPED_TRACE("after a clean stop");
        const auto probe = late("offline");
        // A clean stop gives its reason in the attributes; the states stay retained as they do
        // after a crash.
        EXPECT_EQ(Parsed(probe->last[base + "status/attributes"])["reason"].asString(),
                  "the service stopped");
        EXPECT_EQ(probe->last[base + "output/1"], "Camera");
    }
    EXPECT_EQ(service->Errors().find("is away (disconnected)"), std::string::npos);
}

// One name under two prefixes is two clients and two devices: neither throws the other off.
TEST(Mqtt, OneNameUnderTwoPrefixesStaysOnlineSideBySide) {
    Broker broker;
    RoomState room;
    SwitchSim first;
    SwitchSim second;
    ASSERT_TRUE(broker.Running() && first.Started() && second.Started());
    Service a({"--port", first.LinkPath(), "--name", "room-7", "--mqtt", broker.Url(),
               "--state-dir", room.path + "/a", "--poll", "0"});
    // By MQTT a client that connects with an id in use makes the broker drop the one that had it,
    // and both would then go on taking turns. So the prefix has to be part of the id, not the name
    // alone.
    Service b({"--port", second.LinkPath(), "--name", "room-7", "--mqtt", broker.Url(),
               "--mqtt-prefix", "building/b", "--state-dir", room.path + "/b", "--poll", "0"});
    ASSERT_TRUE(a.Started() && b.Started()) << a.Errors() << b.Errors();
    Probe probe(broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.RunUntil([&] {
        return probe.last["korvex/room-7/status"] == "online" &&
               probe.last["building/b/room-7/status"] == "online";
    }));
    // Long enough for each to have taken the other's place twice, were the ids one.
    const std::size_t online = probe.messages.size();
    probe.RunUntil([] { return false; }, 3s);
    probe.Publish("building/b/room-7/output/1/set", "2");
    EXPECT_TRUE(probe.Await("building/b/room-7/output/1", "Input 2"));
    EXPECT_EQ(first.Received(), std::vector<std::string>{"SR 04 L"});
    for (std::size_t i = online; i < probe.messages.size(); ++i) {
        const auto& [topic, payload] = probe.messages[i];
        EXPECT_FALSE(topic.ends_with("/status") && payload == "offline") << topic;
    }
    for (const Service* service : {&a, &b}) {
        EXPECT_EQ(service->Errors().find("is away"), std::string::npos) << service->Errors();
        EXPECT_EQ(service->Errors().find("closed the connection"), std::string::npos);
    }
    const Json::Value mine =
        Parsed(probe.last["homeassistant/select/korvex_room-7/output_1/config"]);
    const Json::Value theirs =
        Parsed(probe.last["homeassistant/select/korvex_building_b_room-7/output_1/config"]);
    // The default prefix korvex adds nothing to the ids; another one goes in after korvex_, its
    // slash turned into an underscore: building/b gives korvex_building_b_room-7. The topics keep
    // the slash.
    EXPECT_EQ(mine["unique_id"].asString(), "korvex_room-7_output_1");
    EXPECT_EQ(theirs["unique_id"].asString(), "korvex_building_b_room-7_output_1");
    EXPECT_EQ(theirs["default_entity_id"].asString(), "select.korvex_building_b_room_7_output_1");
    EXPECT_EQ(Strings(theirs["device"]["identifiers"]),
              std::vector<std::string>{"korvex_building_b_room-7"});
    EXPECT_EQ(theirs["state_topic"].asString(), "building/b/room-7/output/1");
}

// A scene is an entity of its own while it exists: one deleted goes from Home Assistant, and so
// does one deleted while the service was away.
TEST(Mqtt, ScenesComeAndGoAsEntities) {
    Rig rig("room-s");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    const std::string node = "homeassistant/scene/korvex_room-s/";
    Probe probe(rig.broker.Port());
    probe.Subscribe("homeassistant/#");
    ASSERT_TRUE(probe.RunUntil([&] { return !probe.last[node + "scene_Film/config"].empty(); }));
    const std::uint16_t api = rig.service.ApiPort();
    ASSERT_NE(api, 0);
    // In the URL the blank is %20; in topics and ids it becomes _20, while the name and the
    // payload keep the blank. {"3":2} puts output 3 on input 2, the "SW 02 01L" further down.
    const HttpAnswer put = HttpRequest(api, "PUT", "/api/v1/scenes/Movie%20night", R"({"3":2})");
    ASSERT_EQ(put.status, 200) << put.body;
    ASSERT_TRUE(
        probe.RunUntil([&] { return !probe.last[node + "scene_Movie_20night/config"].empty(); }));
    const Json::Value movie = Parsed(probe.last[node + "scene_Movie_20night/config"]);
    EXPECT_EQ(movie["name"].asString(), "Movie night");
    EXPECT_EQ(movie["payload_on"].asString(), "Movie night");
    EXPECT_EQ(
        Strings(Parsed(probe.last["homeassistant/select/korvex_room-s/scene/config"])["options"]),
        (std::vector<std::string>{"Film", "Movie night"}));
    // Driven as Home Assistant drives it.
    probe.Publish(rig.base + "scene/set", "Movie night");
    EXPECT_TRUE(Received(rig.sim, 2));
    EXPECT_EQ(rig.sim.Received().back(), "SW 02 01L");

    ASSERT_EQ(HttpRequest(api, "DELETE", "/api/v1/scenes/Film").status, 204);
    // An empty retained payload removes the document from the broker, and Home Assistant drops the
    // entity with it.
    EXPECT_TRUE(probe.Await(node + "scene_Film/config", ""));

    // Deleted while the service is away: the broker still holds the entity, and the service
    // removes it when it is back.
    rig.service.Kill(SIGTERM);
    ASSERT_EQ(rig.service.Wait(), 0);
    // Written while no service runs, so the next one starts from it: Movie night is gone and Film,
    // deleted above, is there again.
    std::ofstream(rig.room.path + "/scenes.json") << R"({"Film":{"1":1}})";
    Service again({"--port", rig.sim.LinkPath(), "--name", "room-s", "--mqtt", rig.broker.Url(),
                   "--state-dir", rig.room.path, "--poll", "0"});
    ASSERT_TRUE(again.Started()) << again.Errors();
    EXPECT_TRUE(probe.Await(node + "scene_Movie_20night/config", ""));
    // The first probe saw the empty payload; a new one shows what is still retained. Waiting for
    // Film first makes sure the retained documents are coming in before Movie night is said to be
    // missing.
    Probe late(rig.broker.Port());
    late.Subscribe("homeassistant/scene/#");
    EXPECT_TRUE(late.RunUntil([&] { return late.last.contains(node + "scene_Film/config"); }));
    EXPECT_FALSE(late.last.contains(node + "scene_Movie_20night/config"));
}

// Labels Home Assistant cannot tell apart are refused where they are set, and MQTT hears of
// nothing; a label it can take comes through.
TEST(Mqtt, ARefusedLabelChangesNothingOnTheBroker) {
    Rig rig("room-n");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    const std::string config = "homeassistant/select/korvex_room-n/output_1/config";
    Probe probe(rig.broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last.contains(config); }));
    const std::size_t before = probe.messages.size();
    // A document is taken whole: what it leaves out goes back to its default.
    const auto inputs = [](const char* one, const char* two, const char* three) {
        return std::string(R"({"inputs":{"1":")") + one + R"(","2":")" + two + R"(","3":")" +
               three + R"(","4":"Input 4"}})";
    };
    struct LabelCase {
        std::string body;
        const char* says;
    };
    // A payload on a set topic may be a label or a number, so two equal labels, or input 1 called
    // 2, would leave open which input is meant. None is refused in capitals or small letters, and
    // blanks alone count as no label. The quotes in the texts have a backslash because the answer
    // is searched as raw JSON.
    const LabelCase refused[] = {
        {inputs("Blu-ray", "Blu-ray", "Camera"),
         "the label of input 2 \\\"Blu-ray\\\" is the label of input 1 too"},
        {inputs("Blu-ray", "Laptop", "None"), "input 3 \\\"None\\\" stands for no input at all"},
        {inputs("Blu-ray", "Laptop", "none"), "input 3 \\\"none\\\" stands for no input at all"},
        {inputs("Blu-ray", "Laptop", "  "), "the label of input 3 is blank"},
        {inputs("2", "Laptop", "Camera"), "input 1 \\\"2\\\" is the number of input 2"},
    };
    for (const LabelCase& c : refused) {
        SCOPED_TRACE(c.body);
        const HttpAnswer answer =
            HttpRequest(rig.service.ApiPort(), "PUT", "/api/v1/labels", c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_NE(answer.body.find(c.says), std::string::npos) << answer.body;
    }
    ASSERT_EQ(HttpRequest(rig.service.ApiPort(), "PUT", "/api/v1/labels",
                          inputs("Blu-ray", "Laptop", "Camera"))
                  .status,
              200);
    // Between the refusals and the label taken: nothing. Every document since has the labels
    // taken, and no state names a refused one.
    const std::vector<std::string> taken{"Blu-ray", "Laptop", "Camera", "Input 4"};
    for (std::size_t i = before; i < probe.messages.size(); ++i) {
        const auto& [topic, payload] = probe.messages[i];
        SCOPED_TRACE(topic);
        if (topic.starts_with("homeassistant/select/") &&
            topic.find("/output_") != std::string::npos) {
            EXPECT_EQ(Strings(Parsed(payload)["options"]), taken);
        }
        if (topic.starts_with(rig.base + "output/") && !topic.ends_with("/attributes")) {
            EXPECT_NE(std::find(taken.begin(), taken.end(), payload), taken.end()) << payload;
        }
    }
    // A label refused over HTTP is the caller's to hear of: it gives no warning in the log.
    EXPECT_EQ(rig.service.Errors().find("<4>"), std::string::npos) << rig.service.Errors();
}

// --forget removes what one service left on the broker, and nothing of another: not of its
// namesake under another prefix, nor of a service whose topics lie below its own.
TEST(Mqtt, ForgetLeavesNothingOfTheServiceAndEverythingOfOthers) {
    Broker broker;
    RoomState room;
    ASSERT_TRUE(broker.Running());
    struct Neighbour {
        std::string name;
        std::string prefix;
    };
    // The first is the one to forget; the others each catch a different way of taking too much:
    // the same name under another prefix, a name that begins with the same characters, and a
    // service whose topics lie below korvex/room-9/.
    const std::vector<Neighbour> services = {{"room-9", "korvex"},
                                             {"room-9", "building/b"},
                                             {"room-90", "korvex"},
                                             {"x", "korvex/room-9"}};
    std::vector<std::unique_ptr<SwitchSim>> sims;
    std::vector<std::unique_ptr<Service>> running;
    for (const Neighbour& n : services) {
        sims.push_back(std::make_unique<SwitchSim>());
        ASSERT_TRUE(sims.back()->Started());
        running.push_back(std::make_unique<Service>(std::vector<std::string>{
            "--port", sims.back()->LinkPath(), "--name", n.name, "--mqtt", broker.Url(),
            "--mqtt-prefix", n.prefix, "--state-dir", room.path + "/" + std::to_string(sims.size()),
            "--poll", "0"}));
        ASSERT_TRUE(running.back()->Started()) << running.back()->Errors();
    }
    Probe probe(broker.Port());
    probe.Subscribe("#");
    // All four must be online and the scene of the first published, so that there is something of
    // each to remove or to keep.
    ASSERT_TRUE(probe.RunUntil([&] {
        for (const Neighbour& n : services) {
            if (probe.last[n.prefix + "/" + n.name + "/status"] != "online")
                return false;
        }
        return probe.last.contains("korvex/room-9/scene");
    }));
    // A schedule's states are the service's, whatever its name.
    ASSERT_EQ(HttpRequest(running[0]->ApiPort(), "PUT", "/api/v1/schedules/s",
                          R"({"at": "07:30", "days": ["mon"], "routes": {"1": 2}})")
                  .status,
              200);
    ASSERT_TRUE(
        probe.RunUntil([&] { return probe.last.contains("korvex/room-9/schedule/s/next"); }));
    // A retained command someone left is the service's too.
    probe.Publish("korvex/room-9/output/1/set", "2", true);
    // A service that is online is not forgotten without --force, so it is stopped first. The first
    // snapshot is taken after that, when its topics no longer change.
    running[0]->Kill(SIGTERM);
    ASSERT_EQ(running[0]->Wait(), 0);
    const Probe::Retained before = Probe::RetainedOn(broker.Port());

    // Service serves here as a plain runner: with --forget korvexd does its work and exits, so the
    // test waits for the exit status instead of Started().
    Service forget({"--name", "room-9", "--mqtt", broker.Url(), "--forget"});
    EXPECT_EQ(forget.Wait(10s), 0) << forget.Errors();
    EXPECT_NE(forget.Errors().find("--forget: removed "), std::string::npos) << forget.Errors();

    const Probe::Retained after = Probe::RetainedOn(broker.Port());
    // The slash after room-9 leaves room-90 out, and the second condition leaves out the service x
    // below it. In discovery topics the id stands between slashes, so /korvex_room-9/ matches
    // neither korvex_room-90 nor korvex_building_b_room-9.
    const auto ours = [](const std::string& topic) {
        return (topic.starts_with("korvex/room-9/") && !topic.starts_with("korvex/room-9/x/")) ||
               topic.find("/korvex_room-9/") != std::string::npos;
    };
    std::size_t kept = 0;
    for (const auto& [topic, payload] : before) {
        if (ours(topic)) {
            EXPECT_FALSE(after.contains(topic)) << topic;
        } else {
            ++kept;
            EXPECT_EQ(after.count(topic) ? after.at(topic) : "(gone)", payload) << topic;
        }
    }
    // With the checks above, equal sizes mean that --forget has not added a topic either.
    EXPECT_EQ(after.size(), kept);
    // The loop says nothing of topics that were not there at all. These make sure that the left
    // command, the schedule and the discovery document were there to be removed, and that two
    // neighbours were there to be kept.
    EXPECT_TRUE(before.contains("korvex/room-9/output/1/set"));
    EXPECT_TRUE(before.contains("korvex/room-9/schedule/s/enabled"));
    EXPECT_TRUE(before.contains("homeassistant/binary_sensor/korvex_room-9/connection/config"));
    EXPECT_TRUE(after.contains("korvex/room-9/x/status"));
    EXPECT_TRUE(after.contains("homeassistant/select/korvex_building_b_room-9/output_1/config"));
}

// --forget needs the name it forgets given to it, as the unit gives it to the service; it does not
// read what only the service needs (a token file of the credential store), and it leaves a
// service that runs alone, its switch there or not, unless forced.
TEST(Mqtt, ForgetNeedsANameAndLeavesARunningServiceAloneUnlessForced) {
    Broker broker;
    RoomState room;
    auto sim = std::make_unique<SwitchSim>();
    ASSERT_TRUE(broker.Running() && sim->Started());
    const std::string base = "korvex/room-7/";
    // As the README's rack has it: no name, since the unit passes --name.
    const std::string config = room.path + "/room-7.conf";
    // The token file does not exist, so a --forget that read it would fail. The port and the
    // broker are in the file; the name is left to the command line.
    std::ofstream(config) << "port = " << sim->LinkPath() << "\nmqtt = " << broker.Url()
                          << "\ntoken-file = /nonexistent/credentials/token\n";
    Service running({"--port", sim->LinkPath(), "--name", "room-7", "--mqtt", broker.Url(),
                     "--state-dir", room.path, "--poll", "1"});
    ASSERT_TRUE(running.Started()) << running.Errors();
    Probe probe(broker.Port());
    probe.Subscribe(base + "#");
    const auto status = [&](const char* wanted) {
        return probe.RunUntil([&] { return probe.last[base + "status"] == wanted; }, 30s);
    };
    ASSERT_TRUE(status("online"));
    const auto forget = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--config", config, "--forget"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<Service>(args);
    };
    {
        SCOPED_TRACE("no name");
        const auto run = forget({});
        EXPECT_EQ(run->Wait(10s), 2) << run->Errors();
        EXPECT_NE(run->Errors().find("--forget needs the name of the service to forget"),
                  std::string::npos)
            << run->Errors();
    }
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int status;
        const char* says;
    };
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        const auto run = forget(c.extra);
        EXPECT_EQ(run->Wait(30s), c.status) << run->Errors();
        EXPECT_NE(run->Errors().find(c.says), std::string::npos) << run->Errors();
        // The status topic tells whether anything was done: after a refusal, status 1, it must
        // still be retained; after success, 0, it must be gone.
        EXPECT_EQ(Probe::RetainedOn(broker.Port()).contains(base + "status"), c.status != 0);
    };
    check({"online",
           {"--name", "room-7"},
           1,
           "room-7 is online on the broker (korvex/room-7/status says online): stop that "
           "service first, or give --force"});
    // Its switch away, the service says offline with the reason, and runs on.
    sim.reset();
    ASSERT_TRUE(status("offline"));
    check({"its switch away",
           {"--name", "room-7"},
           1,
           "as a running service does while its switch is away"});
    // --force removes the topics under a service that is still running, and comes last so that the
    // cases before it find them.
    check({"forced", {"--name", "room-7", "--force"}, 0, "--forget: removed "});
    // <3> is the error level in syslog's numbering, next to <4> for warnings: the running service
    // has to take all this without an error line.
    EXPECT_EQ(running.Errors().find("<3>"), std::string::npos) << running.Errors();
}

// A lock taken over MQTT is held by "mqtt": MQTT may route the output, others may not; a lock
// another owner holds shows as locked, and MQTT can neither route past it nor open it.
TEST(Mqtt, LocksAreEntitiesHeldByMqttAndRespectedBothWays) {
    Rig rig("room-k");
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    ASSERT_TRUE(Received(rig.sim, 1));
    const std::uint16_t api = rig.service.ApiPort();
    Probe probe(rig.broker.Port());
    probe.Subscribe(rig.base + "#");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));

    probe.Publish(rig.base + "output/1/lock/set", "LOCK");
    ASSERT_TRUE(probe.Await(rig.base + "output/1/lock", "LOCKED"));
    EXPECT_EQ(Stamped(probe.last[rig.base + "output/1/lock/attributes"]),
              Parsed(R"({"by":"mqtt"})"));
    // Its owner routes it; the API's client may not.
    probe.Publish(rig.base + "output/1/set", "3");
    EXPECT_TRUE(probe.Await(rig.base + "output/1", "Camera"));
    const HttpAnswer refused = HttpRequest(api, "PUT", "/api/v1/routes", R"({"1":2})");
    EXPECT_EQ(refused.status, 423);
    EXPECT_NE(refused.body.find("output 1 is locked by mqtt"), std::string::npos) << refused.body;

    // A lock taken over HTTP is held by the client's address, and HttpRequest() connects from
    // 127.0.0.1. Output 1 is then MQTT's and output 2 is another's.
    ASSERT_EQ(HttpRequest(api, "PUT", "/api/v1/locks", R"({"2":"lock"})").status, 200);
    ASSERT_TRUE(probe.Await(rig.base + "output/2/lock", "LOCKED"));
    EXPECT_EQ(Stamped(probe.last[rig.base + "output/2/lock/attributes"]),
              Parsed(R"({"by":"127.0.0.1"})"));

    // Counted before the cases, to be compared after them; `wire` plays no part in this test.
    const std::size_t sent = rig.sim.Received().size();
    const std::vector<SetCase> cases = {
        {"a route past another's lock",
         "output/2/set",
         "1",
         {},
         "MQTT: output 2 is locked by 127.0.0.1"},
        {"a scene that touches it", "scene/set", "Film", {}, "output 2 is locked by 127.0.0.1"},
        {"opening another's lock",
         "output/2/lock/set",
         "UNLOCK",
         {},
         "output/2/lock/set: output 2 is locked by 127.0.0.1; nothing changed"},
        {"taking it",
         "output/2/lock/set",
         "LOCK",
         {},
         "output/2/lock/set: output 2 is locked by 127.0.0.1; nothing changed"},
        {"neither", "output/3/lock/set", "open", {}, "\"open\" is neither LOCK nor UNLOCK"},
        {"no such output", "output/9/lock/set", "LOCK", {}, "there is no output \"9\"; nothing"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        probe.Publish(rig.base + c.topic, c.payload);
        EXPECT_TRUE(rig.service.WaitForError(c.warning)) << rig.service.Errors();
    }
    // No case reached the switch. Film sets outputs 1 and 2, and MQTT holds the lock on 1 itself,
    // yet nothing was sent for 1 either: one output locked by another stops the whole scene.
    EXPECT_EQ(rig.sim.Received().size(), sent);
    EXPECT_EQ(probe.last[rig.base + "output/2/lock"], "LOCKED");
    EXPECT_EQ(probe.last[rig.base + "output/3/lock"], "UNLOCKED");

    probe.Publish(rig.base + "output/1/lock/set", "UNLOCK");
    ASSERT_TRUE(probe.Await(rig.base + "output/1/lock", "UNLOCKED"));
    EXPECT_EQ(HttpRequest(api, "PUT", "/api/v1/routes", R"({"1":2})").status, 200);
}

}  // namespace

// A schedule is a switch (enabled) and a timestamp sensor (its next run) while it exists, driven
// as Home Assistant drives it; one deleted goes, and so does one deleted while the service was
// away, states and all.
TEST(Mqtt, SchedulesComeAndGoAsASwitchAndATimestampSensor) {
    Rig rig("room-t", {"--time-zone", "Europe/Berlin"});
    ASSERT_TRUE(rig.service.Started()) << rig.service.Errors();
    const std::uint16_t api = rig.service.ApiPort();
    ASSERT_NE(api, 0);
    Probe probe(rig.broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.RunUntil([&] { return probe.last[rig.base + "status"] == "online"; }));
    // With all seven days there is a next run whatever the day of the test.
    const std::string every = R"("days": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"])";
    ASSERT_EQ(HttpRequest(api, "PUT", "/api/v1/schedules/Morning%20cue",
                          R"({"at": "07:30", "scene": "Film", )" + every + "}")
                  .status,
              200);
    // The blank in Morning cue becomes _20, as in a scene's id. One schedule gives two entities,
    // whose states lie side by side under one topic: enabled for the switch, next for the sensor.
    const std::string toggle = "homeassistant/switch/korvex_room-t/schedule_Morning_20cue/config";
    const std::string sensor =
        "homeassistant/sensor/korvex_room-t/schedule_Morning_20cue_next/config";
    const std::string state = rig.base + "schedule/Morning_20cue/";
    // [] with empty() is true for a topic that has not come and for one that was cleared, so
    // waiting for text here is what gives the wait for empty payloads after the deletion its
    // meaning.
    ASSERT_TRUE(probe.RunUntil([&] {
        return !probe.last[toggle].empty() && !probe.last[sensor].empty() &&
               !probe.last[state + "next"].empty();
    }));
    const Json::Value enabled = Parsed(probe.last[toggle]);
    EXPECT_EQ(enabled["name"].asString(), "Morning cue");
    EXPECT_EQ(enabled["state_topic"].asString(), state + "enabled");
    EXPECT_EQ(enabled["command_topic"].asString(), state + "enabled/set");
    EXPECT_EQ(enabled["availability_topic"].asString(), rig.base + "status");
    const Json::Value next = Parsed(probe.last[sensor]);
    EXPECT_EQ(next["device_class"].asString(), "timestamp");
    EXPECT_EQ(next["state_topic"].asString(), state + "next");
    EXPECT_EQ(probe.last[state + "enabled"], "ON");
    const Json::Value document =
        Parsed(HttpRequest(api, "GET", "/api/v1/schedules").body)["schedules"]["Morning cue"];
    // MQTT and the API have to give the same time in the same form, so the test need not work out
    // the next run itself.
    EXPECT_EQ(probe.last[state + "next"], document["next"].asString());

    probe.Publish(state + "enabled/set", "OFF");
    // A schedule that is off has no next run, and the sensor's topic says None instead of being
    // cleared: the entity is still there.
    EXPECT_TRUE(probe.RunUntil([&] {
        return probe.last[state + "enabled"] == "OFF" && probe.last[state + "next"] == "None";
    }));
    EXPECT_FALSE(Parsed(HttpRequest(api, "GET", "/api/v1/schedules")
                            .body)["schedules"]["Morning cue"]["enabled"]
                     .asBool());

    ASSERT_EQ(HttpRequest(api, "DELETE", "/api/v1/schedules/Morning%20cue").status, 204);
    // Deleting clears four retained topics: the two documents and the two states. A state left
    // behind would stay on the broker with no entity to it.
    EXPECT_TRUE(probe.RunUntil([&] {
        return probe.last[toggle].empty() && probe.last[sensor].empty() &&
               probe.last[state + "enabled"].empty() && probe.last[state + "next"].empty();
    }));

    // Deleted while the service is away: what the broker holds of it goes when it is back.
    ASSERT_EQ(HttpRequest(api, "PUT", "/api/v1/schedules/night",
                          R"({"at": "22:00", "scene": "Film", )" + every + "}")
                  .status,
              200);
    ASSERT_TRUE(
        probe.RunUntil([&] { return !probe.last[rig.base + "schedule/night/next"].empty(); }));
    rig.service.Kill(SIGTERM);
    ASSERT_EQ(rig.service.Wait(), 0);
    std::filesystem::remove(rig.room.path + "/schedules.json");
    Service again({"--port", rig.sim.LinkPath(), "--name", "room-t", "--mqtt", rig.broker.Url(),
                   "--state-dir", rig.room.path, "--poll", "0", "--time-zone", "Europe/Berlin"});
    ASSERT_TRUE(again.Started()) << again.Errors();
    EXPECT_TRUE(probe.RunUntil([&] {
        return probe.last["homeassistant/switch/korvex_room-t/schedule_night/config"].empty() &&
               probe.last["homeassistant/sensor/korvex_room-t/schedule_night_next/config"]
                   .empty() &&
               probe.last[rig.base + "schedule/night/enabled"].empty() &&
               probe.last[rig.base + "schedule/night/next"].empty();
    }));
    // A fresh view of the broker, where the topics of both schedules, Morning cue and night, must
    // be missing.
    const Probe::Retained kept = Probe::RetainedOn(rig.broker.Port());
    for (const auto& [topic, payload] : kept)
        EXPECT_EQ(topic.find("schedule"), std::string::npos) << topic << " " << payload;
}
