// The last changes and who made them, for GET /api/v1/history: each route, label, scene and
// lock that changed, with its id, the time and the client ("page 10.0.0.7", "front panel"),
// oldest first. Kept in the state directory, written whole a moment after a change (a burst
// is one write) and when the history goes, and read at start.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "service/hub/Change.h"
#include "service/state/HistoryFile.h"
#include "service/state/Labels.h"
#include "service/state/Locks.h"
#include "service/base/LoopClock.h"

namespace service {

class Hub;
class StateStore;

// How long after a change the history is written: the changes of a burst are one write.
inline constexpr std::chrono::milliseconds kHistorySaveDelay{1000};

class History : public ChangeListener {
public:
    History(LoopClock& clock, Hub& hub, StateStore& store,
            std::chrono::milliseconds saveDelay = kHistorySaveDelay);
    // Writes what is not written yet.
    ~History() override;
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // {"changes": [{"id": 7, "time": "2026-12-17T10:42:07Z", "what": "route", "output": 1,
    // "input": 3, "by": "page 10.0.0.7"}, ...]}, those after the id `since` (0: all).
    std::string Json(std::uint64_t since = 0) const;

    void OnChange(const Change& change) override;

private:
    // Starts an entry of `what` made by `by` now.
    Json::Value Entry(const char* what, std::string_view by) const;
    void Keep(Json::Value entry);
    Json::Value Body(std::uint64_t since) const;
    void Save();

    Hub& m_hub;
    StateStore& m_store;
    std::deque<Json::Value> m_changes;
    std::uint64_t m_lastId = 0;
    // As they were before the change: what a change of them changed is found against these.
    Labels m_labels;
    Locks m_locks;
    std::unique_ptr<Timer> m_saveTimer;
    std::chrono::milliseconds m_saveDelay;
    bool m_unsaved = false;
};

// The id that GET /api/v1/history?since=ID names in `target`, 0 without one. Returns why it is
// not a number given once, or "" with `since` set.
std::string HistorySince(std::string_view target, std::uint64_t& since);

// "2026-12-17T10:42:07Z": the time in UTC, to the second.
std::string UtcTime(std::chrono::system_clock::time_point time);

}  // namespace service
