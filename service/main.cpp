// korvexd: one service owns the line to a switch and serves every client at once.
#include <mosquitto.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include "service/Api.h"
#include "service/ChangeEvents.h"
#include "service/EventFeed.h"
#include "service/History.h"
#include "service/HttpServer.h"
#include "service/Hub.h"
#include "service/LineShare.h"
#include "service/Log.h"
#include "service/MqttBridge.h"
#include "service/MqttForget.h"
#include "service/Notify.h"
#include "service/Options.h"
#include "service/Page.h"
#include "service/Security.h"
#include "service/StateStore.h"
#include "service/SwitchConnection.h"
#include "service/VideohubFace.h"

namespace {

using namespace service;

// The command in flight at SIGTERM may still be answered in this time.
constexpr std::chrono::milliseconds kStopGrace{500};
// --forget gives up on a broker that does not let it finish in this time.
constexpr std::chrono::seconds kForgetLimit{20};

// A thousand clients and the files of the service need more descriptors than the usual 1024.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string Address(const boost::asio::ip::tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(endpoint.port());
}

// The broker and how to reach it; the client id and will follow from the topics.
MqttSettings BrokerSettings(const ServiceOptions& options) {
    MqttSettings settings;
    settings.tls = options.mqtt->tls;
    settings.host = options.mqtt->host;
    settings.port = options.mqtt->port;
    settings.caFile = options.mqttCaFile;
    settings.user = options.mqttUser;
    settings.password = options.mqttPassword;
    return settings;
}

MqttTopics Topics(const ServiceOptions& options) {
    return {options.mqttPrefix, options.discoveryPrefix, options.name, options.haStatusTopic,
            options.pageUrl};
}

int Forget(const ServiceOptions& options) {
    boost::asio::io_context io(1);
    MqttForget forget(io, BrokerSettings(options), Topics(options), options.force);
    return forget.Run(kForgetLimit);
}

int Run(const ServiceOptions& options) {
    boost::asio::io_context io(1);
    StateStore store(options.stateDir);
    try {
        store.Load();
    } catch (const StoreError& error) {
        Log(Priority::kError, error.what());
        return 1;
    }
    SwitchConnection connection(io, options.port, std::chrono::milliseconds(options.timeoutMs));
    Hub hub(io,
            {options.name, std::chrono::milliseconds(options.timeoutMs),
             std::chrono::milliseconds(static_cast<long long>(options.pollSeconds * 1000))},
            connection, store);
    EventFeed feed;
    feed.SetDefer([&io](std::function<void()> work) { boost::asio::post(io, std::move(work)); });
    ChangeEvents events(hub, feed);
    History history(hub);
    Security security(options.token, options.listen.port(), MachineNames());
    Api api(hub, events, history, security);
    HttpServer http(io, options.listen, hub, events, api, security, ServePage);
    try {
        http.Start();
    } catch (const boost::system::system_error& error) {
        Log(Priority::kError,
            "cannot listen on " + Address(options.listen) + ": " + error.code().message());
        return 1;
    }
    security.SetPort(http.Endpoint().port());
    std::optional<LineShare> share;
    if (options.lineShare) {
        share.emplace(io, *options.lineShare, options.lineShareFrom, hub);
        try {
            share->Start();
        } catch (const boost::system::system_error& error) {
            Log(Priority::kError, "cannot listen on " + Address(*options.lineShare) +
                                      " for the line share: " + error.code().message());
            return 1;
        }
    }
    std::optional<VideohubFace> videohub;
    if (options.videohub) {
        videohub.emplace(io, *options.videohub, options.videohubFrom, hub);
        try {
            videohub->Start();
        } catch (const boost::system::system_error& error) {
            const std::string why = "cannot listen on " + Address(*options.videohub) +
                                    " for the router protocol: " + error.code().message();
            if (!options.videohubDefault) {
                Log(Priority::kError, why);
                return 1;
            }
            // Another korvexd of this machine that names no port of its own has it: this one
            // runs on as it did before there was a router protocol.
            Log(Priority::kWarning,
                why + "; the router protocol is off (give --videohub ADDR:PORT to have it)");
            videohub.reset();
        }
    }
    std::optional<MqttBridge> mqtt;
    if (options.mqtt)
        mqtt.emplace(io, hub, BrokerSettings(options), Topics(options));
    Notifier notifier(io);
    // A hang-up reads the token file again (a changed token takes effect at once: a page with
    // the old one asks for the new one); every other option is read at start only.
    boost::asio::signal_set hangups(io, SIGHUP);
    std::function<void()> awaitHangup = [&] {
        hangups.async_wait([&](const boost::system::error_code& error, int) {
            if (error)
                return;
            awaitHangup();
            if (options.tokenFile.empty()) {
                Log(Priority::kNotice,
                    "SIGHUP: options are read at start; restart korvexd to change them");
                return;
            }
            std::string token;
            if (const std::string why = ReadTokenFile(options.tokenFile, token); !why.empty()) {
                Log(Priority::kWarning, "SIGHUP: " + why + "; the token stays as it was");
                return;
            }
            security.SetToken(std::move(token));
            Log(Priority::kNotice, "SIGHUP: the token was read again from " + options.tokenFile +
                                       "; other options are read at start");
        });
    };
    awaitHangup();
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error)
            return;
        Log(Priority::kNotice, "stopping");
        notifier.Stopping();
        hub.Stop();
        http.StopListening();
        if (share)
            share->StopListening();
        if (videohub)
            videohub->StopListening();
        connection.Stop(kStopGrace, [&] {
            if (mqtt)
                mqtt->Stop();
            hangups.cancel();
            http.Stop();
            if (share)
                share->Stop();
            if (videohub)
                videohub->Stop();
            io.stop();
        });
    });
    connection.Start();
    hub.Start();
    if (mqtt)
        mqtt->Start();
    const std::string status =
        options.name + ": the switch on " + options.port + "; API on " + Address(http.Endpoint()) +
        ", line share " + (share ? "on " + Address(share->Endpoint()) : std::string("off")) +
        ", videohub " + (videohub ? "on " + Address(videohub->Endpoint()) : std::string("off"));
    Log(Priority::kNotice, status + "; state in " + options.stateDir);
    notifier.Ready(status);
    io.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ServiceOptions options;
    Action action = Action::kRun;
    try {
        action = ParseOptions(argc, argv, options);
    } catch (const OptionsError& error) {
        std::fprintf(stderr, "korvexd: %s\n", error.what());
        return 2;
    }
    if (action == Action::kHelp) {
        std::fputs(OptionsHelp().c_str(), stdout);
        return 0;
    }
    if (action == Action::kVersion) {
        std::printf("korvexd %s\n", KORVEX_VERSION);
        return 0;
    }
    // Writes to a client that has gone fail with EPIPE instead of ending the service.
    std::signal(SIGPIPE, SIG_IGN);
    mosquitto_lib_init();
    RaiseDescriptorLimit();
    SetDebugLog(options.verbose);
    int status = 1;
    try {
        status = action == Action::kForget ? Forget(options) : Run(options);
    } catch (const std::exception& error) {
        Log(Priority::kError, std::string("stopped by an error: ") + error.what());
    }
    mosquitto_lib_cleanup();
    return status;
}
