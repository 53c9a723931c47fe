/*
 * Builds korvexd's objects in dependency order, starts them, stops them in two phases and reloads
 * tokens and certificates while running. The constructor only builds; Start then opens the
 * listeners, and after them the line, the hub, MQTT and the schedules. A face that is turned off
 * is a null pointer, which Start, Stop and Status test before use. Stop first cuts off new work,
 * lets the line finish what is in flight, and closes the clients last, so the service must stay
 * alive until its callback has run.
 */
#include "service/Service.h"

#include <boost/asio/post.hpp>

#include "service/base/Log.h"
#include "service/http/Page.h"
#include "service/access/Error.h"
#include "service/access/HostNames.h"
#include "session/SwitchState.h"

namespace service {

// Dereferences options.mqtt without a test, so it may be called only when a broker is configured;
// the constructor does so inside its check of m_options.mqtt.
MqttSettings BrokerSettings(const ServiceOptions& options) {
    MqttSettings settings;
    settings.tls = options.mqtt->tls;
    settings.host = options.mqtt->host;
    settings.port = options.mqtt->port;
    settings.caFile = options.mqttCaFile;
    settings.certFile = options.mqttCert;
    settings.keyFile = options.mqttKey;
    settings.user = options.mqttUser;
    settings.password = options.mqttPassword;
    return settings;
}

// Filled by position: the order here must follow the fields of MqttTopics. Several values are
// strings, so two swapped ones would still compile.
MqttTopics Topics(const ServiceOptions& options) {
    return {options.mqttPrefix,    options.discoveryPrefix, options.name,
            options.haStatusTopic, options.pageUrl,         options.area,
            options.groups,        options.groupPrefix};
}

Service::Service(boost::asio::io_context& io, LoopClock& clock, const ServiceOptions& options,
                 SwitchLink* link)
    : m_io(io), m_options(options), m_link(link) {
    // The zone comes before the store, so a bad zone name throws before Load has made a directory
    // or moved a damaged file.
    const schedule::Zone zone = m_options.timeZone.empty()
                                    ? schedule::Zone::System()
                                    : schedule::Zone::Named(m_options.timeZone);
    m_store = std::make_unique<StateStore>(m_options.stateDir);
    m_store->Load();
    const std::chrono::milliseconds timeout(m_options.timeoutMs);
    // With a link passed in, m_connection stays null, and Start and Stop skip opening and draining
    // the line. The hub sees only m_link either way.
    if (m_link == nullptr) {
        m_connection = std::make_unique<SwitchConnection>(io, clock, m_options.port, timeout);
        m_link = m_connection.get();
    }
    m_hub = std::make_unique<Hub>(
        io, clock,
        HubOptions{m_options.name, timeout,
                   std::chrono::milliseconds(static_cast<long long>(m_options.pollSeconds * 1000)),
                   zone, m_options.area},
        *m_link, *m_store);
    m_feed = std::make_unique<EventFeed>();
    // Deferred work is posted to the loop, so it runs after the current handler and not inside the
    // call that caused it.
    m_feed->SetDefer([&io](std::function<void()> work) { boost::asio::post(io, std::move(work)); });
    m_events = std::make_unique<ChangeEvents>(*m_hub, *m_feed);
    m_history = std::make_unique<History>(clock, *m_hub, *m_store);
    // The port may still be 0 here; Start sets the real one once the HTTP listener has it.
    m_security = std::make_unique<Security>(
        access::LoadTokens({m_options.tokensFile, m_options.token, m_options.tokenFile},
                           session::kOutputs),
        m_options.listen.port(),
        access::AcceptedHostNames(access::KernelHostName(), m_options.hostNames,
                                  m_options.pageUrl));
    m_security->SetTrustedProxies(m_options.trustedProxies);
    if (!m_options.tlsCert.empty()) {
        m_tls = std::make_unique<TlsServer>(clock, m_options.tlsCert, m_options.tlsKey);
        m_security->SetHttps(true);
    }
    m_api = std::make_unique<Api>(*m_hub, *m_events, *m_history, *m_security);
    m_http = std::make_unique<HttpServer>(io, clock, m_options.listen, *m_hub, *m_events, *m_api,
                                          *m_security, ServePage);
    // Null without a certificate pair, which leaves the server on plain HTTP.
    m_http->UseTls(m_tls.get());
    if (m_options.lineShare.listen)
        m_share = std::make_unique<LineShare>(io, *m_options.lineShare.listen,
                                              m_options.lineShare.from, *m_hub);
    if (m_options.videohub.listen)
        m_videohub = std::make_unique<VideohubFace>(io, *m_options.videohub.listen,
                                                    m_options.videohub.from, *m_hub);
    if (m_options.mqtt)
        m_mqtt = std::make_unique<MqttBridge>(io, clock, *m_hub, BrokerSettings(m_options),
                                              Topics(m_options));
    m_schedules = std::make_unique<ScheduleRunner>(clock, *m_hub);
}

Service::~Service() = default;

// The faces listen before the line is opened and the polls begin, so an address that is taken ends
// the start before the switch is touched.
bool Service::Start() {
    try {
        m_http->Start();
    } catch (const boost::system::system_error& error) {
        Log(Priority::kError,
            "cannot listen on " + EndpointText(m_options.listen) + ": " + error.code().message());
        return false;
    }
    // Must follow m_http->Start(): with port 0 asked for, the system picks one, say 40000, and
    // Host headers have to be compared with 40000, not 0.
    m_security->SetPort(m_http->Endpoint().port());
    if (!m_tls && !IsLoopback(m_options.listen.address()))
        Log(Priority::kWarning,
            "--listen " + EndpointText(m_options.listen) +
                " is not on loopback and speaks plain HTTP: tokens cross the network in clear "
                "(give --tls-cert and --tls-key)");
    if (m_share) {
        try {
            m_share->Start();
        } catch (const boost::system::system_error& error) {
            Log(Priority::kError, "cannot listen on " + EndpointText(*m_options.lineShare.listen) +
                                      " for the line share: " + error.code().message());
            return false;
        }
    }
    if (m_videohub) {
        try {
            m_videohub->Start();
        } catch (const boost::system::system_error& error) {
            const std::string why = "cannot listen on " + EndpointText(*m_options.videohub.listen) +
                                    " for the router protocol: " + error.code().message();
            // Only a port the user asked for is worth failing the start; the default one may be
            // given up.
            if (!m_options.videohub.defaulted) {
                Log(Priority::kError, why);
                return false;
            }
            // Another korvexd of this machine that names no port of its own has it: this one
            // runs on as it did before there was a router protocol.
            Log(Priority::kWarning,
                why + "; the router protocol is off (give --videohub ADDR:PORT to have it)");
            // Dropping the object makes Status say "off" and Stop pass it by, as if the face had
            // never been turned on.
            m_videohub.reset();
        }
    }
    if (m_connection)
        m_connection->Start();
    m_hub->Start();
    if (m_mqtt)
        m_mqtt->Start();
    m_schedules->Start();
    return true;
}

// Sources of new work stop first: schedules, hub, then the listeners. Connected clients and MQTT
// stay up during the grace time so that they can still get the answer to a command in flight.
void Service::Stop(std::function<void()> stopped) {
    m_schedules->Stop();
    m_hub->Stop();
    m_http->StopListening();
    if (m_share)
        m_share->StopListening();
    if (m_videohub)
        m_videohub->StopListening();
    // Runs once the line is done. It captures `this`, and `stopped` comes last because the caller
    // may destroy the service after it.
    auto closeAll = [this, stopped = std::move(stopped)] {
        if (m_mqtt)
            m_mqtt->Stop();
        m_http->Stop();
        if (m_share)
            m_share->Stop();
        if (m_videohub)
            m_videohub->Stop();
        stopped();
    };
    // Without a line of its own there is nothing to wait for. Posting keeps the promise that
    // `stopped` is called from the loop, never from inside Stop.
    if (m_connection)
        m_connection->Stop(kStopGrace, std::move(closeAll));
    else
        boost::asio::post(m_io, std::move(closeAll));
}

bool Service::ReloadTokens() {
    access::TokenSources sources{m_options.tokensFile, {}, m_options.tokenFile};
    try {
        // ReadTokenFile returns the reason it failed, or an empty string once it has filled
        // oldToken. Throwing here sends both kinds of failure through the one catch below.
        if (!sources.oldTokenFile.empty()) {
            if (const std::string why = ReadTokenFile(sources.oldTokenFile, sources.oldToken);
                !why.empty())
                throw access::Error("--token-file " + sources.oldTokenFile + ": " + why);
        }
        // LoadTokens finishes before SetTokens is entered, so a throw leaves the tokens in use
        // untouched.
        m_security->SetTokens(access::LoadTokens(sources, session::kOutputs));
    } catch (const access::Error& error) {
        Log(Priority::kWarning,
            std::string("SIGHUP: ") + error.what() + "; the tokens stay as they were");
        return false;
    }
    // After SetTokens, so that the server judges its open streams by the new tokens.
    m_http->TokensChanged();
    Log(Priority::kNotice, "SIGHUP: the tokens were read again; other options are read at start");
    return true;
}

void Service::ReloadTls() {
    if (!m_tls)
        return;
    // Reload returns an empty string on success and otherwise the reason.
    if (const std::string why = m_tls->Reload(); !why.empty())
        return Log(Priority::kWarning, "SIGHUP: " + why + "; the certificate in use stays");
    Log(Priority::kNotice, "SIGHUP: the certificate was read again from " +
                               m_tls->CertificateFile() + " for the connections to come");
}

// Asks the listeners for their endpoints, so a port chosen by the system is shown as the real
// number and not as 0.
std::string Service::Status() const {
    return m_options.name + ": the switch on " + m_options.port + "; API on " +
           EndpointText(m_http->Endpoint()) + ", line share " +
           (m_share ? "on " + EndpointText(m_share->Endpoint()) : std::string("off")) +
           ", videohub " +
           (m_videohub ? "on " + EndpointText(m_videohub->Endpoint()) : std::string("off"));
}

}  // namespace service
