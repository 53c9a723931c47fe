/*
 * Joins the hub to an MQTT broker in both directions. A message from the broker is matched against
 * the command topics and handed to a handler, which checks the payload and submits a request under
 * the bridge's single hub client. The result shows up by way of the hub: it reports a change, and
 * OnChange publishes the topics that depend on it as retained messages. What was published is
 * remembered, so that repeats can be skipped and topics of deleted scenes and schedules cleared. A
 * new connection forgets all of that and publishes everything again, and OnMqttMessage then clears
 * retained leftovers that the fresh sets do not contain.
 */
#include "service/MqttBridge.h"

#include "protocol/Digits.h"
#include "serial/LogText.h"
#include "service/Json.h"
#include "service/Log.h"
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

// The levels of `topic` that the "+" of `pattern` stand for, when it fits the pattern.
std::optional<std::vector<std::string>> Fit(std::string_view pattern, std::string_view topic) {
    std::vector<std::string> levels;
    for (;;) {
        // find gives npos on the last level; the minimum turns that into the end of the text.
        const std::size_t patternEnd = std::min(pattern.find('/'), pattern.size());
        const std::size_t topicEnd = std::min(topic.find('/'), topic.size());
        const std::string_view want = pattern.substr(0, patternEnd);
        const std::string_view level = topic.substr(0, topicEnd);
        if (want == "+")
            levels.emplace_back(level);
        else if (want != level)
            return std::nullopt;
        const bool patternDone = patternEnd == pattern.size();
        // Both must end at the same level: "output/+" fits "output/2" and gives {"2"}, but does
        // not fit "output/2/set".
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
            // Scenes count outputs and inputs from 1, the switch's state from 0: a scene's route 2
            // to 3 stands when routes[1] is 2. An output whose route is unknown keeps the scene
            // from standing.
            const std::optional<std::int32_t>& shown = state.routes[output - 1];
            stands = stands && shown && *shown == input - 1;
        }
        if (stands)
            return name;
    }
    return std::nullopt;
}

}  // namespace

// Everything asked for over MQTT goes through the one client m_self, so all senders on the broker
// share its queue, its turn and its ownership of locks.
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
              // Uses m_topics, so that member must be declared before m_client. The will goes to
              // the topic PublishStatus writes, so the broker itself replaces the status when the
              // connection is lost without a goodbye.
              settings.clientId = m_topics.ClientId();
              settings.willTopic = m_topics.Topic("status");
              return std::move(settings);
          }(),
          *this) {
    m_hub.Listen(Audience::kMqtt, *this);
    m_hub.Counters().WatchMqtt([this] { return m_client.Connected(); });
}

MqttBridge::~MqttBridge() {
    // The watcher given in the constructor holds `this`, so it is taken back before the bridge
    // goes.
    m_hub.Counters().WatchMqtt({});
    m_hub.Unlisten(Audience::kMqtt);
}

void MqttBridge::Start() {
    m_client.Start();
}

void MqttBridge::Stop() {
    // Published before the client is stopped, while there is still a way to the broker. Being
    // retained, the reason stays readable after the service has gone.
    m_client.Publish(m_topics.Topic("status/attributes"), CompactJson([] {
                         Json::Value attributes(Json::objectValue);
                         attributes["reason"] = std::string(kStoppedReason);
                         return attributes;
                     }()),
                     true);
    m_client.Stop();
}

// The commands, by topic under PREFIX/NAME/; "+" stands for one level, given to the handler.
const std::array<MqttBridge::Command, 5> MqttBridge::kCommands{{
    {"schedule/+/enabled/set", &MqttBridge::EnableSchedule},
    {"output/+/set", &MqttBridge::RouteOutput},
    {"output/+/lock/set", &MqttBridge::LockOutput},
    {"scene/set", &MqttBridge::ApplyScene},
    {"routes/read", &MqttBridge::ReadRoutes},
}};

void MqttBridge::OnMqttConnected() {
    for (const Command& command : kCommands)
        m_client.Subscribe(m_topics.Topic(command.topic));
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
    // The broker may have lost what it held: everything again.
    m_publishedStatus.reset();
    m_publishedScene.reset();
    m_sceneConfigs.clear();
    m_scheduleLevels.clear();
    // These calls refill m_sceneConfigs and m_scheduleLevels, with which OnMqttMessage compares
    // the broker's retained topics. Left empty, they would make every retained config and schedule
    // state look stale and be removed. Discovery comes before the states, so that a label is a
    // known option by the time it is published.
    PublishDiscovery();
    PublishSchedules();
    PublishStates();
    PublishLocks();
    PublishScene();
    PublishStatus();
}

void MqttBridge::OnMqttMessage(const std::string& topic, const std::string& payload,
                               bool retained) {
    // The two checks for leftovers come before the general skipping of retained messages, since
    // leftovers are themselves retained.
    if (!m_topics.discoveryPrefix.empty() && IsSceneConfig(topic)) {
        // An empty retained publish makes the broker forget the topic. The echo of that publish
        // has an empty payload and is ignored here, so clearing does not set off another round.
        if (retained && !payload.empty() && !m_sceneConfigs.contains(topic))
            m_client.Publish(topic, "", true);
        return;
    }
    // States of schedules that still exist are not caught here; they go on and fit no command, as
    // commands end in "/set" or "/read".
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
    if (!m_topics.discoveryPrefix.empty() && topic == m_topics.haStatusTopic) {
        // Home Assistant came back: it asks for the entities again.
        if (payload == "online")
            PublishDiscovery();
        return;
    }
    for (const Command& command : kCommands) {
        // Fit gives what stood for each "+", so "output/2/set" calls RouteOutput with levels
        // {"2"}. A topic that fits no command is dropped without a word.
        if (const auto levels = Fit(m_topics.Topic(command.topic), topic))
            return (this->*command.handler)(topic, *levels, payload);
    }
}

bool MqttBridge::IsSceneConfig(const std::string& topic) const {
    constexpr std::string_view kConfig = "/config";
    // Only scenes' and schedules' entities are scenes, switches and sensors.
    for (const char* component : {"scene", "switch", "sensor"}) {
        const std::string start = m_topics.ConfigTopic(component, "");
        // "DISCOVERY/scene/NODE//config" around the place of the object id.
        const std::string head = start.substr(0, start.size() - kConfig.size());
        // The length must exceed both ends together, so a topic with nothing in the place of the
        // object id does not count.
        if (topic.starts_with(head) && topic.ends_with(kConfig) &&
            topic.size() > head.size() + kConfig.size())
            return true;
    }
    return false;
}

bool MqttBridge::IsStaleScheduleState(const std::string& topic) const {
    for (const char* state : {"schedule/+/enabled", "schedule/+/next"}) {
        // Stale means that the level is not among those PublishSchedules wrote last, so the answer
        // is right only after it has run for this connection.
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
        // The topic carries the id made from the name, not the name itself, so each schedule's id
        // is computed and compared.
        if (SceneObjectId(name) != levels.front())
            continue;
        // The hub takes whole schedules: the current one is written out, one member is changed,
        // and it is put back under the same name.
        Json::Value document = schedule::ScheduleJson(entry.schedule);
        document["enabled"] = payload == "ON";
        m_hub.Submit(*m_self, verb::PutSchedule{name, document},
                     [this, topic](const Outcome& outcome) {
                         if (outcome.kind != Outcome::kDone)
                             Log(Priority::kWarning, "MQTT " + topic + ": " +
                                                         outcome.Message(m_hub.TimeoutMs()) +
                                                         "; nothing changed");
                     });
        // Leaves the loop at once, so the walk does not go on over schedules that the request may
        // have changed.
        return;
    }
    Log(Priority::kWarning, "MQTT " + topic + ": there is no such schedule; nothing changed");
}

void MqttBridge::ReadRoutes(const std::string& /*topic*/,
                            const std::vector<std::string>& /*levels*/,
                            const std::string& /*payload*/) {
    m_hub.Submit(*m_self, verb::ReadRoutes{}, [this](const Outcome& outcome) { Report(outcome); });
}

void MqttBridge::ApplyScene(const std::string& topic, const std::vector<std::string>& /*levels*/,
                            const std::string& payload) {
    // Captures copies, because the callback may run after the message's topic and payload are
    // gone.
    const auto notAScene = [this, topic, payload] {
        Warn(topic, serial::LogText(payload, kShownPayload) + " is not a scene; nothing sent");
    };
    // An oversized payload is turned away before it takes a place in the hub's queue.
    if (payload.size() > kMaxMqttPayload)
        return notAScene();
    m_hub.Submit(*m_self, verb::ApplyScene{payload}, [this, notAScene](const Outcome& outcome) {
        // A malformed name and an unknown one get the same limited warning as an oversized
        // payload. Other failures are not the sender's junk and go to Report, which does not limit
        // them.
        if (outcome.kind == Outcome::kBadInput || outcome.kind == Outcome::kNotFound)
            return notAScene();
        Report(outcome);
    });
}

void MqttBridge::RouteOutput(const std::string& topic, const std::vector<std::string>& levels,
                             const std::string& payload) {
    const std::optional<int> output = OutputOf(topic, levels.front(), "sent");
    if (!output)
        return;
    // Looked at only when the output was good, so one bad message gives one warning.
    if (const std::optional<int> input = InputOf(topic, payload))
        m_hub.Submit(*m_self, verb::Routes{{{*output, *input}}},
                     [this](const Outcome& outcome) { Report(outcome); });
}

void MqttBridge::LockOutput(const std::string& topic, const std::vector<std::string>& levels,
                            const std::string& payload) {
    const std::optional<int> output = OutputOf(topic, levels.front(), "changed");
    if (!output)
        return;
    // Forcing is not offered over MQTT: the payload can ask only for a lock or an unlock.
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

std::optional<int> MqttBridge::OutputOf(const std::string& topic, const std::string& level,
                                        const char* nothing) const {
    const int output = PortNumberOf(level);
    if (output != 0)
        return output;
    // `nothing` ends the sentence with what did not happen: "nothing sent" for a route, "nothing
    // changed" for a lock.
    Warn(topic,
         "there is no output " + serial::LogText(level, kShownPayload) + "; nothing " + nothing);
    return std::nullopt;
}

std::optional<int> MqttBridge::InputOf(const std::string& topic, const std::string& payload) const {
    std::string why;
    if (payload.empty()) {
        why = "an empty payload";
    } else if (payload.size() > kMaxMqttPayload) {
        // Gives the size alone, so a huge payload is neither checked as text nor copied into the
        // log.
        why = "a payload of " + std::to_string(payload.size()) + " bytes";
    } else if (!IsCleanText(payload)) {
        why = serial::LogText(payload, kShownPayload) + " is not UTF-8 text";
    } else {
        const Labels& labels = m_hub.GetLabels();
        // Labels come before numbers: when input 1 is labelled "3", the payload "3" means input 1.
        // When two inputs share a label, the lower one is taken.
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
    // m_warnings decides by topic and time whether a line is due; without one, the message is
    // dropped silently.
    if (const std::optional<std::string> line =
            m_warnings.Pass(topic, "MQTT " + topic + ": " + what, m_clock.Now()))
        Log(Priority::kWarning, *line);
}

void MqttBridge::Report(const Outcome& outcome) const {
    // Success needs no line: a changed route is published through OnChange.
    if (outcome.kind != Outcome::kDone)
        Log(Priority::kWarning, "MQTT: " + outcome.Message(m_hub.TimeoutMs()));
}

void MqttBridge::OnChange(const Change& change) {
    switch (change.kind) {
        case ChangeKind::kRoutes:
            // Only what changed: twenty switches on a broker must not each say all they know
            // again.
            PublishStates(change.outputs);
            // One moved output can make a scene stand or stop standing, so the scene is worked out
            // again after each route change.
            PublishScene();
            break;
        case ChangeKind::kConnection:
            PublishStatus();
            break;
        case ChangeKind::kLabels:
            // The options first: a state that is not among them yet would be refused.
            PublishDiscovery();
            // The state topics carry label text, so a renamed input changes them although no route
            // moved.
            PublishStates();
            break;
        case ChangeKind::kScenes:
            PublishDiscovery();
            PublishScene();
            break;
        case ChangeKind::kLocks:
            PublishLocks(change.outputs);
            break;
        case ChangeKind::kSchedules:
            PublishDiscovery();
            PublishSchedules();
            break;
    }
}

void MqttBridge::PublishStatus() {
    const bool online = m_hub.Connected();
    std::pair<bool, std::string> status{online, online ? std::string() : m_hub.Reason()};
    // Never equal after a reset, so the first call on a new connection publishes.
    if (m_publishedStatus == status)
        return;
    Json::Value attributes(Json::objectValue);
    if (!online)
        attributes["reason"] = status.second;
    // The reason goes out ahead of the status it explains. When only the reason changes while
    // offline, this is the only topic written.
    m_client.Publish(m_topics.Topic("status/attributes"), CompactJson(attributes), true);
    if (!m_publishedStatus || m_publishedStatus->first != online)
        m_client.Publish(m_topics.Topic("status"), online ? "online" : "offline", true, 1);
    m_publishedStatus = std::move(status);
}

void MqttBridge::PublishStates(std::uint8_t outputs) {
    const session::SwitchState& state = m_hub.Switch();
    const Labels& labels = m_hub.GetLabels();
    for (int output = 0; output < session::kOutputs; ++output) {
        const std::optional<std::int32_t>& input = state.routes[output];
        // Bit 0 stands for output 1, so a mask of 2 publishes output 2 alone. A route that is
        // unknown or outside the inputs is skipped, since it would index the labels out of range.
        if ((outputs & (1u << output)) == 0 || !input || *input < 0 || *input >= session::kInputs)
            continue;
        const std::string n = std::to_string(output + 1);
        Json::Value attributes(Json::objectValue);
        // The number goes along with the label because labels can be changed or shared.
        attributes["input"] = *input + 1;
        m_client.Publish(m_topics.Topic("output/" + n + "/attributes"), CompactJson(attributes),
                         true);
        m_client.Publish(m_topics.Topic("output/" + n), labels.inputs[*input], true);
    }
}

void MqttBridge::PublishLocks(std::uint8_t outputs) {
    const Locks& locks = m_hub.GetLocks();
    for (std::size_t output = 0; output < locks.size(); ++output) {
        if ((outputs & (1u << output)) == 0)
            continue;
        const std::string topic = m_topics.Topic("output/" + std::to_string(output + 1) + "/lock");
        Json::Value attributes(Json::objectValue);
        if (!locks[output].empty())
            attributes["by"] = locks[output];
        // Written for unlocked outputs too, as an empty object, so that the retained name of the
        // last owner is replaced.
        m_client.Publish(topic + "/attributes", CompactJson(attributes), true);
        m_client.Publish(topic, locks[output].empty() ? "UNLOCKED" : "LOCKED", true);
    }
}

void MqttBridge::PublishScene() {
    std::string scene = StandingScene(m_hub.GetScenes(), m_hub.Switch()).value_or(kNoScene);
    // Many route changes leave the scene as it was; the topic is written only when its value
    // differs or after a reconnect.
    if (m_publishedScene == scene)
        return;
    m_client.Publish(m_topics.Topic("scene"), scene, true);
    m_publishedScene = std::move(scene);
}

void MqttBridge::PublishDiscovery() {
    if (m_topics.discoveryPrefix.empty())
        return;
    std::set<std::string> sceneConfigs;
    auto documents = DiscoveryDocuments(m_topics, m_hub.GetLabels(), m_hub.GetScenes());
    for (auto& document : ScheduleDocuments(m_topics, m_hub.GetSchedules()))
        documents.push_back(std::move(document));
    for (const auto& [topic, document] : documents) {
        // Only scene, switch and sensor configs are tracked, as these come and go with scenes and
        // schedules.
        if (IsSceneConfig(topic))
            sceneConfigs.insert(topic);
        m_client.Publish(topic, document, true);
    }
    // With A and B published before and B and C now, B and C have just been written and A is
    // cleared here. Home Assistant removes an entity whose config becomes empty.
    for (const std::string& gone : m_sceneConfigs) {
        if (!sceneConfigs.contains(gone))
            m_client.Publish(gone, "", true);
    }
    m_sceneConfigs = std::move(sceneConfigs);
}

void MqttBridge::PublishSchedules() {
    std::set<std::string> levels;
    // Taken once, so every next run in this round is reckoned from the same moment.
    const schedule::Instant now = m_hub.WallNow();
    for (const auto& [name, entry] : m_hub.GetSchedules()) {
        // Must be the same id that EnableSchedule compares with, or the switch entity's commands
        // would find no schedule.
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
    // Clears both retained topics of each schedule that went since the last round. Those that went
    // while disconnected are not in this set; OnMqttMessage clears them when the broker hands them
    // over.
    for (const std::string& gone : m_scheduleLevels) {
        if (levels.contains(gone))
            continue;
        m_client.Publish(m_topics.Topic("schedule/" + gone + "/enabled"), "", true);
        m_client.Publish(m_topics.Topic("schedule/" + gone + "/next"), "", true);
    }
    m_scheduleLevels = std::move(levels);
}

}  // namespace service
