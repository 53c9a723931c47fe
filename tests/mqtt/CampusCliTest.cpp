// korvexctl's fleet and group against a real mosquitto, with rooms played by a client of the
// test: the fleet from what the broker holds, a group command published once with its expiry and
// never retained, and each member's outcome (done, refused, silent) in the output and the exit.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/SwitchSim.h"
#include "support/TempFolder.h"
#include "tests/mqtt/MqttRig.h"

namespace {

using namespace std::chrono_literals;

// Runs korvexctl as a child process and checks its exit code, its output and what reaches the
// broker. The CampusCli tests play the rooms themselves: SetUp leaves three of them retained,
// GroupRun starts korvexctl on a second thread while the test's own thread watches for the command
// and publishes the members' results, and commands() picks the group messages out of what the
// probe has seen. CampusCliRooms uses two running services instead, and CampusCliArguments tries
// command lines that must fail. Order matters throughout: the broker first, then the probe and its
// subscription, then the child.
ChildRun Korvexctl(const Broker& broker, std::vector<std::string> args) {
    args.insert(args.begin(), {KORVEXCTL, "--mqtt", broker.Url()});
    return RunChild(args, EnvironmentWithoutDisplay(), {}, 20s);
}

// A room as korvexd leaves it retained on the broker.
void PublishRoom(Probe& probe, const std::string& name, const std::string& area,
                 const std::string& groups, bool online) {
    const std::string base = "korvex/" + name + "/";
    // `groups` goes into the JSON as it stands, so it must itself be a JSON array such as
    // ["lecture"]; `name` and `area` are not escaped either.
    probe.Publish(base + "info",
                  R"({"name":")" + name + R"(","area":")" + area +
                      R"(","version":"1.0.0","groups":)" + groups +
                      R"(,"page":null,"started":"2026-12-18T07:00:00Z"})",
                  true);
    probe.Publish(base + "status", online ? "online" : "offline", true);
    probe.Publish(base + "status/attributes",
                  online ? "{}" : R"({"reason":"the switch does not answer"})", true);
    // The label is the topic's payload and the input number is in the attributes; the fleet table
    // joins them as "1: Blu-ray (1)", which is output, label, input.
    probe.Publish(base + "output/1", "Blu-ray", true);
    probe.Publish(base + "output/1/attributes", R"({"input":1,"changed":"2026-12-18T08:00:00Z"})",
                  true);
}

class CampusCli : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.Start()) << broker.Log();
        probe.emplace(broker.Port());
        ASSERT_TRUE(probe->Connected());
        // The rooms are published in the reverse of the order the fleet test expects, so a table
        // in order of publishing would fail it.
        PublishRoom(*probe, "room-2", "Hall B", R"(["lecture"])", true);
        PublishRoom(*probe, "room-1", "Hall B", R"(["lecture","b"])", false);
        PublishRoom(*probe, "lab", "Annex", R"([])", true);
        // The probe's own publishes have reached the broker once a message of its own comes back.
        probe->Subscribe("korvex/sync");
        // Not retained, so it comes back only because the subscription went out before it.
        probe->Publish("korvex/sync", "1");
        ASSERT_TRUE(probe->Await("korvex/sync", "1"));
    }

    // Runs korvexctl while the probe answers each group command with `answers` (room, result
    // JSON), as members would.
    ChildRun GroupRun(std::vector<std::string> args,
                      const std::vector<std::pair<std::string, std::string>>& answers) {
        // Subscribed before the child starts: a group command is not retained, and one published
        // earlier than the subscription would be missed.
        probe->Subscribe("korvex/groups/#");
        // The lambda holds `args` and `broker` by reference; that is sound because run.get() below
        // waits for the child before this method returns.
        std::future<ChildRun> run =
            std::async(std::launch::async, [&] { return Korvexctl(broker, args); });
        // Commands of an earlier run in the same test stay in the probe's messages. With one there
        // already, `before` is 1 and only a second command sets off the answers.
        const std::size_t before = commands().size();
        bool answered = false;
        while (run.wait_for(0ms) != std::future_status::ready) {
            probe->RunUntil([&] { return commands().size() > before; }, 50ms);
            if (!answered && commands().size() > before) {
                // The results are not retained, so they reach korvexctl only if it is already
                // subscribed to them when its command goes out.
                for (const auto& [room, result] : answers)
                    probe->Publish("korvex/" + room + "/result", result);
                // The loop goes on until the child exits, which may be after its whole --wait; the
                // flag keeps the results from being published again on each turn.
                answered = true;
            }
        }
        return run.get();
    }

    // Keeps the order of arrival, so back() is the latest command; other topics the probe hears,
    // such as korvex/sync, are left out.
    std::vector<std::pair<std::string, std::string>> commands() const {
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& message : probe->messages) {
            if (message.first.starts_with("korvex/groups/"))
                found.push_back(message);
        }
        return found;
    }

    // Declared before the probe, so that it is destroyed after it and the probe never outlives its
    // broker.
    Broker broker;
    std::optional<Probe> probe;
};

TEST_F(CampusCli, FleetListsEveryRoomByAreaAndNameFromWhatTheBrokerHolds) {
    const ChildRun table = Korvexctl(broker, {"fleet"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    const std::string expected[] = {"AREA", "Annex   lab     online",
                                    "Hall B  room-1  offline (the switch does not answer)",
                                    "Hall B  room-2  online"};
    // Each search starts where the last line was found, so the lines must also come in this order.
    // The spaces are part of the check: columns are as wide as their longest entry plus two, so
    // "Annex" gets three and "lab" five.
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const std::size_t found = table.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << table.out;
        at = found;
    }
    EXPECT_NE(table.out.find("1: Blu-ray (1)"), std::string::npos) << table.out;

    const ChildRun json = Korvexctl(broker, {"fleet", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find(R"("name":"lab")"), std::string::npos) << json.out;
    EXPECT_LT(json.out.find(R"("name":"room-1")"), json.out.find(R"("name":"room-2")"));
}

TEST_F(CampusCli, AGroupCommandGoesOutOnceWithItsExpiryAndEachMemberIsNamed) {
    // "lecture" has two members, room-1 among them although its status is offline. The lab is in
    // no group and its result names another one, so it must count neither as a room nor as an
    // answer.
    const ChildRun run =
        GroupRun({"group", "lecture", "scene", "Film", "--wait", "2", "--expiry", "45"},
                 {{"room-2", R"({"group":"lecture","command":"scene","outcome":"done",)"
                             R"("reason":null,"time":"2026-12-18T09:00:00Z"})"},
                  {"room-1", R"({"group":"lecture","command":"scene","outcome":"refused",)"
                             R"("reason":"output 1 is locked by 10.0.0.7","time":"x"})"},
                  {"lab", R"({"group":"other","command":"scene","outcome":"done"})"}});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("room-1  refused: output 1 is locked by 10.0.0.7\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("room-2  done\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("lab"), std::string::npos) << "not a member: " << run.out;
    EXPECT_NE(run.err.find("1 of 2 rooms did not do it"), std::string::npos) << run.err;

    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0],
              (std::pair<std::string, std::string>("korvex/groups/lecture/scene/set", "Film")));
    EXPECT_EQ(probe->retained.count("korvex/groups/lecture/scene/set"), 0U);
}

TEST_F(CampusCli, EveryMemberDoneIsExitZeroAndASilentOneIsNamed) {
    // Has no "reason" at all; the output below must still show one, as null.
    const std::string done = R"({"group":"lecture","command":"routes","outcome":"done"})";
    const ChildRun all = GroupRun({"group", "lecture", "routes", "1", "2", "--json"},
                                  {{"room-1", done}, {"room-2", done}});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // Compared as a whole, so the order of the keys, the absence of spaces and the closing line
    // feed are all part of what is checked.
    EXPECT_EQ(all.out, R"({"command":"routes","group":"lecture","rooms":{"room-1":)"
                       R"({"outcome":"done","reason":null},"room-2":{"outcome":"done",)"
                       R"("reason":null}}})"
                       "\n");
    // The arguments "1" "2" are output and input: output 1 becomes the key, input 2 the value.
    EXPECT_EQ(commands().back().second, R"({"1":2})");

    const ChildRun one =
        GroupRun({"group", "lecture", "routes", "1", "2", "--wait", "1"}, {{"room-2", done}});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_NE(one.out.find("room-1  did not answer within 1 s"), std::string::npos) << one.out;
}

// What a subscriber of MQTT 5 sees of a message's expiry, the property the broker and its
// bridges drop a late command by.
TEST_F(CampusCli, TheCommandCarriesItsExpiryToAnMqtt5Subscriber) {
    // `came` is apart from `expiry` so that a message without the property can be told from no
    // message.
    struct Seen {
        std::optional<std::uint32_t> expiry;
        bool came = false;
    } seen;
    mosquitto* client = mosquitto_new(nullptr, true, &seen);
    // Must be set before the connect; a client of MQTT 3.1.1 would be given the message without
    // its properties.
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_message_v5_callback_set(
        client, [](mosquitto*, void* self, const mosquitto_message*, const mosquitto_property* p) {
            auto* seen = static_cast<Seen*>(self);
            std::uint32_t expiry = 0;
            // Returns null when the property is absent, which leaves `expiry` empty.
            if (mosquitto_property_read_int32(p, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry,
                                              false) != nullptr)
                seen->expiry = expiry;
            seen->came = true;
        });
    ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", broker.Port(), 30), MOSQ_ERR_SUCCESS);
    mosquitto_subscribe(client, nullptr, "korvex/groups/#", 1);
    // The library does its network work only inside these calls. The turns, 200 ms at most, let
    // the connect and the subscription through before the command is sent.
    for (int i = 0; i < 20; ++i)
        mosquitto_loop(client, 10, 1);
    std::future<ChildRun> run = std::async(std::launch::async, [&] {
        return Korvexctl(broker,
                         {"group", "b", "locks", "1", "lock", "--wait", "1", "--expiry", "45"});
    });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!seen.came && std::chrono::steady_clock::now() < end)
        mosquitto_loop(client, 50, 1);
    // Group "b" has room-1 as its only member and nobody plays it here, so the command goes out
    // but the run ends in failure.
    EXPECT_EQ(run.get().exitCode, 1) << "room-1 is silent";
    // Done ahead of the ASSERTs, which would leave the test at once and the client undestroyed.
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    ASSERT_TRUE(seen.came);
    ASSERT_TRUE(seen.expiry.has_value());
    // A broker takes the time a message waited off its expiry, so 41 to 45 is accepted rather than
    // exactly 45.
    EXPECT_GT(*seen.expiry, 40U);
    EXPECT_LE(*seen.expiry, 45U);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* error;
};

// A room as korvexd runs it: its emulator, its state and the group "lecture".
struct Room {
    // Port 0 lets the system choose a free one, so two rooms can run side by side; ApiPort() tells
    // which it was.
    Room(const Broker& broker, const std::string& name)
        : service({"--port", sim.LinkPath(), "--name", name, "--mqtt", broker.Url(), "--state-dir",
                   state.Path(), "--poll", "0", "--group", "lecture", "--listen", "127.0.0.1:0",
                   "--line-share", "off", "--videohub", "off"}) {}
    // The emulator and the folder must stand before `service`: its arguments are built from their
    // paths, and it is destroyed before them.
    SwitchSim sim;
    TempFolder state{"korvexd-room"};
    Service service;
};

TEST(CampusCliRooms, AGroupOfRealRoomsIsExitZeroWhenAllDidItAndOneWhenOneRefuses) {
    Broker broker;
    ASSERT_TRUE(broker.Running()) << broker.Log();
    Room a(broker, "hall-a");
    Room b(broker, "hall-b");
    ASSERT_TRUE(a.service.Started() && b.service.Started())
        << a.service.Errors() << b.service.Errors();
    Probe probe(broker.Port());
    probe.Subscribe("korvex/+/status");
    probe.Subscribe("korvex/+/info");
    // Members are known from their retained info; a command sent before both are there could count
    // one room only. The info is looked up with contains() because [] would create the entry it
    // asks for.
    ASSERT_TRUE(probe.RunUntil([&] {
        return probe.last["korvex/hall-a/status"] == "online" &&
               probe.last["korvex/hall-b/status"] == "online" &&
               probe.last.contains("korvex/hall-a/info") &&
               probe.last.contains("korvex/hall-b/info");
    }));

    const ChildRun done = Korvexctl(broker, {"group", "lecture", "routes", "1", "3"});
    EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
    EXPECT_NE(done.out.find("hall-a  done\n"), std::string::npos) << done.out;
    EXPECT_NE(done.out.find("hall-b  done\n"), std::string::npos) << done.out;
    EXPECT_NE(HttpRequest(a.service.ApiPort(), "GET", "/api/v1/state").body.find(R"("1":3)"),
              std::string::npos);

    ASSERT_EQ(HttpRequest(b.service.ApiPort(), "PUT", "/api/v1/locks", R"({"2":"lock"})").status,
              200);
    // Output 2 is locked in hall-b alone. hall-a still carries the command out, so a refusal by
    // one member does not hold back the others.
    const ChildRun refused = Korvexctl(broker, {"group", "lecture", "routes", "2", "4"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("hall-a  done\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("hall-b  refused: output 2 is locked by 127.0.0.1\n"),
              std::string::npos)
        << refused.out;
}

TEST(CampusCliArguments, BadCommandsAndNoBrokerSendNothingAndSaySo) {
    // Exit 2 is a bad command line, 3 a broker that cannot be reached. Several bad commands name
    // the same dead address as the "no broker" case and still expect 2, so the arguments must be
    // checked before any connect.
    const RefusedCase cases[] = {
        {"no --mqtt", {KORVEXCTL, "fleet"}, 2, "--mqtt URL is needed"},
        {"a bad URL", {KORVEXCTL, "fleet", "--mqtt", "http://x"}, 2, "write mqtt://HOST"},
        {"a wildcard prefix",
         {KORVEXCTL, "fleet", "--mqtt", "mqtt://127.0.0.1:1", "--prefix", "a/#"},
         2,
         "topic levels"},
        {"no broker", {KORVEXCTL, "fleet", "--mqtt", "mqtt://127.0.0.1:1"}, 3, "cannot be reached"},
        {"an unknown verb",
         {KORVEXCTL, "group", "g", "reboot", "now", "--mqtt", "mqtt://127.0.0.1:1"},
         2,
         "unknown group command 'reboot'"},
        {"an odd route",
         {KORVEXCTL, "group", "g", "routes", "1", "--mqtt", "mqtt://127.0.0.1:1"},
         2,
         "routes takes OUT IN pairs"},
        {"output 5",
         {KORVEXCTL, "group", "g", "routes", "5", "1", "--mqtt", "mqtt://127.0.0.1:1"},
         2,
         "OUT must be 1 to 4"},
        {"a bad action",
         {KORVEXCTL, "group", "g", "locks", "1", "open", "--mqtt", "mqtt://127.0.0.1:1"},
         2,
         "ACTION must be lock, unlock or force"},
        {"a bad group",
         {KORVEXCTL, "group", "a/b", "scene", "x", "--mqtt", "mqtt://127.0.0.1:1"},
         2,
         "a group's name"},
        {"a bad wait",
         {KORVEXCTL, "group", "g", "scene", "x", "--wait", "0"},
         2,
         "--wait needs seconds"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Called directly, not through Korvexctl(), which would add a valid --mqtt to every case.
        const ChildRun run = RunChild(c.args, EnvironmentWithoutDisplay(), {}, 20s);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
