/*
 * Puts schedules into the timetable and names outcomes. Both refusals come before the first
 * change, so a refused put leaves the timetable as it was.
 */
#include "service/schedule/Timetable.h"

#include <algorithm>

namespace schedule {

std::string_view OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::kDone:
            return "done";
        case RunOutcome::kRefused:
            return "refused";
        case RunOutcome::kMissed:
            return "missed";
    }
    return {};
}

void PutSchedule(Timetable& timetable, const std::string& name, const Schedule& schedule,
                 Instant now, const Rules& rules) {
    if (const std::string why = rules.nameProblem(name); !why.empty())
        throw BadSchedule(why);
    const auto found = timetable.find(name);
    if (found == timetable.end()) {
        // The limit holds for new names; replacing works in a full timetable.
        if (timetable.size() >= kMaxSchedules)
            throw BadSchedule("there are " + std::to_string(kMaxSchedules) +
                              " schedules already; delete one first");
        // The record starts at now, so runs already due are not made up.
        timetable.emplace(name, Entry{schedule, Record{now, std::nullopt}});
        return;
    }
    Entry& entry = found->second;
    // An unchanged put must not move the record, or a late run still waiting would count as
    // handled.
    if (entry.schedule == schedule)
        return;
    entry.schedule = schedule;
    // Never back: after a step of the clock back, the runs made before it stay made.
    entry.record.handled = std::max(entry.record.handled, now);
}

}  // namespace schedule
