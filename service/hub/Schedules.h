// The schedules' runner: it looks at the wall clock when the planner says a run is due, makes
// each run a request of the hub's client "schedule NAME", and keeps how it ended. The loop's
// timers keep to the steady clock while the runs keep to the wall clock, so no wait is longer
// than kLookAtLeast: a step of the wall clock is seen within it, and the planner makes a run
// stepped over late.
#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include "service/hub/Change.h"
#include "service/hub/Hub.h"
#include "service/base/LoopClock.h"
#include "service/schedule/Planner.h"

namespace service {

inline constexpr std::chrono::seconds kLookAtLeast{60};

class ScheduleRunner : private ChangeListener {
public:
    ScheduleRunner(LoopClock& clock, Hub& hub);
    ~ScheduleRunner() override;
    ScheduleRunner(const ScheduleRunner&) = delete;
    ScheduleRunner& operator=(const ScheduleRunner&) = delete;

    // Looks now (a run missed while the service was down is made or missed) and from then on.
    void Start();
    void Stop();

private:
    // Makes or misses what is due now, then sets the timer.
    void Look();
    void LookOnce();
    // The next run of the queue to the hub, when none is in progress.
    void Next();
    void Ended(const schedule::Run& run, const Outcome& outcome);

    // A schedule put or deleted, a run's record, the switch there or away.
    void OnChange(const Change& change) override;

    LoopClock& m_clock;
    Hub& m_hub;
    std::unique_ptr<Timer> m_timer;
    // Started, in the order they are made: one at a time, so that runs of one minute follow
    // their names.
    std::deque<schedule::Run> m_queue;
    std::unique_ptr<HubClient> m_client;  // the run in progress
    bool m_looking = false;
    bool m_lookAgain = false;
    bool m_stopped = true;
};

}  // namespace service
