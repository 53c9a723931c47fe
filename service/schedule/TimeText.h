// The texts of days and times that the schedules' documents carry, read strictly: fixed widths,
// digits only, values that exist.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "service/schedule/Zone.h"

namespace schedule {

// "07:30": 00:00 to 23:59.
std::optional<std::chrono::minutes> TimeOfDayOf(std::string_view text);
// "2027-01-15", a day of the calendar.
std::optional<date::year_month_day> DayOf(std::string_view text);
// "2027-01-11T06:30:00Z", as UtcText writes it.
std::optional<Instant> UtcOf(std::string_view text);
std::string UtcText(Instant instant);

}  // namespace schedule
