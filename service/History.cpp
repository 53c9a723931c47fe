/*
 * Turns the changes that the hub broadcasts into JSON entries and keeps the latest of them in
 * memory. The hub calls OnChange, which builds one entry for each output, label or scene touched
 * and hands it to Keep; Json later wraps what is kept for the reader. A label or lock change does
 * not carry its old values, so copies of both are held here, compared with the hub's current ones
 * and then renewed. This needs the hub to store a change before it broadcasts it.
 */
#include "service/History.h"

#include <ctime>
#include <tuple>

#include "edidjson/RoutesJson.h"
#include "service/Hub.h"
#include "service/Json.h"
#include "service/RouteSet.h"

namespace service {

// The text takes 20 characters and a terminator, so it fits the buffer. gmtime_r fills the
// caller's own struct rather than one shared by the process.
std::string UtcTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

History::History(Hub& hub) : m_hub(hub), m_labels(hub.GetLabels()), m_locks(hub.GetLocks()) {
    m_hub.Listen(Audience::kHistory, *this);
}

History::~History() {
    m_hub.Unlisten(Audience::kHistory);
}

std::string History::Json() const {
    Json::Value body(Json::objectValue);
    Json::Value& changes = body["changes"] = Json::Value(Json::arrayValue);
    for (const Json::Value& change : m_changes)
        changes.append(change);
    return CompactJson(body);
}

Json::Value History::Entry(const char* what, std::string_view by) const {
    Json::Value entry(Json::objectValue);
    entry["time"] = UtcTime(std::chrono::system_clock::now());
    entry["what"] = what;
    entry["by"] = std::string(by);
    return entry;
}

// The limit is applied after adding: the 257th entry makes the first one go, which leaves 256.
void History::Keep(Json::Value entry) {
    m_changes.push_back(std::move(entry));
    if (m_changes.size() > kKeptChanges)
        m_changes.pop_front();
}

void History::OnChange(const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRoutes:
            // One change may cover several outputs: a mask of 5 (bits 0 and 2) gives entries for
            // outputs 1 and 3.
            for (int output = 0; output < session::kOutputs; ++output) {
                if ((change.outputs & (1U << output)) == 0)
                    continue;
                Json::Value entry = Entry("route", change.by);
                entry["output"] = output + 1;
                const auto& input = m_hub.Switch().routes[static_cast<std::size_t>(output)];
                // Inputs are counted from 0 in the switch state and from 1 in the entry; an output
                // without an input gets null.
                entry["input"] = input ? Json::Value(*input + 1) : Json::Value();
                Keep(std::move(entry));
            }
            break;
        case ChangeKind::kConnection:
            break;
        case ChangeKind::kLabels: {
            const Labels& labels = m_hub.GetLabels();
            for (const auto& [side, before, after] :
                 {std::tuple{"input", &m_labels.inputs, &labels.inputs},
                  std::tuple{"output", &m_labels.outputs, &labels.outputs}}) {
                // The old list is indexed with the new list's length, so both must be equally
                // long.
                for (std::size_t i = 0; i < after->size(); ++i) {
                    if ((*before)[i] == (*after)[i])
                        continue;
                    Json::Value entry = Entry("label", change.by);
                    entry[side] = static_cast<int>(i + 1);
                    entry["label"] = (*after)[i];
                    Keep(std::move(entry));
                }
            }
            // Renewed only after both lists are compared; otherwise the next change would report
            // these labels again.
            m_labels = labels;
            break;
        }
        case ChangeKind::kScenes: {
            Json::Value entry = Entry("scene", change.by);
            entry["scene"] = std::string(change.scene);
            // A deleted scene is no longer found, and its entry has null for the routes.
            const auto found = m_hub.GetScenes().find(std::string(change.scene));
            entry["routes"] =
                found == m_hub.GetScenes().end() ? Json::Value() : RouteSetJson(found->second);
            Keep(std::move(entry));
            break;
        }
        case ChangeKind::kLocks: {
            const Locks& locks = m_hub.GetLocks();
            for (std::size_t i = 0; i < locks.size(); ++i) {
                if ((change.outputs & (1U << i)) == 0 || locks[i] == m_locks[i])
                    continue;
                Json::Value entry = Entry("lock", change.by);
                entry["output"] = static_cast<int>(i + 1);
                // An empty holder means that the output was unlocked, written as null.
                entry["holder"] = locks[i].empty() ? Json::Value() : Json::Value(locks[i]);
                Keep(std::move(entry));
            }
            m_locks = locks;
            break;
        }
    }
}

}  // namespace service
