// The last changes and who made them, for GET /api/v1/history: each route, label, scene and
// lock that changed, with the time and the client ("page 10.0.0.7", "front panel"), oldest
// first. Kept in memory: a restart begins it again.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "service/Change.h"
#include "service/Labels.h"
#include "service/Locks.h"

namespace service {

class Hub;

inline constexpr std::size_t kKeptChanges = 256;

class History : public ChangeListener {
public:
    explicit History(Hub& hub);
    ~History() override;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // {"changes": [{"time": "2026-12-17T10:42:07Z", "what": "route", "output": 1, "input": 3,
    // "by": "page 10.0.0.7"}, ...]}
    std::string Json() const;

    void OnChange(const Change& change) override;

private:
    // Starts an entry of `what` made by `by` now.
    Json::Value Entry(const char* what, std::string_view by) const;
    void Keep(Json::Value entry);

    Hub& m_hub;
    std::deque<Json::Value> m_changes;
    // As they were before the change: what a change of them changed is found against these.
    Labels m_labels;
    Locks m_locks;
};

// "2026-12-17T10:42:07Z": the time in UTC, to the second.
std::string UtcTime(std::chrono::system_clock::time_point time);

}  // namespace service
