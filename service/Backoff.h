// A pause that grows between tries of something that is away: the first pause, then each twice
// the one before, up to the last; back to the first once it is up again.
#pragma once

#include <algorithm>
#include <chrono>

namespace service {

class Backoff {
public:
    using Duration = std::chrono::milliseconds;

    constexpr Backoff(Duration first, Duration last)
        : m_first(first), m_last(last), m_next(first) {}

    // The pause to wait before this try; the next one will be longer.
    Duration Next() {
        const Duration pause = m_next;
        m_next = std::min(m_next * 2, m_last);
        return pause;
    }
    void Reset() { m_next = m_first; }

private:
    Duration m_first;
    Duration m_last;
    Duration m_next;
};

}  // namespace service
