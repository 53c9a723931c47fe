// The schedule's document: every member checked with a message that names it and nothing
// stored when one is wrong; the form put comes back as put; schedules.json keeps each schedule
// with its record and refuses a damaged file whole; GET's document says when each runs next in
// the room's time and how the last run ended.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/service/schedule/ScheduleRig.h"

namespace {

using schedule::Instant;
using schedule_test::InstantOf;
using schedule_test::ServiceRules;

Json::Value Parse(const std::string& text) {
    return service::ParseJson(text);
}

// What a PUT does with its body: the schedule checked as a new one, then put.
void PutBody(schedule::Timetable& table, const schedule::Zone& zone, Instant now,
             const std::string& name, const std::string& body) {
    // A new schedule is checked against the zone and the clock, for a date that has passed, and
    // against the scenes there are. Here "evening" is the one scene that exists, so another
    // well-formed name fails for want of a scene.
    const schedule::Schedule schedule = schedule::ReadNewSchedule(
        Parse(body), ServiceRules(),
        {zone, now, [](const std::string& scene) { return scene == "evening"; }});
    // Reached only when the body was read without a throw, so a bad body cannot touch the table.
    // The name is checked in this call, not in the reading of the body.
    schedule::PutSchedule(table, name, schedule, now, ServiceRules());
}

// One body put at a fixed instant. The zone is part of the case because whether a date has passed
// depends on the local day and time there.
struct BadCase {
    const char* zone;
    const char* body;
    const char* message;  // "" when it is taken
};

// At 2027-01-15T23:30Z it is 00:30 on the 16th in Berlin, 08:30 in Tokyo and 18:30 on the 15th in
// New York.
const BadCase kBodies[] = {
    {"Europe/Berlin", R"([])",
     R"(a schedule must be an object {"at": "HH:MM", "days": [...] or "date": "YYYY-MM-DD", )"
     R"("scene": NAME or "routes": {...}})"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "colour": 1})",
     R"("colour": a schedule has "at", "days" or "date", "scene" or "routes", "enabled" and )"
     R"("late")"},
    {"Europe/Berlin", R"({"at": "24:00", "days": ["mon"], "scene": "evening"})",
     R"(at: "24:00" is not a time 00:00 to 23:59 as "HH:MM")"},
    {"Europe/Berlin", R"({"at": "7:30", "days": ["mon"], "scene": "evening"})",
     R"(at: "7:30" is not a time 00:00 to 23:59 as "HH:MM")"},
    {"Europe/Berlin", R"({"at": "07:60", "days": ["mon"], "scene": "evening"})",
     R"(at: "07:60" is not a time 00:00 to 23:59 as "HH:MM")"},
    {"Europe/Berlin", R"({"days": ["mon"], "scene": "evening"})",
     R"(at: give a time 00:00 to 23:59 as "HH:MM")"},
    {"Europe/Berlin", R"({"at": 730, "days": ["mon"], "scene": "evening"})",
     R"(at: give a time 00:00 to 23:59 as "HH:MM")"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon", "funday"], "scene": "evening"})",
     R"(days: "funday" is not a day: mon, tue, wed, thu, fri, sat or sun)"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["Mon"], "scene": "evening"})",
     R"(days: "Mon" is not a day: mon, tue, wed, thu, fri, sat or sun)"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon", "fri", "mon"], "scene": "evening"})",
     R"(days: "mon" is given twice)"},
    {"Europe/Berlin", R"({"at": "07:30", "days": [], "scene": "evening"})",
     R"(days: must be a list of one or more of "mon" to "sun")"},
    {"Europe/Berlin", R"({"at": "07:30", "days": "mon", "scene": "evening"})",
     R"(days: must be a list of one or more of "mon" to "sun")"},
    {"Europe/Berlin",
     R"({"at": "07:30", "days": ["mon"], "date": "2027-02-01", "scene": "evening"})",
     "days, date: give only one of them"},
    {"Europe/Berlin", R"({"at": "07:30", "scene": "evening"})",
     "days, date: give one of them: the days of the week or a date"},
    {"Europe/Berlin", R"({"at": "07:30", "date": "2027-02-29", "scene": "evening"})",
     R"(date: "2027-02-29" is not a date as "YYYY-MM-DD")"},
    {"Europe/Berlin", R"({"at": "07:30", "date": "2027-1-20", "scene": "evening"})",
     R"(date: "2027-1-20" is not a date as "YYYY-MM-DD")"},
    {"Europe/Berlin", R"({"at": "07:30", "date": "2027-01-15", "scene": "evening"})",
     "date: 2027-01-15 has passed"},
    {"Asia/Tokyo", R"({"at": "07:30", "date": "2027-01-16", "scene": "evening"})",
     "date: 2027-01-16 07:30 has passed"},
    {"America/New_York", R"({"at": "07:30", "date": "2027-01-16", "scene": "evening"})", ""},
    {"America/New_York", R"({"at": "07:30", "date": "2027-01-15", "scene": "evening"})",
     "date: 2027-01-15 07:30 has passed"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "routes": {"1": 2}})",
     "scene, routes: give only one of them"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"]})",
     "scene, routes: give one of them: a scene's name or the routes"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "morning"})",
     R"(scene: there is no scene "morning")"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "a/b"})",
     R"(scene: "a/b" cannot name a scene)"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": 3})",
     R"(scene: 3 cannot name a scene)"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "routes": {"5": 1}})",
     R"(routes: output "5" is not 1 to 4)"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "routes": {"1": 9}})",
     "routes: output 1: the input must be a whole number 1 to 4, not 9"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "routes": {}})",
     R"(routes: no route given: {"OUTPUT": INPUT, ...})"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "enabled": 1})",
     "enabled: must be true or false"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "late": 1441})",
     "late: must be a whole number of minutes 0 to 1440, not 1441"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "late": -1})",
     "late: must be a whole number of minutes 0 to 1440, not -1"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "late": 2.5})",
     "late: must be a whole number of minutes 0 to 1440, not 2.5"},
    {"Europe/Berlin", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "late": "60"})",
     R"(late: must be a whole number of minutes 0 to 1440, not "60")"},
    {"Europe/Berlin", R"({"at": "00:00", "days": ["sun"], "scene": "evening", "late": 0})", ""},
    {"Europe/Berlin",
     R"({"at": "23:59", "date": "2027-01-16", "routes": {"4": 1}, "late": 1440, "enabled": false})",
     ""},
};

TEST(ScheduleDocument, EachBadMemberIsNamedAndNothingIsStored) {
    // The same instant gives different answers by zone. 07:30 on the 16th is 22:30Z on the 15th in
    // Tokyo, an hour ago, but 12:30Z on the 16th in New York, still to come. A day already over is
    // named alone, as the 15th is in Berlin; when the day is still today and only the time is
    // past, as on the 15th in New York, the message gives the time too.
    const Instant now = InstantOf("2027-01-15T23:30:00Z");
    for (const BadCase& c : kBodies) {
        const schedule::Zone zone = schedule::Zone::Named(c.zone);
        schedule::Timetable table;
        // Put a day earlier, so the table is not empty and a failed put has something it could
        // spoil.
        PutBody(table, zone, now - std::chrono::hours(24), "kept",
                R"({"at": "07:30", "days": ["mon"], "scene": "evening"})");
        // The file's text holds the schedules and their records, so comparing it also catches a
        // changed record, which a count of entries would not.
        const std::string before = schedule::SchedulesFileText(table);
        try {
            PutBody(table, zone, now, "new", c.body);
            // Reached when the body was taken. A case that expected a message fails here, since
            // its message is not empty.
            EXPECT_STREQ(c.message, "") << c.body;
            EXPECT_EQ(table.size(), 2U);
        } catch (const schedule::BadSchedule& error) {
            // The whole message is compared, so a change of wording in the reader must be made in
            // the table above too. A good body that is refused also fails here, against its empty
            // message.
            EXPECT_EQ(error.what(), std::string(c.message)) << c.body;
            EXPECT_EQ(schedule::SchedulesFileText(table), before) << c.body;
        }
    }
}

// What is shown is the full form: members left out appear with their defaults, enabled true and
// late 60, and days are put in order from Monday.
TEST(ScheduleDocument, ComesBackAsPutWithEveryMemberGiven) {
    const schedule::Rules rules = ServiceRules();
    struct Case {
        const char* put;
        const char* shown;
    };
    const Case cases[] = {
        {R"({"at": "07:05", "days": ["sun", "mon", "wed"], "scene": "evening"})",
         R"({"at": "07:05", "days": ["mon", "wed", "sun"], "scene": "evening", "enabled": true,
             "late": 60})"},
        {R"({"at": "22:00", "date": "2027-12-24", "routes": {"3": 1, "1": 4}, "enabled": false,
             "late": 0})",
         R"({"at": "22:00", "date": "2027-12-24", "routes": {"1": 4, "3": 1}, "enabled": false,
             "late": 0})"},
    };
    for (const Case& c : cases) {
        // ReadSchedule is given neither a clock nor the scenes, so it checks the form alone.
        // ReadNewSchedule adds the checks that depend on the moment of the put.
        const schedule::Schedule read = schedule::ReadSchedule(Parse(c.put), rules);
        // Json::Value compares objects by member, whatever their order in the text, but arrays by
        // position. So the order of the days is tested here, while that of the routes is not.
        EXPECT_EQ(schedule::ScheduleJson(read), Parse(c.shown)) << c.put;
        // The shown form must read back as the same schedule, or a client that puts back what it
        // was shown would change it.
        EXPECT_EQ(schedule::ReadSchedule(schedule::ScheduleJson(read), rules), read) << c.put;
    }
}

TEST(ScheduleDocument, APutKeepsWhatIsKnownOfItsRunsAndOnlyWhatCanBeReadBack) {
    const schedule::Zone zone = schedule::Zone::Named("Europe/Berlin");
    schedule::Timetable table;
    // 07:00 on a Monday in Berlin, half an hour before the body's 07:30.
    const Instant put = InstantOf("2027-01-11T06:00:00Z");
    const char* body = R"({"at": "07:30", "days": ["mon"], "scene": "evening"})";
    PutBody(table, zone, put, "morning", body);
    const schedule::LastRun last{put + std::chrono::minutes(30), schedule::RunOutcome::kDone, ""};
    // Written by hand as if the 07:30 run had been made at 06:30Z. The first member is the instant
    // up to which runs are dealt with, the file's "handled".
    table.at("morning").record = {put + std::chrono::minutes(30), last};

    // Unchanged: as it was. Changed: its last run stays, and a run due before the change is
    // not made, nor one made before a step of the clock back.
    PutBody(table, zone, put + std::chrono::hours(1), "morning", body);
    // The same body at 07:00Z leaves the handled instant at 06:30Z. Moving it on every put would
    // drop a run that is late but could still be made.
    EXPECT_EQ(table.at("morning").record, (schedule::Record{put + std::chrono::minutes(30), last}));
    PutBody(table, zone, put + std::chrono::hours(1), "morning",
            R"({"at": "07:45", "days": ["mon"], "scene": "evening"})");
    // The new time 07:45 is 06:45Z, 15 minutes before this put and within the default 60 minutes.
    // The handled instant moves to 07:00Z, the moment of the put, so that run is not made.
    EXPECT_EQ(table.at("morning").record, (schedule::Record{put + std::chrono::hours(1), last}));
    PutBody(table, zone, put, "morning", body);
    // The body changed again, but the clock now shows 06:00Z, before the handled instant. The
    // later of the two stays; going back to 06:00Z would let the 07:30 run be made a second time.
    EXPECT_EQ(table.at("morning").record, (schedule::Record{put + std::chrono::hours(1), last}));

    // The body is good, so the refusal comes from the name. Such a name in the file would make the
    // reader refuse the file as a whole.
    try {
        PutBody(table, zone, put, "a/b", body);
        // Without this line a put that did not throw would pass unnoticed.
        ADD_FAILURE() << "a name that could not be read back was taken";
    } catch (const schedule::BadSchedule& error) {
        EXPECT_STREQ(error.what(),
                     "a scene's name is 1 to 40 bytes of UTF-8 text without control characters "
                     "or \"/\"");
    }
    // Starts from the schedules already there: "morning" is the one so far, so s1 to s63 fill the
    // table to 64.
    for (std::size_t i = table.size(); i < schedule::kMaxSchedules; ++i)
        PutBody(table, zone, put, "s" + std::to_string(i), body);
    try {
        PutBody(table, zone, put, "one more", body);
        ADD_FAILURE() << "a schedule beyond the limit was taken";
    } catch (const schedule::BadSchedule& error) {
        EXPECT_STREQ(error.what(), "there are 64 schedules already; delete one first");
    }
    // The put that was refused added nothing.
    EXPECT_EQ(table.size(), schedule::kMaxSchedules);
}

// Four schedules that between them show the three outcomes and a schedule that has not run, both
// kinds of day, both kinds of action, and a disabled one. The records are set directly, and
// ReadSchedule takes a date in the past, so no clock is needed.
schedule::Timetable Sample() {
    const schedule::Rules rules = ServiceRules();
    schedule::Timetable table;
    table["morning"] = {
        schedule::ReadSchedule(
            Parse(R"({"at": "07:30", "days": ["mon", "tue", "wed", "thu", "fri"], "scene":
                      "lecture"})"),
            rules),
        {InstantOf("2027-01-11T06:30:00Z"),
         schedule::LastRun{InstantOf("2027-01-11T06:30:00Z"), schedule::RunOutcome::kDone, ""}}};
    // A one-off that was missed: 09:00 in Berlin is 08:00Z, and the handled instant equals its due
    // time, so it has no run left.
    table["holiday"] = {
        schedule::ReadSchedule(
            Parse(R"({"at": "09:00", "date": "2027-01-06", "routes": {"1": 4}, "late": 15})"),
            rules),
        {InstantOf("2027-01-06T08:00:00Z"),
         schedule::LastRun{InstantOf("2027-01-06T08:00:00Z"), schedule::RunOutcome::kMissed,
                           "the switch was away"}}};
    // Here the handled instant is later than the last run, as after a put that changed the
    // schedule. The two are kept apart, and a reader that took one for the other would fail the
    // round trip.
    table["night"] = {
        schedule::ReadSchedule(
            Parse(R"({"at": "23:00", "days": ["sun"], "scene": "off", "enabled": false})"), rules),
        {InstantOf("2027-01-10T09:00:00Z"),
         schedule::LastRun{InstantOf("2027-01-03T22:00:00Z"), schedule::RunOutcome::kRefused,
                           "output 1 is locked by 10.0.0.7"}}};
    // No last run yet, which the documents must tell from a run with an empty reason.
    table["new"] = {schedule::ReadSchedule(
                        Parse(R"({"at": "18:00", "days": ["sat"], "routes": {"2": 2}})"), rules),
                    {InstantOf("2027-01-11T10:00:00Z"), std::nullopt}};
    return table;
}

// It is 13:00 on Monday the 11th in Berlin. "morning" has had today's run, so its next is
// Tuesday's; "new" waits for Saturday the 16th; the one-off that is over and the disabled schedule
// have null.
TEST(ScheduleDocument, TheGetDocumentGivesTheNextRunInTheRoomsTimeAndTheLast) {
    const schedule::Zone zone = schedule::Zone::Named("Europe/Berlin");
    // "next" carries the room's offset while "last" is in UTC. The handled instant is not part of
    // this document.
    const Json::Value expected = Parse(R"({"zone": "Europe/Berlin", "schedules": {
        "morning": {"at": "07:30", "days": ["mon", "tue", "wed", "thu", "fri"],
                    "scene": "lecture", "enabled": true, "late": 60,
                    "next": "2027-01-12T07:30:00+01:00",
                    "last": {"time": "2027-01-11T06:30:00Z", "outcome": "done", "reason": ""}},
        "holiday": {"at": "09:00", "date": "2027-01-06", "routes": {"1": 4}, "enabled": true,
                    "late": 15, "next": null,
                    "last": {"time": "2027-01-06T08:00:00Z", "outcome": "missed",
                             "reason": "the switch was away"}},
        "night": {"at": "23:00", "days": ["sun"], "scene": "off", "enabled": false, "late": 60,
                  "next": null,
                  "last": {"time": "2027-01-03T22:00:00Z", "outcome": "refused",
                           "reason": "output 1 is locked by 10.0.0.7"}},
        "new": {"at": "18:00", "days": ["sat"], "routes": {"2": 2}, "enabled": true,
                "late": 60, "next": "2027-01-16T18:00:00+01:00", "last": null}}})");
    // The comparison is exact, so a member too many fails as surely as one missing.
    EXPECT_EQ(schedule::SchedulesJson(Sample(), zone, InstantOf("2027-01-11T12:00:00Z")), expected);
}

TEST(ScheduleDocument, TheFileKeepsEachScheduleWithItsRecord) {
    const schedule::Timetable table = Sample();
    const std::string text = schedule::SchedulesFileText(table);
    // Compares schedules and records alike, including the absent last run of "new".
    EXPECT_EQ(schedule::ReadSchedulesFile(text, ServiceRules()), table);
    // An empty object is a valid file with no schedules, not a damaged one.
    EXPECT_TRUE(schedule::ReadSchedulesFile("{}", ServiceRules()).empty());
}

// The message begins with the schedule's name once the text has been read as an object. Before
// that, for broken JSON or a file that is not an object, there is no schedule to name.
TEST(ScheduleDocument, ADamagedFileIsRefusedWholeNamingTheScheduleAtFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"a": {"at": "07:30", "days": ["mon"], "scene": "x", "handled":)",
         "1:64: Syntax error: value, object or array expected."},
        {R"([])", R"(the schedules must be an object {"NAME": {...}, ...})"},
        {R"({"a": {"at": "07:30", "days": ["mon"], "scene": "x"}})",
         R"(schedule "a": must be a schedule with "handled")"},
        {R"({"a": {"at": "07:30", "days": ["mon"], "scene": "x", "handled": "2027-01-11 06:30"}})",
         R"(schedule "a": handled: must be a time as "YYYY-MM-DDTHH:MM:SSZ")"},
        {R"({"a": {"at": "25:30", "days": ["mon"], "scene": "x",
                   "handled": "2027-01-11T06:30:00Z"}})",
         R"(schedule "a": at: "25:30" is not a time 00:00 to 23:59 as "HH:MM")"},
        {R"({"a": {"at": "07:30", "days": ["mon"], "scene": "x",
                   "handled": "2027-01-11T06:30:00Z",
                   "last": {"time": "2027-01-11T06:30:00Z", "outcome": "ok", "reason": ""}}})",
         R"(schedule "a": last.outcome: must be "done", "refused" or "missed")"},
        {R"({"a": {"at": "07:30", "days": ["mon"], "scene": "x",
                   "handled": "2027-01-11T06:30:00Z", "last": {"time": "2027-01-11T06:30:61Z",
                   "outcome": "done", "reason": ""}}})",
         R"(schedule "a": last.time: must be a time as "YYYY-MM-DDTHH:MM:SSZ")"},
        {R"({"a/b": {"at": "07:30", "days": ["mon"], "scene": "x",
                     "handled": "2027-01-11T06:30:00Z"}})",
         R"(schedule "a/b": a scene's name is 1 to 40 bytes of UTF-8 text without control )"
         R"(characters or "/")"},
    };
    for (const Case& c : cases) {
        try {
            // The result is dropped because the throw is what counts: the caller gets no table, so
            // no part of a damaged file can come into use.
            schedule::ReadSchedulesFile(c.text, ServiceRules());
            ADD_FAILURE() << c.text;
        } catch (const schedule::BadSchedule& error) {
            EXPECT_STREQ(error.what(), c.message) << c.text;
        }
    }
}

TEST(ScheduleDocument, AZoneIsNamedAsTzdataNamesIt) {
    EXPECT_EQ(schedule::Zone::Named("Asia/Tokyo").Name(), "Asia/Tokyo");
    // The system's is the one /etc/localtime links to.
    std::error_code error;
    // The overload with an error code does not throw. Where /etc/localtime is not a link the path
    // comes back empty and the error is set.
    const std::string local = std::filesystem::read_symlink("/etc/localtime", error).string();
    // The system's zone is checked only where the link leads into a zoneinfo directory; elsewhere
    // this part is skipped without a failure.
    if (const std::size_t at = local.find("zoneinfo/"); !error && at != std::string::npos) {
        // The 9 is the length of "zoneinfo/": from /usr/share/zoneinfo/Europe/Berlin it leaves
        // "Europe/Berlin".
        EXPECT_EQ(schedule::Zone::System().Name(), local.substr(at + 9));
    }
    // Among these are a place tzdata does not have, a path that climbs out of the zone directory
    // to a file that does exist, and a real zone in the wrong case. A name must match exactly and
    // may not serve as a path.
    for (const char* name : {"Mars/Olympus", "../../etc/passwd", "", "europe/berlin"}) {
        try {
            schedule::Zone::Named(name);
            ADD_FAILURE() << name;
        } catch (const schedule::ZoneError& error) {
            // The same message for each of them, with the name repeated as it was given.
            EXPECT_EQ(error.what(), "no time zone \"" + std::string(name) +
                                        "\" in the system's time zone data (an IANA name: "
                                        "\"Europe/Berlin\")");
        }
    }
}

}  // namespace
