// korvexd --forget: removes from the broker everything one service left retained there (its
// states, its status, Home Assistant's documents of its entities), and nothing of any other
// service, so that a retired switch leaves Home Assistant. Two round trips through the broker
// mark the ends: a message to itself after subscribing comes back after every retained one,
// and one after the removals comes back once the broker has taken them. A service that its
// retained status shows running is not forgotten unless forced: it would go on without its
// topics.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <set>
#include <string>

#include "service/mqtt/Discovery.h"
#include "service/mqtt/MqttClient.h"

namespace service {

class MqttForget : public MqttClient::Handler {
public:
    // `settings` without client id and will: a client id of its own, so that a service still
    // running is not thrown off, and no will. `force`: forget it even while it runs.
    MqttForget(boost::asio::io_context& io, MqttSettings settings, MqttTopics topics, bool force);

    // Runs the loop until done or `limit`; the exit status (0: done, 1: not done or refused,
    // said why).
    int Run(std::chrono::milliseconds limit);

    // MqttClient::Handler
    void OnMqttConnected() override;
    void OnMqttMessage(const std::string& topic, const std::string& payload,
                       bool retained) override;

private:
    enum class Step { kCollecting, kRemoving, kDone, kRefused };

    bool IsOwn(const std::string& topic) const;
    // Why the retained status says the service runs, or "".
    std::string Running() const;
    void SendMark();

    boost::asio::io_context& m_io;
    AsioClock m_clock;
    MqttTopics m_topics;
    MqttClient m_client;
    boost::asio::steady_timer m_limit;
    std::set<std::string> m_own;    // the topics of the service under Base()
    std::set<std::string> m_found;  // retained topics of the service the broker holds
    std::string m_status;           // its retained status and status/attributes
    std::string m_statusAttributes;
    bool m_force;
    std::string m_markTopic;
    std::string m_mark;  // the payload of the mark on its way
    Step m_step = Step::kCollecting;
    int m_marks = 0;
};

}  // namespace service
