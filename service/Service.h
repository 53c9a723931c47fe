// korvexd's objects, built once from its options and wired to each other: the state, the line,
// the hub, and every face the options turn on. korvexd's main, the in-process tests and every
// program that runs a korvexd build it this way only.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>

#include "service/http/Api.h"
#include "service/http/ChangeEvents.h"
#include "service/http/EventFeed.h"
#include "service/hub/History.h"
#include "service/http/HttpServer.h"
#include "service/hub/Hub.h"
#include "service/lineshare/LineShare.h"
#include "service/base/LoopClock.h"
#include "service/mqtt/MqttBridge.h"
#include "service/Options.h"
#include "service/hub/Schedules.h"
#include "service/http/Security.h"
#include "service/state/StateStore.h"
#include "service/hub/SwitchConnection.h"
#include "service/tcp/TlsServer.h"
#include "service/router/VideohubFace.h"

namespace service {

// The command in flight at a stop may still be answered in this time.
inline constexpr std::chrono::milliseconds kStopGrace{500};

// The broker and how to reach it; the client id and will follow from the topics.
MqttSettings BrokerSettings(const ServiceOptions& options);
MqttTopics Topics(const ServiceOptions& options);

class Service {
public:
    // Loads the state (throws StoreError when it cannot), the tokens (throws access::Error,
    // naming FILE:LINE), the time zone (throws schedule::ZoneError naming it) and the TLS pair
    // (throws access::Error when it cannot), and builds every object on `clock`;
    // nothing listens and the line is not opened yet. `link` stands for the line to the switch
    // when given (it must outlive the service); the line of options.port otherwise.
    Service(boost::asio::io_context& io, LoopClock& clock, const ServiceOptions& options,
            SwitchLink* link = nullptr);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens on every face, opens the line, starts the polls and MQTT. False, with the reason
    // logged, when a face cannot listen.
    bool Start();
    // Refuses every request from now on and takes no more clients; what is in flight gets
    // kStopGrace to be answered; then every client is closed and `stopped` called from the loop.
    void Stop(std::function<void()> stopped);

    // Reads the token file and the tokens file again (SIGHUP): a token taken out is refused from
    // now on, and its events streams are closed. A file that no longer reads keeps the tokens
    // as they were and logs why; false then.
    bool ReloadTokens();

    // What it serves where: "NAME: the switch on PORT; API on ADDR:PORT, ...".
    std::string Status() const;
    // SIGHUP: the TLS pair read again for the connections to come, and logged; a pair that does
    // not load leaves the one in use. Nothing without TLS.
    void ReloadTls();

    Hub& GetHub() { return *m_hub; }
    Security& GetSecurity() { return *m_security; }
    HttpServer& Http() { return *m_http; }
    // nullptr while the face is off.
    LineShare* Share() { return m_share.get(); }
    VideohubFace* Videohub() { return m_videohub.get(); }

private:
    boost::asio::io_context& m_io;
    ServiceOptions m_options;
    std::unique_ptr<StateStore> m_store;
    std::unique_ptr<SwitchConnection> m_connection;
    SwitchLink* m_link;
    std::unique_ptr<Hub> m_hub;
    std::unique_ptr<EventFeed> m_feed;
    std::unique_ptr<ChangeEvents> m_events;
    std::unique_ptr<History> m_history;
    std::unique_ptr<Security> m_security;
    std::unique_ptr<TlsServer> m_tls;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<LineShare> m_share;
    std::unique_ptr<VideohubFace> m_videohub;
    std::unique_ptr<MqttBridge> m_mqtt;
    std::unique_ptr<ScheduleRunner> m_schedules;
};

}  // namespace service
