/*
 * Turns a schedule's days and time of day into instants. For a weekly schedule both searches walk
 * local days, test each with RunsOn and let the zone turn day plus time into an instant, so clock
 * changes are dealt with there. `after` is exclusive and `upTo` inclusive: a caller that passes a
 * run's own instant as `after` does not get that run again.
 */
#include "service/schedule/Runs.h"

namespace schedule {
namespace {

// A week and the days on either side: a time near midnight in a gap that crosses it falls on
// the next local day.
constexpr int kSearchDays = 9;

Instant RunOnDay(const Schedule& schedule, const Zone& zone, date::local_days day) {
    return zone.FirstReaching(day + schedule.at);
}

}  // namespace

bool RunsOn(const Schedule& schedule, date::local_days day) {
    if (schedule.once)
        return day == date::local_days(*schedule.once);
    // Monday is bit 0.
    const unsigned index = (date::weekday(day).c_encoding() + 6) % 7;
    // c_encoding has Sunday as 0, which becomes (0 + 6) % 7 = 6, and Monday's 1 becomes 0.
    return (schedule.days & (1U << index)) != 0;
}

std::optional<Instant> FirstRunAfter(const Schedule& schedule, const Zone& zone, Instant after) {
    if (schedule.once) {
        const Instant run = RunOnDay(schedule, zone, date::local_days(*schedule.once));
        return run > after ? std::optional(run) : std::nullopt;
    }
    const date::local_days first = zone.Day(after) - date::days(1);
    for (date::local_days day = first; day < first + date::days(kSearchDays); day += date::days(1))
        if (RunsOn(schedule, day))
            if (const Instant run = RunOnDay(schedule, zone, day); run > after)
                return run;
    return std::nullopt;
}

std::optional<Instant> LastRunWithin(const Schedule& schedule, const Zone& zone, Instant after,
                                     Instant upTo) {
    if (upTo <= after)
        return std::nullopt;
    if (schedule.once) {
        const Instant run = RunOnDay(schedule, zone, date::local_days(*schedule.once));
        return run > after && run <= upTo ? std::optional(run) : std::nullopt;
    }
    // Tomorrow comes first: if 00:30 goes back to 23:30, the first 00:10 has passed while the
    // local day is again the earlier one.
    const date::local_days last = zone.Day(upTo) + date::days(1);
    for (date::local_days day = last; day > last - date::days(kSearchDays); day -= date::days(1)) {
        if (!RunsOn(schedule, day))
            continue;
        const Instant run = RunOnDay(schedule, zone, day);
        // Earlier days give no later runs, so the search can stop here.
        if (run <= after)
            return std::nullopt;
        if (run <= upTo)
            return run;
    }
    return std::nullopt;
}

}  // namespace schedule
