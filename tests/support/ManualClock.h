// A clock that only the test moves on: its timers are called when the test's Advance passes
// their time, earliest first, each with Now() at its own time. Everything on one thread (the
// service's loop, in-process).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "service/base/LoopClock.h"

class ManualClock : public service::LoopClock {
public:
    using TimePoint = service::Timer::TimePoint;
    using Duration = service::Timer::Duration;

    service::Timer::TimePoint Now() const override { return m_now; }
    // Moves on with Now, and where SetWall puts it.
    std::chrono::system_clock::time_point WallNow() const override {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                m_now.time_since_epoch() + m_wallAhead));
    }
    // The wall clock is set to `wall` (NTP, an operator); Now and the timers stay.
    void SetWall(std::chrono::system_clock::time_point wall) {
        m_wallAhead = wall.time_since_epoch() - m_now.time_since_epoch();
    }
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
    // The wall clock less Now: 2027-01-01 00:00 UTC at the start.
    Duration m_wallAhead =
        std::chrono::sys_days(std::chrono::year(2027) / 1 / 1).time_since_epoch() -
        std::chrono::hours(1);
    std::uint64_t m_setCount = 0;
    std::set<ManualTimer*> m_timers;
};
