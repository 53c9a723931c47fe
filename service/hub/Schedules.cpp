/*
 * Turns due schedules into requests to the hub, one at a time. A look plans on a copy of the hub's
 * schedules, marks missed and started runs in it, hands it back to be kept and queues the runs.
 * Next submits the run at the front, and Ended records its outcome and moves on. Looks come from
 * the timer and from changes to the schedules or the connection. A run stays at the front of the
 * queue until its outcome arrives, and m_client is set while one is in progress.
 */
#include "service/hub/Schedules.h"

#include <algorithm>
#include <variant>

#include "service/base/Log.h"
#include "service/schedule/TimeText.h"

namespace service {
namespace {

// An action holds either a scene's name or the routes themselves. A scene goes by name, so its
// routes are not copied here.
Request RequestOf(const schedule::Schedule& schedule) {
    if (const auto* scene = std::get_if<std::string>(&schedule.action))
        return verb::ApplyScene{*scene};
    return verb::Routes{std::get<schedule::Routes>(schedule.action)};
}

std::string RunText(const schedule::Run& run) {
    return "schedule \"" + run.name + "\" (its run of " + schedule::UtcText(run.due) + ")";
}

}  // namespace

ScheduleRunner::ScheduleRunner(LoopClock& clock, Hub& hub)
    : m_clock(clock), m_hub(hub), m_timer(clock.NewTimer()) {}

ScheduleRunner::~ScheduleRunner() {
    Stop();
}

void ScheduleRunner::Start() {
    // Cleared before the look, which returns at once while the runner is stopped.
    m_stopped = false;
    m_hub.Listen(Audience::kSchedules, *this);
    Look();
}

void ScheduleRunner::Stop() {
    // The flag starts out true, so a Stop before Start, or a second one from the destructor, does
    // not unlisten.
    if (m_stopped)
        return;
    m_stopped = true;
    m_hub.Unlisten(Audience::kSchedules);
    m_timer->Cancel();
}

void ScheduleRunner::OnChange(const Change& change) {
    if (change.kind == ChangeKind::kSchedules || change.kind == ChangeKind::kConnection)
        Look();
}

// What Look does may tell of changes, which call it again: those are looked at once it is done.
void ScheduleRunner::Look() {
    if (m_stopped)
        return;
    if (m_looking) {
        m_lookAgain = true;
        return;
    }
    m_looking = true;
    do {
        // Cleared before the pass, so any number of changes told during one pass bring a single
        // further pass.
        m_lookAgain = false;
        LookOnce();
    } while (m_lookAgain);
    m_looking = false;
}

void ScheduleRunner::LookOnce() {
    const schedule::Instant now = m_hub.WallNow();
    const bool switchThere = m_hub.Connected();
    schedule::Timetable schedules = m_hub.GetSchedules();
    const schedule::Plan plan = schedule::Look(schedules, m_hub.TimeZone(), now, switchThere);
    for (const schedule::Miss& miss : plan.missed) {
        // A missed run is settled in the copy and never enters the queue.
        schedule::Settle(schedules, miss);
        Log(Priority::kWarning, "schedule \"" + miss.name + "\" missed its run of " +
                                    schedule::UtcText(miss.due) + ": " + miss.reason);
        m_hub.Counters().CountScheduleRun(miss.name,
                                          schedule::OutcomeName(schedule::RunOutcome::kMissed));
    }
    for (const schedule::Run& run : plan.runs) {
        schedule::Start(schedules, run);
        m_queue.push_back(run);
    }
    // Before the runs go: a restart from here on never makes them again.
    if (!plan.missed.empty() || !plan.runs.empty())
        m_hub.KeepScheduleRecords(schedules);
    Next();

    // Planned from the hub's schedules afresh, since Next may have changed them, but with the same
    // `now`: a run that fell due during this look is still ahead of it and is not skipped.
    const std::optional<schedule::Instant> next =
        schedule::NextLook(m_hub.GetSchedules(), m_hub.TimeZone(), now, switchThere);
    const auto wall = m_clock.WallNow();
    std::chrono::steady_clock::duration wait = kLookAtLeast;
    if (next) {
        // A look that finds nothing to do is not made again at once.
        const auto until = *next > now ? *next - wall : std::chrono::seconds(1);
        // With the next look 30 s away the wait is 30 s, and with it 5 min away it is 60 s. A
        // moment that passed since `now` was read gives a negative wait, which becomes zero.
        wait = std::clamp<std::chrono::steady_clock::duration>(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(until),
            std::chrono::steady_clock::duration::zero(), kLookAtLeast);
    }
    m_timer->After(wait, [this] { Look(); });
}

void ScheduleRunner::Next() {
    if (m_client || m_queue.empty() || m_stopped)
        return;
    const schedule::Run run = m_queue.front();
    // The action is read when the run's turn comes, so a schedule edited while its run was queued
    // runs as edited.
    const auto found = m_hub.GetSchedules().find(run.name);
    if (found == m_hub.GetSchedules().end()) {
        // Deleted since it was started: there is nothing left to run or to keep.
        m_queue.pop_front();
        Next();
        return;
    }
    m_client = m_hub.JoinOwn("schedule " + run.name);
    // The callback holds its own copy of the run, because Ended removes the queue's one before it
    // is done with it.
    m_hub.Submit(*m_client, RequestOf(found->second.schedule),
                 [this, run](const Outcome& outcome) { Ended(run, outcome); });
}

void ScheduleRunner::Ended(const schedule::Run& run, const Outcome& outcome) {
    // Both go first: Next does nothing while m_client is set, and would otherwise find the ended
    // run at the front again.
    m_client.reset();
    m_queue.pop_front();
    schedule::Timetable schedules = m_hub.GetSchedules();
    if (outcome.kind == Outcome::kOffline) {
        // The switch went away (or the service stops): made when it is back within `late`.
        schedule::GiveBack(schedules, run);
        Log(Priority::kNotice,
            RunText(run) + " waits for the switch: " + outcome.Message(m_hub.TimeoutMs()));
    } else {
        const bool done = outcome.kind == Outcome::kDone;
        // Every outcome but done and offline is kept as refused, a timeout included, with the
        // outcome's message as the reason.
        const schedule::RunOutcome result =
            done ? schedule::RunOutcome::kDone : schedule::RunOutcome::kRefused;
        const std::string reason = done ? std::string() : outcome.Message(m_hub.TimeoutMs());
        schedule::Finish(schedules, run, m_hub.WallNow(), result, reason);
        m_hub.Counters().CountScheduleRun(run.name, schedule::OutcomeName(result));
        if (done)
            Log(Priority::kNotice, RunText(run) + " ran");
        else
            Log(Priority::kWarning, RunText(run) + " was refused: " + reason);
    }
    m_hub.KeepScheduleRecords(schedules);
    Next();
}

}  // namespace service
