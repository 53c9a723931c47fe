/*
 * Carries commands from MQTT to the hub and the hub's state back to the broker as retained
 * messages. OnMqttMessage sorts out leftovers, retained messages and copies of the service's own
 * states, then looks for a handler in kCommands. The handler checks the payload and submits a
 * request; a failure is logged, and a group command is also answered on "result". Changes return
 * through OnChange, which publishes the parts concerned. m_held remembers the last payload of the
 * states sent through Hold, so that a foreign one can be noticed and replaced. Each connect
 * empties these memories and publishes everything again.
 */
#include "service/mqtt/MqttBridge.h"

#include "protocol/Digits.h"
#include "serial/LogText.h"
#include "service/mqtt/GroupResult.h"
#include "service/hub/History.h"
#include "service/base/Json.h"
#include "service/base/Log.h"
#include "service/schedule/Document.h"
#include "service/schedule/Planner.h"

namespace service {
namespace {

// How much of a payload a log line shows.
constexpr std::size_t kShownPayload = 40;
// What Home Assistant's select takes for "no option".
constexpr const char* kNoScene = "None";
// A sender of junk gets a warning line a topic a minute, in a table of this many topics.
constexpr std::chrono::minutes kWarningPeriod{1};
constexpr std::size_t kWarnedTopics = 64;
// A group's routes or locks are JSON documents, larger than a label.
constexpr std::size_t kMaxGroupPayload = 1024;
// The retained states this service alone publishes under PREFIX/NAME/.
constexpr std::array kStateTopics{"info",
                                  "status",
                                  "status/attributes",
                                  "scene",
                                  "output/+",
                                  "output/+/attributes",
                                  "output/+/lock",
                                  "output/+/lock/attributes"};
// A state put back is put back again no sooner than this.
constexpr std::chrono::seconds kRestorePause{5};

std::string Now() {
    return UtcTime(std::chrono::system_clock::now());
}

// The levels of `topic` that the "+" of `pattern` stand for, when it fits the pattern.
std::optional<std::vector<std::string>> Fit(std::string_view pattern, std::string_view topic) {
    // "output/+/set" against "output/2/set": "output" is equal, "+" takes "2", "set" is equal and
    // both end, so the result is {"2"}. A pattern without "+" that fits gives an empty list, which
    // is not the same as no fit.
    std::vector<std::string> levels;
    for (;;) {
        // Without a further slash find gives npos, and the minimum turns that into the end of the
        // text.
        const std::size_t patternEnd = std::min(pattern.find('/'), pattern.size());
        const std::size_t topicEnd = std::min(topic.find('/'), topic.size());
        const std::string_view want = pattern.substr(0, patternEnd);
        const std::string_view level = topic.substr(0, topicEnd);
        if (want == "+")
            levels.emplace_back(level);
        else if (want != level)
            return std::nullopt;
        const bool patternDone = patternEnd == pattern.size();
        // Both must end at the same level: "output/+" does not fit "output/2/lock", although its
        // two levels match.
        if (patternDone || topicEnd == topic.size())
            return patternDone && topicEnd == topic.size() ? std::optional(levels) : std::nullopt;
        pattern.remove_prefix(patternEnd + 1);
        topic.remove_prefix(topicEnd + 1);
    }
}

// The first scene, by name, whose every route stands now.
std::optional<std::string> StandingScene(const Scenes& scenes, const session::SwitchState& state) {
    for (const auto& [name, routes] : scenes) {
        bool stands = true;
        for (const auto& [output, input] : routes) {
            // Scenes count inputs and outputs from 1, the switch state from 0: a scene's output 2
            // on input 3 needs routes[1] to be 2. An output whose route is unknown keeps the scene
            // from standing; outputs the scene does not name do not matter.
            const std::optional<std::int32_t>& shown = state.routes[output - 1];
            stands = stands && shown && *shown == input - 1;
        }
        if (stands)
            return name;
    }
    return std::nullopt;
}

// The time now for the outputs whose bits are set.
void Stamp(std::array<std::string, session::kOutputs>& times, std::uint8_t outputs) {
    // Taken once, so that outputs changed together show the same time. Bit 0 is output 1: a mask
    // of 5 stamps outputs 1 and 3.
    const std::string now = Now();
    for (std::size_t output = 0; output < times.size(); ++output) {
        if ((outputs & (1U << output)) != 0)
            times[output] = now;
    }
}

}  // namespace

MqttBridge::MqttBridge(boost::asio::io_context& io, LoopClock& clock, Hub& hub,
                       MqttSettings settings, MqttTopics topics)
    : m_hub(hub),
      m_clock(clock),
      m_self(hub.Join(Face::kMqtt)),
      m_topics(std::move(topics)),
      m_warnings(kWarningPeriod, kWarnedTopics),
      m_client(
          io, clock,
          [&] {
              // The client takes its settings when it is built, so the id and the will have to be
              // filled in within the initializer list. This reads m_topics, which must therefore
              // be declared before m_client in the class.
              settings.clientId = m_topics.ClientId();
              settings.willTopic = m_topics.Topic("status");
              return std::move(settings);
          }(),
          *this) {
    // Each group has a hub client of its own, so its commands reach the hub under the group's name
    // and not as this bridge's own.
    for (const std::string& group : m_topics.groups)
        m_groups.emplace(group, hub.Join(Face::kGroup, group, "mqtt"));
    // Fixed here, so that "info" gives the same start time after each reconnect.
    m_started = Now();
    m_hub.Listen(Audience::kMqtt, *this);
    m_hub.Counters().WatchMqtt([this] { return m_client.Connected(); });
}

MqttBridge::~MqttBridge() {
    // Both registrations refer to this object and have to end before its members go.
    m_hub.Counters().WatchMqtt({});
    m_hub.Unlisten(Audience::kMqtt);
}

void MqttBridge::Start() {
    m_client.Start();
}

void MqttBridge::Stop() {
    // Handed over before the client is stopped, while it can still send.
    m_client.Publish(m_topics.Topic("status/attributes"), CompactJson([] {
                         Json::Value attributes(Json::objectValue);
                         attributes["reason"] = std::string(kStoppedReason);
                         return attributes;
                     }()),
                     true);
    m_client.Stop();
}

// The commands, by topic under PREFIX/NAME/ or GROUPS/GROUP/; "+" stands for one level, given
// to the handler.
const std::array<MqttBridge::Command, 8> MqttBridge::kCommands{{
    {"schedule/+/enabled/set", false, &MqttBridge::EnableSchedule},
    {"output/+/set", false, &MqttBridge::RouteOutput},
    {"output/+/lock/set", false, &MqttBridge::LockOutput},
    {"scene/set", false, &MqttBridge::ApplyScene},
    {"routes/read", false, &MqttBridge::ReadRoutes},
    {"scene/set", true, &MqttBridge::GroupScene},
    {"routes/set", true, &MqttBridge::GroupRoutes},
    {"locks/set", true, &MqttBridge::GroupLocks},
}};

std::string MqttBridge::Pattern(const Command& command) const {
    // For a group command the group's level is a "+" too, so the group's name is the first level
    // given to the handler, just as the output or the schedule is for the others.
    return command.group ? m_topics.GroupTopic("+", command.topic) : m_topics.Topic(command.topic);
}

void MqttBridge::OnMqttConnected() {
    // The switch's own commands are subscribed once, group commands once per group by its name:
    // with two groups that makes 5 + 3 * 2 = 11 subscriptions.
    for (const Command& command : kCommands) {
        if (!command.group)
            m_client.Subscribe(m_topics.Topic(command.topic));
        for (const auto& [group, client] : m_groups) {
            if (command.group)
                m_client.Subscribe(m_topics.GroupTopic(group, command.topic));
        }
    }
    if (!m_topics.discoveryPrefix.empty()) {
        m_client.Subscribe(m_topics.haStatusTopic);
        // The scene entities the broker holds: those of scenes deleted meanwhile are removed.
        m_client.Subscribe(m_topics.ConfigTopic("scene", "+"));
        m_client.Subscribe(m_topics.ConfigTopic("switch", "+"));
        m_client.Subscribe(m_topics.ConfigTopic("sensor", "+"));
    }
    // The schedules' states the broker holds: those of schedules deleted meanwhile are removed.
    m_client.Subscribe(m_topics.Topic("schedule/+/enabled"));
    m_client.Subscribe(m_topics.Topic("schedule/+/next"));
    // What others publish over this service's states: a broker that was cut off from the others
    // hands them its old copies when it comes back.
    for (const char* state : kStateTopics)
        m_client.Subscribe(m_topics.Topic(state), true);
    // The broker may have lost what it held: everything again.
    m_held.clear();
    // With nothing remembered, PublishStatus and PublishScene cannot skip their message as
    // unchanged.
    m_publishedStatus.reset();
    m_publishedScene.reset();
    m_sceneConfigs.clear();
    m_scheduleLevels.clear();
    // This fills m_sceneConfigs, and PublishSchedules fills m_scheduleLevels. Both must be
    // complete before the retained messages asked for above are handled, because OnMqttMessage
    // deletes whatever is not in them. The status goes last, so "online" follows the states it
    // makes available.
    PublishDiscovery();
    PublishSchedules();
    PublishStates();
    PublishLocks();
    PublishScene();
    PublishInfo();
    PublishStatus();
}

void MqttBridge::OnMqttMessage(const std::string& topic, const std::string& payload,
                               bool retained) {
    // This and the schedule test come before the general rule for retained messages, because here
    // the retained ones are the point: they show what is left from before.
    if (!m_topics.discoveryPrefix.empty() && IsSceneConfig(topic)) {
        // An empty payload is a removal already, and a message that is not retained is news and no
        // leftover, so neither is answered.
        if (retained && !payload.empty() && !m_sceneConfigs.contains(topic))
            m_client.Publish(topic, "", true);
        return;
    }
    // States of schedules that still exist do not stop here; they go on and end as retained or as
    // fitting no command.
    if (IsStaleScheduleState(topic)) {
        if (retained && !payload.empty())
            m_client.Publish(topic, "", true);
        return;
    }
    // A retained message was given before this client subscribed: an old command, or Home
    // Assistant's birth from before, and the connect has published everything already.
    if (retained) {
        Log(Priority::kDebug, "MQTT " + topic + ": retained, so not given now; skipped");
        return;
    }
    // Topics in m_held are the service's own states, so the message ends here whatever it says. A
    // payload equal to the held one needs no answer.
    if (const auto held = m_held.find(topic); held != m_held.end()) {
        // An old copy is put right; a removal is someone's --forget, which a running service
        // does not undo at once.
        if (!payload.empty() && payload != held->second)
            Restore(held->first);
        return;
    }
    if (!m_topics.discoveryPrefix.empty() && topic == m_topics.haStatusTopic) {
        // Home Assistant came back: it asks for the entities again.
        if (payload == "online")
            PublishDiscovery();
        return;
    }
    // The first command that fits takes the message; a topic that fits none is ignored.
    for (const Command& command : kCommands) {
        if (const auto levels = Fit(Pattern(command), topic))
            return (this->*command.handler)(topic, *levels, payload);
    }
}

bool MqttBridge::IsSceneConfig(const std::string& topic) const {
    constexpr std::string_view kConfig = "/config";
    // Only scenes' and schedules' entities are scenes, switches and sensors.
    for (const char* component : {"scene", "switch", "sensor"}) {
        // For a switch "hall" with default prefixes this is
        // "homeassistant/scene/korvex_hall//config"; without its last 7 characters it is
        // "homeassistant/scene/korvex_hall/", the start of all its scene topics.
        const std::string start = m_topics.ConfigTopic(component, "");
        // "DISCOVERY/scene/NODE//config" around the place of the object id.
        const std::string head = start.substr(0, start.size() - kConfig.size());
        // The length test asks for at least one character of object id and keeps the start and the
        // end from overlapping.
        if (topic.starts_with(head) && topic.ends_with(kConfig) &&
            topic.size() > head.size() + kConfig.size())
            return true;
    }
    return false;
}

bool MqttBridge::IsStaleScheduleState(const std::string& topic) const {
    for (const char* state : {"schedule/+/enabled", "schedule/+/next"}) {
        // The level is the schedule's escaped id, the same form that PublishSchedules stores.
        // "enabled/set" has one level more and does not fit.
        if (const auto levels = Fit(m_topics.Topic(state), topic))
            return !m_scheduleLevels.contains(levels->front());
    }
    return false;
}

void MqttBridge::EnableSchedule(const std::string& topic, const std::vector<std::string>& levels,
                                const std::string& payload) {
    if (payload != "ON" && payload != "OFF") {
        Log(Priority::kWarning, "MQTT " + topic + ": " + serial::LogText(payload, kShownPayload) +
                                    " is neither ON nor OFF; nothing changed");
        return;
    }
    for (const auto& [name, entry] : m_hub.GetSchedules()) {
        // The topic holds the escaped id, so each name is escaped for the comparison instead of
        // decoding the id.
        if (SceneObjectId(name) != levels.front())
            continue;
        // The hub takes a whole schedule, so the present one is written out and only its "enabled"
        // is changed; the rest goes back as it was.
        Json::Value document = schedule::ScheduleJson(entry.schedule);
        document["enabled"] = payload == "ON";
        m_hub.Submit(*m_self, verb::PutSchedule{name, document},
                     [this, topic](const Outcome& outcome) {
                         if (outcome.kind != Outcome::kDone)
                             Log(Priority::kWarning, "MQTT " + topic + ": " +
                                                         outcome.Message(m_hub.TimeoutMs()) +
                                                         "; nothing changed");
                     });
        return;
    }
    Log(Priority::kWarning, "MQTT " + topic + ": there is no such schedule; nothing changed");
}

void MqttBridge::ReadRoutes(const std::string& /*topic*/,
                            const std::vector<std::string>& /*levels*/,
                            const std::string& /*payload*/) {
    // The topic alone is the command: an empty payload works as well as "PRESS".
    m_hub.Submit(*m_self, verb::ReadRoutes{}, [this](const Outcome& outcome) { Report(outcome); });
}

void MqttBridge::ApplyScene(const std::string& topic, const std::vector<std::string>& /*levels*/,
                            const std::string& payload) {
    // Holds copies of the topic and the payload, since it may be called when the outcome arrives,
    // after this method has returned.
    const auto notAScene = [this, topic, payload] {
        Warn(topic, serial::LogText(payload, kShownPayload) + " is not a scene; nothing sent");
    };
    if (payload.size() > kMaxMqttPayload)
        return notAScene();
    m_hub.Submit(*m_self, verb::ApplyScene{payload}, [this, notAScene](const Outcome& outcome) {
        // These two kinds mean that the payload named no scene, so they share the warning, limited
        // per topic, of an oversized one. Other failures concern the switch or the service and
        // keep their own message.
        if (outcome.kind == Outcome::kBadInput || outcome.kind == Outcome::kNotFound)
            return notAScene();
        Report(outcome);
    });
}

void MqttBridge::RouteOutput(const std::string& topic, const std::vector<std::string>& levels,
                             const std::string& payload) {
    // The last argument completes the warning: "nothing sent" here, "nothing changed" for locks.
    const std::optional<int> output = OutputOf(topic, levels.front(), "sent");
    if (!output)
        return;
    // InputOf has already warned when it gives nothing. Output 2 to input 3 is sent as the single
    // pair {2, 3}, both counted from 1.
    if (const std::optional<int> input = InputOf(topic, payload))
        m_hub.Submit(*m_self, verb::Routes{{{*output, *input}}},
                     [this](const Outcome& outcome) { Report(outcome); });
}

void MqttBridge::LockOutput(const std::string& topic, const std::vector<std::string>& levels,
                            const std::string& payload) {
    const std::optional<int> output = OutputOf(topic, levels.front(), "changed");
    if (!output)
        return;
    // The comparison is exact, in capitals, and matches the payloads given in the discovery
    // document.
    if (payload != "LOCK" && payload != "UNLOCK") {
        Warn(topic, serial::LogText(payload, kShownPayload) +
                        " is neither LOCK nor UNLOCK; nothing changed");
        return;
    }
    m_hub.Submit(
        *m_self,
        verb::Locks{{{*output, payload == "LOCK" ? LockAction::kLock : LockAction::kUnlock}}},
        [this, topic](const Outcome& outcome) {
            if (outcome.kind != Outcome::kDone)
                Warn(topic, outcome.Message(m_hub.TimeoutMs()) + "; nothing changed");
        });
}

void MqttBridge::GroupScene(const std::string& /*topic*/, const std::vector<std::string>& levels,
                            const std::string& payload) {
    // No request but a problem: ApplyForGroup then answers "refused" without asking the hub. The
    // payload itself is not repeated, only its size.
    if (payload.size() > kMaxMqttPayload)
        return ApplyForGroup(levels.front(), "scene", std::nullopt,
                             "a scene's name of " + std::to_string(payload.size()) + " bytes");
    ApplyForGroup(levels.front(), "scene", verb::ApplyScene{payload}, {});
}

void MqttBridge::GroupRoutes(const std::string& /*topic*/, const std::vector<std::string>& levels,
                             const std::string& payload) {
    // Tested before parsing, so that an oversized document costs no work.
    if (payload.size() > kMaxGroupPayload)
        return ApplyForGroup(levels.front(), "routes", std::nullopt,
                             "routes of " + std::to_string(payload.size()) + " bytes");
    // A reading without a value brings the problem found, which becomes the reason in the room's
    // answer.
    Reading<RouteSet> routes = ReadJson(payload, "routes: ", ReadRouteSet);
    ApplyForGroup(levels.front(), "routes",
                  routes.value ? std::optional<Request>(verb::Routes{std::move(*routes.value)})
                               : std::nullopt,
                  routes.problem);
}

void MqttBridge::GroupLocks(const std::string& /*topic*/, const std::vector<std::string>& levels,
                            const std::string& payload) {
    if (payload.size() > kMaxGroupPayload)
        return ApplyForGroup(levels.front(), "locks", std::nullopt,
                             "locks of " + std::to_string(payload.size()) + " bytes");
    // Handled as GroupRoutes does, with a lock request in place of the routes.
    Reading<LockRequest> locks = ReadJson(payload, "locks: ", ReadLockRequest);
    ApplyForGroup(
        levels.front(), "locks",
        locks.value ? std::optional<Request>(verb::Locks{std::move(*locks.value)}) : std::nullopt,
        locks.problem);
}

void MqttBridge::ApplyForGroup(const std::string& group, std::string_view command,
                               const std::optional<Request>& request, const std::string& problem) {
    const auto client = m_groups.find(group);
    // Another subscription of the same broker session may bring a group this room is not in.
    if (client == m_groups.end())
        return;
    // The answer is published even when nothing reaches the hub, so that the sender can tell a
    // room that refused from one that is silent.
    if (!request) {
        Log(Priority::kWarning,
            "MQTT group " + group + " " + std::string(command) + ": " + problem + "; nothing sent");
        return PublishResult(group, command, "refused", problem);
    }
    // The command is copied into a string of its own, since the view it came in may be gone when
    // the outcome arrives.
    m_hub.Submit(*client->second, *request,
                 [this, group, command = std::string(command)](const Outcome& outcome) {
                     const std::string reason =
                         outcome.kind == Outcome::kDone ? "" : outcome.Message(m_hub.TimeoutMs());
                     if (!reason.empty())
                         Log(Priority::kWarning,
                             "MQTT group " + group + " " + command + ": " + reason);
                     PublishResult(group, command, GroupOutcome(outcome.kind), reason);
                 });
}

void MqttBridge::PublishResult(const std::string& group, std::string_view command,
                               std::string_view outcome, const std::string& reason) {
    // Not retained, because it belongs to one command and a later subscriber would take it for a
    // new answer. QoS 1 asks the broker to confirm it.
    m_client.Publish(m_topics.Topic("result"), GroupResult(group, command, outcome, reason, Now()),
                     false, 1);
}

void MqttBridge::PublishInfo() {
    Json::Value info(Json::objectValue);
    info["name"] = m_topics.name;
    info["area"] = m_topics.area.empty() ? Json::Value() : Json::Value(m_topics.area);
    info["version"] = KORVEX_VERSION;
    // Set to an array first, so that a switch in no group says [] and not null.
    Json::Value& groups = info["groups"] = Json::Value(Json::arrayValue);
    for (const std::string& group : m_topics.groups)
        groups.append(group);
    info["page"] = m_topics.pageUrl.empty() ? Json::Value() : Json::Value(m_topics.pageUrl);
    info["started"] = m_started;
    Hold(m_topics.Topic("info"), CompactJson(info));
}

std::optional<int> MqttBridge::OutputOf(const std::string& topic, const std::string& level,
                                        const char* nothing) const {
    // 0 means that the level names no port.
    const int output = PortNumberOf(level);
    if (output != 0)
        return output;
    Warn(topic,
         "there is no output " + serial::LogText(level, kShownPayload) + "; nothing " + nothing);
    return std::nullopt;
}

std::optional<int> MqttBridge::InputOf(const std::string& topic, const std::string& payload) const {
    std::string why;
    // Emptiness is tested first, so an empty payload can never match a label that is empty.
    if (payload.empty()) {
        why = "an empty payload";
    } else if (payload.size() > kMaxMqttPayload) {
        why = "a payload of " + std::to_string(payload.size()) + " bytes";
    } else if (!IsCleanText(payload)) {
        why = serial::LogText(payload, kShownPayload) + " is not UTF-8 text";
    } else {
        const Labels& labels = m_hub.GetLabels();
        // Labels come before numbers: if input 1 is labelled "3", the payload "3" selects input 1,
        // not input 3. When two inputs have the same label, the lower number wins.
        for (int input = 1; input <= session::kInputs; ++input) {
            if (labels.inputs[static_cast<std::size_t>(input - 1)] == payload)
                return input;
        }
        if (const int input = PortNumberOf(payload))
            return input;
        why = serial::LogText(payload, kShownPayload) +
              " is neither an input's label nor a number 1 to 4";
    }
    Warn(topic, why + "; nothing sent");
    return std::nullopt;
}

void MqttBridge::Warn(const std::string& topic, const std::string& what) const {
    // Nothing comes back while the topic's warnings are held back, and then nothing is logged.
    if (const std::optional<std::string> line =
            m_warnings.Pass(topic, "MQTT " + topic + ": " + what, m_clock.Now()))
        Log(Priority::kWarning, *line);
}

void MqttBridge::Report(const Outcome& outcome) const {
    if (outcome.kind != Outcome::kDone)
        Log(Priority::kWarning, "MQTT: " + outcome.Message(m_hub.TimeoutMs()));
}

void MqttBridge::OnChange(const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRoutes:
            // Stamped before publishing, because PublishStates puts the time into the attributes.
            Stamp(m_routeChanged, change.outputs);
            // Only what changed: twenty switches on a broker must not each say all they know
            // again.
            PublishStates(change.outputs);
            // A route that moved can make a scene stand or end it.
            PublishScene();
            break;
        case ChangeKind::kConnection:
            PublishStatus();
            break;
        case ChangeKind::kLabels:
            // The options first: a state that is not among them yet would be refused.
            PublishDiscovery();
            // The label is the state's text, so it changes although no route did; the time of the
            // last route change stays.
            PublishStates();
            break;
        case ChangeKind::kScenes:
            PublishDiscovery();
            // A new, edited or deleted scene can change which one stands without any route moving.
            PublishScene();
            break;
        case ChangeKind::kLocks:
            Stamp(m_lockChanged, change.outputs);
            PublishLocks(change.outputs);
            break;
        case ChangeKind::kSchedules:
            PublishDiscovery();
            PublishSchedules();
            break;
    }
}

void MqttBridge::Hold(const std::string& topic, const std::string& payload, int qos) {
    // Remembered before it is sent, so that a copy coming back is known as this service's own.
    // Discovery documents and schedule states do not pass here and are not put back when
    // overwritten.
    m_held[topic] = payload;
    m_client.Publish(topic, payload, true, qos);
}

void MqttBridge::Restore(const std::string& topic) {
    const Timer::TimePoint now = m_clock.Now();
    // The pause counts from the last time the state was put back: after one at 0 s, an overwrite
    // at 3 s is left alone and one at 6 s is answered again.
    const auto last = m_restored.find(topic);
    // Two services of one name on two brokers of a campus would put theirs back in turn.
    if (last != m_restored.end() && now - last->second < kRestorePause)
        return;
    m_restored[topic] = now;
    Log(Priority::kNotice,
        "MQTT " + topic + ": another client published over this service's state; said again");
    m_client.Publish(topic, m_held[topic], true, 1);
}

void MqttBridge::PublishStatus() {
    const bool online = m_hub.Connected();
    // The reason is blank while connected, so a change of reason counts only when offline.
    std::pair<bool, std::string> status{online, online ? std::string() : m_hub.Reason()};
    if (m_publishedStatus == status)
        return;
    Json::Value attributes(Json::objectValue);
    if (!online)
        attributes["reason"] = status.second;
    // The attributes go first, so that whoever reacts to "offline" can find its reason there. If
    // only the reason changes while offline, they are sent alone and the word "offline" is not
    // repeated.
    Hold(m_topics.Topic("status/attributes"), CompactJson(attributes));
    if (!m_publishedStatus || m_publishedStatus->first != online)
        Hold(m_topics.Topic("status"), online ? "online" : "offline", 1);
    m_publishedStatus = std::move(status);
}

void MqttBridge::PublishStates(std::uint8_t outputs) {
    const session::SwitchState& state = m_hub.Switch();
    const Labels& labels = m_hub.GetLabels();
    for (int output = 0; output < session::kOutputs; ++output) {
        const std::optional<std::int32_t>& input = state.routes[output];
        // An unknown route is not published, so the broker keeps the last one it was given. The
        // range test also protects the index into the labels below.
        if ((outputs & (1u << output)) == 0 || !input || *input < 0 || *input >= session::kInputs)
            continue;
        const std::string n = std::to_string(output + 1);
        Json::Value attributes(Json::objectValue);
        attributes["input"] = *input + 1;
        // Left out until a route change has been seen since the start, as the time of an earlier
        // one is not known.
        if (!m_routeChanged[output].empty())
            attributes["changed"] = m_routeChanged[output];
        Hold(m_topics.Topic("output/" + n + "/attributes"), CompactJson(attributes));
        Hold(m_topics.Topic("output/" + n), labels.inputs[*input]);
    }
}

void MqttBridge::PublishLocks(std::uint8_t outputs) {
    const Locks& locks = m_hub.GetLocks();
    for (std::size_t output = 0; output < locks.size(); ++output) {
        if ((outputs & (1u << output)) == 0)
            continue;
        const std::string topic = m_topics.Topic("output/" + std::to_string(output + 1) + "/lock");
        Json::Value attributes(Json::objectValue);
        // The entry is the holder's name, and an empty one means that the output is not locked.
        if (!locks[output].empty())
            attributes["by"] = locks[output];
        if (!m_lockChanged[output].empty())
            attributes["changed"] = m_lockChanged[output];
        // Sent before the state, so the holder is there when "LOCKED" arrives.
        Hold(topic + "/attributes", CompactJson(attributes));
        Hold(topic, locks[output].empty() ? "UNLOCKED" : "LOCKED");
    }
}

void MqttBridge::PublishScene() {
    std::string scene = StandingScene(m_hub.GetScenes(), m_hub.Switch()).value_or(kNoScene);
    // Many route changes leave the standing scene as it was, and then nothing is sent.
    if (m_publishedScene == scene)
        return;
    Hold(m_topics.Topic("scene"), scene);
    m_publishedScene = std::move(scene);
}

void MqttBridge::PublishDiscovery() {
    if (m_topics.discoveryPrefix.empty())
        return;
    // Holds the topics of scenes, and of the schedules' switches and sensors as well, since
    // IsSceneConfig accepts all three.
    std::set<std::string> sceneConfigs;
    auto documents = DiscoveryDocuments(m_topics, m_hub.GetLabels(), m_hub.GetScenes());
    for (auto& document : ScheduleDocuments(m_topics, m_hub.GetSchedules()))
        documents.push_back(std::move(document));
    for (const auto& [topic, document] : documents) {
        if (IsSceneConfig(topic))
            sceneConfigs.insert(topic);
        m_client.Publish(topic, document, true);
    }
    // When scene "Film" is deleted, its topic ending in "scene_Film/config" is in the old set but
    // not in the new one, and the empty retained payload removes the entity. After a connect the
    // old set is empty; OnMqttMessage then deals with what the broker still holds.
    for (const std::string& gone : m_sceneConfigs) {
        if (!sceneConfigs.contains(gone))
            m_client.Publish(gone, "", true);
    }
    m_sceneConfigs = std::move(sceneConfigs);
}

void MqttBridge::PublishSchedules() {
    std::set<std::string> levels;
    // Taken once, so that all next runs are reckoned from the same moment.
    const schedule::Instant now = m_hub.WallNow();
    for (const auto& [name, entry] : m_hub.GetSchedules()) {
        const std::string level = SceneObjectId(name);
        levels.insert(level);
        const std::string base = "schedule/" + level + "/";
        m_client.Publish(m_topics.Topic(base + "enabled"), entry.schedule.enabled ? "ON" : "OFF",
                         true);
        const std::optional<schedule::Instant> next =
            schedule::NextRun(entry, m_hub.TimeZone(), now);
        // What Home Assistant's sensor takes for no value.
        m_client.Publish(m_topics.Topic(base + "next"),
                         next ? m_hub.TimeZone().Text(*next) : std::string("None"), true);
    }
    // A renamed schedule gets a new level, so its old one is cleared here like that of a deleted
    // one. Both states have to go, or the broker would keep the other.
    for (const std::string& gone : m_scheduleLevels) {
        if (levels.contains(gone))
            continue;
        m_client.Publish(m_topics.Topic("schedule/" + gone + "/enabled"), "", true);
        m_client.Publish(m_topics.Topic("schedule/" + gone + "/next"), "", true);
    }
    // From here on IsStaleScheduleState judges arriving states by the new set.
    m_scheduleLevels = std::move(levels);
}

}  // namespace service
