// A clock that only the test moves on: its timers are called when the test's Advance passes
// their time, earliest first, each with Now() at its own time. Everything on one thread (the
// service's loop, in-process).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "service/LoopClock.h"

class ManualClock : public service::LoopClock {
public:
    using TimePoint = service::Timer::TimePoint;
    using Duration = service::Timer::Duration;

    service::Timer::TimePoint Now() const override { return m_now; }
    std::unique_ptr<service::Timer> NewTimer() override;

    // Moves time on by `step`, calling every timer that falls due on the way, those set by a
    // timer's call too; ties in the order they were set.
    void Advance(Duration step);
    // When the timers that are set are due, earliest first.
    std::vector<TimePoint> Due() const;

private:
    class ManualTimer;

    // Not the steady clock's zero: nothing may take a time of 0 for "never".
    TimePoint m_now{std::chrono::hours(1)};
    std::uint64_t m_setCount = 0;
    std::set<ManualTimer*> m_timers;
};
