/*
 * Turns the settings of one switch into its topics and ids, and its labels, scenes and schedules
 * into the JSON documents that describe them to Home Assistant. Nothing here talks to a broker or
 * keeps state: the document functions return pairs of topic and payload for the caller to publish.
 * Each document with content starts in Entity, which sets the ids, the availability and the device
 * block, and then gets the topics and payloads of its kind. Names of scenes and schedules go
 * through SceneObjectId before they become part of a topic, where a raw "/", "+" or "#" would have
 * a meaning of its own.
 */
#include "service/mqtt/Discovery.h"

#include <json/value.h>

#include <cctype>
#include <cstdio>

#include "service/base/Json.h"

namespace service {
namespace {

// Labels are indexed with the output number less one, so there must be at least this many output
// labels.
constexpr int kOutputs = 4;

// The test against 0x80 keeps the bytes of UTF-8 sequences out whatever the locale says. "_" is
// not an id character, which leaves it free as the escape mark of SceneObjectId.
bool IsIdCharacter(unsigned char ch) {
    return ch < 0x80 && (std::isalnum(ch) != 0 || ch == '-');
}

// A topic prefix as a part of an id: its levels joined by "_".
std::string PrefixPart(std::string_view prefix) {
    // "site/hall-1" becomes "site_hall-1": the slash is replaced, the hyphen stays.
    std::string part;
    for (const char ch : prefix)
        part += IsIdCharacter(static_cast<unsigned char>(ch)) ? ch : '_';
    return part;
}

// An entity id as Home Assistant would make it of `id` (lower case, runs of anything but
// letters and digits as one "_"), so that the id asked for is the one it gets.
std::string EntityId(std::string_view component, std::string_view id) {
    // "select" with "korvex_Hall-2_output_1" gives "select.korvex_hall_2_output_1". A "_" is added
    // only after a letter or digit, so none leads and none is doubled.
    std::string slug;
    for (const char ch : id) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) != 0 && byte < 0x80)
            slug += static_cast<char>(std::tolower(byte));
        else if (!slug.empty() && slug.back() != '_')
            slug += '_';
    }
    // An id that ends in "-" or in an escaped character's mark would otherwise keep a trailing
    // "_".
    while (!slug.empty() && slug.back() == '_')
        slug.pop_back();
    return std::string(component) + "." + slug;
}

Json::Value Device(const MqttTopics& topics) {
    Json::Value device(Json::objectValue);
    // Home Assistant gathers entities with the same identifier under one device, so each entity
    // must carry the same node id here.
    device["identifiers"].append(topics.NodeId());
    device["name"] = topics.name;
    device["manufacturer"] = "KORVEX";
    device["model"] = "4x4 HDMI matrix switch";
    // The optional keys are left out when there is nothing to say, rather than sent as empty
    // strings.
    if (!topics.pageUrl.empty())
        device["configuration_url"] = topics.pageUrl;
    if (!topics.area.empty())
        device["suggested_area"] = topics.area;
    return device;
}

Json::Value Origin() {
    Json::Value origin(Json::objectValue);
    origin["name"] = "korvexd";
    origin["sw_version"] = KORVEX_VERSION;
    return origin;
}

// What every entity has; `available` ties it to the status topic.
Json::Value Entity(const MqttTopics& topics, std::string_view component, const std::string& id,
                   const std::string& name, bool available = true) {
    Json::Value entity(Json::objectValue);
    // Beginning with the node id keeps the entities of two switches apart: output 1 of "hall" is
    // "korvex_hall_output_1" under the default prefix.
    const std::string uniqueId = topics.NodeId() + "_" + id;
    entity["name"] = name;
    entity["unique_id"] = uniqueId;
    entity["default_entity_id"] = EntityId(component, uniqueId);
    // For Home Assistant before 2025.10; later ones ignore it beside default_entity_id.
    entity["object_id"] = uniqueId;
    if (available) {
        // The two words must stay the ones the bridge publishes on "status", or entities would not
        // follow its changes.
        entity["availability_topic"] = topics.Topic("status");
        entity["payload_available"] = "online";
        entity["payload_not_available"] = "offline";
    }
    entity["device"] = Device(topics);
    entity["origin"] = Origin();
    return entity;
}

}  // namespace

std::string MqttTopics::Base() const {
    return prefix + "/" + name + "/";
}

// The rest is appended as it stands, so it may hold wildcards: Topic("output/+/set") is a filter
// to subscribe to.
std::string MqttTopics::Topic(std::string_view rest) const {
    std::string topic = Base();
    topic += rest;
    return topic;
}

std::string MqttTopics::NodeId() const {
    if (prefix == kDefaultMqttPrefix)
        return "korvex_" + name;
    // Prefix "site/a" and name "hall" give "korvex_site_a_hall".
    return "korvex_" + PrefixPart(prefix) + "_" + name;
}

std::string MqttTopics::ClientId() const {
    // A broker closes the connection of a client when another one arrives with the same id, so two
    // services on one broker need different ids.
    if (prefix == kDefaultMqttPrefix)
        return "korvexd-" + name;
    return "korvexd-" + PrefixPart(prefix) + "-" + name;
}

std::vector<std::string> MqttTopics::OwnTopics() const {
    // Seven fixed topics and six for each of four outputs make 31. Schedule topics depend on the
    // schedules' names and are not listed; IsScheduleState recognises their states by shape.
    std::vector<std::string> own;
    for (const char* rest :
         {"status", "status/attributes", "scene", "scene/set", "routes/read", "info", "result"})
        own.push_back(Topic(rest));
    for (int output = 1; output <= kOutputs; ++output) {
        const std::string n = "output/" + std::to_string(output);
        // The empty ending stands for the output's own state topic, "output/1".
        for (const char* rest :
             {"", "/attributes", "/set", "/lock", "/lock/attributes", "/lock/set"})
            own.push_back(Topic(n + rest));
    }
    return own;
}

bool MqttTopics::IsScheduleState(std::string_view topic) const {
    const std::string head = Topic("schedule/");
    if (!topic.starts_with(head))
        return false;
    topic.remove_prefix(head.size());
    // "schedule/Night/next" leaves "Night/next" here, so the slash is at 5 and the state is
    // "next". A slash at 0 would mean an empty id. For "Night/enabled/set" the rest is
    // "enabled/set", so a command topic is no state.
    const std::size_t slash = topic.find('/');
    if (slash == 0 || slash == std::string_view::npos)
        return false;
    const std::string_view state = topic.substr(slash + 1);
    return state == "enabled" || state == "next";
}

std::string MqttTopics::ConfigTopic(std::string_view component, std::string_view object) const {
    // The object is not checked: "+" makes a filter for all entities of a component, and an empty
    // one gives the "//config" form that the bridge cuts its comparison prefix from.
    std::string topic = discoveryPrefix + "/";
    topic += component;
    topic += "/" + NodeId() + "/";
    topic += object;
    return topic + "/config";
}

std::string MqttTopics::GroupTopic(std::string_view group, std::string_view rest) const {
    // Neither the switch's prefix nor its name is in it, so all rooms of a group listen to the
    // same topic.
    std::string topic = groupPrefix + "/";
    topic += group;
    topic += "/";
    topic += rest;
    return topic;
}

std::string SceneObjectId(std::string_view name) {
    std::string id;
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (IsIdCharacter(byte)) {
            id += ch;
        } else {
            // Room for "_", two hex digits and the terminator; a byte never needs more digits. "é"
            // is two bytes in UTF-8 and becomes "_C3_A9", and a "_" in the name becomes "_5F", so
            // it cannot pass for an escape.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02X", byte);
            id += escaped;
        }
    }
    return id;
}

std::vector<std::pair<std::string, std::string>> DiscoveryDocuments(const MqttTopics& topics,
                                                                    const Labels& labels,
                                                                    const Scenes& scenes) {
    std::vector<std::pair<std::string, std::string>> documents;
    // Built once and given to each output's select. The bridge publishes an output's state as one
    // of these labels, so the list and the states must come from the same labels.
    Json::Value inputs(Json::arrayValue);
    for (const std::string& label : labels.inputs)
        inputs.append(label);
    for (int output = 1; output <= kOutputs; ++output) {
        const std::string n = std::to_string(output);
        Json::Value select = Entity(topics, "select", "output_" + n, labels.outputs[output - 1]);
        select["state_topic"] = topics.Topic("output/" + n);
        select["command_topic"] = topics.Topic("output/" + n + "/set");
        // The input's number: what an automation can keep to while the labels change.
        select["json_attributes_topic"] = topics.Topic("output/" + n + "/attributes");
        select["options"] = inputs;
        select["icon"] = "mdi:video-input-hdmi";
        documents.emplace_back(topics.ConfigTopic("select", "output_" + n), CompactJson(select));
        // Held by "mqtt" when Home Assistant locks it; one held by another owner is refused
        // and stays locked.
        Json::Value lock =
            Entity(topics, "lock", "output_" + n + "_lock", labels.outputs[output - 1] + " lock");
        lock["state_topic"] = topics.Topic("output/" + n + "/lock");
        lock["command_topic"] = topics.Topic("output/" + n + "/lock/set");
        lock["json_attributes_topic"] = topics.Topic("output/" + n + "/lock/attributes");
        lock["payload_lock"] = "LOCK";
        lock["payload_unlock"] = "UNLOCK";
        lock["state_locked"] = "LOCKED";
        lock["state_unlocked"] = "UNLOCKED";
        documents.emplace_back(topics.ConfigTopic("lock", "output_" + n + "_lock"),
                               CompactJson(lock));
    }
    // Both branches use this topic, so the empty payload reaches the very document that an earlier
    // set of scenes left on the broker.
    const std::string scenesTopic = topics.ConfigTopic("select", "scene");
    if (scenes.empty()) {
        // A select offers at least one option; without scenes there is none to offer.
        documents.emplace_back(scenesTopic, "");
    } else {
        Json::Value select = Entity(topics, "select", "scene", "Scene");
        // The scene whose routes stand now, or "None".
        select["state_topic"] = topics.Topic("scene");
        select["command_topic"] = topics.Topic("scene/set");
        for (const auto& [name, routes] : scenes)
            select["options"].append(name);
        select["icon"] = "mdi:palette";
        documents.emplace_back(scenesTopic, CompactJson(select));
    }
    for (const auto& [name, routes] : scenes) {
        const std::string id = "scene_" + SceneObjectId(name);
        Json::Value scene = Entity(topics, "scene", id, name);
        scene["command_topic"] = topics.Topic("scene/set");
        // The name goes out unescaped, since the command handler takes the payload as the scene's
        // name. All scene entities share one command topic and differ only here.
        scene["payload_on"] = name;
        scene["icon"] = "mdi:palette";
        documents.emplace_back(topics.ConfigTopic("scene", id), CompactJson(scene));
    }
    Json::Value button = Entity(topics, "button", "read_routes", "Read routes");
    button["command_topic"] = topics.Topic("routes/read");
    // The handler of this topic does not look at the payload; any message starts a reading.
    button["payload_press"] = "PRESS";
    button["entity_category"] = "diagnostic";
    button["icon"] = "mdi:refresh";
    documents.emplace_back(topics.ConfigTopic("button", "read_routes"), CompactJson(button));
    // Off, never unavailable, while the switch or the service is away: it has no availability
    // of its own, and the will says "offline" on its state topic.
    Json::Value line = Entity(topics, "binary_sensor", "connection", "Connection", false);
    line["state_topic"] = topics.Topic("status");
    line["payload_on"] = "online";
    line["payload_off"] = "offline";
    line["device_class"] = "connectivity";
    line["entity_category"] = "diagnostic";
    line["json_attributes_topic"] = topics.Topic("status/attributes");
    documents.emplace_back(topics.ConfigTopic("binary_sensor", "connection"), CompactJson(line));
    return documents;
}

std::vector<std::pair<std::string, std::string>> ScheduleDocuments(
    const MqttTopics& topics, const schedule::Timetable& schedules) {
    // Only schedules that exist get documents. Those of deleted ones are removed by the bridge,
    // which compares the topics with the ones it published before.
    std::vector<std::pair<std::string, std::string>> documents;
    for (const auto& [name, entry] : schedules) {
        // A schedule "Night" has its states under "schedule/Night/" and its entities as
        // "schedule_Night" and "schedule_Night_next".
        const std::string level = "schedule/" + SceneObjectId(name) + "/";
        const std::string id = "schedule_" + SceneObjectId(name);
        Json::Value enabled = Entity(topics, "switch", id, name);
        enabled["state_topic"] = topics.Topic(level + "enabled");
        enabled["command_topic"] = topics.Topic(level + "enabled/set");
        enabled["payload_on"] = "ON";
        enabled["payload_off"] = "OFF";
        enabled["icon"] = "mdi:calendar-clock";
        documents.emplace_back(topics.ConfigTopic("switch", id), CompactJson(enabled));
        Json::Value next = Entity(topics, "sensor", id + "_next", name + " next run");
        next["state_topic"] = topics.Topic(level + "next");
        next["device_class"] = "timestamp";
        documents.emplace_back(topics.ConfigTopic("sensor", id + "_next"), CompactJson(next));
    }
    return documents;
}

}  // namespace service
