// The schedules by name, each with what is known of its runs: up to when every run is dealt
// with, and how the last one ended. What is kept in schedules.json, so that a restart or a step
// of the wall clock back never runs a run again.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/schedule/Schedule.h"
#include "service/schedule/Zone.h"

namespace schedule {

inline constexpr std::size_t kMaxSchedules = 64;

enum class RunOutcome { kDone, kRefused, kMissed };
// "done", "refused", "missed"
std::string_view OutcomeName(RunOutcome outcome);

struct LastRun {
    Instant time;  // when it was made; a missed one, when it was due
    RunOutcome outcome = RunOutcome::kDone;
    std::string reason;

    friend bool operator==(const LastRun&, const LastRun&) = default;
};

struct Record {
    // Every run due at or before this is done with: made, missed, or due before the schedule
    // was put. It only grows, whatever the wall clock does.
    Instant handled{};
    std::optional<LastRun> last;

    friend bool operator==(const Record&, const Record&) = default;
};

struct Entry {
    Schedule schedule;
    Record record;

    friend bool operator==(const Entry&, const Entry&) = default;
};

using Timetable = std::map<std::string, Entry>;

// Adds or replaces `name` at `now`: a run due before it is not made. A schedule put again
// unchanged keeps its record; a changed one keeps its last run. Throws BadSchedule for a name
// the rules refuse (it could not be read back) or when kMaxSchedules others are there.
void PutSchedule(Timetable& timetable, const std::string& name, const Schedule& schedule,
                 Instant now, const Rules& rules);

}  // namespace schedule
