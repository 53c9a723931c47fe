// What to say of an MQTT connection the broker closed. One that lasted is a loss to report. One
// that did not is no news by itself: the next try tells whether the broker is away. Two short
// ones in a row are the pattern of another client with the same client id (MQTT 3.1.1 gives no
// reason), said plainly at most once a period, with how many times it was not said.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "service/base/LogThrottle.h"

namespace service {

class ShortConnections {
public:
    // The loop's: the times are its clock's Now.
    using Clock = LogThrottle::Clock;

    struct Loss {
        bool steady = false;              // it lasted: report the loss; the pauses start again
        std::optional<std::string> line;  // the pattern, to say now
    };

    // `steady`: a connection that lasts this long is a sign that the broker is well.
    ShortConnections(Clock::duration steady, Clock::duration logPeriod, std::string broker,
                     std::string clientId)
        : m_steady(steady),
          m_log(logPeriod),
          m_broker(std::move(broker)),
          m_clientId(std::move(clientId)) {}

    // The connection accepted at `accepted` was closed at `now`.
    Loss Lost(Clock::time_point accepted, Clock::time_point now) {
        const Clock::duration lasted = now - accepted;
        if (lasted >= m_steady) {
            m_inRow = 0;
            return {true, std::nullopt};
        }
        if (++m_inRow < 2)
            return {};
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(lasted).count();
        return {false, m_log.Pass("MQTT broker " + m_broker + " closed the connection again " +
                                      std::to_string(seconds) + " s after accepting it (" +
                                      std::to_string(m_inRow) +
                                      " times in a row): another client may be using the "
                                      "client id " +
                                      m_clientId + "; trying again more slowly",
                                  now)};
    }
    // Short connections in a row, the last one's included: while there are, the pauses between
    // tries go on growing.
    int InRow() const { return m_inRow; }

private:
    Clock::duration m_steady;
    LogThrottle m_log;
    std::string m_broker;
    std::string m_clientId;
    int m_inRow = 0;
};

}  // namespace service
