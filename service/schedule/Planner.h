// What the schedules' runner does at an instant of the wall clock, and when it looks next. The
// runner's clock and the switch's presence are given; each schedule's record says what is dealt
// with already, so a step of the clock forward over a run makes it late, a step back or a restart
// never makes a run again, and a run the switch was away for is made when it is back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/schedule/Timetable.h"
#include "service/schedule/Zone.h"

namespace schedule {

// A run to make now.
struct Run {
    std::string name;
    Instant due;
    Instant handledBefore;  // the schedule's record before it was started
};

// A run that can no longer be made.
struct Miss {
    std::string name;
    Instant due;
    std::string reason;
};

struct Plan {
    std::vector<Run> runs;  // in the order of their times, the same time by name
    std::vector<Miss> missed;
};

// For each enabled schedule, its latest run due after its record and by `now`: made now while
// within its `late` whole minutes of its time and the switch is there, missed beyond them; an
// earlier run not yet dealt with gives way to it.
Plan Look(const Timetable& timetable, const Zone& zone, Instant now, bool switchThere);

// The runner's part of a plan, in order. Started: the run goes to the hub, and no look offers it
// again. Then Finish with how it ended (kDone or kRefused, with the reason), or GiveBack when the
// switch went away before it could be made: a look offers it again while it is within `late`.
// A schedule replaced or deleted since keeps what it has.
void Start(Timetable& timetable, const Run& run);
void Finish(Timetable& timetable, const Run& run, Instant at, RunOutcome outcome,
            std::string reason);
void GiveBack(Timetable& timetable, const Run& run);
void Settle(Timetable& timetable, const Miss& miss);

// The run it makes next: one due and waiting for the switch within its `late`, else the first
// to come; none when it is disabled or a one-off that is over.
std::optional<Instant> NextRun(const Entry& entry, const Zone& zone, Instant now);

// When to look next, once the plan of `now` is dealt with: the next run, or the instant a run
// waiting for the switch is missed; `now` while something is due; none when nothing will run.
std::optional<Instant> NextLook(const Timetable& timetable, const Zone& zone, Instant now,
                                bool switchThere);

}  // namespace schedule
