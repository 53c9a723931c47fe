#include "service/MqttBridge.h"

#include <cstdio>

#include "protocol/Digits.h"
#include "service/Log.h"

namespace service {
namespace {

// A payload as a log line may show it: escaped, and cut.
std::string Shown(const std::string& payload) {
    std::string out = "\"";
    for (std::size_t i = 0; i < payload.size() && i < 40; ++i) {
        const auto ch = static_cast<unsigned char>(payload[i]);
        if (ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", ch);
            out += escaped;
        }
    }
    return out + (payload.size() > 40 ? "...\"" : "\"");
}

// Topic levels joined, without a temporary per level.
std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts)
        text += part;
    return text;
}

Json::Value Device(const MqttTopics& topics) {
    Json::Value device(Json::objectValue);
    device["identifiers"].append("korvex_" + topics.name);
    device["name"] = topics.name;
    device["model"] = "4x4 HDMI matrix switch";
    device["sw_version"] = KORVEX_VERSION;
    return device;
}

Json::Value Entity(const MqttTopics& topics, const std::string& id, const std::string& name) {
    const std::string base = topics.prefix + "/" + topics.name + "/";
    Json::Value entity(Json::objectValue);
    entity["name"] = name;
    entity["unique_id"] = "korvex_" + topics.name + "_" + id;
    entity["object_id"] = "korvex_" + topics.name + "_" + id;
    entity["availability_topic"] = base + "status";
    entity["payload_available"] = "online";
    entity["payload_not_available"] = "offline";
    entity["device"] = Device(topics);
    return entity;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DiscoveryDocuments(const MqttTopics& topics,
                                                                    const Labels& labels,
                                                                    const Scenes& scenes) {
    const std::string base = topics.prefix + "/" + topics.name + "/";
    const std::string node = "korvex_" + topics.name;
    std::vector<std::pair<std::string, std::string>> documents;
    Json::Value inputs(Json::arrayValue);
    for (const std::string& label : labels.inputs)
        inputs.append(label);
    for (int output = 1; output <= 4; ++output) {
        const std::string n = std::to_string(output);
        Json::Value select = Entity(topics, "output_" + n, labels.outputs[output - 1]);
        select["state_topic"] = Joined({base, "output/", n});
        select["command_topic"] = Joined({base, "output/", n, "/set"});
        select["options"] = inputs;
        select["icon"] = "mdi:video-input-hdmi";
        documents.emplace_back(
            Joined({topics.discoveryPrefix, "/select/", node, "/output_", n, "/config"}),
            CompactJson(select));
    }
    const std::string scenesTopic = topics.discoveryPrefix + "/select/" + node + "/scene/config";
    if (scenes.empty()) {
        // A select offers at least one option; without scenes there is none to offer.
        documents.emplace_back(scenesTopic, "");
    } else {
        Json::Value select = Entity(topics, "scene", "Scene");
        select["command_topic"] = base + "scene/set";
        for (const auto& [name, routes] : scenes)
            select["options"].append(name);
        select["optimistic"] = true;
        select["icon"] = "mdi:palette";
        documents.emplace_back(scenesTopic, CompactJson(select));
    }
    Json::Value button = Entity(topics, "read_routes", "Read routes");
    button["command_topic"] = base + "routes/read";
    button["payload_press"] = "PRESS";
    button["icon"] = "mdi:refresh";
    documents.emplace_back(topics.discoveryPrefix + "/button/" + node + "/read_routes/config",
                           CompactJson(button));
    return documents;
}

MqttBridge::MqttBridge(boost::asio::io_context& io, Hub& hub, MqttSettings settings,
                       MqttTopics topics)
    : m_hub(hub),
      m_self(hub.Join("mqtt")),
      m_topics(std::move(topics)),
      m_client(
          io,
          [&] {
              settings.willTopic = m_topics.prefix + "/" + m_topics.name + "/status";
              return std::move(settings);
          }(),
          *this) {
    m_hub.Listen(Audience::kMqtt, *this);
    m_hub.Counters().WatchMqtt([this] { return m_client.Connected(); });
}

MqttBridge::~MqttBridge() {
    m_hub.Counters().WatchMqtt({});
    m_hub.Unlisten(Audience::kMqtt);
}

void MqttBridge::Start() {
    m_client.Start();
}

void MqttBridge::Stop() {
    m_client.Stop();
}

std::string MqttBridge::Topic(const std::string& rest) const {
    return m_topics.prefix + "/" + m_topics.name + "/" + rest;
}

void MqttBridge::OnMqttConnected() {
    for (int output = 1; output <= 4; ++output)
        m_client.Subscribe(Topic("output/" + std::to_string(output) + "/set"));
    m_client.Subscribe(Topic("scene/set"));
    m_client.Subscribe(Topic("routes/read"));
    if (!m_topics.discoveryPrefix.empty())
        m_client.Subscribe(m_topics.discoveryPrefix + "/status");
    // The broker may have lost what it held: everything again.
    m_publishedOnline.reset();
    PublishDiscovery();
    PublishStates();
    PublishStatus();
}

void MqttBridge::OnMqttMessage(const std::string& topic, const std::string& payload,
                               bool /*retained*/) {
    if (!m_topics.discoveryPrefix.empty() && topic == m_topics.discoveryPrefix + "/status") {
        // Home Assistant came back: it asks for the entities again.
        if (payload == "online")
            PublishDiscovery();
        return;
    }
    if (topic == Topic("routes/read")) {
        m_hub.ReadRoutes(*m_self, [this](const Outcome& outcome) { Report(outcome); });
        return;
    }
    if (topic == Topic("scene/set")) {
        const auto scene = m_hub.GetScenes().find(payload);
        if (payload.size() > kMaxMqttPayload || scene == m_hub.GetScenes().end()) {
            Log(Priority::kWarning,
                "MQTT " + topic + ": " + Shown(payload) + " is not a scene; nothing sent");
            return;
        }
        m_hub.SetRoutes(*m_self, scene->second,
                        [this](const Outcome& outcome) { Report(outcome); });
        return;
    }
    for (int output = 1; output <= 4; ++output) {
        if (topic != Topic("output/" + std::to_string(output) + "/set"))
            continue;
        if (const std::optional<int> input = InputOf(topic, payload))
            m_hub.SetRoutes(*m_self, {{output, *input}},
                            [this](const Outcome& outcome) { Report(outcome); });
        return;
    }
}

std::optional<int> MqttBridge::InputOf(const std::string& topic, const std::string& payload) const {
    std::string why;
    if (payload.empty()) {
        why = "an empty payload";
    } else if (payload.size() > kMaxMqttPayload) {
        why = "a payload of " + std::to_string(payload.size()) + " bytes";
    } else if (!IsCleanText(payload)) {
        why = Shown(payload) + " is not UTF-8 text";
    } else {
        const Labels& labels = m_hub.GetLabels();
        for (int input = 1; input <= 4; ++input) {
            if (labels.inputs[input - 1] == payload)
                return input;
        }
        if (const int input = PortNumberOf(payload))
            return input;
        why = Shown(payload) + " is neither an input's label nor a number 1 to 4";
    }
    Log(Priority::kWarning, "MQTT " + topic + ": " + why + "; nothing sent");
    return std::nullopt;
}

void MqttBridge::Report(const Outcome& outcome) const {
    if (outcome.kind != Outcome::kDone)
        Log(Priority::kWarning, "MQTT: " + outcome.Message(m_hub.TimeoutMs()));
}

void MqttBridge::OnChange(const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRoutes:
            // Only what changed: twenty switches on a broker must not each say all they know
            // again.
            PublishStates(change.outputs);
            break;
        case ChangeKind::kConnection:
            PublishStatus();
            break;
        case ChangeKind::kLabels:
            PublishDiscovery();
            PublishStates();
            break;
        case ChangeKind::kScenes:
            PublishDiscovery();
            break;
        case ChangeKind::kLocks:
            break;
    }
}

void MqttBridge::PublishStatus() {
    const bool online = m_hub.Connected();
    if (m_publishedOnline == online)
        return;
    m_publishedOnline = online;
    m_client.Publish(Topic("status"), online ? "online" : "offline", true, 1);
}

void MqttBridge::PublishStates(std::uint8_t outputs) {
    const session::SwitchState& state = m_hub.Switch();
    const Labels& labels = m_hub.GetLabels();
    for (int output = 0; output < 4; ++output) {
        const std::optional<std::int32_t>& input = state.routes[output];
        if ((outputs & (1u << output)) != 0 && input && *input >= 0 && *input < 4)
            m_client.Publish(Topic("output/" + std::to_string(output + 1)), labels.inputs[*input],
                             true);
    }
}

void MqttBridge::PublishDiscovery() {
    if (m_topics.discoveryPrefix.empty())
        return;
    for (const auto& [topic, document] :
         DiscoveryDocuments(m_topics, m_hub.GetLabels(), m_hub.GetScenes()))
        m_client.Publish(topic, document, true);
}

}  // namespace service
