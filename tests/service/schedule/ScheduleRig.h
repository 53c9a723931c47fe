// What the schedules' tests share: the service's own rules for names and routes, times written
// as the documents write them, and a room whose runner follows the planner on the test's clock.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "service/base/Json.h"
#include "service/state/RouteSet.h"
#include "service/state/StateStore.h"
#include "service/schedule/Document.h"
#include "service/schedule/Planner.h"
#include "service/schedule/TimeText.h"

namespace Json {
// A document as failures show it.
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << value.toStyledString();
}
}  // namespace Json

namespace schedule_test {

using schedule::Instant;

inline schedule::Rules ServiceRules() {
    return {service::SceneNameProblem, service::ReadRouteSet};
}

// "2027-03-28T03:00:00+02:00" or "...Z": the instant it names.
inline Instant InstantOf(const std::string& text) {
    const std::optional<Instant> local = schedule::UtcOf(text.substr(0, 19) + "Z");
    EXPECT_TRUE(local) << text;
    if (text.size() == 20 || !local)
        return local.value_or(Instant{});
    const int sign = text[19] == '-' ? -1 : 1;
    const std::chrono::minutes offset{
        sign * (std::stoi(text.substr(20, 2)) * 60 + std::stoi(text.substr(23, 2)))};
    return *local - offset;
}

// What the runner did: made a run, or found one missed, at the test clock's `at`.
struct Event {
    std::string name;
    bool ran = true;
    Instant due;
    Instant at;

    friend bool operator==(const Event&, const Event&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Event& e) {
        return out << e.name << (e.ran ? " ran " : " missed ") << schedule::UtcText(e.due) << " at "
                   << schedule::UtcText(e.at);
    }
};

// A room with a runner as the service will have one: it looks when the planner asks it to, when
// the wall clock is set, and when the switch comes back.
class Room {
public:
    explicit Room(const char* zone) : m_zone(schedule::Zone::Named(zone)) {}

    const schedule::Zone& Zone() const { return m_zone; }
    schedule::Timetable& Table() { return m_table; }
    const std::vector<Event>& Events() const { return m_events; }
    Instant Now() const { return m_now; }
    void SetNow(Instant now) { m_now = now; }

    void Put(const std::string& name, const std::string& body) {
        const schedule::Schedule schedule = schedule::ReadNewSchedule(
            service::ParseJson(body), ServiceRules(),
            {m_zone, m_now, [](const std::string& scene) { return scene == "evening"; }});
        schedule::PutSchedule(m_table, name, schedule, m_now, ServiceRules());
    }

    void Look() {
        const schedule::Plan plan = schedule::Look(m_table, m_zone, m_now, m_switchThere);
        for (const schedule::Miss& miss : plan.missed) {
            schedule::Settle(m_table, miss);
            m_events.push_back({miss.name, false, miss.due, m_now});
        }
        for (const schedule::Run& run : plan.runs) {
            schedule::Start(m_table, run);
            schedule::Finish(m_table, run, m_now, schedule::RunOutcome::kDone, "");
            m_events.push_back({run.name, true, run.due, m_now});
        }
    }

    // The clock runs to `until`, the runner waking whenever the planner asked it to.
    void RunTo(Instant until) {
        for (int wakes = 0; wakes < 1000; ++wakes) {
            const std::optional<Instant> wake =
                schedule::NextLook(m_table, m_zone, m_now, m_switchThere);
            if (!wake || *wake > until)
                break;
            // A wake-up at once after a look would be a busy loop.
            ASSERT_GT(*wake, m_now) << schedule::UtcText(m_now);
            m_now = *wake;
            Look();
        }
        m_now = until;
    }

    // The wall clock is set (NTP, an operator).
    void StepTo(Instant now) {
        m_now = now;
        Look();
    }

    void SwitchAway() { m_switchThere = false; }
    void SwitchBack() {
        m_switchThere = true;
        Look();
    }

    // Stopped, and started again at `now` from what schedules.json kept.
    void Restart(Instant now) {
        m_table = schedule::ReadSchedulesFile(schedule::SchedulesFileText(m_table), ServiceRules());
        StepTo(now);
    }

private:
    schedule::Zone m_zone;
    schedule::Timetable m_table;
    Instant m_now{};
    bool m_switchThere = true;
    std::vector<Event> m_events;
};

}  // namespace schedule_test
