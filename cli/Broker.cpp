/*
 * Turns libmosquitto's callbacks into calls that block until the broker has answered. The
 * constructor checks the options and connects; after that Subscribe and Publish send a request and
 * wait in Await for its packet id, while Run waits for a condition of the caller's. All of these
 * waits advance through Step, which runs the library's loop, and from that loop BrokerCallbacks
 * fill m_connack and m_acknowledged or hand a message to m_take. Receive therefore has to come
 * before Subscribe, or the first messages find no taker and are dropped.
 */
#include "cli/Broker.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "cli/Arguments.h"
#include "cli/Failure.h"
#include "files/WholeFile.h"

namespace cli {

constexpr std::size_t kMaxPasswordFile = 4096;
// After this long without traffic libmosquitto sends a ping, but only from inside its loop: a
// caller that stays out of Step for much longer can be dropped by the broker.
constexpr int kKeepAliveSeconds = 30;

// libmosquitto takes plain function pointers, so these are static and find their Broker through
// `self`, the `this` given to mosquitto_new. That pointer stays good because a Broker cannot be
// copied.
struct BrokerCallbacks {
    static void OnConnect(mosquitto*, void* self, int code, int, const mosquitto_property*) {
        static_cast<Broker*>(self)->m_connack = code;
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property*) {
        auto& broker = *static_cast<Broker*>(self);
        if (!broker.m_take)
            return;
        // The payload is not null-terminated and may be null for an empty message, so it is copied
        // by its length. The copy is needed because the library frees the message after the
        // callback.
        const char* payload = static_cast<const char*>(message->payload);
        broker.m_take({message->topic,
                       payload == nullptr
                           ? std::string()
                           : std::string(payload, static_cast<std::size_t>(message->payloadlen)),
                       message->retain});
    }
    // Shares m_acknowledged with OnSubscribed: packet ids are unique among a client's outstanding
    // requests, so one field serves both kinds.
    static void OnPublished(mosquitto*, void* self, int mid) {
        static_cast<Broker*>(self)->m_acknowledged = mid;
    }
    static void OnSubscribed(mosquitto*, void* self, int mid, int, const int*) {
        static_cast<Broker*>(self)->m_acknowledged = mid;
    }
};

namespace {

// Ids of their own, so that two korvexctl at once (two cron jobs) do not throw each other off.
std::string NewClientId() {
    // The process id tells apart two runs on one machine, the random part (0 to 999999) two
    // machines with equal process ids. ReadFleet also builds its end marker from this id.
    std::random_device random;
    return "korvexctl-" + std::to_string(getpid()) + "-" + std::to_string(random() % 1'000'000);
}

// MOSQ_ERR_ERRNO only says that errno holds the cause, so this has to be called before anything
// else can change errno.
std::string ErrorText(int code) {
    return code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
}

}  // namespace

Broker::Library::Library() {
    mosquitto_lib_init();
}

Broker::Library::~Library() {
    mosquitto_lib_cleanup();
}

// Disconnecting first tells the broker that this is an orderly end. On a client that never
// connected the call merely returns an error, which is ignored.
void Broker::Destroy::operator()(mosquitto* client) const {
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
}

Broker::Broker(const Invocation& invocation)
    : m_clientId(NewClientId()), m_timeout(invocation.timeoutMs) {
    if (invocation.mqtt.empty())
        throw Failure(kExitUsage, "--mqtt URL is needed: the broker the rooms are on",
                      UsageHint::kCommand);
    if (std::string why = net::ParseBrokerUrl(invocation.mqtt, m_address); !why.empty())
        throw Failure(kExitUsage, "--mqtt " + invocation.mqtt + ": " + why, UsageHint::kNone);
    if (!net::ValidTopicPrefix(invocation.prefix) || !net::ValidTopicPrefix(invocation.groupPrefix))
        throw Failure(kExitUsage,
                      "--prefix and --group-prefix are topic levels: no +, #, empty level or "
                      "control character",
                      UsageHint::kNone);
    // Stays empty without a password file; an empty password is later passed as null, so that only
    // the user name is sent.
    std::string password;
    if (!invocation.mqttPasswordFile.empty()) {
        if (std::string why =
                files::ReadFirstLine(invocation.mqttPasswordFile, password, kMaxPasswordFile);
            !why.empty())
            throw Failure(kExitUsage,
                          "--mqtt-password-file " + invocation.mqttPasswordFile + ": " + why);
    }
    m_url = invocation.mqtt;

    // One deadline covers both protocol versions: if the first attempt uses 1200 of 5000 ms, the
    // second has 3800 left.
    const Clock::time_point deadline = Clock::now() + m_timeout;
    for (const int version : {MQTT_PROTOCOL_V5, MQTT_PROTOCOL_V311}) {
        // Each attempt gets a new client with a clean session, so no subscriptions or queued
        // messages carry over. Version, callbacks, account and TLS all have to be set before
        // Connect.
        m_client.reset(mosquitto_new(m_clientId.c_str(), true, this));
        mosquitto* client = m_client.get();
        if (client == nullptr)
            throw Failure(kExitPort, "the MQTT client could not be made");
        mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, version);
        mosquitto_connect_v5_callback_set(client, &BrokerCallbacks::OnConnect);
        mosquitto_message_v5_callback_set(client, &BrokerCallbacks::OnMessage);
        mosquitto_publish_callback_set(client, &BrokerCallbacks::OnPublished);
        mosquitto_subscribe_callback_set(client, &BrokerCallbacks::OnSubscribed);
        if (!invocation.mqttUser.empty())
            mosquitto_username_pw_set(client, invocation.mqttUser.c_str(),
                                      password.empty() ? nullptr : password.c_str());
        if (m_address.tls) {
            const std::string& ca = invocation.mqttCaFile;
            if (mosquitto_tls_set(client, ca.empty() ? nullptr : ca.c_str(),
                                  ca.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                                  nullptr) != MOSQ_ERR_SUCCESS)
                throw Failure(kExitUsage, "--mqtt-cafile " + ca + ": not a file of certificates");
        }
        m_mqtt5 = version == MQTT_PROTOCOL_V5;
        const int code = Connect(deadline);
        if (code == 0)
            return;
        m_client.reset();
        // A broker of MQTT 3.1.1 refuses version 5 with its own code for "unacceptable
        // protocol version"; anything else is final.
        const bool tryOlder = m_mqtt5 && (code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
                                          code == CONNACK_REFUSED_PROTOCOL_VERSION);
        // A timeout (-1) matches neither refusal code, so it ends here instead of starting a
        // second attempt on a deadline already spent.
        if (!tryOlder)
            throw Failure(kExitPort,
                          code < 0 ? "the broker " + m_url + " did not accept korvexctl within " +
                                         std::to_string(m_timeout.count()) + " ms"
                                   : "the broker " + m_url +
                                         " refused korvexctl: " + mosquitto_reason_string(code));
    }
    throw Failure(kExitPort, "the broker " + m_url + " speaks neither MQTT 5 nor 3.1.1");
}

// Members go in reverse order of declaration: m_client is destroyed before m_library, so the
// library is cleaned up only after its client is gone.
Broker::~Broker() = default;

int Broker::Connect(Clock::time_point deadline) {
    // Cleared on each attempt, or the code left by an earlier one would end the wait at once.
    m_connack = -1;
    const int code = mosquitto_connect(m_client.get(), m_address.host.c_str(), m_address.port,
                                       kKeepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS)
        throw Failure(kExitPort, "the broker " + m_url + " cannot be reached: " + ErrorText(code));
    while (m_connack < 0 && Clock::now() < deadline)
        Step(deadline);
    return m_connack;
}

void Broker::Step(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped while still a long long, since a deadline of time_point::max() leaves more
    // milliseconds than an int holds. With 250 ms left it waits up to 100, with 40 left up to 40,
    // and past the deadline 0. The cap of 100 lets callers look at their condition and the clock
    // again soon.
    const int wait = static_cast<int>(std::clamp<long long>(left.count(), 0, 100));
    const int code = mosquitto_loop(m_client.get(), wait, 1);
    // A signal (fleet --watch ends on one) is no fault of the connection.
    if (code == MOSQ_ERR_ERRNO && errno == EINTR)
        return;
    if (code != MOSQ_ERR_SUCCESS)
        throw Failure(kExitPort,
                      "the connection to the broker " + m_url + " was lost: " + ErrorText(code));
}

// Only the latest acknowledged id is kept, so one request may be outstanding at a time. Messages
// that arrive meanwhile still go to m_take, from within Step.
void Broker::Await(int mid, const char* what) {
    const Clock::time_point deadline = Clock::now() + m_timeout;
    while (m_acknowledged != mid) {
        if (Clock::now() >= deadline)
            throw Failure(kExitPort, std::string("the broker ") + m_url + " did not take the " +
                                         what + " within " + std::to_string(m_timeout.count()) +
                                         " ms");
        Step(deadline);
    }
}

void Broker::Subscribe(const std::string& pattern) {
    int mid = 0;
    if (const int code = mosquitto_subscribe(m_client.get(), &mid, pattern.c_str(), 1);
        code != MOSQ_ERR_SUCCESS)
        throw Failure(kExitPort, "subscribing to " + pattern + ": " + mosquitto_strerror(code));
    Await(mid, "subscription");
}

void Broker::Publish(const std::string& topic, const std::string& payload, int expirySeconds) {
    mosquitto_property* properties = nullptr;
    if (m_mqtt5 && expirySeconds > 0)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                     static_cast<std::uint32_t>(expirySeconds));
    int mid = 0;
    const int code =
        mosquitto_publish_v5(m_client.get(), &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, false, properties);
    // The caller keeps ownership of the property list, so it is freed before the result is
    // checked; throwing first would leak it.
    mosquitto_property_free_all(&properties);
    if (code != MOSQ_ERR_SUCCESS)
        throw Failure(kExitPort, "publishing to " + topic + ": " + mosquitto_strerror(code));
    Await(mid, "message");
}

// `done` is asked before the clock, so a condition met by the last step counts as success even if
// the deadline has passed, and one already true returns without touching the connection.
bool Broker::Run(const std::function<bool()>& done, Clock::time_point deadline) {
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        Step(deadline);
    }
    return true;
}

}  // namespace cli
