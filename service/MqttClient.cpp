#include "service/MqttClient.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#include "service/Log.h"

namespace service {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLastRetry{30'000};
constexpr std::chrono::seconds kHousekeeping{1};
constexpr int kKeepAliveSeconds = 30;

std::string ErrorText(int code) {
    if (code == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(code);
}

}  // namespace

MqttClient::MqttClient(asio::io_context& io, MqttSettings settings, Handler& handler)
    : m_io(io),
      m_settings(std::move(settings)),
      m_handler(handler),
      m_socket(io),
      m_retryTimer(io),
      m_miscTimer(io),
      m_backoff(kFirstRetry) {
    m_client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (m_client == nullptr)
        throw std::runtime_error("cannot make an MQTT client: " +
                                 std::string(std::strerror(errno)));
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // A command's answer and the states after it are small packets wanted at once.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_client, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttClient::OnDisconnect);
    mosquitto_message_callback_set(m_client, &MqttClient::OnMessage);
    const std::string offline = "offline";
    mosquitto_will_set(m_client, m_settings.willTopic.c_str(), static_cast<int>(offline.size()),
                       offline.data(), 1, true);
    if (!m_settings.user.empty())
        mosquitto_username_pw_set(
            m_client, m_settings.user.c_str(),
            m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    if (m_settings.tls) {
        const int code = mosquitto_tls_set(
            m_client, m_settings.caFile.empty() ? nullptr : m_settings.caFile.c_str(),
            m_settings.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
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
    Connect();
    Housekeeping();
}

void MqttClient::Connect() {
    if (m_bStopped)
        return;
    // The connect is begun here and finished by the loop: a broker that is slow to answer
    // holds nothing up. (A host name is still looked up here.)
    const int code = mosquitto_connect_async(m_client, m_settings.host.c_str(), m_settings.port,
                                             kKeepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) {
        Lost(ErrorText(code));
        return;
    }
    Watch();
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
        m_bReading = false;
        m_bWriting = false;
        m_socket.assign(fd);
    }
    AwaitRead();
    AwaitWrite();
}

void MqttClient::AwaitRead() {
    if (m_bReading || !m_socket.is_open())
        return;
    m_bReading = true;
    m_socket.async_wait(asio::posix::stream_descriptor::wait_read,
                        [this](const boost::system::error_code& error) {
                            m_bReading = false;
                            if (error || m_bStopped)
                                return;
                            // Messages are handled inside the read, where libmosquitto must
                            // not be asked to write: what they publish goes out after it.
                            m_bInRead = true;
                            Check(mosquitto_loop_read(m_client, 1), "read");
                            m_bInRead = false;
                            AwaitRead();
                            Flush();
                        });
}

void MqttClient::AwaitWrite() {
    if (m_bWriting || !m_socket.is_open() || !mosquitto_want_write(m_client))
        return;
    m_bWriting = true;
    m_socket.async_wait(asio::posix::stream_descriptor::wait_write,
                        [this](const boost::system::error_code& error) {
                            m_bWriting = false;
                            if (error || m_bStopped)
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

void MqttClient::Lost(const std::string& why) {
    // The library may report one loss twice: through a step's result and its callback.
    if (m_bRetrying)
        return;
    const bool wasConnected = m_bConnected;
    m_bConnected = false;
    boost::system::error_code ignored;
    m_socket.cancel(ignored);
    if (m_socket.is_open())
        m_socket.release();
    m_bReading = false;
    m_bWriting = false;
    if (m_bStopped)
        return;
    if (wasConnected || !m_bReportedDown)
        Log(Priority::kWarning, "MQTT broker " + m_settings.host + ":" +
                                    std::to_string(m_settings.port) + " is away (" + why +
                                    "); trying again");
    m_bReportedDown = true;
    m_bRetrying = true;
    m_retryTimer.expires_after(m_backoff);
    m_backoff = std::min(m_backoff * 2, kLastRetry);
    m_retryTimer.async_wait([this](const boost::system::error_code& error) {
        m_bRetrying = false;
        if (error || m_bStopped)
            return;
        const int code = mosquitto_reconnect_async(m_client);
        if (code != MOSQ_ERR_SUCCESS)
            Lost(ErrorText(code));
        else
            Watch();
    });
}

void MqttClient::Housekeeping() {
    m_miscTimer.expires_after(kHousekeeping);
    m_miscTimer.async_wait([this](const boost::system::error_code& error) {
        if (error || m_bStopped)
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
    if (code != 0) {
        // Refused (a wrong password, an unknown client): said once, and tried again later.
        if (!client->m_bReportedDown)
            Log(Priority::kError, "the MQTT broker " + client->m_settings.host +
                                      " refused the connection: " + mosquitto_connack_string(code));
        client->m_bReportedDown = true;
        client->Lost(mosquitto_connack_string(code));
        return;
    }
    client->m_bConnected = true;
    client->m_backoff = kFirstRetry;
    client->m_bReportedDown = false;
    Log(Priority::kNotice, "MQTT: connected to " + client->m_settings.host + ":" +
                               std::to_string(client->m_settings.port));
    client->m_handler.OnMqttConnected();
    client->AwaitWrite();
}

void MqttClient::OnDisconnect(mosquitto* /*client*/, void* self, int code) {
    auto* client = static_cast<MqttClient*>(self);
    if (!client->m_bStopped)
        client->Lost(code == 0 ? "disconnected" : ErrorText(code));
}

void MqttClient::OnMessage(mosquitto* /*client*/, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    client->m_handler.OnMqttMessage(message->topic, payload);
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                         int qos) {
    if (!m_bConnected)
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
    if (m_bInRead || m_bWriting || !m_socket.is_open())
        return;
    if (mosquitto_want_write(m_client))
        Check(mosquitto_loop_write(m_client, 1), "write");
    AwaitWrite();
}

void MqttClient::Subscribe(const std::string& topic) {
    // At most once: with a clean session a command is lost while this client is away anyway,
    // and the broker has no acknowledgement to wait for on the way to it.
    if (m_bConnected)
        mosquitto_subscribe(m_client, nullptr, topic.c_str(), 0);
    AwaitWrite();
}

void MqttClient::Stop() {
    if (m_bConnected) {
        // Said before going, as the will would say it: the state is no longer kept.
        Publish(m_settings.willTopic, "offline", true, 1);
        mosquitto_disconnect(m_client);
        // The loop stops next: what is queued goes out now, while the socket takes it.
        for (int round = 0; round < 8 && mosquitto_want_write(m_client); ++round)
            mosquitto_loop_write(m_client, 1);
    }
    m_bStopped = true;
    m_bConnected = false;
    boost::system::error_code ignored;
    m_retryTimer.cancel(ignored);
    m_miscTimer.cancel(ignored);
    m_socket.cancel(ignored);
}

}  // namespace service
