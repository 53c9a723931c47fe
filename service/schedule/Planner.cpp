/*
 * Decides which scheduled runs are due, which are missed and when to look again, and keeps each
 * schedule's record. Look only reads the timetable. For a run it returns, Start marks it handled,
 * then Finish notes the outcome or GiveBack makes it pending again; a miss goes to Settle. All of
 * them turn on `handled`, since only runs after it count as pending. The time is always passed in.
 */
#include "service/schedule/Planner.h"

#include <algorithm>
#include <tuple>

#include "service/schedule/Runs.h"

namespace schedule {
namespace {

// Late by whole minutes: a run of 07:00 is on time until 07:00:59.
bool WithinLate(const Schedule& schedule, Instant due, Instant now) {
    // With `late` at 5, a run of 07:00 passes at 07:05:59 (5 whole minutes) and fails at 07:06:00.
    return date::floor<std::chrono::minutes>(now - due) <= schedule.late;
}

// The first instant at which it is late beyond its `late`.
Instant MissedFrom(const Schedule& schedule, Instant due) {
    // Must agree with WithinLate: 07:00 and 5 minutes late give 07:06:00, the first instant that
    // fails there.
    return due + schedule.late + std::chrono::minutes(1);
}

// Its latest run due and not dealt with by `now`.
std::optional<Instant> Pending(const Entry& entry, const Zone& zone, Instant now) {
    if (!entry.schedule.enabled)
        return std::nullopt;
    return LastRunWithin(entry.schedule, zone, entry.record.handled, now);
}

std::string MissedReason(const Schedule& schedule, bool switchThere) {
    if (!switchThere)
        return "the switch was away";
    return "not run within " + std::to_string(schedule.late.count()) +
           " minutes of its time (the service was stopped or the clock stepped over it)";
}

}  // namespace

Plan Look(const Timetable& timetable, const Zone& zone, Instant now, bool switchThere) {
    Plan plan;
    for (const auto& [name, entry] : timetable) {
        const std::optional<Instant> due = Pending(entry, zone, now);
        if (!due)
            continue;
        // Too late is missed whether or not the switch is there. A run still in time without a
        // switch goes in neither list and stays pending.
        if (!WithinLate(entry.schedule, *due, now))
            plan.missed.push_back({name, *due, MissedReason(entry.schedule, switchThere)});
        else if (switchThere)
            plan.runs.push_back({name, *due, entry.record.handled});
    }
    // Runs go in order of due time, and by name when due together, whatever the timetable's order.
    std::stable_sort(plan.runs.begin(), plan.runs.end(), [](const Run& a, const Run& b) {
        return std::tie(a.due, a.name) < std::tie(b.due, b.name);
    });
    return plan;
}

// max keeps `handled` from moving back. A schedule deleted since Look is passed over.
void Start(Timetable& timetable, const Run& run) {
    if (const auto found = timetable.find(run.name); found != timetable.end())
        found->second.record.handled = std::max(found->second.record.handled, run.due);
}

void Finish(Timetable& timetable, const Run& run, Instant at, RunOutcome outcome,
            std::string reason) {
    if (const auto found = timetable.find(run.name); found != timetable.end())
        found->second.record.last = LastRun{at, outcome, std::move(reason)};
}

void GiveBack(Timetable& timetable, const Run& run) {
    const auto found = timetable.find(run.name);
    // Only what Start set: a schedule put again since has a record of its own.
    if (found != timetable.end() && found->second.record.handled == run.due)
        found->second.record.handled = run.handledBefore;
}

void Settle(Timetable& timetable, const Miss& miss) {
    const auto found = timetable.find(miss.name);
    if (found == timetable.end())
        return;
    Record& record = found->second.record;
    record.handled = std::max(record.handled, miss.due);
    // The time noted is when the run was due, as nothing ran.
    record.last = LastRun{miss.due, RunOutcome::kMissed, miss.reason};
}

std::optional<Instant> NextRun(const Entry& entry, const Zone& zone, Instant now) {
    if (!entry.schedule.enabled)
        return std::nullopt;
    if (const std::optional<Instant> due = Pending(entry, zone, now);
        due && WithinLate(entry.schedule, *due, now))
        return due;
    // `handled` can lie ahead of `now` when the clock is set back; starting from the later of the
    // two keeps a run already dealt with from being announced again.
    return FirstRunAfter(entry.schedule, zone, std::max(now, entry.record.handled));
}

std::optional<Instant> NextLook(const Timetable& timetable, const Zone& zone, Instant now,
                                bool switchThere) {
    std::optional<Instant> next;
    const auto consider = [&next](Instant when) { next = next ? std::min(*next, when) : when; };
    for (const auto& [name, entry] : timetable) {
        if (!entry.schedule.enabled)
            continue;
        if (const std::optional<Instant> due = Pending(entry, zone, now)) {
            // There is something to do at once: a run to start or a miss to settle.
            if (switchThere || !WithinLate(entry.schedule, *due, now))
                return now;
            // Without the switch the run can only wait, so the next look is when it becomes a
            // miss.
            consider(MissedFrom(entry.schedule, *due));
        }
        const Instant from = std::max(now, entry.record.handled);
        if (const std::optional<Instant> run = FirstRunAfter(entry.schedule, zone, from))
            consider(*run);
    }
    // Empty when no enabled schedule has a run pending or ahead.
    return next;
}

}  // namespace schedule
