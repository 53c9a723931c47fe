// Warnings about what comes on MQTT topics: a line each at once, then at most one a topic a
// period, with how many were not said. The topics are the sender's to choose, so the table is
// bounded: at its size, a topic that had nothing held back for a period makes room, and when
// none has, the topics beyond share one throttle.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "service/base/LogThrottle.h"

namespace service {

class TopicWarnings {
public:
    using Clock = LogThrottle::Clock;

    TopicWarnings(Clock::duration period, std::size_t topics)
        : m_period(period), m_topics(topics), m_beyond(period) {}

    // The line to log now for `line` about `topic`, or nullopt.
    std::optional<std::string> Pass(const std::string& topic, const std::string& line,
                                    Clock::time_point now) {
        auto found = m_throttles.find(topic);
        if (found == m_throttles.end()) {
            if (m_throttles.size() >= m_topics)
                std::erase_if(m_throttles,
                              [now](const auto& entry) { return entry.second.Idle(now); });
            if (m_throttles.size() >= m_topics)
                return m_beyond.Pass(line, now);
            found = m_throttles.emplace(topic, LogThrottle(m_period)).first;
        }
        return found->second.Pass(line, now);
    }

private:
    Clock::duration m_period;
    std::size_t m_topics;
    std::map<std::string, LogThrottle> m_throttles;
    LogThrottle m_beyond;
};

}  // namespace service
