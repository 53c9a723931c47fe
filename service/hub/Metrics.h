// What korvexd counts for a monitor: commands by kind and result, how long the switch took to
// answer, reconnects, dropped clients and refusals by face; and what it is at the moment of
// asking (the switch up, the routes and locks, the clients of each face, MQTT, the process).
// GET /metrics gives it in Prometheus's text format, built on request.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/Face.h"
#include "service/hub/Outcome.h"
#include "service/hub/ProcessMetrics.h"
#include "session/Request.h"
#include "session/SwitchState.h"

namespace service {

// The upper bounds of the answer-time histogram, in seconds: a reply at 9600 baud takes some
// milliseconds, the longest wait is --timeout (2 s unless set).
inline constexpr std::array<double, 11> kAnswerBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                       0.5,   1,    2.5,   5,    10};

// What the service is now, read when the text is built.
struct MetricsNow {
    bool switchUp = false;
    // Shown only while the switch is up: a route read before it went away may be stale.
    std::array<std::optional<std::int32_t>, session::kOutputs> routes;
    std::array<std::size_t, kFaceNames.size()> clients{};  // by face
    std::uint8_t locked = 0;  // a bit an output (bit 0: output 1) that someone holds
    std::optional<ProcessSample> process;
};

// Why a face refused a client or its request before anything went to the switch.
enum class Refusal {
    kBusy,        // 16 of its requests wait already
    kLocked,      // an output of it is locked by another owner
    kOffline,     // the switch is away or not answering, or the service is stopping
    kFull,        // the face has as many connections as it takes
    kNotAllowed,  // an address its -from option does not name
    kToken,       // no token, or a wrong one
    kTooFast,     // wrong tokens from its address faster than allowed
    kHost,        // a Host that does not name the service
    kOrigin,      // a change from a page of another origin
};

class Metrics {
public:
    Metrics();

    // A command that ended, sent or refused before it was.
    void CountCommand(session::RequestKind kind, Outcome::Kind result);
    // The time from handing a command to the line to the switch's answer.
    void ObserveAnswer(std::chrono::steady_clock::duration took);
    // The line was opened again after it had been lost.
    void CountReconnect() { ++m_reconnects; }
    // A client of `face` was dropped for not taking what was sent to it.
    void CountDropped(Face face) { ++m_dropped[FaceName(face)]; }
    // A client of `face` or its request refused.
    void CountRefusal(Face face, Refusal reason);
    // A request of a hub's client of `face` refused as `kind` (busy, locked or offline); the
    // service's own polls are no face's and not counted.
    void CountRefused(std::optional<Face> face, Outcome::Kind kind);
    // A schedule's run ended: "done", "refused" or "missed".
    void CountScheduleRun(const std::string& schedule, std::string_view outcome) {
        ++m_scheduleRuns[{schedule, std::string(outcome)}];
    }
    // Whether MQTT is connected, asked at each scrape; none: MQTT is off.
    void WatchMqtt(std::function<bool()> connected) { m_mqttConnected = std::move(connected); }

    // Every metric in the text format 0.0.4.
    std::string Text(const MetricsNow& now) const;

private:
    struct Histogram {
        std::array<std::uint64_t, kAnswerBuckets.size()> buckets{};  // each bound's own count
        std::uint64_t count = 0;
        double sum = 0;
    };

    double m_startTime;
    // By kind and result, both as the label values name them.
    std::map<std::pair<std::string_view, std::string_view>, std::uint64_t> m_commands;
    Histogram m_answers;
    std::uint64_t m_reconnects = 0;
    std::map<std::string_view, std::uint64_t> m_dropped;
    // By face and reason, both as the label values name them.
    std::map<std::pair<std::string_view, std::string_view>, std::uint64_t> m_refusals;
    std::map<std::pair<std::string, std::string>, std::uint64_t> m_scheduleRuns;
    std::function<bool()> m_mqttConnected;
};

}  // namespace service
