/*
 * Turns a change the hub reports into one JSON event on the feed, and gives out the whole state as
 * a JSON text. The object listens to the hub from its construction to its destruction, so the hub
 * must outlive it. OnChange publishes the hub's present values, which raises the feed's last
 * number; StateJson compares that number with the one its cached text was built at, and rebuilds
 * the text when they differ.
 */
#include "service/http/ChangeEvents.h"

#include "edidjson/RoutesJson.h"
#include "service/hub/Hub.h"
#include "service/base/Json.h"
#include "session/SwitchState.h"

namespace service {

ChangeEvents::ChangeEvents(Hub& hub, EventFeed& feed) : m_hub(hub), m_feed(feed) {
    m_hub.Listen(Audience::kEvents, *this);
}

ChangeEvents::~ChangeEvents() {
    m_hub.Unlisten(Audience::kEvents);
}

std::string ChangeEvents::StateJson(std::string_view viewer, const ClientAccess& access) {
    // Every change is an event: the last event's number says whether the text is still true.
    if (m_stateJsonId != m_feed.LastId())
        BuildStateJson();
    // The members that differ by viewer go in last, after the text shared by all.
    std::string text = m_stateJson;
    // Takes off the closing brace so that members can be appended: {"name":"A"} becomes
    // {"name":"A","you":...}. The leading comma is valid because the shared object has members
    // whatever state the hub is in.
    text.pop_back();
    return text + ",\"you\":" + CompactJson(Json::Value(std::string(viewer))) +
           ",\"access\":" + CompactJson(AccessJson(access, session::kOutputs)) + "}";
}

void ChangeEvents::BuildStateJson() {
    Json::Value state(Json::objectValue);
    state["name"] = m_hub.Name();
    state["area"] = m_hub.Area().empty() ? Json::Value() : Json::Value(m_hub.Area());
    state["connected"] = m_hub.Connected();
    if (!m_hub.Connected())
        state["reason"] = m_hub.Reason();
    state["routes"] = edidjson::RoutesJson(m_hub.Switch().routes);
    state["labels"] = LabelsJson(m_hub.GetLabels());
    state["scenes"] = ScenesJson(m_hub.GetScenes());
    state["locks"] = LocksJson(m_hub.GetLocks());
    // The same number the cache is stamped with below, so the text tells its reader which events
    // it already holds.
    state["seq"] = Json::UInt64(m_feed.LastId());
    m_stateJson = CompactJson(state);
    m_stateJsonId = m_feed.LastId();
}

void ChangeEvents::OnChange(const Change& change) {
    Json::Value data(Json::objectValue);
    const char* type = "route";
    switch (change.kind) {
        case ChangeKind::kRoutes:
            data["routes"] = edidjson::RoutesJson(m_hub.Switch().routes, change.outputs);
            data["by"] = std::string(change.by);
            break;
        case ChangeKind::kConnection:
            type = "connection";
            data["connected"] = m_hub.Connected();
            if (!m_hub.Connected())
                data["reason"] = m_hub.Reason();
            break;
        case ChangeKind::kLabels:
            type = "labels";
            // Replaces the whole object, so "by" has to be added after it.
            data = LabelsJson(m_hub.GetLabels());
            data["by"] = std::string(change.by);
            break;
        case ChangeKind::kScenes:
            // The scenes by name, as the state has them: a member more would read as a scene.
            type = "scenes";
            data = ScenesJson(m_hub.GetScenes());
            break;
        case ChangeKind::kLocks:
            type = "locks";
            data = LocksJson(m_hub.GetLocks());
            data["by"] = std::string(change.by);
            break;
        case ChangeKind::kSchedules:
            type = "schedules";
            data = m_hub.SchedulesJson();
            break;
    }
    // Publishing outdates the cached state, even for schedules, which that state does not hold.
    m_feed.Publish(type, CompactJson(data));
}

}  // namespace service
