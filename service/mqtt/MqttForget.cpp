/*
 * Clears one service's retained topics in a single run of the loop, steered by m_step. Run starts
 * the client and blocks in the loop. Each connect resets the finds, subscribes and sends a mark;
 * OnMqttMessage collects topics until that mark returns, then publishes the removals and a second
 * mark. The handlers record the outcome in m_step before they stop the loop, and Run turns it into
 * the exit status.
 */
#include "service/mqtt/MqttForget.h"

#include <unistd.h>

#include "service/base/Json.h"
#include "service/base/Log.h"

namespace service {

// m_topics is declared, and so built, before m_client: the lambda below reads it for the client
// id.
MqttForget::MqttForget(boost::asio::io_context& io, MqttSettings settings, MqttTopics topics,
                       bool force)
    : m_io(io),
      m_clock(io),
      m_topics(std::move(topics)),
      m_client(
          io, m_clock,
          [&] {
              settings.clientId = m_topics.ClientId() + "-forget";
              // With a will, Stop would publish a retained "offline" and so put the status topic
              // back after its removal.
              settings.willTopic.clear();
              return std::move(settings);
          }(),
          *this),
      m_limit(io),
      m_markTopic(m_topics.Topic("forget")),
      m_force(force) {
    for (std::string& topic : m_topics.OwnTopics())
        m_own.insert(std::move(topic));
}

int MqttForget::Run(std::chrono::milliseconds limit) {
    m_limit.expires_after(limit);
    m_limit.async_wait([this](const boost::system::error_code& error) {
        if (!error)
            m_io.stop();
    });
    m_client.Start();
    m_io.run();
    m_client.Stop();
    if (m_step == Step::kRefused)
        return 1;
    // The limit ended the loop during kCollecting or kRemoving. Removals the broker already took
    // are not undone, hence the open wording.
    if (m_step != Step::kDone) {
        Log(Priority::kError,
            "--forget: the broker did not answer in time; nothing or not "
            "everything was removed");
        return 1;
    }
    Log(Priority::kNotice,
        "--forget: removed " + std::to_string(m_found.size()) + " retained topics of " +
            m_topics.name + " under " + m_topics.Base() +
            (m_topics.discoveryPrefix.empty() ? std::string()
                                              : " and " + m_topics.ConfigTopic("+", "+")));
    return 0;
}

void MqttForget::OnMqttConnected() {
    // Connected again after a loss: what was found so far is found again.
    m_found.clear();
    m_status.clear();
    m_statusAttributes.clear();
    // After a loss during kRemoving this goes back to collecting: topics already deleted are not
    // handed out again, so the new round finds the rest.
    m_step = Step::kCollecting;
    m_client.Subscribe(m_topics.Topic("#"));
    if (!m_topics.discoveryPrefix.empty())
        m_client.Subscribe(m_topics.ConfigTopic("+", "+"));
    SendMark();
}

void MqttForget::SendMark() {
    // The counter is not reset on a reconnect, so a mark of an earlier round no longer matches:
    // process id 4711 gives 4711-1, then 4711-2.
    m_mark = std::to_string(getpid()) + "-" + std::to_string(++m_marks);
    m_client.Publish(m_markTopic, m_mark, false, 1);
}

// A topic outside Base() can only have come through the ConfigTopic subscription, so it counts as
// own without being in m_own. One under Base() that is neither listed nor a schedule state is left
// alone.
bool MqttForget::IsOwn(const std::string& topic) const {
    // Discovery documents are under this service's node id, a level of their own.
    return m_own.contains(topic) || m_topics.IsScheduleState(topic) ||
           !topic.starts_with(m_topics.Base());
}

void MqttForget::OnMqttMessage(const std::string& topic, const std::string& payload,
                               bool retained) {
    // Another run for the same service uses the same mark topic, so the payload must match too.
    if (topic == m_markTopic && payload == m_mark && !retained) {
        if (m_step == Step::kCollecting) {
            if (const std::string running = Running(); !running.empty()) {
                if (!m_force) {
                    Log(Priority::kError,
                        "--forget: " + m_topics.name + " is online on the broker (" + running +
                            "): stop that service first, or give --force to forget it anyway; "
                            "nothing was removed");
                    m_step = Step::kRefused;
                    m_io.stop();
                    return;
                }
                Log(Priority::kWarning, "--forget --force: " + m_topics.name +
                                            " is online on the broker (" + running +
                                            "); its topics are removed all the same");
            }
            // In MQTT an empty retained payload deletes what the broker holds for that topic.
            for (const std::string& found : m_found)
                m_client.Publish(found, "", true, 1);
            m_step = Step::kRemoving;
            SendMark();
        } else if (m_step == Step::kRemoving) {
            m_step = Step::kDone;
            m_io.stop();
        }
        return;
    }
    // The removals come back through the subscription as well; their empty payload and the step
    // keep them out of m_found.
    if (m_step != Step::kCollecting || !retained || payload.empty() || !IsOwn(topic))
        return;
    m_found.insert(topic);
    if (topic == m_topics.Topic("status"))
        m_status = payload;
    else if (topic == m_topics.Topic("status/attributes"))
        m_statusAttributes = payload;
}

std::string MqttForget::Running() const {
    const std::string status = m_topics.Topic("status");
    if (m_status == "online")
        return status + " says online";
    // No status at all, or an unknown word, counts as not running.
    if (m_status != "offline")
        return {};
    // Offline by its own word while its switch is away, with the reason; a service that stopped
    // says so, and the will of one that ended otherwise leaves the attributes it had online.
    std::string reason;
    try {
        const Json::Value attributes = ParseJson(m_statusAttributes);
        // isObject is asked first because jsoncpp does not allow a lookup by name in an array or a
        // string; a missing key reads as null, which is no string.
        if (attributes.isObject() && attributes["reason"].isString())
            reason = attributes["reason"].asString();
    } catch (const BadInput&) {
        return {};
    }
    if (reason.empty() || reason == kStoppedReason)
        return {};
    return status + " says offline for \"" + reason +
           "\", as a running service does while its switch is away";
}

}  // namespace service
