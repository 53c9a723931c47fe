// The switch on an MQTT broker, for scripts and Home Assistant. Under PREFIX/NAME/: "status"
// (online while the service runs and the switch answers; retained, and the will) with the
// reason in "status/attributes", "output/N" (the label of the input it shows; retained) with
// the input's number in "output/N/attributes", "scene" (the scene whose routes stand, or
// "None"), "output/N/lock" (LOCKED or UNLOCKED, with the owner in "output/N/lock/attributes"),
// and the commands "output/N/set" (a label or a number 1..4), "output/N/lock/set" (LOCK or
// UNLOCK, for the owner "mqtt"), "scene/set" (a scene's name) and "routes/read"; per schedule
// "schedule/ID/enabled" (ON or OFF, command "schedule/ID/enabled/set") and "schedule/ID/next".
// Retained messages on command topics are old commands, not ones given now: they are skipped. Home
// Assistant finds the switch by the documents of Discovery.h.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/Change.h"
#include "service/Discovery.h"
#include "service/Hub.h"
#include "service/MqttClient.h"
#include "service/TopicWarnings.h"

namespace service {

// A command payload longer than this is refused unread.
inline constexpr std::size_t kMaxMqttPayload = 64;
// Every output, a bit each.
inline constexpr std::uint8_t kAllOutputs = (1U << session::kOutputs) - 1;

class MqttBridge : public MqttClient::Handler, public ChangeListener {
public:
    // `settings` without its client id and will: they follow from `topics`.
    MqttBridge(boost::asio::io_context& io, LoopClock& clock, Hub& hub, MqttSettings settings,
               MqttTopics topics);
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
    void PublishStatus();
    // The states of the outputs whose bits are set (bit 0: output 1).
    void PublishStates(std::uint8_t outputs = kAllOutputs);
    void PublishScene();
    // The locks of the outputs whose bits are set.
    void PublishLocks(std::uint8_t outputs = kAllOutputs);
    void PublishDiscovery();
    // Each schedule's "enabled" and "next"; those of a schedule that went are removed.
    void PublishSchedules();
    // An entity of one scene or schedule: one the broker still holds of one that is gone is
    // removed.
    bool IsSceneConfig(const std::string& topic) const;
    // A retained state of a schedule that is gone.
    bool IsStaleScheduleState(const std::string& topic) const;
    // A command topic and what handles it.
    struct Command {
        std::string_view topic;  // under PREFIX/NAME/; "+" is any one level
        // Given the topic, the levels its "+" stood for, and the payload.
        void (MqttBridge::*handler)(const std::string& topic,
                                    const std::vector<std::string>& levels,
                                    const std::string& payload);
    };
    static const std::array<Command, 5> kCommands;
    void ReadRoutes(const std::string& topic, const std::vector<std::string>& levels,
                    const std::string& payload);
    void ApplyScene(const std::string& topic, const std::vector<std::string>& levels,
                    const std::string& payload);
    void RouteOutput(const std::string& topic, const std::vector<std::string>& levels,
                     const std::string& payload);
    void LockOutput(const std::string& topic, const std::vector<std::string>& levels,
                    const std::string& payload);
    void EnableSchedule(const std::string& topic, const std::vector<std::string>& levels,
                        const std::string& payload);
    // The output (1..4) a topic's level names, or nullopt after saying that nothing is `done`.
    std::optional<int> OutputOf(const std::string& topic, const std::string& level,
                                const char* done) const;
    // The input (1..4) a set payload names, or nullopt after saying why not.
    std::optional<int> InputOf(const std::string& topic, const std::string& payload) const;
    void Report(const Outcome& outcome) const;
    // A warning about what came on `topic`, at most a line a topic a minute.
    void Warn(const std::string& topic, const std::string& what) const;

    Hub& m_hub;
    const LoopClock& m_clock;
    // MQTT as a whole is one client of the hub.
    std::unique_ptr<HubClient> m_self;
    MqttTopics m_topics;
    mutable TopicWarnings m_warnings;
    MqttClient m_client;
    // What the broker was last given, so that only a change is said again.
    std::optional<std::pair<bool, std::string>> m_publishedStatus;
    std::optional<std::string> m_publishedScene;
    // The scene entities published since the connect: a scene that goes is removed.
    std::set<std::string> m_sceneConfigs;
    // The schedules' topic levels whose states are published.
    std::set<std::string> m_scheduleLevels;
};

}  // namespace service
