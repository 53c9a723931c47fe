// The schedules' runner before a hub and a switch in the test's hands, on one clock the test
// moves on and sets: a run is a request of its own client, ordered and bounded as any, refused
// by a lock, waiting for a switch that is away only within `late`, and made once whatever the
// wall clock or a restart does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/hub/Schedules.h"
#include "tests/service/HubRig.h"
#include "tests/service/schedule/ScheduleRig.h"

namespace {

using namespace std::chrono_literals;
using schedule::Instant;
using schedule::RunOutcome;
using schedule_test::InstantOf;
namespace verb = service::verb;

// Who made each change of the routes, as history hears it.
struct ByListener : service::ChangeListener {
    void OnChange(const service::Change& change) override {
        if (change.kind == service::ChangeKind::kRoutes)
            by.emplace_back(change.by);
    }
    std::vector<std::string> by;
};

// Monday 2027-01-11 in Berlin.
const Instant kMonday0700 = InstantOf("2027-01-11T07:00:00+01:00");
const Instant kMonday0730 = InstantOf("2027-01-11T07:30:00+01:00");

class ScheduleRunTest : public testing::Test, public HubRig {
protected:
    ScheduleRunTest() {
        clock.SetWall(kMonday0700);
        Start();
        hub->Listen(service::Audience::kHistory, history);
        client = hub->Join(service::Face::kApi, "10.0.0.7");
    }
    ~ScheduleRunTest() override {
        runner.reset();
        client.reset();
    }

    // A hub and a runner as at a start, on the state there is.
    void Start() {
        runner.reset();
        NewHub({"room", 2000ms, 0ms, schedule::Zone::Named("Europe/Berlin")});
        // The line opens again and the switch answers, as at a start.
        line.Down();
        line.Up();
        line.Answer("S0400010203L");
        runner = std::make_unique<service::ScheduleRunner>(clock, *hub);
        runner->Start();
        Settle();
    }
    void Restart() {
        runner.reset();
        client.reset();
        StoreAfterARestart();
        Start();
        hub->Listen(service::Audience::kHistory, history);
        client = hub->Join(service::Face::kApi, "10.0.0.7");
    }

    service::Outcome::Kind Ask(const service::Request& request) {
        service::Outcome::Kind kind = service::Outcome::kStoreError;
        hub->Submit(*client, request, [&kind](const service::Outcome& o) { kind = o.kind; });
        Settle();
        return kind;
    }
    void Put(const std::string& name, const std::string& body) {
        ASSERT_EQ(Ask(verb::PutSchedule{name, service::ParseJson(body)}), service::Outcome::kDone)
            << body;
    }
    // The time passes to `wall`, the switch answering every route at once.
    void RunTo(Instant wall) {
        clock.Advance(wall - clock.WallNow());
        Settle();
    }
    void AnswerRoutes() {
        while (line.InFlight().starts_with("SW ")) {
            line.Answer("S0901L");
            Settle();
        }
    }
    std::optional<schedule::LastRun> Last(const std::string& name) {
        return hub->GetSchedules().at(name).record.last;
    }
    std::size_t RoutesSent() const {
        std::size_t sent = 0;
        for (const std::string& frame : line.Sent())
            sent += frame.starts_with("SW ") ? 1 : 0;
        return sent;
    }

    ByListener history;
    std::unique_ptr<service::HubClient> client;
    std::unique_ptr<service::ScheduleRunner> runner;
};

TEST_F(ScheduleRunTest, ARunIsARequestOfItsOwnClientAtItsSecondAndIsKept) {
    Put("morning", R"({"at": "07:30", "days": ["mon", "tue"], "routes": {"1": 2, "3": 4}})");
    RunTo(kMonday0730 - 1s);
    EXPECT_EQ(line.InFlight(), "");
    RunTo(kMonday0730);
    EXPECT_EQ(line.InFlight(), "SW 00 01L");
    AnswerRoutes();
    EXPECT_EQ(line.Sent().back(), "SW 02 03L");
    EXPECT_EQ(history.by, (std::vector<std::string>{"schedule morning", "schedule morning"}));
    EXPECT_EQ(Last("morning"), (schedule::LastRun{kMonday0730, RunOutcome::kDone, ""}));
    EXPECT_NE(hub->MetricsText().find(
                  "korvex_schedule_runs_total{schedule=\"morning\",outcome=\"done\"} 1\n"),
              std::string::npos);
    EXPECT_EQ(hub->SchedulesJson()["schedules"]["morning"]["next"].asString(),
              "2027-01-12T07:30:00+01:00");

    // Kept: a start on the same day, even with the clock set back, does not make it again.
    Restart();
    clock.SetWall(kMonday0730 - 10min);
    RunTo(kMonday0730 + 5min);
    EXPECT_EQ(RoutesSent(), 2U);
    EXPECT_EQ(Last("morning"), (schedule::LastRun{kMonday0730, RunOutcome::kDone, ""}));
}

TEST_F(ScheduleRunTest, ALockHeldByAnyoneRefusesTheRunWhole) {
    ASSERT_EQ(Ask(verb::PutScene{"film", {{1, 3}, {2, 3}}}), service::Outcome::kDone);
    ASSERT_EQ(Ask(verb::Locks{{{2, service::LockAction::kLock}}}), service::Outcome::kDone);
    Put("film", R"({"at": "07:30", "days": ["mon"], "scene": "film"})");
    RunTo(kMonday0730 + 1min);
    EXPECT_EQ(RoutesSent(), 0U);
    ASSERT_TRUE(Last("film"));
    EXPECT_EQ(Last("film")->outcome, RunOutcome::kRefused);
    EXPECT_EQ(Last("film")->reason, service::LockedMessage(2, "api 10.0.0.7"));
}

TEST_F(ScheduleRunTest, ARunTheSwitchIsAwayForIsMadeWhenItIsBackWithinLateElseMissed) {
    struct Case {
        std::chrono::minutes back;
        bool ran;
    };
    for (const Case c : {Case{5min, true}, Case{10min, true}, Case{11min, false}}) {
        SCOPED_TRACE(c.back.count());
        Restart();
        const Instant due = hub->WallNow() + 1h;
        Put("s", R"({"at": ")" + date::format("%H:%M", date::make_zoned("Europe/Berlin", due)) +
                     R"(", "days": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"], )"
                     R"("routes": {"4": 1}, "late": 10})");
        const std::size_t before = RoutesSent();
        line.Down();
        RunTo(due + c.back);
        line.Up();
        line.Answer("S0400010203L");
        Settle();
        AnswerRoutes();
        EXPECT_EQ(RoutesSent() - before, c.ran ? 1U : 0U);
        ASSERT_TRUE(Last("s"));
        EXPECT_EQ(Last("s")->outcome, c.ran ? RunOutcome::kDone : RunOutcome::kMissed);
        EXPECT_EQ(Last("s")->time, c.ran ? due + c.back : due);
    }
}

TEST_F(ScheduleRunTest, TwoDueInOneMinuteRunOneAfterTheOtherInNameOrder) {
    Put("b", R"({"at": "07:30", "days": ["mon"], "routes": {"1": 3}})");
    Put("a", R"({"at": "07:30", "days": ["mon"], "routes": {"1": 2}})");
    RunTo(kMonday0730);
    EXPECT_EQ(line.InFlight(), "SW 00 01L");
    EXPECT_EQ(line.Submitted().back(), "SW 00 01L");  // b waits until a is done
    AnswerRoutes();
    EXPECT_EQ(line.Sent().back(), "SW 00 02L");
    EXPECT_EQ(history.by, (std::vector<std::string>{"schedule a", "schedule b"}));
}

TEST_F(ScheduleRunTest, AStepOfTheWallClockOverARunMakesItLateAndAStepBackNeverAgain) {
    Put("in", R"({"at": "07:30", "days": ["mon"], "routes": {"1": 2}, "late": 30})");
    Put("out", R"({"at": "07:30", "days": ["mon"], "routes": {"2": 2}, "late": 10})");
    // Stepped from 07:00 to 07:45: seen within the runner's longest wait, "in" still within its
    // late, "out" beyond it.
    clock.SetWall(kMonday0730 + 15min);
    clock.Advance(service::kLookAtLeast);
    Settle();
    AnswerRoutes();
    EXPECT_EQ(RoutesSent(), 1U);
    EXPECT_EQ(Last("in"), (schedule::LastRun{kMonday0730 + 16min, RunOutcome::kDone, ""}));
    EXPECT_EQ(Last("out")->outcome, RunOutcome::kMissed);
    // Back to 07:00, and on past 07:30 again: done with already.
    clock.SetWall(kMonday0700);
    RunTo(kMonday0730 + 1h);
    EXPECT_EQ(RoutesSent(), 1U);
}

TEST_F(ScheduleRunTest, AStartAfterTheTimeMakesTheRunWithinLateElseMissesIt) {
    Put("in", R"({"at": "07:30", "days": ["mon"], "routes": {"1": 2}, "late": 30})");
    Put("out", R"({"at": "07:30", "days": ["mon"], "routes": {"2": 2}, "late": 10})");
    runner.reset();  // the service stops at 07:00 and starts at 07:50
    clock.SetWall(kMonday0730 + 20min);
    Restart();
    AnswerRoutes();
    EXPECT_EQ(RoutesSent(), 1U);
    EXPECT_EQ(Last("in"), (schedule::LastRun{kMonday0730 + 20min, RunOutcome::kDone, ""}));
    EXPECT_EQ(Last("out")->outcome, RunOutcome::kMissed);
}

}  // namespace
