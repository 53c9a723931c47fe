/*
 * Records the hub's changes as numbered JSON entries and answers queries for those after a given
 * id. OnChange builds entries from the hub's new state, comparing labels and locks with copies of
 * the old; Keep numbers them, drops the oldest beyond the limit and starts the save timer. Save
 * writes the whole list through the StateStore, from which the constructor reads it back.
 */
#include "service/hub/History.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>
#include <tuple>

#include "edidjson/RoutesJson.h"
#include "service/hub/Hub.h"
#include "service/base/Json.h"
#include "service/base/Log.h"
#include "service/state/RouteSet.h"
#include "service/state/StateStore.h"

namespace service {

std::string UtcTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Walks the query one parameter at a time and ignores those with other names. "?x=1&since=7" sets
// `since` to 7; on a refusal `since` is left untouched.
std::string HistorySince(std::string_view target, std::uint64_t& since) {
    const std::size_t query = target.find('?');
    std::optional<std::uint64_t> given;
    for (std::string_view rest = query == std::string_view::npos ? "" : target.substr(query + 1);
         !rest.empty();) {
        const std::string_view parameter = rest.substr(0, rest.find('&'));
        // The last parameter has no & after it, and removing more than `rest` holds would be
        // undefined.
        rest.remove_prefix(std::min(rest.size(), parameter.size() + 1));
        // A bare "since" is let through so that it is refused below as empty, not silently
        // ignored.
        if (parameter != "since" && !parameter.starts_with("since="))
            continue;
        // "since=" is 6 characters. For the bare "since" of 5, substr(6) would throw; the minimum
        // gives an empty text instead.
        const std::string_view text = parameter.substr(std::min(parameter.size(), std::size_t{6}));
        std::uint64_t id = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
        // The end must be reached, so "7x" is refused, as are "-1" and a number too large for 64
        // bits. A `given` already set means a second since.
        if (given || text.empty() || error != std::errc() || end != text.data() + text.size())
            return "since is the id of a change, once: a number from 0";
        given = id;
    }
    since = given.value_or(0);
    return {};
}

History::History(LoopClock& clock, Hub& hub, StateStore& store, std::chrono::milliseconds saveDelay)
    : m_hub(hub),
      m_store(store),
      m_labels(hub.GetLabels()),
      m_locks(hub.GetLocks()),
      m_saveTimer(clock.NewTimer()),
      m_saveDelay(saveDelay) {
    for (const Json::Value& change : store.GetHistory())
        m_changes.push_back(change);
    // Numbering goes on from the last stored entry, so ids keep rising across restarts and a
    // client's `since` stays usable.
    if (!m_changes.empty())
        m_lastId = m_changes.back()["id"].asUInt64();
    m_hub.Listen(Audience::kHistory, *this);
}

// Stops listening first, then writes at once what the timer had still to save.
History::~History() {
    m_hub.Unlisten(Audience::kHistory);
    if (m_unsaved)
        Save();
}

Json::Value History::Body(std::uint64_t since) const {
    Json::Value body(Json::objectValue);
    Json::Value& changes = body["changes"] = Json::Value(Json::arrayValue);
    for (const Json::Value& change : m_changes) {
        // Ids start at 1, so a `since` of 0 takes every entry.
        if (change["id"].asUInt64() > since)
            changes.append(change);
    }
    return body;
}

std::string History::Json(std::uint64_t since) const {
    return CompactJson(Body(since));
}

// A failed write is only logged: the entries stay in memory and go out with the next save. The
// exception must not escape, since the destructor calls this too.
void History::Save() {
    m_unsaved = false;
    try {
        m_store.SetHistory(Body(0));
    } catch (const std::exception& error) {
        Log(Priority::kWarning, std::string(error.what()) + "; the history is kept in memory");
    }
}

Json::Value History::Entry(const char* what, std::string_view by) const {
    Json::Value entry(Json::objectValue);
    entry["time"] = UtcTime(std::chrono::system_clock::now());
    entry["what"] = what;
    entry["by"] = std::string(by);
    return entry;
}

void History::Keep(Json::Value entry) {
    entry["id"] = Json::UInt64(++m_lastId);
    m_changes.push_back(std::move(entry));
    if (m_changes.size() > kKeptChanges)
        m_changes.pop_front();
    // A running timer is not restarted, so steady changes cannot put the write off. With the
    // default delay, changes at 0, 0.4 and 0.9 s are written together at about 1 s.
    if (m_unsaved)
        return;
    m_unsaved = true;
    m_saveTimer->After(m_saveDelay, [this] { Save(); });
}

void History::OnChange(const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRoutes:
            for (int output = 0; output < session::kOutputs; ++output) {
                if ((change.outputs & (1U << output)) == 0)
                    continue;
                Json::Value entry = Entry("route", change.by);
                entry["output"] = output + 1;
                const auto& input = m_hub.Switch().routes[static_cast<std::size_t>(output)];
                // Inputs count from 0 in the switch state and from 1 in the history; an unknown
                // route is written as null.
                entry["input"] = input ? Json::Value(*input + 1) : Json::Value();
                Keep(std::move(entry));
            }
            break;
        case ChangeKind::kConnection:
        case ChangeKind::kSchedules:
            break;
        case ChangeKind::kLabels: {
            const Labels& labels = m_hub.GetLabels();
            for (const auto& [side, before, after] :
                 {std::tuple{"input", &m_labels.inputs, &labels.inputs},
                  std::tuple{"output", &m_labels.outputs, &labels.outputs}}) {
                for (std::size_t i = 0; i < after->size(); ++i) {
                    // Only texts that differ from the copy make an entry, so storing the same
                    // label again leaves no trace.
                    if ((*before)[i] == (*after)[i])
                        continue;
                    Json::Value entry = Entry("label", change.by);
                    entry[side] = static_cast<int>(i + 1);
                    entry["label"] = (*after)[i];
                    Keep(std::move(entry));
                }
            }
            // The new labels become the basis for the next comparison; otherwise the next label
            // change would report these again.
            m_labels = labels;
            break;
        }
        case ChangeKind::kScenes: {
            Json::Value entry = Entry("scene", change.by);
            entry["scene"] = std::string(change.scene);
            // A deleted scene is no longer in the hub by now, so its entry has null for the
            // routes.
            const auto found = m_hub.GetScenes().find(std::string(change.scene));
            entry["routes"] =
                found == m_hub.GetScenes().end() ? Json::Value() : RouteSetJson(found->second);
            Keep(std::move(entry));
            break;
        }
        case ChangeKind::kLocks: {
            const Locks& locks = m_hub.GetLocks();
            for (std::size_t i = 0; i < locks.size(); ++i) {
                // The bit alone is not enough: the holder must differ from the copy too. A lock
                // without a holder is an empty string, written as null.
                if ((change.outputs & (1U << i)) == 0 || locks[i] == m_locks[i])
                    continue;
                Json::Value entry = Entry("lock", change.by);
                entry["output"] = static_cast<int>(i + 1);
                entry["holder"] = locks[i].empty() ? Json::Value() : Json::Value(locks[i]);
                Keep(std::move(entry));
            }
            m_locks = locks;
            break;
        }
    }
}

}  // namespace service
