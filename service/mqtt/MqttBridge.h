// The switch on an MQTT broker, for scripts and Home Assistant. Under PREFIX/NAME/: "status"
// (online while the service runs and the switch answers; retained, and the will) with the
// reason in "status/attributes", "output/N" (the label of the input it shows; retained) with
// the input's number in "output/N/attributes", "scene" (the scene whose routes stand, or
// "None"), "output/N/lock" (LOCKED or UNLOCKED, with the owner in "output/N/lock/attributes"),
// and the commands "output/N/set" (a label or a number 1..4), "output/N/lock/set" (LOCK or
// UNLOCK, for the owner "mqtt"), "scene/set" (a scene's name) and "routes/read"; per schedule
// "schedule/ID/enabled" (ON or OFF, command "schedule/ID/enabled/set") and "schedule/ID/next".
// "info" (retained) says where the switch is and which groups of rooms it is in; the commands of
// each group, under GROUPS/GROUP/ ("scene/set", "routes/set", "locks/set"), are answered on
// "result". Retained messages on command topics are old commands, not ones given now: they are
// skipped. Home
// Assistant finds the switch by the documents of Discovery.h.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/hub/Change.h"
#include "service/mqtt/Discovery.h"
#include "service/hub/Hub.h"
#include "service/mqtt/MqttClient.h"
#include "service/mqtt/TopicWarnings.h"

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
    void PublishInfo();
    // Publishes a retained state of this service and keeps it, to put it back (Restore) when
    // another client publishes over it.
    void Hold(const std::string& topic, const std::string& payload, int qos = 0);
    void Restore(const std::string& topic);
    // An entity of one scene or schedule: one the broker still holds of one that is gone is
    // removed.
    bool IsSceneConfig(const std::string& topic) const;
    // A retained state of a schedule that is gone.
    bool IsStaleScheduleState(const std::string& topic) const;
    // A command topic and what handles it.
    struct Command {
        std::string_view topic;  // under PREFIX/NAME/, or GROUPS/GROUP/; "+" is any one level
        bool group;              // a group's: the group is the first of the levels
        // Given the topic, the levels its "+" stood for, and the payload.
        void (MqttBridge::*handler)(const std::string& topic,
                                    const std::vector<std::string>& levels,
                                    const std::string& payload);
    };
    static const std::array<Command, 8> kCommands;
    // The topic pattern of a row, with GROUPS/+/ in front of a group's.
    std::string Pattern(const Command& command) const;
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
    void GroupScene(const std::string& topic, const std::vector<std::string>& levels,
                    const std::string& payload);
    void GroupRoutes(const std::string& topic, const std::vector<std::string>& levels,
                     const std::string& payload);
    void GroupLocks(const std::string& topic, const std::vector<std::string>& levels,
                    const std::string& payload);
    // Hands a group's command to the hub as the group's client and answers on "result";
    // `request` nullopt: refused for `problem`, unsent.
    void ApplyForGroup(const std::string& group, std::string_view command,
                       const std::optional<Request>& request, const std::string& problem);
    void PublishResult(const std::string& group, std::string_view command, std::string_view outcome,
                       const std::string& reason);
    // The output (1..4) a topic's level names, or nullopt after saying that nothing is `done`.
    std::optional<int> OutputOf(const std::string& topic, const std::string& level,
                                const char* done) const;
    // The input (1..4) a set payload names, or nullopt after saying why not.
    std::optional<int> InputOf(const std::string& topic, const std::string& payload) const;
    void Report(const Outcome& outcome) const;
    // A warning about what came on `topic`, at most a line a topic a minute.
    void Warn(const std::string& topic, const std::string& what) const;

    Hub& m_hub;
    LoopClock& m_clock;
    // MQTT as a whole is one client of the hub; each group is one more.
    std::unique_ptr<HubClient> m_self;
    std::map<std::string, std::unique_ptr<HubClient>, std::less<>> m_groups;
    std::string m_started;  // when the service started, as "info" says it
    // When each output's route and lock last changed here, as its attributes say; "" not yet.
    std::array<std::string, session::kOutputs> m_routeChanged;
    std::array<std::string, session::kOutputs> m_lockChanged;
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
    std::map<std::string, std::string, std::less<>> m_held;  // topic -> the state published
    std::map<std::string, Timer::TimePoint> m_restored;      // topic -> when last put back
};

}  // namespace service
