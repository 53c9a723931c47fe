// The schedules over HTTP, in-process on the test's clock: what is refused (400 naming the
// member, and nothing stored), what is put and deleted, and the schedules event that carries
// GET's document.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/HttpClient.h"
#include "tests/service/InProcessService.h"

namespace {

using namespace std::chrono_literals;

// Sends schedules to a running service through Call and reads back what it kept. The first test
// puts bad bodies under one name and then looks for that name, so a single one stored by mistake
// shows. The second follows one good schedule through the answer to the PUT, the GET document and
// the event stream, then deletes it. Each test gets its own service from the fixture, so nothing
// stored in one is seen by the other.
class ScheduleApiTest : public testing::Test {
protected:
    // The wall clock of the test's service starts at 2027-01-01T00:00:00Z, a Friday.
    InProcessService service{[](service::ServiceOptions& o) { o.timeZone = "Europe/Berlin"; }};

    HttpReply Call(const std::string& method, const std::string& target,
                   const std::string& body = {}) {
        return Http(service.HttpPort(), method, target, body,
                    {{"Content-Type", "application/json"}});
    }
};

TEST_F(ScheduleApiTest, BadInputIsRefusedNamingTheMemberAndNothingIsStored) {
    // The scene has to exist first: otherwise the bodies naming "evening" could be refused for an
    // unknown scene and not for the mistake each is there to show.
    ASSERT_EQ(Call("PUT", "/api/v1/scenes/evening", R"({"1": 2})").status, 200);
    struct Case {
        const char* name;
        const char* body;
        const char* member;  // the message begins with it
    };
    // Both or neither of a pair gives a message naming the pair, as in "days, date:". The clock
    // starts at 01:00 on 2027-01-01 in Berlin, so 2026-12-31 is a day gone by, while 2027-02-30 is
    // in no calendar. A `late` of 1441 is one more than the minutes of a day. An unknown member is
    // named in quotes, without the colon.
    const Case cases[] = {
        {"s", R"({"at": "24:00", "days": ["mon"], "scene": "evening"})", "at:"},
        {"s", R"({"at": "7:30", "days": ["mon"], "scene": "evening"})", "at:"},
        {"s", R"({"at": "07:30", "days": ["mon", "funday"], "scene": "evening"})", "days:"},
        {"s", R"({"at": "07:30", "days": ["mon", "mon"], "scene": "evening"})", "days:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "date": "2027-01-15", "scene": "evening"})",
         "days, date:"},
        {"s", R"({"at": "07:30", "scene": "evening"})", "days, date:"},
        {"s", R"({"at": "07:30", "date": "2026-12-31", "scene": "evening"})", "date:"},
        {"s", R"({"at": "07:30", "date": "2027-02-30", "scene": "evening"})", "date:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "routes": {"1": 2}})",
         "scene, routes:"},
        {"s", R"({"at": "07:30", "days": ["mon"]})", "scene, routes:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "scene": "morning"})", "scene:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "routes": {"5": 1}})", "routes:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "late": 1441})", "late:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "late": -1})", "late:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "enabled": 1})", "enabled:"},
        {"s", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "when": 1})", "\"when\""},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Call("PUT", std::string("/api/v1/schedules/") + c.name, c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_TRUE(reply.Json()["error"].asString().starts_with(c.member))
            << c.body << " -> " << reply.body;
    }
    // Text that does not parse has no member to name, so only the status is checked.
    EXPECT_EQ(Call("PUT", "/api/v1/schedules/s", "not json").status, 400);
    EXPECT_EQ(Call("GET", "/api/v1/schedules").Json(),
              JsonOf(R"({"zone": "Europe/Berlin", "schedules": {}})"));
    EXPECT_EQ(Call("DELETE", "/api/v1/schedules/s").status, 404);
}

TEST_F(ScheduleApiTest, APutScheduleIsShownAsGetShowsItAndItsEventCarriesTheSameDocument) {
    // The stream is open, and its first event in, before the PUT; so the event the PUT causes is
    // the second, index 1.
    EventStream events(service.HttpPort());
    ASSERT_TRUE(events.WaitForEvents(1));
    // Berlin's clocks go from 02:00 to 03:00 on this date, so 02:30 does not exist there. The run
    // is then due at the first moment after the gap, 03:00+02:00.
    const HttpReply put = Call("PUT", "/api/v1/schedules/holiday",
                               R"({"at": "02:30", "date": "2027-03-28", "routes": {"1": 4}})");
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.Json(), JsonOf(R"({"at": "02:30", "date": "2027-03-28", "routes": {"1": 4},
        "enabled": true, "late": 60, "next": "2027-03-28T03:00:00+02:00", "last": null})"));
    const Json::Value document = Call("GET", "/api/v1/schedules").Json();
    EXPECT_EQ(document["schedules"]["holiday"], put.Json());
    ASSERT_TRUE(events.WaitForEvents(2));
    EXPECT_EQ(events.Events()[1].type, "schedules");
    EXPECT_EQ(JsonOf(events.Events()[1].data), document);

    EXPECT_EQ(Call("DELETE", "/api/v1/schedules/holiday").status, 204);
    // Compared with an empty object, since a null value, as from an absent member, would not equal
    // it.
    EXPECT_EQ(Call("GET", "/api/v1/schedules").Json()["schedules"], Json::Value(Json::objectValue));
}

}  // namespace
