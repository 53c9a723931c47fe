// A pause that grows between tries of something that is away: the first pause, then each twice
// the one before, up to the last; back to the first once it is up again. The tries are called
// on the loop's clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "service/base/LoopClock.h"

namespace service {

class Backoff {
public:
    using Duration = std::chrono::milliseconds;

    Backoff(LoopClock& clock, Duration first, Duration last)
        : m_timer(clock.NewTimer()), m_first(first), m_last(last), m_next(first) {}

    // Calls `retry` after the next pause, in place of a try still waiting.
    void Schedule(std::function<void()> retry) {
        const Duration pause = m_next;
        m_next = std::min(m_next * 2, m_last);
        m_timer->After(pause, std::move(retry));
    }
    // The try still waiting is not made.
    void Cancel() { m_timer->Cancel(); }
    // The next pause is the first again.
    void Reset() { m_next = m_first; }

private:
    std::unique_ptr<Timer> m_timer;
    Duration m_first;
    Duration m_last;
    Duration m_next;
};

}  // namespace service
