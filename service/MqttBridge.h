// The switch on an MQTT broker, for scripts and Home Assistant. Under PREFIX/NAME/: "status"
// (online while the service runs and the switch answers; retained, and the will), "output/N"
// (the label of the input it shows; retained), and the commands "output/N/set" (a label or a
// number 1..4), "scene/set" (a scene's name) and "routes/read". Home Assistant finds the switch
// by discovery: a select per output, a select for the scenes, a button to read the routes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>

#include "service/Core.h"
#include "service/MqttClient.h"

namespace service {

struct MqttTopics {
    std::string prefix;           // "korvex"
    std::string discoveryPrefix;  // "homeassistant"; empty: no discovery
    std::string name;             // the switch's name
};

// A command payload longer than this is refused unread.
inline constexpr std::size_t kMaxMqttPayload = 64;

class MqttBridge : public MqttClient::Handler, public SwitchConnection::Listener {
public:
    MqttBridge(boost::asio::io_context& io, Core& core, MqttSettings settings, MqttTopics topics);

    void Start();
    // Says "offline" and leaves the broker.
    void Stop();

    // MqttClient::Handler
    void OnMqttConnected() override;
    void OnMqttMessage(const std::string& topic, const std::string& payload,
                       bool retained) override;
    // SwitchConnection::Listener
    void OnSwitchEvent(const session::Event& event) override;
    void OnConnectionChanged(bool connected) override;

private:
    std::string Topic(const std::string& rest) const;
    void OnChange(const std::string& type);
    void PublishStatus();
    // The states of the outputs whose bits are set (bit 0: output 1).
    void PublishStates(std::uint8_t outputs = 0xF);
    void PublishDiscovery();
    // The input (1..4) a set payload names, or nullopt after saying why not.
    std::optional<int> InputOf(const std::string& topic, const std::string& payload) const;
    void Report(const Outcome& outcome) const;

    Core& m_core;
    MqttTopics m_topics;
    MqttClient m_client;
    bool m_bAnswered = false;  // the switch answered since the line came up
    std::optional<bool> m_publishedOnline;
};

// The discovery documents: (topic, retained payload) pairs; an empty payload removes the entity.
std::vector<std::pair<std::string, std::string>> DiscoveryDocuments(const MqttTopics& topics,
                                                                    const Labels& labels,
                                                                    const Scenes& scenes);

}  // namespace service
