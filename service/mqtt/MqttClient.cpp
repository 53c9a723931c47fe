#include "service/mqtt/MqttClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "service/base/Log.h"

namespace service {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLastRetry{30'000};
constexpr std::chrono::seconds kHousekeeping{1};
constexpr int kKeepAliveSeconds = 30;
// A connection shorter than this is no sign that the broker is well: the pause before the next
// try goes on growing. Longer than the longest pause, so that two clients with one id, which
// take the connection from each other after each other's pause, never count as well.
constexpr std::chrono::seconds kSteadyConnection{60};
constexpr std::chrono::minutes kShortConnectionLogPeriod{1};
// How libmosquitto logs what OpenSSL's error queue held ("OpenSSL Error[0]: error:...").
constexpr std::string_view kOpenSslError = "OpenSSL Error[";

}  // namespace

MqttClient::MqttClient(asio::io_context& io, LoopClock& clock, MqttSettings settings,
                       Handler& handler)
    : m_io(io),
      m_clock(clock),
      m_settings(std::move(settings)),
      m_handler(handler),
      m_socket(io),
      m_housekeepingTimer(clock.NewTimer()),
      m_retry(clock, kFirstRetry, kLastRetry),
      m_shortConnections(kSteadyConnection, kShortConnectionLogPeriod,
                         m_settings.host + ":" + std::to_string(m_settings.port),
                         m_settings.clientId) {
    m_client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (m_client == nullptr)
        throw std::runtime_error("cannot make an MQTT client: " +
                                 std::string(std::strerror(errno)));
    // MQTT 5 where the broker speaks it: the broker and its bridges then drop a command whose
    // message expiry has passed rather than hand it over late.
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // A command's answer and the states after it are small packets wanted at once.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_client, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttClient::OnDisconnect);
    mosquitto_message_callback_set(m_client, &MqttClient::OnMessage);
    mosquitto_log_callback_set(m_client, &MqttClient::OnLog);
    const std::string offline = "offline";
    if (!m_settings.willTopic.empty())
        mosquitto_will_set(m_client, m_settings.willTopic.c_str(), static_cast<int>(offline.size()),
                           offline.data(), 1, true);
    if (!m_settings.user.empty())
        mosquitto_username_pw_set(
            m_client, m_settings.user.c_str(),
            m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    if (m_settings.tls) {
        const int code = mosquitto_tls_set(
            m_client, m_settings.caFile.empty() ? nullptr : m_settings.caFile.c_str(),
            m_settings.caFile.empty() ? "/etc/ssl/certs" : nullptr,
            m_settings.certFile.empty() ? nullptr : m_settings.certFile.c_str(),
            m_settings.keyFile.empty() ? nullptr : m_settings.keyFile.c_str(), nullptr);
        if (code != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("MQTT over TLS: " + ErrorText(code));
    }
}

MqttClient::~MqttClient() {
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
    if (m_socket.is_open())
        m_socket.release();
    mosquitto_destroy(m_client);
}

void MqttClient::Start() {
    Connect(false);
    Housekeeping();
}

std::string MqttClient::ErrorText(int code) const {
    if (code == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    if (code == MOSQ_ERR_TLS && !m_tlsError.empty())
        return "TLS: " + m_tlsError;
    return mosquitto_strerror(code);
}

void MqttClient::Connect(bool again) {
    if (m_stopped)
        return;
    m_tlsError.clear();
    m_connectError = 0;
    // The connect is begun here and finished by the loop: a broker that is slow to answer
    // holds nothing up. (A host name is still looked up here.)
    errno = 0;
    const int code = again ? mosquitto_reconnect_async(m_client)
                           : mosquitto_connect_async(m_client, m_settings.host.c_str(),
                                                     m_settings.port, kKeepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) {
        Lost(ErrorText(code));
        return;
    }
    NoteError(errno);
    Watch();
}

void MqttClient::NoteError(int code) {
    if (m_connectError == 0 && code != 0 && code != EAGAIN && code != EWOULDBLOCK &&
        code != EINPROGRESS && code != EINTR)
        m_connectError = code;
}

void MqttClient::Watch() {
    const int fd = mosquitto_socket(m_client);
    if (fd < 0) {
        Lost("no socket");
        return;
    }
    if (!m_socket.is_open() || m_socket.native_handle() != fd) {
        boost::system::error_code ignored;
        m_socket.cancel(ignored);
        if (m_socket.is_open())
            m_socket.release();
        m_reading = false;
        m_writing = false;
        m_socket.assign(fd);
    }
    AwaitRead();
    AwaitWrite();
}

void MqttClient::AwaitRead() {
    if (m_reading || !m_socket.is_open())
        return;
    m_reading = true;
    m_socket.async_wait(asio::posix::stream_descriptor::wait_read,
                        [this](const boost::system::error_code& error) {
                            m_reading = false;
                            if (error || m_stopped)
                                return;
                            // Messages are handled inside the read, where libmosquitto must
                            // not be asked to write: what they publish goes out after it.
                            m_inRead = true;
                            errno = 0;
                            const int code = mosquitto_loop_read(m_client, 1);
                            const int readError = errno;
                            m_inRead = false;
                            Check(code, "read");
                            if (!m_connected) {
                                NoteError(readError);
                                CheckHangUp();
                            }
                            AwaitRead();
                            Flush();
                        });
}

void MqttClient::AwaitWrite() {
    if (m_writing || !m_socket.is_open() || !mosquitto_want_write(m_client))
        return;
    m_writing = true;
    m_socket.async_wait(asio::posix::stream_descriptor::wait_write,
                        [this](const boost::system::error_code& error) {
                            m_writing = false;
                            if (error || m_stopped)
                                return;
                            Check(mosquitto_loop_write(m_client, 1), "write");
                            AwaitWrite();
                        });
}

void MqttClient::Check(int code, const char* step) {
    if (code == MOSQ_ERR_SUCCESS || !m_socket.is_open())
        return;
    Lost(std::string(step) + ": " + ErrorText(code));
}

void MqttClient::CheckHangUp() {
    if (!m_socket.is_open())
        return;
    pollfd ready{m_socket.native_handle(), 0, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & (POLLHUP | POLLERR)) == 0)
        return;
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(ready.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == 0)
        error = m_connectError;
    std::string why = error != 0 ? std::strerror(error) : "the connection was closed";
    if (!m_tlsError.empty())
        why += "; TLS: " + m_tlsError;
    Lost(why);
}

void MqttClient::Lost(const std::string& why) {
    // The library may report one loss twice: through a step's result and its callback.
    if (m_retrying)
        return;
    const bool wasConnected = m_connected;
    m_connected = false;
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
    if (m_socket.is_open())
        m_socket.release();
    m_reading = false;
    m_writing = false;
    if (m_stopped)
        return;
    // A short connection is said to be lost by nothing but the next try, when that fails.
    bool steady = !wasConnected;
    if (wasConnected) {
        const ShortConnections::Loss loss = m_shortConnections.Lost(m_connectedAt, m_clock.Now());
        if (loss.steady)
            m_retry.Reset();
        if (loss.line)
            Log(Priority::kWarning, *loss.line);
        steady = loss.steady;
    }
    if (steady && (wasConnected || !m_reportedDown)) {
        Log(Priority::kWarning, "MQTT broker " + m_settings.host + ":" +
                                    std::to_string(m_settings.port) + " is away (" + why +
                                    "); trying again");
        m_reportedDown = true;
    }
    m_retrying = true;
    m_retry.Schedule([this] {
        m_retrying = false;
        Connect(true);
    });
}

void MqttClient::Housekeeping() {
    m_housekeepingTimer->After(kHousekeeping, [this] {
        if (m_stopped)
            return;
        // Keep-alive pings, and a connect that never finished.
        if (m_socket.is_open()) {
            Check(mosquitto_loop_misc(m_client), "keep-alive");
            AwaitWrite();
        }
        Housekeeping();
    });
}

void MqttClient::OnConnect(mosquitto* /*client*/, void* self, int code) {
    auto* client = static_cast<MqttClient*>(self);
    if (code != 0 && client->m_mqtt5 &&
        (code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
         code == CONNACK_REFUSED_PROTOCOL_VERSION)) {
        client->m_mqtt5 = false;
        mosquitto_int_option(client->m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        Log(Priority::kNotice, "the MQTT broker " + client->m_settings.host +
                                   " does not speak MQTT 5; trying MQTT 3.1.1");
        // No loss to report: the next try is the older version.
        client->m_reportedDown = true;
        client->Lost("MQTT 5 refused");
        return;
    }
    if (code != 0) {
        // Refused (a wrong password, an unknown client): said once, and tried again later.
        if (!client->m_reportedDown)
            Log(Priority::kError, "the MQTT broker " + client->m_settings.host +
                                      " refused the connection: " + mosquitto_connack_string(code));
        client->m_reportedDown = true;
        client->Lost(mosquitto_connack_string(code));
        return;
    }
    client->m_connected = true;
    client->m_connectedAt = client->m_clock.Now();
    // After a short connection the pauses go on growing until one lasts.
    if (client->m_shortConnections.InRow() == 0)
        client->m_retry.Reset();
    client->m_reportedDown = false;
    Log(Priority::kNotice, "MQTT: connected to " + client->m_settings.host + ":" +
                               std::to_string(client->m_settings.port));
    client->m_handler.OnMqttConnected();
    client->AwaitWrite();
}

void MqttClient::OnDisconnect(mosquitto* /*client*/, void* self, int code) {
    auto* client = static_cast<MqttClient*>(self);
    if (!client->m_stopped)
        client->Lost(code == 0 ? "disconnected" : client->ErrorText(code));
}

void MqttClient::OnMessage(mosquitto* /*client*/, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    client->m_handler.OnMqttMessage(message->topic, payload, message->retain);
}

void MqttClient::OnLog(mosquitto* /*client*/, void* self, int level, const char* text) {
    auto* client = static_cast<MqttClient*>(self);
    const std::string_view line = text;
    // The first reason is the cause; those after it follow from it.
    if ((level & MOSQ_LOG_ERR) == 0 || !line.starts_with(kOpenSslError) ||
        !client->m_tlsError.empty())
        return;
    const std::size_t start = line.find(": ");
    client->m_tlsError = std::string(line.substr(start == std::string_view::npos ? 0 : start + 2));
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                         int qos) {
    if (!m_connected)
        return;
    const int code =
        mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retain);
    if (code != MOSQ_ERR_SUCCESS)
        Log(Priority::kWarning, "MQTT: cannot publish " + topic + ": " + ErrorText(code));
    Flush();
}

// Written at once while the socket takes it, rather than a turn of the loop later: a state
// is what a waiting client waits for.
void MqttClient::Flush() {
    if (m_inRead || m_writing || !m_socket.is_open())
        return;
    if (mosquitto_want_write(m_client))
        Check(mosquitto_loop_write(m_client, 1), "write");
    AwaitWrite();
}

void MqttClient::Subscribe(const std::string& topic, bool notOwn) {
    // At most once: with a clean session a command is lost while this client is away anyway,
    // and the broker has no acknowledgement to wait for on the way to it.
    if (m_connected)
        mosquitto_subscribe_v5(m_client, nullptr, topic.c_str(), 0,
                               notOwn && m_mqtt5 ? MQTT_SUB_OPT_NO_LOCAL : 0, nullptr);
    AwaitWrite();
}

void MqttClient::Stop() {
    // First: the disconnect below calls back, and is no loss to report or to try again.
    m_stopped = true;
    if (m_connected) {
        // Said before going, as the will would say it: the state is no longer kept.
        if (!m_settings.willTopic.empty())
            Publish(m_settings.willTopic, "offline", true, 1);
        mosquitto_disconnect(m_client);
        // The loop stops next: what is queued goes out now, while the socket takes it.
        for (int round = 0; round < 8 && mosquitto_want_write(m_client); ++round)
            mosquitto_loop_write(m_client, 1);
    }
    m_connected = false;
    m_retry.Cancel();
    m_housekeepingTimer->Cancel();
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
}

}  // namespace service
