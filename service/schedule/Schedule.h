// A schedule: what the room does at a local time on some days of the week, or once on a date.
// The document is {"at": "HH:MM", "days": ["mon", ...] or "date": "YYYY-MM-DD", "scene": NAME or
// "routes": {"1": 2, ...}, "enabled": true, "late": 60}.
#pragma once

#include <date/date.h>
#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "service/schedule/Zone.h"

namespace schedule {

// Outputs 1..4 to inputs 1..4, as the service's route sets.
using Routes = std::map<int, int>;

inline constexpr std::chrono::minutes kDefaultLate{60};
inline constexpr std::chrono::minutes kMaxLate{1440};

struct Schedule {
    std::chrono::minutes at{0};  // after local midnight
    std::uint8_t days = 0;       // a bit a day, bit 0 Monday; none for a one-off
    std::optional<date::year_month_day> once;
    std::variant<std::string, Routes> action;  // a scene's name, or routes
    bool enabled = true;
    // How long after its time a run that could not be made then is still made.
    std::chrono::minutes late = kDefaultLate;

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

// A document that cannot be taken; the message names the member at fault (HTTP 400).
struct BadSchedule : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The service's own rules that a schedule follows, given by the service.
struct Rules {
    // Why a text cannot name a schedule (a scene's name rules), or "".
    std::function<std::string(const std::string&)> nameProblem;
    // Routes as PUT /api/v1/routes takes them; throws std::runtime_error naming the fault.
    std::function<Routes(const Json::Value&)> readRoutes;
};

// What a schedule being put now is checked against besides its form.
struct PutContext {
    const Zone& zone;
    Instant instant;
    std::function<bool(const std::string&)> sceneExists;
};

// The document's form alone, as schedules.json keeps it. Throws BadSchedule.
Schedule ReadSchedule(const Json::Value& value, const Rules& rules);
// A schedule put now: its form, a one-off that is still to come, a scene that exists.
Schedule ReadNewSchedule(const Json::Value& value, const Rules& rules, const PutContext& context);
// The document as it was put, every member given.
Json::Value ScheduleJson(const Schedule& schedule);

}  // namespace schedule
