// The switch on an MQTT broker, for scripts and Home Assistant. Under PREFIX/NAME/: "status"
// (online while the service runs and the switch answers; retained, and the will), "output/N"
// (the label of the input it shows; retained), and the commands "output/N/set" (a label or a
// number 1..4), "scene/set" (a scene's name) and "routes/read". Home Assistant finds the switch
// by discovery: a select per output, a select for the scenes, a button to read the routes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>

#include "service/Change.h"
#include "service/Hub.h"
#include "service/MqttClient.h"

namespace service {

struct MqttTopics {
    std::string prefix;           // "korvex"
    std::string discoveryPrefix;  // "homeassistant"; empty: no discovery
    std::string name;             // the switch's name
};

// A command payload longer than this is refused unread.
inline constexpr std::size_t kMaxMqttPayload = 64;

class MqttBridge : public MqttClient::Handler, public ChangeListener {
public:
    MqttBridge(boost::asio::io_context& io, Hub& hub, MqttSettings settings, MqttTopics topics);
    ~MqttBridge() override;

    void Start();
    // Says "offline" and leaves the broker.
    void Stop();

    // MqttClient::Handler
    void OnMqttConnected() override;
    void OnMqttMessage(const std::string& topic, const std::string& payload,
                       bool retained) override;
    // ChangeListener
    void OnChange(const Change& change) override;

private:
    std::string Topic(const std::string& rest) const;
    void PublishStatus();
    // The states of the outputs whose bits are set (bit 0: output 1).
    void PublishStates(std::uint8_t outputs = 0xF);
    void PublishDiscovery();
    // The input (1..4) a set payload names, or nullopt after saying why not.
    std::optional<int> InputOf(const std::string& topic, const std::string& payload) const;
    void Report(const Outcome& outcome) const;

    Hub& m_hub;
    // MQTT as a whole is one client of the hub.
    std::unique_ptr<HubClient> m_self;
    MqttTopics m_topics;
    MqttClient m_client;
    std::optional<bool> m_publishedOnline;
};

// The discovery documents: (topic, retained payload) pairs; an empty payload removes the entity.
std::vector<std::pair<std::string, std::string>> DiscoveryDocuments(const MqttTopics& topics,
                                                                    const Labels& labels,
                                                                    const Scenes& scenes);

}  // namespace service
