/*
 * Each timer enters itself in the clock's m_timers while it lives, and Advance picks the due ones
 * from there, moving the time to each before calling it. The clock must outlive its timers, whose
 * destructors still reach into it.
 */
#include "support/ManualClock.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

class ManualClock::ManualTimer final : public service::Timer {
public:
    explicit ManualTimer(ManualClock& clock) : Timer(clock), m_clock(clock) {
        m_clock.m_timers.insert(this);
    }
    ~ManualTimer() override { m_clock.m_timers.erase(this); }
    ManualTimer(const ManualTimer&) = delete;
    ManualTimer& operator=(const ManualTimer&) = delete;

    void At(TimePoint when, std::function<void()> due) override {
        m_when = when;
        // Setting a timer again gives it a new number, so it goes behind others set for the same
        // time.
        m_order = ++m_clock.m_setCount;
        m_due = std::move(due);
    }
    void Cancel() override {
        m_when.reset();
        m_due = nullptr;
    }

    const std::optional<TimePoint>& When() const { return m_when; }
    std::uint64_t Order() const { return m_order; }
    std::function<void()> Take() {
        // Cleared before the call, so that the callback can set this same timer again.
        m_when.reset();
        return std::exchange(m_due, nullptr);
    }

private:
    ManualClock& m_clock;
    std::optional<TimePoint> m_when;
    std::uint64_t m_order = 0;
    std::function<void()> m_due;
};

std::unique_ptr<service::Timer> ManualClock::NewTimer() {
    return std::make_unique<ManualTimer>(*this);
}

void ManualClock::Advance(Duration step) {
    const TimePoint end = m_now + step;
    for (;;) {
        // Searched afresh after every call, since a callback may set, cancel or destroy timers.
        ManualTimer* next = nullptr;
        for (ManualTimer* timer : m_timers) {
            if (!timer->When() || *timer->When() > end)
                continue;
            if (next == nullptr || *timer->When() < *next->When() ||
                (*timer->When() == *next->When() && timer->Order() < next->Order()))
                next = timer;
        }
        if (next == nullptr)
            break;
        // A timer set for a time already past is called now; the clock never goes back for it.
        m_now = std::max(m_now, *next->When());
        next->Take()();
    }
    m_now = end;
}

std::vector<ManualClock::TimePoint> ManualClock::Due() const {
    std::vector<TimePoint> due;
    for (const ManualTimer* timer : m_timers) {
        if (timer->When())
            due.push_back(*timer->When());
    }
    std::sort(due.begin(), due.end());
    return due;
}
