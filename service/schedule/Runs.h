// When a schedule runs: on each of its days (or its one date), at the first instant the local
// clock shows its time or later, so that a time inside a spring gap runs at the gap's end and a
// time the autumn shows twice runs at its first showing only.
#pragma once

#include <optional>

#include "service/schedule/Schedule.h"
#include "service/schedule/Zone.h"

namespace schedule {

bool RunsOn(const Schedule& schedule, date::local_days day);
// Its first run after `after`; none for a one-off that is over.
std::optional<Instant> FirstRunAfter(const Schedule& schedule, const Zone& zone, Instant after);
// Its last run after `after` and at or before `upTo`, if any.
std::optional<Instant> LastRunWithin(const Schedule& schedule, const Zone& zone, Instant after,
                                     Instant upTo);

}  // namespace schedule
