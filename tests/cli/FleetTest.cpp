// The fleet as korvexctl gathers it from the retained messages of many rooms: each topic to what
// it says of its room, removals, what is not a room's, damaged payloads, and the order of rooms.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/Fleet.h"
#include "edidjson/SettingsJson.h"

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

// Feeds the messages to a new fleet in the order given and returns it by value. What Take returns
// is dropped here, so a message that is refused goes unnoticed; tests that care about refusal call
// Take themselves.
cli::Fleet FleetOf(const Messages& messages, const std::string& prefix = "korvex") {
    cli::Fleet fleet(prefix);
    for (const auto& [topic, payload] : messages)
        fleet.Take(topic, payload);
    return fleet;
}

// Output 4 has no message at all, output 1 has a route but no lock, and outputs 2 and 3 have a
// lock topic but no route, so one room covers the known and unknown mixes. The two "changed" times
// differ so that a test can tell which one wins.
const Messages kRoom12 = {
    {"korvex/room-12/info",
     R"({"name":"room-12","area":"Hall B","version":"1.0.0","groups":["lecture","b"],)"
     R"("page":"http://room-12.lan:8420/","started":"2026-12-18T07:00:00Z"})"},
    {"korvex/room-12/status", "online"},
    {"korvex/room-12/status/attributes", "{}"},
    {"korvex/room-12/output/1", "Blu-ray"},
    {"korvex/room-12/output/1/attributes", R"({"input":3,"changed":"2026-12-18T08:00:00Z"})"},
    {"korvex/room-12/output/2/lock", "LOCKED"},
    {"korvex/room-12/output/2/lock/attributes",
     R"({"by":"10.0.0.7","changed":"2026-12-18T09:30:00Z"})"},
    {"korvex/room-12/output/3/lock", "UNLOCKED"},
};

TEST(Fleet, EachRetainedTopicSaysItsPartOfTheRoom) {
    const cli::Fleet fleet = FleetOf(kRoom12);
    // Stops the test here if the room is missing, since element 0 is dereferenced next.
    ASSERT_EQ(fleet.Sorted().size(), 1U);
    const std::string json = edidjson::CompactJson(cli::RoomJson(*fleet.Sorted()[0]));
    // The room's "changed" is the later of its two times, 09:30 from output 2's lock over 08:00
    // from output 1's route. A lock shows who set it; null stands both for output 3, which is
    // unlocked, and for outputs 1 and 4, which said nothing.
    EXPECT_EQ(json, R"({"area":"Hall B","changed":"2026-12-18T09:30:00Z","groups":["lecture","b"],)"
                    R"("locks":{"1":null,"2":"10.0.0.7","3":null,"4":null},"name":"room-12",)"
                    R"("online":true,"page":"http://room-12.lan:8420/","reason":null,)"
                    R"("routes":{"1":{"input":3,"label":"Blu-ray"},"2":null,"3":null,"4":null},)"
                    R"("started":"2026-12-18T07:00:00Z","version":"1.0.0"})");
    EXPECT_TRUE(fleet.Sorted()[0]->InGroup("lecture"));
    // A group matches by its whole name, not by its beginning.
    EXPECT_FALSE(fleet.Sorted()[0]->InGroup("lect"));
}

// One message given to a fleet that already knows room-12; taken means that Take returned
// something other than null.
struct TakeCase {
    const char* name;
    const char* topic;
    const char* payload;
    bool taken;
    std::size_t rooms;  // known after it
};

TEST(Fleet, TopicsThatAreNoRoomsPartChangeNothing) {
    // The last three rows are accepted, so a Take that refused everything would fail too. Only
    // room-9 is new, which raises the count from 1 to 2.
    const TakeCase cases[] = {
        {"a command topic", "korvex/room-12/output/1/set", "3", false, 1U},
        {"the scene state", "korvex/room-12/scene", "Film", false, 1U},
        {"a result", "korvex/room-12/result", "{}", false, 1U},
        {"output 5", "korvex/room-12/output/5", "Blu-ray", false, 1U},
        {"output 0", "korvex/room-12/output/0/lock", "LOCKED", false, 1U},
        {"another prefix", "other/room-12/status", "online", false, 1U},
        {"the prefix as a room's start", "korvexx/room-12/status", "online", false, 1U},
        {"no room level", "korvex/status", "online", false, 1U},
        {"an empty room level", "korvex//status", "online", false, 1U},
        {"a route", "korvex/room-12/output/4", "Camera", true, 1U},
        {"a lock", "korvex/room-12/output/4/lock", "LOCKED", true, 1U},
        {"status", "korvex/room-9/status", "offline", true, 2U},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fleet for each row, so that a room added by one row can't change the count of the
        // next.
        cli::Fleet fleet = FleetOf(kRoom12);
        EXPECT_EQ(fleet.Take(c.topic, c.payload) != nullptr, c.taken);
        // Catches a room entry left behind by a refused topic, such as one with an empty name from
        // "korvex//status".
        EXPECT_EQ(fleet.Rooms().size(), c.rooms);
    }
}

// Each bad payload follows a good one on the same topic, so the old value has to be cleared, not
// kept: output 1 had input 3 before the out-of-range 9 arrived.
TEST(Fleet, DamagedPayloadsAreNotKnownRatherThanWrong) {
    cli::Fleet fleet = FleetOf(kRoom12);
    fleet.Take("korvex/room-12/output/1/attributes", R"({"input":9})");
    fleet.Take("korvex/room-12/output/2/lock", "maybe");
    fleet.Take("korvex/room-12/info", "{not json");
    fleet.Take("korvex/room-12/status", "sleepy");
    // The room itself must outlive the damage: at() throws if it is gone. Its outputs count from
    // 0, so outputs[0] is output 1.
    const cli::Room& room = fleet.Rooms().at("room-12");
    EXPECT_FALSE(room.outputs[0].input.has_value());
    EXPECT_FALSE(room.outputs[1].locked.has_value());
    EXPECT_EQ(room.area, "");
    EXPECT_TRUE(room.groups.empty());
    EXPECT_FALSE(room.online.has_value());
}

TEST(Fleet, ARoomWithItsInfoAndStatusRemovedIsNoLongerListed) {
    cli::Fleet fleet = FleetOf(kRoom12);
    // An empty payload is how a retained message is removed in MQTT.
    fleet.Take("korvex/room-12/info", "");
    ASSERT_EQ(fleet.Sorted().size(), 1U) << "its status still says it is there";
    fleet.Take("korvex/room-12/status", "");
    // The route and lock messages of room-12 were never removed, yet they don't keep it listed.
    EXPECT_TRUE(fleet.Sorted().empty());
}

TEST(Fleet, RoomsAreInOrderOfAreaThenNameAndOffOnesSayWhy) {
    // The prefix has levels of its own, so the room's level can't be found by a fixed position.
    // Rooms arrive out of order, and attic has only a route, with neither info nor status.
    const cli::Fleet fleet = FleetOf(
        {
            {"campus/a/b/room-2/status", "online"},
            {"campus/a/b/room-2/info", R"({"area":"Hall B"})"},
            {"campus/a/b/room-1/status", "offline"},
            {"campus/a/b/room-1/status/attributes", R"({"reason":"the switch does not answer"})"},
            {"campus/a/b/room-1/info", R"({"area":"Hall B"})"},
            {"campus/a/b/lab/info", R"({"area":"Annex"})"},
            {"campus/a/b/attic/output/1", "Blu-ray"},
        },
        "campus/a/b");
    const std::string table = cli::FleetTable(fleet.Sorted());
    // Annex comes before Hall B, then room-1 before room-2, and attic has no row. Lab sent no
    // status, so it is unknown, not offline. Columns are as wide as their longest cell plus two
    // spaces, so a longer reason shifts every row.
    EXPECT_EQ(table,
              "AREA    NAME    STATUS                                ROUTES                      "
              "                    LOCKS  CHANGED\n"
              "Annex   lab     unknown                               1: unknown, 2: unknown, 3: "
              "unknown, 4: unknown  none   -\n"
              "Hall B  room-1  offline (the switch does not answer)  1: unknown, 2: unknown, 3: "
              "unknown, 4: unknown  none   -\n"
              "Hall B  room-2  online                                1: unknown, 2: unknown, 3: "
              "unknown, 4: unknown  none   -\n");
}

}  // namespace
