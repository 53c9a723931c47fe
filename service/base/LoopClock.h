// Time in korvexd's loop: what time it is, and timers that call back from the loop when they are
// due. The service runs on the steady clock and the loop's own timers (AsioClock); tests on a
// clock they move on themselves, so that what depends on time is exact and takes no time.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace service {

class LoopClock;

class Timer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    explicit Timer(const LoopClock& clock) : m_clock(clock) {}
    // A timer that goes calls nothing more.
    virtual ~Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Calls `due` once, from the loop, at `when`, in place of what was set before.
    virtual void At(TimePoint when, std::function<void()> due) = 0;
    void After(Duration pause, std::function<void()> due);
    // Calls nothing of what was set.
    virtual void Cancel() = 0;

private:
    const LoopClock& m_clock;
};

class LoopClock {
public:
    virtual ~LoopClock() = default;
    virtual Timer::TimePoint Now() const = 0;
    // The wall clock, which may be stepped (NTP, an operator): for what happens at a time of
    // day; the timers keep to Now.
    virtual std::chrono::system_clock::time_point WallNow() const = 0;
    // A timer of this clock, which must outlive it.
    virtual std::unique_ptr<Timer> NewTimer() = 0;
};

inline void Timer::After(Duration pause, std::function<void()> due) {
    At(m_clock.Now() + pause, std::move(due));
}

// The steady clock, with timers of the loop `io`.
class AsioClock : public LoopClock {
public:
    explicit AsioClock(boost::asio::io_context& io) : m_io(io) {}
    Timer::TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point WallNow() const override {
        return std::chrono::system_clock::now();
    }
    std::unique_ptr<Timer> NewTimer() override;

private:
    boost::asio::io_context& m_io;
};

}  // namespace service
