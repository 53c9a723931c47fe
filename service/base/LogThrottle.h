// A log line that may recur without end (a client refused again and again, a full table of
// descriptors): said at once, then at most once a period, with how many were not said.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace service {

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(Clock::duration period) : m_period(period) {}

    // The line to log now for `line`, or nullopt while the period since the last one runs.
    std::optional<std::string> Pass(const std::string& line, Clock::time_point now) {
        if (m_last && now - *m_last < m_period) {
            ++m_unsaid;
            return std::nullopt;
        }
        std::string said = line;
        if (m_unsaid > 0)
            said += " (and " + std::to_string(m_unsaid) + " more not logged)";
        m_last = now;
        m_unsaid = 0;
        return said;
    }

    // Nothing is held back and the period since the last line is over: the next line is said
    // as it is, as by a throttle that never said anything.
    bool Idle(Clock::time_point now) const {
        return m_unsaid == 0 && (!m_last || now - *m_last >= m_period);
    }

private:
    Clock::duration m_period;
    std::optional<Clock::time_point> m_last;
    std::size_t m_unsaid = 0;
};

}  // namespace service
