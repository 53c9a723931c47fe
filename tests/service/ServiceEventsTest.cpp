// /api/v1/events: every subscriber sees the same numbered events; a client that lost its stream
// gets exactly the ones it missed, and the whole state again when its place is not known (one
// that stops reading is dropped before it holds up the others: ServiceTimeTest, in-process).
#include <string>
#include <vector>

#include "tests/service/ServiceFixture.h"

namespace {

// Checks the event stream at /api/v1/events by making changes over the HTTP API and reading the
// events that come back on one or more subscriber streams. Event ids are compared with the "seq"
// number of /api/v1/state, which ties each snapshot and each change to one running count.
// ChangeEverything makes three events, so the counts given to WaitForEvents are sums of the
// snapshot, if one is due, and the changes made so far. A stream must have its first event before
// the test goes on to make changes, or a change could be folded into the snapshot.
std::vector<std::string> Types(const std::vector<ServerEvent>& events) {
    std::vector<std::string> types;
    types.reserve(events.size());
    for (const ServerEvent& event : events)
        types.push_back(event.type);
    return types;
}

// The sizes are compared first because this form of std::equal takes the second range to be at
// least as long as the first and would read past a shorter one.
bool SameEvents(const std::vector<ServerEvent>& a, const std::vector<ServerEvent>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
               return x.id == y.id && x.type == y.type && x.data == y.data;
           });
}

class ServiceEventsTest : public ServiceTest {
protected:
    // A change of each kind, each one event.
    void ChangeEverything(int input) const {
        // A failed ASSERT returns from this helper only, not from the test that called it. Callers
        // that need more events call it again with another input, so the values differ from those
        // already set.
        ASSERT_EQ(Api("PUT", "/api/v1/routes", R"({"1": )" + std::to_string(input) + "}").status,
                  200);
        ASSERT_EQ(Api("PUT", "/api/v1/labels",
                      R"({"inputs": {"1": "Blu-ray )" + std::to_string(input) + "\"}}")
                      .status,
                  200);
        ASSERT_EQ(
            Api("PUT", "/api/v1/scenes/Film", R"({"2": )" + std::to_string(input) + "}").status,
            200);
    }
};

TEST_F(ServiceEventsTest, TwoSubscribersSeeTheSameNumberedEventsAfterASnapshot) {
    Start();
    EventStream first(service->ApiPort());
    EventStream second(service->ApiPort());
    ASSERT_TRUE(first.WaitForEvents(1));
    ASSERT_TRUE(second.WaitForEvents(1));
    EXPECT_EQ(first.Status(), 200);

    // A copy, so that it stays usable while later waits add events to the stream.
    const ServerEvent snapshot = first.Events().front();
    EXPECT_EQ(snapshot.type, "snapshot");
    const Json::Value state = Api("GET", "/api/v1/state").Json();
    EXPECT_EQ(JsonOf(snapshot.data), state);
    // The snapshot carries the number of the last change it contains, so a snapshot with id 7 is
    // followed by event 8.
    EXPECT_EQ(snapshot.id, std::to_string(state["seq"].asUInt64()));

    ChangeEverything(3);
    ASSERT_EQ(Api("DELETE", "/api/v1/scenes/Film").status, 204);
    // One snapshot, three changes and the deletion make five.
    ASSERT_TRUE(first.WaitForEvents(5));
    ASSERT_TRUE(second.WaitForEvents(5));
    EXPECT_TRUE(SameEvents(first.Events(), second.Events()));
    const std::vector<ServerEvent>& events = first.Events();
    EXPECT_EQ(Types(events),
              (std::vector<std::string>{"snapshot", "route", "labels", "scenes", "scenes"}));
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(std::stoull(events[i].id), std::stoull(snapshot.id) + i) << i;
    EXPECT_EQ(JsonOf(events[1].data), JsonOf(R"({"routes": {"1": 3}, "by": "api 127.0.0.1"})"));
    EXPECT_EQ(JsonOf(events[2].data)["inputs"]["1"], "Blu-ray 3");
    EXPECT_EQ(JsonOf(events[2].data)["by"], "api 127.0.0.1");
    // A scenes event holds the whole set of scenes rather than the difference, which is why
    // deleting the only scene gives an empty object below.
    EXPECT_EQ(JsonOf(events[3].data), JsonOf(R"({"Film": {"2": 3}})"));
    EXPECT_EQ(JsonOf(events[4].data), JsonOf("{}"));
    EXPECT_EQ(Api("GET", "/api/v1/state").Json()["seq"].asString(), events.back().id);
}

TEST_F(ServiceEventsTest, AClientThatResumesGetsOnlyWhatItMissed) {
    Start();
    std::string lastSeen;
    {
        EventStream stream(service->ApiPort());
        ASSERT_TRUE(stream.WaitForEvents(1));
        ChangeEverything(2);
        ASSERT_TRUE(stream.WaitForEvents(4));
        // Kept outside the block because the stream ends with it; the changes after the block are
        // made while this client is away.
        lastSeen = stream.Events().back().id;
    }
    ChangeEverything(4);

    EventStream resumed(service->ApiPort(), {{"Last-Event-ID", lastSeen}});
    // With a last id of 10 these are 11, 12 and 13, and no snapshot comes before them.
    ASSERT_TRUE(resumed.WaitForEvents(3));
    ASSERT_EQ(Types(resumed.Events()), (std::vector<std::string>{"route", "labels", "scenes"}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::stoull(resumed.Events()[i].id), std::stoull(lastSeen) + 1 + i);
    EXPECT_EQ(JsonOf(resumed.Events()[0].data)["routes"], JsonOf(R"({"1": 4})"));

    // Live events follow the missed ones on the same stream.
    ASSERT_EQ(Api("PUT", "/api/v1/routes", R"({"2": 4})").status, 200);
    ASSERT_TRUE(resumed.WaitForEvents(4));
    EXPECT_EQ(resumed.Events()[3].type, "route");
    EXPECT_EQ(std::stoull(resumed.Events()[3].id), std::stoull(lastSeen) + 4);

    // A client that missed nothing gets nothing until the next change.
    const std::string now = resumed.Events().back().id;
    EventStream upToDate(service->ApiPort(), {{"Last-Event-ID", now}});
    // That nothing arrives can only be shown by reading for a fixed time. A snapshot or a repeated
    // event would turn up here.
    upToDate.ReadFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(upToDate.Events().empty());
    ASSERT_EQ(Api("PUT", "/api/v1/routes", R"({"2": 1})").status, 200);
    ASSERT_TRUE(upToDate.WaitForEvents(1));
    EXPECT_EQ(upToDate.Events()[0].type, "route");
}

TEST_F(ServiceEventsTest, AnUnknownLastEventIdGetsTheWholeStateAgain) {
    Start();
    ChangeEverything(2);
    // Nothing changes after this point, so each stream in the loop must start with this same state
    // and number.
    const Json::Value state = Api("GET", "/api/v1/state").Json();
    const std::uint64_t seq = state["seq"].asUInt64();
    // Among these are a number well below the current one, a number not given out yet, and text
    // that is no event number. Each is answered with a snapshot, not with an error or silence.
    for (const std::string& id : {std::string("1"), std::to_string(seq + 1000), std::string("x"),
                                  std::string("-5"), std::string("")}) {
        SCOPED_TRACE("Last-Event-ID: " + id);
        EventStream stream(service->ApiPort(), {{"Last-Event-ID", id}});
        ASSERT_TRUE(stream.WaitForEvents(1));
        EXPECT_EQ(stream.Events()[0].type, "snapshot");
        EXPECT_EQ(stream.Events()[0].id, std::to_string(seq));
        EXPECT_EQ(JsonOf(stream.Events()[0].data), state);
    }
}

}  // namespace
