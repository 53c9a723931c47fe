// korvexctl's connection to the MQTT broker the rooms are on (libmosquitto, blocking, one
// thread): MQTT 5 where the broker speaks it, so that a command can carry an expiry that the
// broker and its bridges honour, else 3.1.1. Every wait has a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/BrokerUrl.h"

struct mosquitto;

namespace cli {

struct Invocation;

struct BrokerMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class Broker {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to --mqtt with the invocation's TLS and account options; a broker that cannot be
    // reached or refuses is a Failure (kExitPort), bad options one of kExitUsage.
    explicit Broker(const Invocation& invocation);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // False when the broker speaks 3.1.1 only: messages then carry no expiry.
    bool SpeaksMqtt5() const { return m_mqtt5; }
    const std::string& ClientId() const { return m_clientId; }

    // Where every message goes from now on, also those that come while a subscription or a
    // publish is waited for.
    void Receive(std::function<void(const BrokerMessage&)> take) { m_take = std::move(take); }
    // Subscribes at QoS 1 and waits for the broker to confirm it.
    void Subscribe(const std::string& pattern);
    // Publishes at QoS 1, never retained, and waits for the broker to take it. `expirySeconds`
    // (0: none) is dropped on a 3.1.1 broker.
    void Publish(const std::string& topic, const std::string& payload, int expirySeconds = 0);
    // Takes messages until `done` says so or `deadline` passes (false then). A lost connection
    // is a Failure (kExitPort).
    bool Run(const std::function<bool()>& done, Clock::time_point deadline);

private:
    friend struct BrokerCallbacks;

    // Connects with the protocol set; the CONNACK's code, or -1 for none in time.
    int Connect(Clock::time_point deadline);
    // One step of libmosquitto's loop, at most until `deadline`.
    void Step(Clock::time_point deadline);
    void Await(int mid, const char* what);

    // libmosquitto's own set-up, for as long as a client of it lives.
    struct Library {
        Library();
        ~Library();
        Library(const Library&) = delete;
        Library& operator=(const Library&) = delete;
    };
    struct Destroy {
        void operator()(mosquitto* client) const;
    };

    Library m_library;
    net::BrokerAddress m_address;
    std::string m_url;
    std::string m_clientId;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<mosquitto, Destroy> m_client;
    std::function<void(const BrokerMessage&)> m_take;
    int m_connack = -1;  // -1 while none has come
    int m_acknowledged = 0;
    bool m_mqtt5 = true;
};

}  // namespace cli
