// Schedules across the clock changes of two zones of each hemisphere and one without any, by
// the system's tzdata: each zone's spring gap and autumn repeat as zdump shows them, and the runs
// around them when the wall clock steps, the service starts late or the switch is away.
#include <gtest/gtest.h>

#include "tests/service/schedule/ScheduleRig.h"

namespace {

using namespace std::chrono_literals;
using schedule::Instant;
using schedule_test::Event;
using schedule_test::InstantOf;
using schedule_test::Room;

struct ZoneCase {
    const char* zone;
    const char* gapTime;       // a time inside the spring gap (any time where there is none)
    const char* gapEndTime;    // the local time at the gap's end
    const char* gapDay;        // the spring day
    const char* gapRun;        // when a run at gapTime is made that day
    const char* repeatedTime;  // a time the autumn shows twice
    const char* repeatedDay;
    const char* repeatedRun;  // its first showing
    const char* nextDayRun;   // the same time a day later
};

std::ostream& operator<<(std::ostream& out, const ZoneCase& c) {
    return out << c.zone;
}

const ZoneCase kZones[] = {
    {"Europe/Berlin", "02:30", "03:00", "2027-03-28", "2027-03-28T03:00:00+02:00", "02:30",
     "2027-10-31", "2027-10-31T02:30:00+02:00", "2027-11-01T02:30:00+01:00"},
    {"America/New_York", "02:30", "03:00", "2027-03-14", "2027-03-14T03:00:00-04:00", "01:30",
     "2027-11-07", "2027-11-07T01:30:00-04:00", "2027-11-08T01:30:00-05:00"},
    {"Australia/Sydney", "02:30", "03:00", "2027-10-03", "2027-10-03T03:00:00+11:00", "02:30",
     "2027-04-04", "2027-04-04T02:30:00+11:00", "2027-04-05T02:30:00+10:00"},
    {"Asia/Tokyo", "02:30", "02:30", "2027-03-28", "2027-03-28T02:30:00+09:00", "02:30",
     "2027-10-31", "2027-10-31T02:30:00+09:00", "2027-11-01T02:30:00+09:00"},
};

std::string Daily(const char* at, const std::string& more = "") {
    return std::string(R"({"at": ")") + at +
           R"(", "days": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"], "routes": {"1": 2})" +
           more + "}";
}

class ZoneRules : public testing::TestWithParam<ZoneCase> {
protected:
    ZoneRules() : room(GetParam().zone) {}

    Instant GapRun() const { return InstantOf(GetParam().gapRun); }
    Instant RepeatedRun() const { return InstantOf(GetParam().repeatedRun); }
    std::string Next(const std::string& name) {
        return schedule::ScheduleStatusJson(room.Table().at(name), room.Zone(), room.Now())["next"]
            .asString();
    }

    Room room;
};

TEST_P(ZoneRules, ATimeInTheGapRunsOnceAtItsEnd) {
    room.SetNow(GapRun() - 12h);
    room.Put("gap", Daily(GetParam().gapTime));
    EXPECT_EQ(Next("gap"), GetParam().gapRun);
    room.RunTo(GapRun() + 12h);
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"gap", true, GapRun(), GapRun()}}));
}

TEST_P(ZoneRules, ATimeShownTwiceRunsAtItsFirstShowingOnly) {
    room.SetNow(RepeatedRun() - 12h);
    room.Put("twice", Daily(GetParam().repeatedTime));
    room.RunTo(RepeatedRun() + 12h);
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"twice", true, RepeatedRun(), RepeatedRun()}}));
    EXPECT_EQ(Next("twice"), GetParam().nextDayRun);
}

TEST_P(ZoneRules, AStepForwardOverARunMakesItLate) {
    struct Case {
        const char* late;
        bool ran;
    };
    for (const Case c : {Case{"", true}, Case{R"(, "late": 10)", false}}) {
        Room step(GetParam().zone);
        step.SetNow(GapRun() - 1h);
        step.Put("step", Daily(GetParam().gapTime, c.late));
        step.RunTo(GapRun() - 10min);
        step.StepTo(GapRun() + 30min);
        step.RunTo(GapRun() + 12h);
        EXPECT_EQ(step.Events(), (std::vector<Event>{{"step", c.ran, GapRun(), GapRun() + 30min}}))
            << c.late;
    }
}

TEST_P(ZoneRules, AStepBackNeitherRunsARunAgainNorLosesOne) {
    room.SetNow(RepeatedRun() - 3h);
    room.Put("back", Daily(GetParam().repeatedTime));
    // Back before the run: it is still made, once.
    room.RunTo(RepeatedRun() - 10min);
    room.StepTo(RepeatedRun() - 70min);
    room.RunTo(RepeatedRun() + 10min);
    // Back over it: not made again that day, made the next.
    room.StepTo(RepeatedRun() - 50min);
    const Instant nextDay = InstantOf(GetParam().nextDayRun);
    room.RunTo(nextDay + 1min);
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"back", true, RepeatedRun(), RepeatedRun()},
                                                 {"back", true, nextDay, nextDay}}));
}

TEST_P(ZoneRules, AStartAfterTheTimeRunsWithinLateElseMisses) {
    struct Case {
        std::chrono::minutes after;
        bool ran;
    };
    for (const Case c : {Case{45min, true}, Case{60min, true}, Case{61min, false}}) {
        Room start(GetParam().zone);
        start.SetNow(GapRun() - 20h);
        start.Put("start", Daily(GetParam().gapTime));
        start.RunTo(GapRun() - 1h);
        start.Restart(GapRun() + c.after);
        start.RunTo(GapRun() + 12h);
        EXPECT_EQ(start.Events(),
                  (std::vector<Event>{{"start", c.ran, GapRun(), GapRun() + c.after}}))
            << c.after.count();
    }
}

TEST_P(ZoneRules, ARestartNeverRunsTheDaysRunAgain) {
    room.SetNow(GapRun() - 1h);
    room.Put("once", Daily(GetParam().gapTime));
    room.RunTo(GapRun() + 1min);
    room.Restart(GapRun() + 5min);
    room.RunTo(GapRun() + 12h);
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"once", true, GapRun(), GapRun()}}));
}

TEST_P(ZoneRules, ARunTheSwitchWasAwayForIsMadeWhenItIsBackWithinLate) {
    room.SetNow(GapRun() - 1h);
    room.Put("back", Daily(GetParam().gapTime));
    room.SwitchAway();
    room.RunTo(GapRun() + 20min);
    EXPECT_TRUE(room.Events().empty());
    // Waiting for the switch: that is its next run.
    EXPECT_EQ(Next("back"), GetParam().gapRun);
    room.SwitchBack();
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"back", true, GapRun(), GapRun() + 20min}}));
}

TEST_P(ZoneRules, ARunTheSwitchWasAwayForBeyondLateIsMissedThen) {
    room.SetNow(GapRun() - 1h);
    room.Put("away", Daily(GetParam().gapTime));
    room.SwitchAway();
    room.RunTo(GapRun() + 2h);
    room.SwitchBack();
    // Found at the end of its 60 minutes, while the switch was still away.
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"away", false, GapRun(), GapRun() + 61min}}));
    const schedule::LastRun last = *room.Table().at("away").record.last;
    EXPECT_EQ(last,
              (schedule::LastRun{GapRun(), schedule::RunOutcome::kMissed, "the switch was away"}));
}

TEST_P(ZoneRules, TwoDueInOneMinuteRunInNameOrder) {
    room.SetNow(GapRun() - 1h);
    room.Put("b", Daily(GetParam().gapTime));
    room.Put("a", Daily(GetParam().gapEndTime));
    room.RunTo(GapRun() + 1h);
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"a", true, GapRun(), GapRun()},
                                                 {"b", true, GapRun(), GapRun()}}));
}

TEST_P(ZoneRules, AOneOffRunsOnceAndThenHasNoNextRun) {
    room.SetNow(GapRun() - 30h);
    room.Put("once", std::string(R"({"at": ")") + GetParam().gapTime + R"(", "date": ")" +
                         GetParam().gapDay + R"(", "scene": "evening"})");
    EXPECT_EQ(Next("once"), GetParam().gapRun);
    room.RunTo(GapRun() + 8 * 24h);
    EXPECT_EQ(room.Events(), (std::vector<Event>{{"once", true, GapRun(), GapRun()}}));
    EXPECT_TRUE(
        schedule::ScheduleStatusJson(room.Table().at("once"), room.Zone(), room.Now())["next"]
            .isNull());
    EXPECT_FALSE(schedule::NextLook(room.Table(), room.Zone(), room.Now(), true));
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneRules, testing::ValuesIn(kZones));

}  // namespace
