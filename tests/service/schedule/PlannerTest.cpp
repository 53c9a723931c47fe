// The planner apart from the clock changes: days that combine, `late` counted in whole
// minutes, a run the switch was lost under, a disabled schedule, and a long stop.
#include <gtest/gtest.h>

#include "tests/service/schedule/ScheduleRig.h"

namespace {

using namespace std::chrono_literals;
using schedule::Instant;
using schedule_test::Event;
using schedule_test::InstantOf;
using schedule_test::Room;

// Keeps the order in which the runner recorded the events but drops name, `ran` and `at`, so a
// comparison of dues alone cannot tell a run from a miss.
std::vector<Instant> Dues(const std::vector<Event>& events) {
    std::vector<Instant> dues;
    dues.reserve(events.size());
    for (const Event& event : events)
        dues.push_back(event.due);
    return dues;
}

// Two weeks from Sunday noon to Sunday noon hold each named day twice, so six runs are due. The
// days are put out of order, yet the runs must come in the order of the calendar.
TEST(Planner, DaysOfTheWeekCombine) {
    Room room("Europe/Berlin");
    room.SetNow(InstantOf("2027-01-10T12:00:00Z"));  // a Sunday
    room.Put("mwf", R"({"at": "07:30", "days": ["fri", "mon", "wed"], "scene": "evening"})");
    room.RunTo(InstantOf("2027-01-24T12:00:00Z"));
    std::vector<Instant> expected;
    for (const char* day :
         {"2027-01-11", "2027-01-13", "2027-01-15", "2027-01-18", "2027-01-20", "2027-01-22"})
        expected.push_back(InstantOf(std::string(day) + "T07:30:00+01:00"));
    EXPECT_EQ(Dues(room.Events()), expected);
}

TEST(Planner, LateCountsWholeMinutesAfterTheTime) {
    struct Case {
        const char* late;
        std::chrono::seconds after;
        bool ran;
    };
    const Case cases[] = {
        {"0", 59s, true}, {"0", 60s, false}, {"5", 5min + 59s, true}, {"5", 6min, false}};
    // 06:30Z, a Monday, as the schedule's "mon" needs.
    const Instant due = InstantOf("2027-01-11T07:30:00+01:00");
    for (const Case& c : cases) {
        // A new room for each case, because a look that makes or misses the run marks it as dealt
        // with in the table.
        Room room("Europe/Berlin");
        room.SetNow(due - 1h);
        room.Put("s", std::string(R"({"at": "07:30", "days": ["mon"], "scene": "evening", )") +
                          R"("late": )" + c.late + "}");
        // A step, not RunTo: RunTo would wake at the due time and make the run punctually, and
        // `late` would never be tried. With late 5 the look at 07:35:59 still runs it and the one
        // at 07:36:00 finds it missed.
        room.StepTo(due + c.after);
        EXPECT_EQ(room.Events(), (std::vector<Event>{{"s", c.ran, due, due + c.after}}))
            << c.late << " " << c.after.count();
    }
}

// Drives the planner by hand, because Room::Look starts and finishes a run in one go and so cannot
// show one that is begun and then given back.
TEST(Planner, ARunTheSwitchWasLostUnderIsOfferedAgainWithinLate) {
    const schedule::Zone zone = schedule::Zone::Named("Europe/Berlin");
    const Instant due = InstantOf("2027-01-11T07:30:00+01:00");
    Room room("Europe/Berlin");
    room.SetNow(due - 1h);
    room.Put("s", R"({"at": "07:30", "days": ["mon"], "scene": "evening", "late": 10})");
    schedule::Timetable& table = room.Table();

    schedule::Plan plan = schedule::Look(table, zone, due, true);
    ASSERT_EQ(plan.runs.size(), 1U);
    // Start alone, without Finish, is enough to keep the look a second later from offering the run
    // again.
    schedule::Start(table, plan.runs[0]);
    EXPECT_TRUE(schedule::Look(table, zone, due + 1s, true).runs.empty());
    schedule::GiveBack(table, plan.runs[0]);
    // While the switch is away there is nothing to do until the run is past its `late`: 10 whole
    // minutes end at 07:41:00, hence 11 minutes after the due time.
    EXPECT_EQ(schedule::NextLook(table, zone, due + 1s, false), due + 11min);

    plan = schedule::Look(table, zone, due + 4min, true);
    ASSERT_EQ(plan.runs.size(), 1U);
    // The run offered again keeps its first due time, so its lateness still counts from 07:30.
    EXPECT_EQ(plan.runs[0].due, due);
    schedule::Start(table, plan.runs[0]);
    schedule::Finish(table, plan.runs[0], due + 4min, schedule::RunOutcome::kRefused,
                     "output 1 is locked by 10.0.0.7");
    // A refused run is recorded at the time it was tried, 07:34, not at its due time.
    EXPECT_EQ(table.at("s").record.last,
              (schedule::LastRun{due + 4min, schedule::RunOutcome::kRefused,
                                 "output 1 is locked by 10.0.0.7"}));
    // Dealt with: the next look is next Monday's.
    EXPECT_EQ(schedule::NextLook(table, zone, due + 4min, true), due + 7 * 24h);
}

TEST(Planner, ADisabledScheduleNeitherRunsNorIsMissedAndStartsAfreshWhenEnabled) {
    Room room("Europe/Berlin");
    room.SetNow(InstantOf("2027-01-10T12:00:00Z"));
    room.Put("s", R"({"at": "07:30", "days": ["mon", "tue"], "scene": "evening",
                      "enabled": false})");
    // With no look asked for, this only moves the clock to 08:00.
    room.RunTo(InstantOf("2027-01-11T08:00:00+01:00"));
    EXPECT_TRUE(room.Events().empty());
    EXPECT_FALSE(schedule::NextLook(room.Table(), room.Zone(), room.Now(), true));
    // Enabled half an hour after its time: that run was not its to make.
    room.Put("s", R"({"at": "07:30", "days": ["mon", "tue"], "scene": "evening"})");
    room.RunTo(InstantOf("2027-01-12T12:00:00Z"));
    // Without a "late" the schedule has 60 minutes, so Monday's 07:30 would still be in reach at
    // 08:00. It is left out because the put that enables it counts everything before that moment
    // as handled.
    EXPECT_EQ(Dues(room.Events()), (std::vector<Instant>{InstantOf("2027-01-12T07:30:00+01:00")}));
}

TEST(Planner, AfterALongStopOnlyTheLatestRunIsMadeUp) {
    Room room("Europe/Berlin");
    room.SetNow(InstantOf("2027-01-10T12:00:00Z"));
    room.Put("s", R"({"at": "07:30", "days": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"],
                      "scene": "evening", "late": 1440})");
    // The runs of the 11th, 12th and 13th all passed during the stop. The table goes through the
    // file's text here, so what is made up rests on what the file keeps.
    room.Restart(InstantOf("2027-01-14T07:00:00+01:00"));
    room.RunTo(InstantOf("2027-01-14T07:40:00+01:00"));
    const Instant yesterday = InstantOf("2027-01-13T07:30:00+01:00");
    const Instant today = InstantOf("2027-01-14T07:30:00+01:00");
    // At 07:00 the run of the 13th is 23 and a half hours late, inside the 1440 minutes. The two
    // before it leave no event at all, not even a miss, and today's run is still made at its own
    // time.
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"s", true, yesterday, yesterday + 23h + 30min},
                                                 {"s", true, today, today}}));
}

}  // namespace
