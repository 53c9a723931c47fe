// An MQTT client (libmosquitto) driven by the service's own loop, no thread of its own: the
// loop watches the client's socket and calls libmosquitto's read, write and housekeeping steps.
// MQTT 5, or 3.1.1 with a broker that refuses it. The will ("offline", retained) is set before
// every connect; a lost or refused connection is
// tried again with a growing pause, and the owner is told each time it is up. A broker that
// closes the connection again and again soon after accepting it (another client took the same
// id: MQTT 3.1.1 gives no reason) is said so, once a minute at most, and tried ever more slowly;
// a short connection is never reported as lost (ShortConnections).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "service/base/Backoff.h"
#include "service/base/LoopClock.h"
#include "service/mqtt/ShortConnections.h"

struct mosquitto;
struct mosquitto_message;

namespace service {

struct MqttSettings {
    bool tls = false;
    std::string host;
    unsigned short port = 1883;
    std::string caFile;    // mqtts: the authorities the broker's certificate is checked against
    std::string certFile;  // mqtts: the client's certificate, for a broker that asks; or empty
    std::string keyFile;   // and its key
    std::string user;      // empty: none
    std::string password;  // from a file; never logged
    std::string clientId;
    // "offline" is published here, retained, when the client is lost; empty: no will
    std::string willTopic;
};

class MqttClient {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // Connected (again): subscribe and publish what the broker should hold.
        virtual void OnMqttConnected() = 0;
        // `retained`: the broker kept the message and hands it to a new subscriber, so it was
        // not sent now.
        virtual void OnMqttMessage(const std::string& topic, const std::string& payload,
                                   bool retained) = 0;
    };

    MqttClient(boost::asio::io_context& io, LoopClock& clock, MqttSettings settings,
               Handler& handler);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    void Start();
    // Publishes the will's "offline" (retained) first, then disconnects cleanly.
    void Stop();

    bool Connected() const { return m_connected; }
    // MQTT 5, until the broker refuses it for 3.1.1.
    bool Mqtt5() const { return m_mqtt5; }
    // Nothing is queued while the broker is away: what matters is published again on connect.
    void Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 0);
    // `notOwn`: without this client's own messages, where MQTT 5 can leave them out.
    void Subscribe(const std::string& topic, bool notOwn = false);

private:
    static void OnConnect(mosquitto* client, void* self, int code);
    static void OnDisconnect(mosquitto* client, void* self, int code);
    static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
    static void OnLog(mosquitto* client, void* self, int level, const char* text);

    // The first connect, or `again` with what it was given.
    void Connect(bool again);
    // libmosquitto takes a TLS connect that failed for one still under way (OpenSSL's
    // SSL_ERROR_SYSCALL) and leaves the reason in errno alone: the first real one is kept.
    void NoteError(int code);
    void Watch();
    void AwaitRead();
    void AwaitWrite();
    void Flush();
    // The step's result: anything but success means the connection is gone.
    void Check(int code, const char* step);
    // A socket that hung up while libmosquitto goes on waiting on it (a TLS connect that was
    // refused) is a lost connection too: it would wake the loop at once, for ever. Asked only
    // until the broker has accepted: from then on libmosquitto reports a hang-up itself, after
    // the messages before it.
    void CheckHangUp();
    // The text of a libmosquitto result, with OpenSSL's reason for a TLS error.
    std::string ErrorText(int code) const;
    void Lost(const std::string& why);
    void Housekeeping();

    boost::asio::io_context& m_io;
    LoopClock& m_clock;
    MqttSettings m_settings;
    Handler& m_handler;
    mosquitto* m_client = nullptr;
    boost::asio::posix::stream_descriptor m_socket;
    std::unique_ptr<Timer> m_housekeepingTimer;
    Backoff m_retry;
    std::string
        m_tlsError;  // OpenSSL's first reason since the last connect, as libmosquitto logs it
    int m_connectError = 0;  // the errno of the connect under way, once there is one
    Timer::TimePoint m_connectedAt{};
    ShortConnections m_shortConnections;
    bool m_connected = false;
    bool m_mqtt5 = true;
    bool m_reading = false;
    bool m_writing = false;
    bool m_stopped = false;
    bool m_reportedDown = false;
    bool m_retrying = false;
    bool m_inRead = false;
};

}  // namespace service
