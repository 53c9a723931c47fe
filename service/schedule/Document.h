// The schedules as the API shows them, and as schedules.json keeps them between runs.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

#include "service/schedule/Schedule.h"
#include "service/schedule/Timetable.h"
#include "service/schedule/Zone.h"

namespace schedule {

// {"zone": "Europe/Berlin", "schedules": {"NAME": {...as put..., "next": ..., "last": ...}}}.
Json::Value SchedulesJson(const Timetable& timetable, const Zone& zone, Instant now);
// One of them: the document as put, "next" (NextRun, "2027-01-12T07:30:00+01:00" with the zone's
// offset, or null) and "last" ({"time": "...Z", "outcome":
// "done" | "refused" | "missed", "reason": "..."} or null).
Json::Value ScheduleStatusJson(const Entry& entry, const Zone& zone, Instant now);

// schedules.json's text: each schedule with its record.
std::string SchedulesFileText(const Timetable& timetable);
// The file as SchedulesFileText writes it, strictly; throws BadSchedule naming the schedule at
// fault, and the file is refused whole.
Timetable ReadSchedulesFile(std::string_view text, const Rules& rules);

}  // namespace schedule
