// Where the switch stands on an MQTT broker (its topics, the ids that name it) and the documents
// by which Home Assistant finds it: a select and a lock per output, a select and a scene entity
// per scene, a button to read the routes and a diagnostic sensor of the line to the switch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/state/Labels.h"
#include "service/state/StateStore.h"
#include "service/schedule/Timetable.h"

namespace service {

inline constexpr std::string_view kDefaultMqttPrefix = "korvex";
// The reason in "status/attributes" of a service that stopped, as it says before it goes.
inline constexpr std::string_view kStoppedReason = "the service stopped";

struct MqttTopics {
    std::string prefix = std::string(kDefaultMqttPrefix);
    std::string discoveryPrefix = "homeassistant";       // empty: no discovery
    std::string name;                                    // the switch's name
    std::string haStatusTopic = "homeassistant/status";  // where Home Assistant says it is back
    std::string pageUrl;              // the page's address for other machines; empty: none
    std::string area;                 // where the switch is; empty: not said
    std::vector<std::string> groups;  // the groups of rooms it takes commands of
    std::string groupPrefix = "korvex/groups";

    // "PREFIX/NAME/" and a topic under it.
    std::string Base() const;
    std::string Topic(std::string_view rest) const;
    // The device's id and the start of every unique id: "korvex_NAME" for the default prefix
    // (as it has always been, so existing entities keep their history), else with the prefix in
    // it, so that one name under two prefixes is two devices.
    std::string NodeId() const;
    // The broker's client id, with the prefix in it on the same terms.
    std::string ClientId() const;
    // Every topic under Base() that this service publishes or listens to: what --forget may
    // remove, and nothing of a service whose topics happen to lie below Base().
    std::vector<std::string> OwnTopics() const;
    // A schedule's state under Base(): "schedule/ID/enabled" or "schedule/ID/next".
    bool IsScheduleState(std::string_view topic) const;
    // The discovery topic of one entity ("homeassistant/select/NODE/output_1/config").
    std::string ConfigTopic(std::string_view component, std::string_view object) const;
    // A group's command topic: "GROUPS/GROUP/rest".
    std::string GroupTopic(std::string_view group, std::string_view rest) const;
};

// A scene's name as an id: letters, digits and "-" as they are, every other byte "_XX" (hex), so
// that two names never share an id ("Movie night" -> "Movie_20night").
std::string SceneObjectId(std::string_view name);

// Per schedule, under "schedule/ID/" (ID: SceneObjectId of its name, a topic level whatever the
// name): a switch of whether it is enabled ("enabled", ON or OFF, command "enabled/set") and a
// timestamp sensor of its next run ("next"). (topic, retained payload) pairs.
std::vector<std::pair<std::string, std::string>> ScheduleDocuments(
    const MqttTopics& topics, const schedule::Timetable& schedules);

// The discovery documents: (topic, retained payload) pairs; an empty payload removes the entity.
std::vector<std::pair<std::string, std::string>> DiscoveryDocuments(const MqttTopics& topics,
                                                                    const Labels& labels,
                                                                    const Scenes& scenes);

}  // namespace service
